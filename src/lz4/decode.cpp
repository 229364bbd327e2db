// LZ4 block decoding. A fast loop moves literals and matches with whole 16-byte stores while
// wide margins remain in both buffers; every sequence that comes near an end, or that is in
// any way unusual (long runs, bad offsets), is redone by the exactly checked loop from its start.
#include "lz4/decode.hpp"

#include "core/bytes.hpp"
#include "core/cpu.hpp"

#include <cstring>

namespace kel::lz4 {
namespace {

constexpr size_t kMaxLen = 0x7FFFFFFF;
// Whether a run length summed in the fast loop could wrap around before the loop's source
// margin stops it (32-bit builds only).
constexpr bool kNarrow = sizeof(size_t) < 8;

inline void copy16(uint8_t* d, const uint8_t* s)
{
    std::memcpy(d, s, 16);
}

using core::load64;
using core::store64;

// For offsets d = 1..7: the mask of d bytes, the factor that repeats them over 8 bytes and
// the largest multiple of d up to 8.
struct Periodic {
    uint64_t mask, repeat, step;
};
constexpr Periodic periodic(unsigned d)
{
    Periodic p{(uint64_t{1} << (8 * d)) - 1, 0, 8 / d * d};
    for (unsigned j = 0; j * d < 8; ++j)
        p.repeat |= uint64_t{1} << (8 * d * j);
    return p;
}
constexpr Periodic kPeriodic[8] = {{0, 0, 8},   periodic(1), periodic(2), periodic(3),
                                   periodic(4), periodic(5), periodic(6), periodic(7)};
static_assert(kPeriodic[3].repeat == 0x0001000001000001ull && kPeriodic[3].step == 6);

// Copies an ml-byte match from d bytes back (d >= 1) with wide stores that may write up to 15
// bytes beyond op + ml; the caller guarantees that room. Offsets below 16 repeat the last d
// bytes: the pattern is put together in registers from bytes before op (never from bytes that
// this match is storing, which would have to wait for those stores).
inline void copy_match_wide(uint8_t* op, size_t d, size_t ml)
{
    const uint8_t* m = op - d;
    if (d >= 16) {
        copy16(op, m);
        for (size_t k = 16; k < ml; k += 16)
            copy16(op + k, m + k);
        return;
    }
    if (d >= 8) {
        // Pattern bytes 0..7 are m[0..8); bytes 8..15 continue with m[8..d), then m[0..).
        const uint64_t w0 = load64(m);
        uint64_t w1 = w0;
        const unsigned s = static_cast<unsigned>(d - 8);
        if (s != 0) w1 = (load64(op - 8) >> (8 * (8 - s))) | (w0 << (8 * s));
        const size_t step = d == 8 ? 16 : d;
        for (size_t k = 0; k < ml; k += step) {
            store64(op + k, w0);
            store64(op + k + 8, w1);
        }
        return;
    }
    // Offsets 1..7: 8 bytes of the pattern, stored every largest multiple of d up to 8. The
    // pattern is the first d bytes times a constant that repeats them (the products of the
    // repeats do not overlap, so no carries mix them).
    const uint64_t v = (load64(m) & kPeriodic[d].mask) * kPeriodic[d].repeat;
    const size_t step = size_t(kPeriodic[d].step);
    for (size_t k = 0; k < ml; k += step)
        store64(op + k, v);
}

// The same copy, writing exactly ml bytes: the area behind op is periodic with period d, so
// it can be copied from its start in pieces that double each time and never overlap.
inline void copy_match_exact(uint8_t* op, size_t d, size_t ml)
{
    const uint8_t* m = op - d;
    while (ml > 0) {
        const size_t n = ml < static_cast<size_t>(op - m) ? ml : static_cast<size_t>(op - m);
        std::memcpy(op, m, n);
        op += n;
        ml -= n;
    }
}

// After an extension byte of 255: steps over the whole groups of eight more 255s that lie
// before `limit` and returns what they add to the length. Long runs of literals or of one byte
// carry one extension byte per 255 bytes; this reads them a word at a time. It stops once it
// has added 2^30 (so that the callers' sums stay below 2^32 until they check them against
// 2^31 - 1, the byte-wise reading going on from there).
inline size_t skip_ff(const uint8_t*& ip, const uint8_t* limit)
{
    size_t add = 0;
    while (add < (size_t{1} << 30) && limit - ip >= 8 && load64(ip) == ~uint64_t{0}) {
        ip += 8;
        add += 8 * 255;
    }
    return add;
}

// The checked reading of a length field's extension bytes (255s, then one below 255), adding
// them to len: kelOk, kelWarnSrcExhausted when the source ends inside them, or kelErrSize once
// len passes `most`.
inline KelResult add_ext(const uint8_t*& ip, const uint8_t* iend, size_t& len, size_t most)
{
    for (;;) {
        if (ip == iend) return kelWarnSrcExhausted;
        const unsigned b = *ip++;
        len += b;
        if (b == 255) len += skip_ff(ip, iend);
        if (len > most) return kelErrSize;
        if (b != 255) return kelOk;
    }
}

inline void copy64(uint8_t* d, const uint8_t* s)
{
    std::memcpy(d, s, 64);
}

// kWide (built for processors with 512-bit vectors): long literal runs move in 64-byte pieces,
// each one load and one store, when at least 128 source bytes follow the run, so that the up
// to 63 bytes stored beyond it lie within the output of the sequences after it; long matches
// from 32 or more bytes back move in 32-byte pieces (64-byte ones measured slower there).
template <bool kDict, bool kWide> DecodeResult run(const DecodeJob& job) noexcept
{
    const uint8_t* ip = job.src;
    const uint8_t* const iend = job.src + job.src_len;
    uint8_t* const out = job.origin + job.out_coord;
    uint8_t* op = out;
    uint8_t* const oend = out + job.cap;
    const uint8_t* seq_ip = ip;
    // Locals, not loads through `job`: the stores through op may alias it as far as the
    // compiler knows.
    uint8_t* const origin = job.origin;
    const uint8_t* const dict = job.dict;
    const int64_t dict_len = job.dict_len;

    if (job.src_len > 64 && job.cap > 96 && job.out_coord >= 0) {
        // Margins: a sequence runs here only if its literals end at least 36 source bytes and 64
        // bytes of capacity before the ends, and its match at least 64 bytes before the end of
        // the capacity with at least 34 source bytes after the sequence. The stores beyond a
        // sequence (at most 32 bytes) are then within the capacity and, on a block that decodes
        // without fault, within the output that the remaining source bytes produce.
        const uint8_t* const ilimit = iend - 52;
        uint8_t* const olimit = oend - 96;
        uint8_t* seq_op = op;
        while (ip < ilimit && op < olimit) {
            seq_ip = ip;
            seq_op = op;
            const size_t token = *ip;
            size_t lit = token >> 4;
            if (lit != 15) {
                // The next token's address is one add from this token (the offset lies just
                // before it): the add is the whole chain from one sequence to the next.
                copy16(op, ip + 1);
                ip += lit + 3;
            } else {
                ++ip;
                unsigned b;
                do {
                    // Long runs (and, on 32-bit builds, sums that could wrap) go to the exact loop.
                    if (ip >= ilimit || (kNarrow && lit > kMaxLen)) goto bail;
                    b = *ip++;
                    lit += b;
                    if (b == 255) lit += skip_ff(ip, ilimit);
                } while (b == 255);
                if (lit > static_cast<size_t>(iend - ip) - 36 ||
                    lit > static_cast<size_t>(oend - op) - 64)
                    goto bail;
                if (kWide && iend - ip >= 128 && lit <= static_cast<size_t>(iend - ip) - 128) {
                    for (size_t k = 0; k < lit; k += 64)
                        copy64(op + k, ip + k);
                } else {
                    // 32 bytes a step: up to 31 bytes beyond the run, which the margins allow.
                    for (size_t k = 0; k < lit; k += 32) {
                        copy16(op + k, ip + k);
                        copy16(op + k + 16, ip + k + 16);
                    }
                }
                ip += lit + 2;
            }
            op += lit;
            {
                const size_t d = core::load16(ip - 2);
                size_t ml = token & 15u;
                if (ml == 15) {
                    unsigned b;
                    do {
                        if (static_cast<size_t>(iend - ip) <= 34 || (kNarrow && ml > kMaxLen))
                            goto bail;
                        b = *ip++;
                        ml += b;
                        if (b == 255) ml += skip_ff(ip, iend - 35);
                    } while (b == 255);
                    if (ml + 4 > static_cast<size_t>(oend - op) - 64) goto bail;
                }
                ml += 4;
                // out_coord >= 0, so the coordinate of op is not negative; d = 0 wraps around.
                const size_t cur = static_cast<size_t>(op - origin);
                if (d - 1 >= cur) goto bail;
                if constexpr (kDict) {
                    const int64_t c = static_cast<int64_t>(cur) - static_cast<int64_t>(d);
                    if (c < dict_len) {
                        const int64_t left = dict_len - c;
                        const size_t n1 =
                            static_cast<int64_t>(ml) < left ? ml : static_cast<size_t>(left);
                        std::memcpy(op, dict + c, n1);
                        if (ml > n1) copy_match_wide(op + n1, d, ml - n1);
                        op += ml;
                        continue;
                    }
                }
                const uint8_t* m = op - d;
                if (d >= 16) {
                    // A length in the token (at most 18) takes 16 + 2 bytes whatever it is: no
                    // branch on it, and the 2-byte load overlaps the 16-byte store just made only
                    // for offsets below 18 (wider loads there would wait for that store). Longer
                    // matches, which had their own branch above, take 32-byte steps (at most 31
                    // bytes beyond the match).
                    copy16(op, m);
                    std::memcpy(op + 16, m + 16, 2);
                    if (ml > 18) [[unlikely]] {
                        if (kWide && d >= 32) {
                            for (size_t k = 16; k < ml; k += 32)
                                std::memcpy(op + k, m + k, 32);
                        } else {
                            for (size_t k = 16; k < ml; k += 32) {
                                copy16(op + k, m + k);
                                copy16(op + k + 16, m + k + 16);
                            }
                        }
                    }
                } else {
                    copy_match_wide(op, d, ml);
                }
                op += ml;
            }
        }
        goto exact;
    bail:
        ip = seq_ip;
        op = seq_op;
    }

exact:
    for (;;) {
        if (ip == iend) break;
        seq_ip = ip;
        const unsigned token = *ip++;
        size_t lit = token >> 4;
        if (lit == 15) {
            const KelResult r = add_ext(ip, iend, lit, kMaxLen);
            if (r == kelWarnSrcExhausted)
                return {kelWarnSrcExhausted, 0, static_cast<size_t>(seq_ip - job.src)};
            if (r != kelOk) return {r, 0, 0};
        }
        if (lit > static_cast<size_t>(oend - op))
            return {kelWarnDstFull, 0, static_cast<size_t>(seq_ip - job.src)};
        if (lit > static_cast<size_t>(iend - ip))
            return {kelWarnSrcExhausted, 0, static_cast<size_t>(seq_ip - job.src)};
        std::memcpy(op, ip, lit);
        ip += lit;
        op += lit;
        if (ip == iend) break;
        if (!kDict && op == oend) break;
        if (iend - ip < 2) return {kelWarnSrcExhausted, 0, static_cast<size_t>(seq_ip - job.src)};
        const size_t d = static_cast<size_t>(ip[0]) | static_cast<size_t>(ip[1]) << 8;
        ip += 2;
        size_t ml = token & 15u;
        if (ml == 15) {
            const KelResult r = add_ext(ip, iend, ml, kMaxLen - 4);
            if (r == kelWarnSrcExhausted)
                return {kelWarnSrcExhausted, 0, static_cast<size_t>(seq_ip - job.src)};
            if (r != kelOk) return {r, 0, 0};
        }
        ml += 4;
        const ptrdiff_t cur = op - origin;
        if (d == 0 || static_cast<ptrdiff_t>(d) > cur) return {kelErrSrcData, 0, 0};
        if (ml > static_cast<size_t>(oend - op))
            return {kelWarnDstFull, 0, static_cast<size_t>(seq_ip - job.src)};
        if constexpr (kDict) {
            const int64_t c = static_cast<int64_t>(cur) - static_cast<int64_t>(d);
            if (c < dict_len) {
                const int64_t left = dict_len - c;
                const size_t n1 = static_cast<int64_t>(ml) < left ? ml : static_cast<size_t>(left);
                std::memcpy(op, dict + c, n1);
                copy_match_exact(op + n1, d, ml - n1);
                op += ml;
                continue;
            }
        }
        copy_match_exact(op, d, ml);
        op += ml;
    }
    return {kelOk, static_cast<size_t>(op - out), static_cast<size_t>(ip - job.src)};
}

} // namespace

DecodeResult decode_block_portable(const DecodeJob& job) noexcept
{
    return run<false, false>(job);
}
DecodeResult decode_block_dict_portable(const DecodeJob& job) noexcept
{
    return run<true, false>(job);
}

#if defined(__x86_64__) || defined(__i386__)
[[gnu::target("avx512f,avx512bw,avx512vl"), gnu::flatten]] DecodeResult
decode_block_avx512(const DecodeJob& job) noexcept
{
    return run<false, true>(job);
}
[[gnu::target("avx512f,avx512bw,avx512vl"), gnu::flatten]] DecodeResult
decode_block_dict_avx512(const DecodeJob& job) noexcept
{
    return run<true, true>(job);
}
#endif

DecodeResult decode_block(const DecodeJob& job) noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    if (core::cpu_has(core::kAvx512)) return decode_block_avx512(job);
#endif
    return decode_block_portable(job);
}
DecodeResult decode_block_dict(const DecodeJob& job) noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    if (core::cpu_has(core::kAvx512)) return decode_block_dict_avx512(job);
#endif
    return decode_block_dict_portable(job);
}

} // namespace kel::lz4
