// liblzo2.so.2 on kelDC: the LZO1X part of the LZO library (compressors, decompressors, the
// initialisation check, checksums, version and memory helpers). The other algorithm families of
// liblzo2 are not provided.
//
// Decoding runs the library's LZO1X decoder. When it rejects a stream, and for streams that need
// a dictionary (which the library's decoder has no room for), a sequence walker here decodes
// instead: it gives liblzo2's result codes (input overrun, output overrun, look-behind overrun,
// input not consumed, ...) and its partial output.
#include "keldc.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" {
#pragma GCC visibility push(default)
// A 64-bit type on LP64 Linux, while the keldc codec calls below take 32-bit lengths. The wrappers
// therefore reject, clamp or split larger values before they narrow them.
typedef unsigned long lzo_uint;
typedef void* lzo_callback_p;

int __lzo_init_v2(unsigned v, int s1, int s2, int s3, int s4, int s5, int s6, int s7, int s8,
                  int s9);
int _lzo_config_check(void);
unsigned lzo_version(void);
const char* lzo_version_string(void);
const char* lzo_version_date(void);
const char* _lzo_version_string(void);
const char* _lzo_version_date(void);
const char* lzo_copyright(void);
unsigned long lzo_adler32(unsigned long c, const unsigned char* buf, lzo_uint len);
unsigned long lzo_crc32(unsigned long c, const unsigned char* buf, lzo_uint len);
const unsigned int* lzo_get_crc32_table(void);
int lzo_memcmp(const void* a, const void* b, lzo_uint len);
void* lzo_memcpy(void* dst, const void* src, lzo_uint len);
void* lzo_memmove(void* dst, const void* src, lzo_uint len);
void* lzo_memset(void* buf, int c, lzo_uint len);
unsigned __lzo_align_gap(const void* p, lzo_uint size);
uintptr_t __lzo_ptr_linear(const void* p);

int lzo1x_1_compress(const unsigned char* src, lzo_uint src_len, unsigned char* dst,
                     lzo_uint* dst_len, void* wrkmem);
int lzo1x_1_11_compress(const unsigned char* src, lzo_uint src_len, unsigned char* dst,
                        lzo_uint* dst_len, void* wrkmem);
int lzo1x_1_12_compress(const unsigned char* src, lzo_uint src_len, unsigned char* dst,
                        lzo_uint* dst_len, void* wrkmem);
int lzo1x_1_15_compress(const unsigned char* src, lzo_uint src_len, unsigned char* dst,
                        lzo_uint* dst_len, void* wrkmem);
int lzo1x_999_compress(const unsigned char* src, lzo_uint src_len, unsigned char* dst,
                       lzo_uint* dst_len, void* wrkmem);
int lzo1x_999_compress_dict(const unsigned char* src, lzo_uint src_len, unsigned char* dst,
                            lzo_uint* dst_len, void* wrkmem, const unsigned char* dict,
                            lzo_uint dict_len);
int lzo1x_999_compress_level(const unsigned char* src, lzo_uint src_len, unsigned char* dst,
                             lzo_uint* dst_len, void* wrkmem, const unsigned char* dict,
                             lzo_uint dict_len, lzo_callback_p cb, int compression_level);
int lzo1x_999_compress_internal(const unsigned char* src, lzo_uint src_len, unsigned char* dst,
                                lzo_uint* dst_len, void* wrkmem, const unsigned char* dict,
                                lzo_uint dict_len, lzo_callback_p cb, int try_lazy,
                                lzo_uint good_length, lzo_uint max_lazy, lzo_uint nice_length,
                                lzo_uint max_chain, unsigned long flags);
int lzo1x_decompress(const unsigned char* src, lzo_uint src_len, unsigned char* dst,
                     lzo_uint* dst_len, void* wrkmem);
int lzo1x_decompress_safe(const unsigned char* src, lzo_uint src_len, unsigned char* dst,
                          lzo_uint* dst_len, void* wrkmem);
int lzo1x_decompress_dict_safe(const unsigned char* src, lzo_uint src_len, unsigned char* dst,
                               lzo_uint* dst_len, void* wrkmem, const unsigned char* dict,
                               lzo_uint dict_len);
int lzo1x_optimize(unsigned char* src, lzo_uint src_len, unsigned char* dst, lzo_uint* dst_len,
                   void* wrkmem);
#pragma GCC visibility pop
}

namespace {

// All failure codes are negative and success is 0, which leaves 1 free as the "carry on" value
// that the helpers inside walk return.
enum {
    LZO_E_OK = 0,
    LZO_E_ERROR = -1,
    LZO_E_OUT_OF_MEMORY = -2,
    LZO_E_INPUT_OVERRUN = -4,
    LZO_E_OUTPUT_OVERRUN = -5,
    LZO_E_LOOKBEHIND_OVERRUN = -6,
    LZO_E_EOF_NOT_FOUND = -7,
    LZO_E_INPUT_NOT_CONSUMED = -8,
};

// Builds the table in a constexpr constructor, so kCrc is a constant that needs no start-up code.
// Each entry is its index put through eight shift steps of the reflected CRC-32 polynomial. Index
// 128 shifts right seven times to reach 1, and the eighth step then gives 0xEDB88320, so v[128]
// holds the polynomial itself.
struct CrcTable {
    unsigned int v[256];
    constexpr CrcTable() : v()
    {
        for (unsigned int i = 0; i < 256; ++i) {
            unsigned int c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            v[i] = c;
        }
    }
};
// Read only by lzo_get_crc32_table. lzo_crc32 computes through the library and does not use this
// table.
constexpr CrcTable kCrc{};

// An LZO1X stream walked instruction by instruction with every bound checked; history below
// the output start comes from `dict`. Returns a liblzo2 result code; *outLen is what was written.
int walk(const uint8_t* in, size_t inLen, uint8_t* out, size_t cap, size_t* outLen,
         const uint8_t* dict, size_t dictLen)
{
    // ip and op only move forward, and each helper checks its bounds before it moves them. An
    // instruction that fails its check writes nothing, so on any error the output holds just the
    // complete copies made before it.
    const uint8_t* ip = in;
    const uint8_t* const ipEnd = in + inLen;
    uint8_t* op = out;
    uint8_t* const opEnd = out + cap;
    int result = LZO_E_EOF_NOT_FOUND;
    // Both checks compare the space left with n instead of forming ip + n or op + n, so a huge
    // length from the stream cannot wrap a pointer.
    auto haveIn = [&](size_t n) { return static_cast<size_t>(ipEnd - ip) >= n; };
    auto haveOut = [&](size_t n) { return static_cast<size_t>(opEnd - op) >= n; };
    // Copies a match of `len` bytes from `dist` bytes back; returns a result code or 1.
    auto copyMatch = [&](size_t dist, size_t len) -> int {
        // The look-behind test comes before the output test, so a match that breaks both rules
        // reports the look-behind overrun. With dictLen 0 this test also ensures that the
        // dictionary loop below is not entered, which is why a null dict is allowed.
        const size_t done = static_cast<size_t>(op - out);
        if (dist > done + dictLen) return LZO_E_LOOKBEHIND_OVERRUN;
        if (!haveOut(len)) return LZO_E_OUTPUT_OVERRUN;
        // Takes the part of the match that lies before the output start from the end of the
        // dictionary. With 2 bytes written and a distance of 5, back runs 3, 2, 1 and reads the
        // last three dictionary bytes. By then 5 bytes are written, the loop stops, and the copy
        // goes on at out[0].
        while (len > 0 && dist > static_cast<size_t>(op - out)) {
            const size_t back = dist - static_cast<size_t>(op - out);
            *op++ = dict[dictLen - back];
            --len;
        }
        // Must go byte by byte, because a match may be longer than its distance and then reads
        // bytes it has just written. Distance 1 with length 4 repeats the last byte four times;
        // memcpy or memmove would not do that.
        const uint8_t* m = op - dist;
        while (len-- > 0)
            *op++ = *m++;
        return 1;
    };
    // Output room is tested before input, so a run that is too long for both gives the output
    // overrun. The memcpy relies on input and output being separate buffers, which the callers
    // arrange by copying overlapping input.
    auto literals = [&](size_t n) -> int {
        if (!haveOut(n)) return LZO_E_OUTPUT_OVERRUN;
        if (!haveIn(n)) return LZO_E_INPUT_OVERRUN;
        std::memcpy(op, ip, n);
        op += n;
        ip += n;
        return 1;
    };
    // Called after a zero length field. With base 15 and the bytes 0, 5 the result is 255 + 15 + 5
    // = 275. A real length is never 0, since the closing byte is non-zero, so 0 is free to signal
    // the overrun.
    auto runLength = [&](size_t t, size_t base) -> size_t {
        // Zero bytes add 255 each; the first non-zero byte ends the length. 0 on input overrun.
        while (true) {
            if (!haveIn(1)) return 0;
            if (*ip != 0) break;
            t += 255;
            ++ip;
        }
        return t + base + *ip++;
    };
    // Declared ahead of the first goto because C++ does not allow a jump forward past an
    // initialised variable in the same scope.
    size_t t = 0;
    int r;
    // The state is needed because the meaning of an opcode below 16 depends on what came before
    // it: a literal run in Loop, a 3-byte match in FirstLiteral, a 2-byte match in Match. Opcodes
    // from 16 up mean the same in all three.
    enum { Loop, FirstLiteral, Match, MatchDone, MatchNext } next = Loop;
    if (!haveIn(1)) {
        result = LZO_E_INPUT_OVERRUN;
        goto done;
    }
    // Only the first byte of a stream can carry a literal run in this form. 18 means 1 literal and
    // 21 means 4. Runs of 1 to 3 are copied by MatchNext, as if they trailed a match, while longer
    // ones count as a full literal run. A first byte of 17 or less is not consumed here and goes
    // to Loop as an ordinary opcode.
    if (*ip > 17) {
        t = static_cast<size_t>(*ip++ - 17);
        if (t < 4) {
            next = MatchNext;
        } else {
            if ((r = literals(t)) != 1) {
                result = r;
                goto done;
            }
            next = FirstLiteral;
        }
    }
    while (true) {
        switch (next) {
        case Loop:
            if (!haveIn(1)) {
                result = LZO_E_INPUT_OVERRUN;
                goto done;
            }
            t = *ip++;
            if (t >= 16) {
                next = Match;
                break;
            }
            // Opcodes 1 to 15 hold the run length less 3, giving 4 to 18 literals. Opcode 0 takes
            // the length from the bytes that follow, so the shortest extended run is 1 + 15 + 3 =
            // 19.
            if (t == 0 && (t = runLength(0, 15)) == 0) {
                result = LZO_E_INPUT_OVERRUN;
                goto done;
            }
            if ((r = literals(t + 3)) != 1) {
                result = r;
                goto done;
            }
            next = FirstLiteral;
            break;
        case FirstLiteral:
            if (!haveIn(1)) {
                result = LZO_E_INPUT_OVERRUN;
                goto done;
            }
            t = *ip++;
            if (t >= 16) {
                next = Match;
                break;
            }
            if (!haveIn(1)) {
                result = LZO_E_INPUT_OVERRUN;
                goto done;
            }
            {
                // Directly after a literal run, a small opcode is a 3-byte match at distance 2049
                // to 3072, just beyond the 2048 that the opcodes from 64 up can reach. The low two
                // bits of t are not part of the distance; MatchDone reads them.
                const size_t dist = 1 + 0x0800 + (t >> 2) + (static_cast<size_t>(*ip++) << 2);
                if ((r = copyMatch(dist, 3)) != 1) {
                    result = r;
                    goto done;
                }
            }
            next = MatchDone;
            break;
        case Match: {
            size_t dist, len;
            // Length 3 to 8 and distance 1 to 2048 in two bytes. Opcode 109 followed by 2 gives
            // length 109 / 32 + 1 = 4 and distance 1 + 3 + 16 = 20, and its low two bits ask for 1
            // trailing literal.
            if (t >= 64) {
                if (!haveIn(1)) {
                    result = LZO_E_INPUT_OVERRUN;
                    goto done;
                }
                dist = 1 + ((t >> 2) & 7) + (static_cast<size_t>(*ip++) << 3);
                len = (t >> 5) + 1;
            } else if (t >= 32) {
                // The five low bits give lengths 3 to 33, and zero switches to an extended length
                // from 34 up. The 14-bit distance covers 1 to 16384.
                t &= 31;
                if (t == 0 && (t = runLength(0, 31)) == 0) {
                    result = LZO_E_INPUT_OVERRUN;
                    goto done;
                }
                if (!haveIn(2)) {
                    result = LZO_E_INPUT_OVERRUN;
                    goto done;
                }
                dist = 1 + (ip[0] >> 2) + (static_cast<size_t>(ip[1]) << 6);
                ip += 2;
                len = t + 2;
            } else if (t >= 16) {
                // Bit 3 of the opcode becomes 16384, the top bit of a 15-bit distance. After the
                // later addition of 0x4000 the range is 16385 to 49151, so it starts where the
                // previous form ends.
                size_t high = (t & 8) << 11;
                t &= 7;
                if (t == 0 && (t = runLength(0, 7)) == 0) {
                    result = LZO_E_INPUT_OVERRUN;
                    goto done;
                }
                if (!haveIn(2)) {
                    result = LZO_E_INPUT_OVERRUN;
                    goto done;
                }
                dist = high + (ip[0] >> 2) + (static_cast<size_t>(ip[1]) << 6);
                ip += 2;
                // A raw distance of zero ends the stream, whatever the length bits say. The usual
                // marker 0x11, 0, 0 arrives here with t = 1. The test must come before 0x4000 is
                // added, or the marker would be taken for a match at distance 16384.
                if (dist == 0) {
                    // End of stream.
                    result = ip == ipEnd
                                 ? LZO_E_OK
                                 : (ip < ipEnd ? LZO_E_INPUT_NOT_CONSUMED : LZO_E_INPUT_OVERRUN);
                    goto done;
                }
                dist += 0x4000;
                len = t + 2;
            } else {
                // Reached only from MatchNext, after 1 to 3 trailing literals, because Loop and
                // FirstLiteral handle opcodes below 16 themselves. The distance is 1 to 1024.
                if (!haveIn(1)) {
                    result = LZO_E_INPUT_OVERRUN;
                    goto done;
                }
                dist = 1 + (t >> 2) + (static_cast<size_t>(*ip++) << 2);
                len = 2;
            }
            if ((r = copyMatch(dist, len)) != 1) {
                result = r;
                goto done;
            }
            next = MatchDone;
            break;
        }
        case MatchDone:
            // The count of trailing literals sits in the second-last byte read for every match
            // form. In two-byte matches that is the opcode; in the longer forms it is the first
            // distance byte, whose low two bits the distance shifts away. No input may be consumed
            // between the match and this line.
            t = ip[-2] & 3;
            next = t == 0 ? Loop : MatchNext;
            break;
        case MatchNext:
            if ((r = literals(t)) != 1) {
                result = r;
                goto done;
            }
            if (!haveIn(1)) {
                result = LZO_E_INPUT_OVERRUN;
                goto done;
            }
            t = *ip++;
            next = Match;
            break;
        }
    }
done:
    *outLen = static_cast<size_t>(op - out);
    return result;
}

// The library's decoder first; the walker for the result code (and partial output) when it
// rejects the stream, and for data that the library's decoder would take for its container.
int decode_separate(const uint8_t* src, lzo_uint srcLen, uint8_t* dst, lzo_uint* dstLen,
                    size_t cap);

// liblzo2 decodes in place (the compressed data at the end of the output buffer, as lzop does):
// the decoders here want separate buffers, so overlapping input is copied first. Without a
// capacity (the unchecked form) the output is first bounded by the input's start, and the input
// is copied only when the output would reach it.
int decode(const uint8_t* src, lzo_uint srcLen, uint8_t* dst, lzo_uint* dstLen, size_t cap,
           bool bounded = true)
{
    if (!src || !dst || !dstLen) return LZO_E_ERROR;
    // The library call takes the input size as 32 bits, so a longer input would be cut off
    // silently by the cast.
    if (srcLen > 0xFFFFFFFFu) return LZO_E_ERROR;
    const uintptr_t s = reinterpret_cast<uintptr_t>(src), d = reinterpret_cast<uintptr_t>(dst);
    // With the input at 5000 and the output at 1000, the first try may write 4000 bytes and so
    // stops short of the input. If it fails for whatever reason, the source is still intact, and
    // the code below copies it and decodes again from the start with the full capacity.
    if (!bounded && s > d && s - d < cap) {
        if (decode_separate(src, srcLen, dst, dstLen, s - d) == LZO_E_OK) return LZO_E_OK;
    } else if (!(s < d + cap && d < s + srcLen)) {
        return decode_separate(src, srcLen, dst, dstLen, cap);
    }
    // malloc(0) may return null, which would look like a lack of memory, so an empty input still
    // asks for one byte.
    void* copy = std::malloc(srcLen ? srcLen : 1);
    if (!copy) return LZO_E_OUT_OF_MEMORY;
    std::memcpy(copy, src, srcLen);
    const int r = decode_separate(static_cast<const uint8_t*>(copy), srcLen, dst, dstLen, cap);
    std::free(copy);
    return r;
}

int decode_separate(const uint8_t* src, lzo_uint srcLen, uint8_t* dst, lzo_uint* dstLen, size_t cap)
{
    // Looks for 0x55, a value from 1 to 32, and that value XOR 0x55, for example 55 10 45. A raw
    // LZO1X stream can begin this way too, and it then goes straight to the walker.
    const bool container =
        srcLen >= 3 && src[0] == 0x55 && src[1] >= 1 && src[1] <= 32 && src[2] == (src[1] ^ 0x55);
    if (!container) {
        uint32_t len = cap > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(cap);
        if (kelsDecodeLZOSafe_8u(src, static_cast<uint32_t>(srcLen), dst, &len) == kelOk) {
            *dstLen = len;
            return LZO_E_OK;
        }
    }
    // The walker starts again at dst and overwrites what the library decoder left there. Its
    // verdict is final, and the length is stored on failure as well, so callers can use the
    // partial output.
    size_t n = 0;
    const int r = walk(src, srcLen, dst, cap, &n, nullptr, 0);
    *dstLen = n;
    return r;
}

// Work memory that liblzo2 documents for each compressor (LZO1X_*_MEM_COMPRESS).
constexpr size_t kWrk1 = 16384 * sizeof(void*), kWrk1_11 = 2048 * sizeof(void*),
                 kWrk1_12 = 4096 * sizeof(void*), kWrk1_15 = 32768 * sizeof(void*),
                 kWrk999 = 14 * 16384 * sizeof(short);

int compress(const uint8_t* src, lzo_uint srcLen, uint8_t* dst, lzo_uint* dstLen, int32_t method,
             void* wrkmem, size_t wrkSize)
{
    // The limit keeps the worst-case size computed below within 32 bits: 0xC0000000 bytes give
    // 3,422,552,131, still under 4,294,967,296.
    if (!src || !dst || !dstLen || srcLen > 0xC0000000u) return LZO_E_ERROR;
    if (srcLen == 0) {
        // Only the end marker, as liblzo2 writes it.
        dst[0] = 0x11;
        dst[1] = 0;
        dst[2] = 0;
        *dstLen = 3;
        return LZO_E_OK;
    }
    // The caller's work memory serves as the encoder state when it is large enough: the fast
    // method uses only the first 32768 bytes of the table, the greedy one all of it.
    const size_t need = method == kelLzoMethodFast ? offsetof(KelLzoEncodeState, hashTable) + 32768
                                                   : sizeof(KelLzoEncodeState);
    // Stays null when the caller's memory is used. free accepts null, so one call further down
    // serves both cases.
    void* heap = nullptr;
    KelLzoEncodeState* st;
    // Size and alignment must both fit before the caller's block may be treated as the state
    // structure. If either fails, the call still works but allocates, and can then return
    // LZO_E_OUT_OF_MEMORY.
    if (wrkmem && wrkSize >= need &&
        reinterpret_cast<uintptr_t>(wrkmem) % alignof(KelLzoEncodeState) == 0) {
        st = static_cast<KelLzoEncodeState*>(wrkmem);
    } else {
        heap = std::malloc(sizeof(KelLzoEncodeState));
        if (!heap) return LZO_E_OUT_OF_MEMORY;
        st = static_cast<KelLzoEncodeState*>(heap);
    }
    kelsEncodeLZOInit_8u(method, 0, st);
    // The memory comes from the caller or from malloc and may hold anything. This clears the
    // entire table, so the greedy method needs room for the full structure; a smaller limit above
    // would let it write past the caller's block.
    if (method == kelLzoMethodGreedy) std::memset(st->hashTable, 0, sizeof(st->hashTable));
    // liblzo2 writes without a capacity: the documented worst case is always available.
    uint32_t len = static_cast<uint32_t>(srcLen + srcLen / 16 + 64 + 3);
    // len goes in as the output room and comes back as the compressed size. For 1000 input bytes
    // it starts at 1000 + 62 + 64 + 3 = 1129, and the caller's buffer must be that large. On an
    // error *dstLen is left unchanged.
    const KelResult r = kelsEncodeLZO_8u(src, static_cast<uint32_t>(srcLen), dst, &len, st);
    std::free(heap);
    if (r != kelOk) return LZO_E_ERROR;
    *dstLen = len;
    return LZO_E_OK;
}

} // namespace

int __lzo_init_v2(unsigned v, int s1, int s2, int s3, int s4, int s5, int s6, int s7, int s8,
                  int s9)
{
    if (v == 0) return LZO_E_ERROR;
    // The caller passes the type sizes it was compiled with, and a mismatch means its calls would
    // not fit this ABI. -1 skips a check. The sum for s9 is 48 where pointers and longs have 8
    // bytes.
    const bool ok = (s1 == -1 || s1 == static_cast<int>(sizeof(short))) &&
                    (s2 == -1 || s2 == static_cast<int>(sizeof(int))) &&
                    (s3 == -1 || s3 == static_cast<int>(sizeof(long))) && (s4 == -1 || s4 == 4) &&
                    (s5 == -1 || s5 == static_cast<int>(sizeof(lzo_uint))) &&
                    (s6 == -1 || s6 == static_cast<int>(sizeof(void*))) &&
                    (s7 == -1 || s7 == static_cast<int>(sizeof(char*))) &&
                    (s8 == -1 || s8 == static_cast<int>(sizeof(void*))) &&
                    (s9 == -1 || s9 == static_cast<int>(4 * sizeof(void*) + 2 * sizeof(long)));
    return ok ? _lzo_config_check() : LZO_E_ERROR;
}

int _lzo_config_check(void)
{
    return LZO_E_OK;
}
unsigned lzo_version(void)
{
    // The hexadecimal form of the 2.10 in the version strings (2, then 0a for 10). Change them
    // together.
    return 0x20a0;
}
const char* lzo_version_string(void)
{
    return "2.10";
}
const char* lzo_version_date(void)
{
    return "Mar 01 2017";
}
const char* _lzo_version_string(void)
{
    return "2.10";
}
const char* _lzo_version_date(void)
{
    return "Mar 01 2017";
}
const char* lzo_copyright(void)
{
    return "\n\nLZO1X interface of kelDC: data compression with the LZO1X format.\n";
}

unsigned long lzo_adler32(unsigned long c, const unsigned char* buf, lzo_uint len)
{
    // A null buffer returns 1, the Adler-32 start value, so callers can use such a call to obtain
    // their first c.
    if (!buf) return 1;
    uint32_t v = static_cast<uint32_t>(c);
    while (len > 0) {
        // The library call takes a signed 32-bit length, so the data goes through in pieces of at
        // most 1 GiB while v carries the running sum. A 3 GiB buffer takes three rounds.
        const int32_t k = len > 0x40000000u ? 0x40000000 : static_cast<int32_t>(len);
        kelsAdler32_8u(buf, k, &v);
        buf += k;
        len -= static_cast<lzo_uint>(k);
    }
    return v;
}

unsigned long lzo_crc32(unsigned long c, const unsigned char* buf, lzo_uint len)
{
    // As with lzo_adler32, a null buffer yields the start value, here 0. Long inputs are split in
    // the same way.
    if (!buf) return 0;
    uint32_t v = static_cast<uint32_t>(c);
    while (len > 0) {
        const int32_t k = len > 0x40000000u ? 0x40000000 : static_cast<int32_t>(len);
        kelsCRC32_8u(buf, k, &v);
        buf += k;
        len -= static_cast<lzo_uint>(k);
    }
    return v;
}

const unsigned int* lzo_get_crc32_table(void)
{
    return kCrc.v;
}

int lzo_memcmp(const void* a, const void* b, lzo_uint len)
{
    // The C functions do not permit null pointers even for a length of 0. The guard here and in
    // the three wrappers below makes that case harmless.
    return len ? std::memcmp(a, b, len) : 0;
}
void* lzo_memcpy(void* dst, const void* src, lzo_uint len)
{
    return len ? std::memcpy(dst, src, len) : dst;
}
void* lzo_memmove(void* dst, const void* src, lzo_uint len)
{
    return len ? std::memmove(dst, src, len) : dst;
}
void* lzo_memset(void* buf, int c, lzo_uint len)
{
    return len ? std::memset(buf, c, len) : buf;
}

unsigned __lzo_align_gap(const void* p, lzo_uint size)
{
    // Sizes 0 and 1 need no gap, and leaving early also avoids a division by zero. Otherwise the
    // address is rounded up by division, so size need not be a power of two: 0x1003 with size 16
    // rounds to 0x1010, a gap of 13.
    if (size < 2) return 0;
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    const uintptr_t up = (a + size - 1) / size * size;
    return static_cast<unsigned>(up - a);
}

uintptr_t __lzo_ptr_linear(const void* p)
{
    return reinterpret_cast<uintptr_t>(p);
}

// The LZO1X-1 family (liblzo2's fast compressors, tuned by hash table size) all map to the
// library's block-wise fast match finder; the LZO1X-999 family to the greedy finder that
// examines every position.
int lzo1x_1_compress(const unsigned char* src, lzo_uint src_len, unsigned char* dst,
                     lzo_uint* dst_len, void* wrkmem)
{
    return compress(src, src_len, dst, dst_len, kelLzoMethodFast, wrkmem, kWrk1);
}
int lzo1x_1_11_compress(const unsigned char* src, lzo_uint src_len, unsigned char* dst,
                        lzo_uint* dst_len, void* wrkmem)
{
    // This work memory is 16384 bytes with 8-byte pointers, below the 32768 bytes of table the
    // fast method needs, so this variant always allocates its state on the heap.
    return compress(src, src_len, dst, dst_len, kelLzoMethodFast, wrkmem, kWrk1_11);
}
int lzo1x_1_12_compress(const unsigned char* src, lzo_uint src_len, unsigned char* dst,
                        lzo_uint* dst_len, void* wrkmem)
{
    return compress(src, src_len, dst, dst_len, kelLzoMethodFast, wrkmem, kWrk1_12);
}
int lzo1x_1_15_compress(const unsigned char* src, lzo_uint src_len, unsigned char* dst,
                        lzo_uint* dst_len, void* wrkmem)
{
    return compress(src, src_len, dst, dst_len, kelLzoMethodFast, wrkmem, kWrk1_15);
}
int lzo1x_999_compress(const unsigned char* src, lzo_uint src_len, unsigned char* dst,
                       lzo_uint* dst_len, void* wrkmem)
{
    return compress(src, src_len, dst, dst_len, kelLzoMethodGreedy, wrkmem, kWrk999);
}
// A dictionary is not referenced: the stream is valid with or without it.
int lzo1x_999_compress_dict(const unsigned char* src, lzo_uint src_len, unsigned char* dst,
                            lzo_uint* dst_len, void* wrkmem, const unsigned char*, lzo_uint)
{
    return compress(src, src_len, dst, dst_len, kelLzoMethodGreedy, wrkmem, kWrk999);
}
int lzo1x_999_compress_level(const unsigned char* src, lzo_uint src_len, unsigned char* dst,
                             lzo_uint* dst_len, void* wrkmem, const unsigned char*, lzo_uint,
                             lzo_callback_p, int)
{
    // The dictionary, callback and level are ignored: the callback is never called, and each level
    // gives the same stream.
    return compress(src, src_len, dst, dst_len, kelLzoMethodGreedy, wrkmem, kWrk999);
}
int lzo1x_999_compress_internal(const unsigned char* src, lzo_uint src_len, unsigned char* dst,
                                lzo_uint* dst_len, void* wrkmem, const unsigned char*, lzo_uint,
                                lzo_callback_p, int, lzo_uint, lzo_uint, lzo_uint, lzo_uint,
                                unsigned long)
{
    return compress(src, src_len, dst, dst_len, kelLzoMethodGreedy, wrkmem, kWrk999);
}

int lzo1x_decompress_safe(const unsigned char* src, lzo_uint src_len, unsigned char* dst,
                          lzo_uint* dst_len, void*)
{
    // *dst_len is read as the capacity in the call below, before decode can make its own null
    // check. On return it holds the bytes written.
    if (!dst_len) return LZO_E_ERROR;
    return decode(src, src_len, dst, dst_len, *dst_len);
}

// Without a capacity: the stream itself bounds the output (up to the end of the address space).
int lzo1x_decompress(const unsigned char* src, lzo_uint src_len, unsigned char* dst,
                     lzo_uint* dst_len, void*)
{
    if (!dst) return LZO_E_ERROR;
    if (!dst_len) return LZO_E_ERROR;
    // Limiting the capacity to the distance from dst to the top of the address space keeps dst +
    // cap from wrapping in decode's overlap test.
    const size_t room = UINTPTR_MAX - reinterpret_cast<uintptr_t>(dst);
    return decode(src, src_len, dst, dst_len, room > 0xFFFFFFFFu ? 0xFFFFFFFFu : room, false);
}

int lzo1x_decompress_dict_safe(const unsigned char* src, lzo_uint src_len, unsigned char* dst,
                               lzo_uint* dst_len, void*, const unsigned char* dict,
                               lzo_uint dict_len)
{
    if (!dst_len) return LZO_E_ERROR;
    if (!dict || dict_len == 0) return decode(src, src_len, dst, dst_len, *dst_len);
    if (!src || !dst) return LZO_E_ERROR;
    // 0xBFFF is 49151, the longest distance a match can have, so earlier bytes are out of reach.
    // The tail is kept because the dictionary's end sits directly before the output: of 60000
    // bytes the first 10849 are skipped.
    if (dict_len > 0xBFFF) {
        dict += dict_len - 0xBFFF;
        dict_len = 0xBFFF;
    }
    const uintptr_t s = reinterpret_cast<uintptr_t>(src), d = reinterpret_cast<uintptr_t>(dst);
    void* copy = nullptr;
    // This path calls walk directly instead of going through decode, so it needs its own overlap
    // check and copy.
    if (s < d + *dst_len && d < s + src_len) {
        copy = std::malloc(src_len ? src_len : 1);
        if (!copy) return LZO_E_OUT_OF_MEMORY;
        std::memcpy(copy, src, src_len);
        src = static_cast<const unsigned char*>(copy);
    }
    size_t n = 0;
    const int r = walk(src, src_len, dst, *dst_len, &n, dict, dict_len);
    std::free(copy);
    *dst_len = n;
    return r;
}

// The stream is checked by decoding it into dst (the caller's room for the uncompressed data)
// and left as it is: a valid stream needs no rewriting.
int lzo1x_optimize(unsigned char* src, lzo_uint src_len, unsigned char* dst, lzo_uint* dst_len,
                   void*)
{
    if (!dst_len) return LZO_E_ERROR;
    // A zero in *dst_len is taken as no stated limit and replaced by the largest 32-bit size; dst
    // must then have room for the whole decoded stream.
    const size_t room = *dst_len ? *dst_len : 0xFFFFFFFFu;
    return decode(src, src_len, dst, dst_len, room);
}
