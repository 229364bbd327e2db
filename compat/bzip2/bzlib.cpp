// libbz2.so.1.0 on kelDC: the streaming coder, the one-shot calls, the FILE* layer and the
// zlib-like layer of libbz2 with its return codes and its handling of partial buffers.
//
// Compression runs the bzip2 stages of the library per block (run-length stage, forward BWT,
// dictionary reduction, move-to-front, zero-run and Huffman coding) and frames the blocks;
// decompression reads the framing bit by bit and hands the table section, the symbols and the
// block to the library's decoders. All memory comes from the caller's bzalloc/bzfree.
#include "bzlib_abi.h"
#include "keldc.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

// The table of pseudo-random gaps that old encoders used to perturb a block ("randomised"
// blocks); a constant of the format.
int BZ2_rNums[512] = {
#include "randomise_table.inc"
};

namespace {

// One entry of the CRC table for the polynomial 0x04C11DB7, taken with the highest bit first. For
// i = 1 seven shifts bring the bit to the top and the eighth folds in the polynomial, so the entry
// is 0x04C11DB7 itself.
constexpr unsigned int crc_entry(unsigned int i)
{
    unsigned int c = i << 24;
    for (int k = 0; k < 8; ++k)
        c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
    return c;
}

// The constructor is constexpr so that the table is computed while compiling and can initialise
// the exported array below without any start-up code.
struct CrcTable {
    unsigned int v[256];
    constexpr CrcTable() : v()
    {
        for (unsigned int i = 0; i < 256; ++i)
            v[i] = crc_entry(i);
    }
};
constexpr CrcTable kCrc{};

} // namespace

// An array with external linkage, filled from kCrc: E expands to four entries, E16 to sixteen, and
// sixteen uses of E16 give the 256. The coder in this file computes its checksums through
// kelsCRC32_BZ2_8u and does not read this table.
unsigned int BZ2_crc32Table[256] = {
#define E(i) kCrc.v[i], kCrc.v[i + 1], kCrc.v[i + 2], kCrc.v[i + 3]
#define E16(i) E(i), E(i + 4), E(i + 8), E(i + 12)
    E16(0),   E16(16),  E16(32),  E16(48),  E16(64),  E16(80),  E16(96),  E16(112),
    E16(128), E16(144), E16(160), E16(176), E16(192), E16(208), E16(224), E16(240),
#undef E16
#undef E
};

namespace {

// The 48-bit marks that open a block and the stream trailer. They are written and compared as two
// halves of 24 bits, because the 32-bit bit buffer cannot take 48 at once.
constexpr uint64_t kBlockMagic = 0x314159265359ull;
constexpr uint64_t kEndMagic = 0x177245385090ull;

// Used when the caller leaves bzalloc null. The factors are widened before the product, so it is
// not computed in int.
void* default_alloc(void*, int n, int m)
{
    return std::malloc(static_cast<size_t>(n) * static_cast<size_t>(m));
}
void default_free(void*, void* p)
{
    std::free(p);
}

// Memory of one stream, from the caller's allocator.
struct Mem {
    void* (*alloc)(void*, int, int);
    void (*release)(void*, void*);
    void* opaque;

    // Requests go out as bytes with an item size of 1. A null result means failure, which the
    // callers turn into BZ_MEM_ERROR.
    void* get(size_t bytes) const
    {
        // A request for 0 bytes becomes 1, because an allocator may answer 0 with null and that
        // would look like a failure.
        if (bytes == 0) bytes = 1;
        // The bzalloc interface takes int counts, so a larger size must be refused here before the
        // cast would distort it.
        if (bytes > static_cast<size_t>(INT_MAX)) return nullptr;
        return alloc(opaque, static_cast<int>(bytes), 1);
    }
    // Null is accepted and skipped, so a buffer that was not allocated can be released like the
    // others.
    void put(void* p) const
    {
        if (p) release(opaque, p);
    }
};

// A buffer that grows (without keeping its contents) to the size a block needs.
template <class T> struct Buf {
    T* p = nullptr;
    size_t cap = 0;
    // On failure p is null and cap is 0, so the buffer is empty but valid and can be tried again
    // or freed.
    bool reserve(const Mem& m, size_t n)
    {
        if (n <= cap) return true;
        // The old memory goes back before the new is requested, which keeps the peak low. This is
        // why the contents are lost; out_room, which must keep them, does its own growing.
        m.put(p);
        p = static_cast<T*>(m.get(n * sizeof(T)));
        cap = p ? n : 0;
        return p != nullptr;
    }
    // Takes the Mem as an argument because Buf does not remember its allocator; it must be the one
    // used for reserve.
    void free(const Mem& m)
    {
        m.put(p);
        p = nullptr;
        cap = 0;
    }
};

// Adds to a 64-bit counter kept as two 32-bit halves. A sum below the old value shows a wrap:
// 0xFFFFFFF0 + 0x20 gives 0x10, so hi goes up by one. As n has 32 bits, one carry is enough.
void add_total(unsigned int& lo, unsigned int& hi, unsigned int n)
{
    const unsigned int before = lo;
    lo += n;
    if (lo < before) ++hi;
}

// Extends a finished checksum by n more bytes; 0 is the starting value for a new block. The
// library call takes an int32_t length, so longer input is fed in pieces of 1 GiB.
uint32_t crc_more(uint32_t finished, const uint8_t* p, size_t n)
{
    while (n > 0) {
        const int32_t k = n > 0x40000000u ? 0x40000000 : static_cast<int32_t>(n);
        kelsCRC32_BZ2_8u(p, k, &finished);
        p += k;
        n -= static_cast<size_t>(k);
    }
    return finished;
}

// --- Compression ----------------------------------------------------------------------------

enum class CMode { Idle, Running, Flushing, Finishing };

// State of one compression stream. Input is run-length coded into block; end_block turns a full
// block into bits in out, and handle_compress copies out to the caller. The struct is obtained as
// raw memory and zeroed, so its members must be valid when all bytes are zero.
struct EncState {
    bz_stream* strm;
    Mem mem;
    CMode mode;
    int level;
    int32_t maxBlock;  // run-length coded bytes per block
    int32_t fill;      // run-length coded bytes in the block
    size_t raw;        // input bytes in the block
    uint32_t blockCrc; // finished CRC of the block's input so far
    // Checksum of the stream, formed from the block checksums in order and written in the trailer.
    uint32_t combined;
    bool headerDone;
    bool trailerDone;
    // Input still owed to a running flush or finish. It is set from avail_in when the action
    // starts and must keep matching it between calls.
    unsigned int availInExpect;
    KelBz2RleState rle;
    // Output not yet handed to the caller, and the bits not yet making a whole byte.
    Buf<uint8_t> out;
    // Bytes from outPos up to outLen wait for the caller; outPos never exceeds outLen.
    size_t outLen, outPos;
    // Bits are aligned to the top of the word, so the next bit to write out is bit 31 and the
    // unused low bits are zero.
    uint32_t code;
    int32_t bits;
    // last receives the output of the Burrows-Wheeler transform and is then rewritten in place by
    // the later byte stages.
    Buf<uint8_t> block, last, bwtWork, encState;
    Buf<uint16_t> syms;
};

// Appends the low n bits of v, highest first, and moves complete bytes to out. The caller must
// have made room with out_room, as nothing is checked here. On return fewer than 8 bits are
// pending.
void put_bits(EncState* s, uint32_t v, int n)
{
    // Up to 7 bits may be pending, and 7 + 24 = 31 still fits in the word. Wider values are split,
    // so a 32-bit checksum goes out as 16 + 16.
    if (n > 24) {
        put_bits(s, v >> 16, n - 16);
        put_bits(s, v & 0xFFFF, 16);
        return;
    }
    // The value lands directly below the pending bits: with 3 pending and n = 8 the shift is 32 -
    // 3 - 8 = 21, which fills bits 28 to 21.
    s->code |= (v & ((1u << n) - 1)) << (32 - s->bits - n);
    s->bits += n;
    while (s->bits >= 8) {
        s->out.p[s->outLen++] = static_cast<uint8_t>(s->code >> 24);
        s->code <<= 8;
        s->bits -= 8;
    }
}

// Makes room for `more` output bytes after the pending ones.
bool out_room(EncState* s, size_t more)
{
    // Bytes already handed over are dropped first, which may free enough room without a new
    // allocation.
    if (s->outPos > 0) {
        std::memmove(s->out.p, s->out.p + s->outPos, s->outLen - s->outPos);
        s->outLen -= s->outPos;
        s->outPos = 0;
    }
    const size_t need = s->outLen + more;
    if (need <= s->out.cap) return true;
    // The old buffer is kept until the copy is done, so a failed allocation leaves the pending
    // output intact.
    uint8_t* p = static_cast<uint8_t*>(s->mem.get(need));
    if (!p) return false;
    if (s->outLen) std::memcpy(p, s->out.p, s->outLen);
    s->mem.put(s->out.p);
    s->out.p = p;
    s->out.cap = need;
    return true;
}

// Writes the letters BZh and the level digit, for example '9' for level 9. headerDone makes
// repeated calls harmless, so end_block can call it for each block.
void stream_header(EncState* s)
{
    if (s->headerDone) return;
    put_bits(s, 0x425A68u, 24);
    put_bits(s, static_cast<uint32_t>('0' + s->level), 8);
    s->headerDone = true;
}

// Codes the block collected so far (if any) into the pending output. False when memory ran out.
bool end_block(EncState* s)
{
    // 8 bytes cover the 4-byte header, which must be in place before the first block or, for empty
    // input, before the trailer.
    if (!out_room(s, 8)) return false;
    stream_header(s);
    // Without input no block is written; the call then serves to put out the stream header alone.
    if (s->raw == 0) return true;
    // The run-length coder may still hold back the count of a last run. handle_compress keeps fill
    // at or below maxBlock - 1, so this one byte fits.
    int32_t one = 1;
    kelsEncodeRLEFlush_BZ2_8u(s->block.p + s->fill, &one, &s->rle);
    s->fill += one;
    const int32_t n = s->fill;
    uint8_t inUse[256];
    kelsRLEGetInUseTable_8u(inUse, &s->rle);
    const uint32_t blockCrc = s->blockCrc;
    // Rotates left by one bit and mixes in the block's checksum, so the order of blocks matters.
    // Rotating 0x80000001 gives 0x00000003. The decoder repeats the same step.
    s->combined = ((s->combined << 1) | (s->combined >> 31)) ^ blockCrc;

    uint32_t bwtSize = 0;
    if (kelsBWTFwdGetSize_8u(n, &bwtSize) != kelOk) return false;
    // Sizes follow the actual block length n. One symbol more than n is reserved for the
    // end-of-block symbol, as in the worst case no zero run shortens the data.
    if (!s->bwtWork.reserve(s->mem, bwtSize) || !s->last.reserve(s->mem, static_cast<size_t>(n)) ||
        !s->syms.reserve(s->mem, static_cast<size_t>(n) + 1))
        return false;
    int32_t index = 0;
    // index receives the row of the original block among the sorted rotations; the decoder needs
    // it to undo the transform.
    if (kelsBWTFwd_8u(s->block.p, s->last.p, n, &index, s->bwtWork.p) != kelOk) return false;
    int32_t dict = 0;
    // Renumbers the bytes that occur to 0 up to dict - 1, so move-to-front works on a small
    // alphabet. inUse keeps the real values for the map in the header.
    kelsReduceDictionary_8u_I(inUse, s->last.p, n, &dict);
    KelMtfState mtf;
    kelsMTFInit_8u(&mtf);
    kelsMTFFwd_8u(s->last.p, s->last.p, n, &mtf);
    uint32_t freq[258] = {};
    const uint8_t* rp = s->last.p;
    int32_t rl = n;
    int32_t sl = n;
    if (kelsEncodeZ1Z2_BZ2_8u16u(&rp, &rl, s->syms.p, &sl, freq) != kelOk) return false;
    // Symbols 0 and 1 code runs of zeros and the ranks 1 to dict - 1 become 2 to dict, so the next
    // free number ends the block. With 5 distinct bytes that is symbol 6 of an alphabet of 7.
    const uint16_t eob = static_cast<uint16_t>(dict + 1);
    s->syms.p[sl] = eob;
    ++freq[eob];
    ++sl;

    // Header and map: at most 6 + 4 + 1 + 3 + 2 + 32 bytes; tables and symbols after them.
    const size_t room = 64 + 6 * 1100 + 18002 + static_cast<size_t>(sl) * 17 / 8 + 64;
    if (!out_room(s, room)) return false;
    put_bits(s, static_cast<uint32_t>(kBlockMagic >> 24), 24);
    put_bits(s, static_cast<uint32_t>(kBlockMagic & 0xFFFFFF), 24);
    put_bits(s, blockCrc, 32);
    // The flag for a randomised block; this encoder writes 0.
    put_bits(s, 0, 1);
    put_bits(s, static_cast<uint32_t>(index), 24);
    // The map of used bytes has two levels: 16 bits tell which groups of 16 values occur, then one
    // 16-bit word follows for each such group. The letter a, 0x61, is entry 1 of group 6 and sets
    // 0x0200 in groups and 0x4000 in its word.
    uint32_t groups = 0;
    for (int g = 0; g < 16; ++g)
        for (int k = 0; k < 16; ++k)
            if (inUse[g * 16 + k]) groups |= 0x8000u >> g;
    put_bits(s, groups, 16);
    for (int g = 0; g < 16; ++g) {
        if (!(groups & (0x8000u >> g))) continue;
        uint32_t m = 0;
        for (int k = 0; k < 16; ++k)
            if (inUse[g * 16 + k]) m |= 0x8000u >> k;
        put_bits(s, m, 16);
    }
    int32_t stSize = 0;
    kelsEncodeHuffGetSize_BZ2_16u8u(sl, &stSize);
    if (!s->encState.reserve(s->mem, static_cast<size_t>(stSize))) return false;
    auto* st = reinterpret_cast<KelBz2HuffEncState*>(s->encState.p);
    // The alphabet has dict + 2 symbols: the two run codes, the dict - 1 other ranks and the end
    // mark.
    if (kelsEncodeHuffInit_BZ2_16u8u(dict + 2, freq, s->syms.p, sl, st) != kelOk) return false;
    // cap goes in as the free room and comes back as the bytes written. code and bits are passed
    // along, so the tables continue in the middle of a byte where put_bits stopped.
    const size_t left = s->out.cap - s->outLen;
    int32_t cap = static_cast<int32_t>(left);
    if (kelsPackHuffContext_BZ2_16u8u(&s->code, &s->bits, s->out.p + s->outLen, &cap, st) != kelOk)
        return false;
    s->outLen += static_cast<size_t>(cap);
    const uint16_t* sp = s->syms.p;
    int32_t symLeft = sl;
    cap = static_cast<int32_t>(s->out.cap - s->outLen);
    if (kelsEncodeHuff_BZ2_16u8u(&s->code, &s->bits, &sp, &symLeft, s->out.p + s->outLen, &cap,
                                 st) != kelOk)
        return false;
    s->outLen += static_cast<size_t>(cap);
    // Moves out whole bytes the symbol coder may have left pending, since put_bits counts on fewer
    // than 8 bits at its start.
    while (s->bits >= 8) {
        s->out.p[s->outLen++] = static_cast<uint8_t>(s->code >> 24);
        s->code <<= 8;
        s->bits -= 8;
    }

    // Readies the state for the next block. combined, code and bits stay, as the checksum and the
    // bit position run on across blocks.
    kelsEncodeRLEInit_BZ2_8u(&s->rle);
    s->fill = 0;
    s->raw = 0;
    s->blockCrc = 0;
    return true;
}

// Ends the stream: 6 bytes of mark and 4 of checksum, which with the padding stay well below the
// 16 reserved.
bool stream_trailer(EncState* s)
{
    if (!out_room(s, 16)) return false;
    put_bits(s, static_cast<uint32_t>(kEndMagic >> 24), 24);
    put_bits(s, static_cast<uint32_t>(kEndMagic & 0xFFFFFF), 24);
    put_bits(s, s->combined, 32);
    // Fills the last byte with zeros: 3 pending bits get 5 more. The test keeps an already aligned
    // stream from growing by a zero byte.
    if (s->bits > 0) put_bits(s, 0, 8 - s->bits);
    s->trailerDone = true;
    return true;
}

// Takes input into the block, codes full blocks and hands output over. Returns whether any
// input was consumed or output written; *memError on allocation failure.
bool handle_compress(EncState* s, bool* memError)
{
    bz_stream* strm = s->strm;
    bool progress = false;
    *memError = false;
    while (true) {
        // Hand pending output over.
        if (s->outPos < s->outLen) {
            // Output comes first: as long as earlier bytes wait and the caller has no room, no
            // further input is taken, which bounds the memory in use.
            if (strm->avail_out == 0) break;
            size_t n = s->outLen - s->outPos;
            if (n > strm->avail_out) n = strm->avail_out;
            std::memcpy(strm->next_out, s->out.p + s->outPos, n);
            s->outPos += n;
            strm->next_out += n;
            strm->avail_out -= static_cast<unsigned int>(n);
            add_total(strm->total_out_lo32, strm->total_out_hi32, static_cast<unsigned int>(n));
            progress = true;
            if (s->outPos < s->outLen) break;
        }
        s->outPos = s->outLen = 0;
        if (s->trailerDone) break;
        const bool ending = s->mode == CMode::Flushing || s->mode == CMode::Finishing;
        // During a flush or finish the amount comes from the count noted when the action began.
        const unsigned int avail = ending ? s->availInExpect : strm->avail_in;
        // One byte of the block stays free for the run count that end_block may add.
        if (s->fill >= s->maxBlock - 1) {
            // The comma expression sets the error flag and still returns whether something was
            // moved before the failure.
            if (!end_block(s)) return *memError = true, progress;
            continue;
        }
        if (avail > 0) {
            const uint8_t* src = reinterpret_cast<const uint8_t*>(strm->next_in);
            int32_t srcLen = avail > 0x40000000u ? 0x40000000 : static_cast<int32_t>(avail);
            // cap limits the coder to the room up to that reserved byte and comes back as the
            // number of bytes produced.
            int32_t cap = s->maxBlock - 1 - s->fill;
            const KelResult r =
                kelsEncodeRLE_BZ2_8u(&src, &srcLen, s->block.p + s->fill, &cap, &s->rle);
            if (r < 0) return *memError = true, progress;
            const size_t used =
                static_cast<size_t>(src - reinterpret_cast<const uint8_t*>(strm->next_in));
            // The checksum covers the raw input and not its run-length coded form, so it is taken
            // over exactly the bytes consumed.
            if (used > 0)
                s->blockCrc =
                    crc_more(s->blockCrc, reinterpret_cast<const uint8_t*>(strm->next_in), used);
            s->raw += used;
            s->fill += cap;
            strm->next_in += used;
            strm->avail_in -= static_cast<unsigned int>(used);
            if (ending) s->availInExpect -= static_cast<unsigned int>(used);
            add_total(strm->total_in_lo32, strm->total_in_hi32, static_cast<unsigned int>(used));
            if (used > 0) progress = true;
            // The coder stopped because the block is full, so the block is coded now and the rest
            // of the input starts a new one.
            if (r == kelWarnDstFull) {
                if (!end_block(s)) return *memError = true, progress;
            }
            continue;
        }
        // In normal running a partly filled block is kept for the next call, so a call may well
        // consume input without producing output.
        if (!ending) break;
        // All input of a flush or finish is in: close the block (and the stream).
        if (s->raw > 0 || !s->headerDone) {
            if (!end_block(s)) return *memError = true, progress;
            progress = true;
            continue;
        }
        if (s->mode == CMode::Finishing) {
            if (!stream_trailer(s)) return *memError = true, progress;
            progress = true;
            continue;
        }
        break;
    }
    return progress;
}

// Tells whether a flush or finish has more to do. Up to 7 bits in code are not counted, since they
// cannot be handed over before a later block or the trailer completes the byte.
bool enc_pending(const EncState* s)
{
    return s->availInExpect > 0 || s->raw > 0 || s->outPos < s->outLen;
}

// Returns the state, or null if there is none or if it belongs to a different bz_stream. The back
// pointer catches a bz_stream that was copied, and callers report this as BZ_PARAM_ERROR.
EncState* enc_of(bz_stream* strm)
{
    if (!strm || !strm->state) return nullptr;
    auto* s = static_cast<EncState*>(strm->state);
    return s->strm == strm ? s : nullptr;
}

// --- Decompression --------------------------------------------------------------------------

enum class DPhase {
    // Magic1 to Magic3 must be the first three values and Level the next: decompress_run uses them
    // as an index into the expected letters and advances by adding 1.
    Magic1,
    Magic2,
    Magic3,
    Level,
    // The 48-bit mark and the 32-bit checksums are read in two phases each, because need_bits can
    // gather at most 25 bits at a time.
    BlockMagic1,
    BlockMagic2,
    BlockCrc1,
    BlockCrc2,
    Rand,
    OrigPtr,
    Groups,
    Map,
    Tables,
    Symbols,
    // From here the decoder either returns to BlockMagic1 for the next block or, once the end mark
    // is seen, goes through EndCrc1 and EndCrc2.
    Output,
    EndCrc1,
    EndCrc2,
    Done
};

// State of one decompression stream. phase records where the format was left when input or output
// ran out, so a call can resume at any point; the values read so far stay in these fields in
// between.
struct DecState {
    bz_stream* strm;
    Mem mem;
    DPhase phase;
    int error; // sticky result of a data error
    // Bits not yet used, aligned to the top of the word as in EncState; the next bit is bit 31.
    uint32_t code;
    int32_t bits;
    int level;
    uint32_t maxBlock;
    uint32_t magicHi;
    uint32_t crcHi;
    uint32_t storedCrc, storedCombined, combined;
    bool randomised;
    uint32_t origPtr;
    uint32_t groups;
    // Next of the 16 groups to look at, kept here so the map can be read across several calls.
    int groupAt;
    uint8_t inUse[256];
    int32_t dict;
    // Symbols decoded for the current block so far; the symbols phase appends to syms from this
    // position.
    int32_t nsyms;
    int32_t selectorCap;
    Buf<uint8_t> decState, block, work;
    Buf<uint16_t> syms;
    // The block being written out.
    uint32_t blockLen, blockPos;
    // Checksum of the bytes written out for the block, compared with storedCrc once the block is
    // complete.
    uint32_t outCrc;
    KelBz2RleState rle;
    // Set when the run-length decoder has been flushed, which means the block has nothing more to
    // give.
    bool rleDone;
};

DecState* dec_of(bz_stream* strm)
{
    if (!strm || !strm->state) return nullptr;
    auto* s = static_cast<DecState*>(strm->state);
    return s->strm == strm ? s : nullptr;
}

// Makes n (<= 25) bits pending, taking input bytes one at a time; false when input ran out.
bool need_bits(DecState* s, int n)
{
    bz_stream* strm = s->strm;
    // Bits gathered before the input ran out stay in code, so the same request can simply be
    // repeated in the next call. With 7 bits pending, a request for 16 takes two bytes and leaves
    // 23.
    while (s->bits < n) {
        if (strm->avail_in == 0) return false;
        // The new byte goes directly below the pending bits. The shift stays valid because bits is
        // at most 24 here, which is where the limit of 25 for n comes from.
        s->code |= static_cast<uint32_t>(static_cast<uint8_t>(*strm->next_in)) << (24 - s->bits);
        s->bits += 8;
        ++strm->next_in;
        --strm->avail_in;
        add_total(strm->total_in_lo32, strm->total_in_hi32, 1);
    }
    return true;
}

// Removes and returns the top n bits. need_bits must have made them available; there is no check
// here.
uint32_t take_bits(DecState* s, int n)
{
    // Shifting a 32-bit word by 32 is undefined in C++, so 0 is handled here and 32 in the line
    // that updates code.
    if (n == 0) return 0;
    const uint32_t v = s->code >> (32 - n);
    s->code = n == 32 ? 0 : s->code << n;
    s->bits -= n;
    return v;
}

// Views the raw bytes of decState as the decoder's struct. Valid after setup_level has reserved
// them.
KelBz2HuffDecState* huff(DecState* s)
{
    return reinterpret_cast<KelBz2HuffDecState*>(s->decState.p);
}

// Reserves the buffers once the header has told the block size. Level 9 gives blocks of 900000
// bytes and room for 900001 symbols, the extra one being the end mark.
bool setup_level(DecState* s, int level)
{
    s->level = level;
    s->maxBlock = static_cast<uint32_t>(level) * 100000u;
    const int32_t maxSyms = static_cast<int32_t>(s->maxBlock) + 1;
    int32_t size = 0;
    kelsDecodeHuffGetSize_BZ2_8u16u(maxSyms, &size);
    // One selector covers 50 symbols, rounded up: (900001 + 49) / 50 = 18001 at level 9.
    s->selectorCap = (maxSyms + 49) / 50;
    return s->decState.reserve(s->mem, static_cast<size_t>(size)) &&
           s->syms.reserve(s->mem, static_cast<size_t>(maxSyms)) &&
           s->block.reserve(s->mem, s->maxBlock) &&
           s->work.reserve(s->mem, 4 * static_cast<size_t>(s->maxBlock));
}

// The symbol decoder wants 20 bits pending before each symbol, so when the input ends it may
// hold codes that are complete in the pending bits. Decodes those one at a time with zero bits
// standing in for the input still to come, keeping a symbol only when its code lay entirely in
// the real bits: the block is then finished (and written out) as soon as its last code has
// arrived. Returns kelOk at the end-of-block symbol, kelWarnSrcExhausted when more input is
// needed, or the decoder's error.
KelResult decode_tail(DecState* s)
{
    static const uint8_t kZeros[4] = {};
    KelBz2HuffDecState* st = huff(s);
    while (true) {
        int32_t cap = static_cast<int32_t>(s->maxBlock) + 1 - s->nsyms;
        // A full symbol buffer without an end mark is reported like a full destination, which the
        // caller turns into a data error.
        if (cap < 1) return kelWarnDstFull;
        // With one symbol per call it can be decided for each one whether its code used real bits.
        cap = 1;
        // The decoder changes these fields as it goes, so they are saved to undo a symbol that
        // turns out to rest on the zero bits.
        const int32_t fields[9] = {st->phase,        st->numTables, st->tableIndex,
                                   st->numSelectors, st->progress,  st->alphaSize,
                                   st->symbolIndex,  st->groupPos,  st->curLen};
        const uint32_t code = s->code;
        const int32_t real = s->bits;
        const uint8_t* p = kZeros;
        int32_t n = 3;
        const KelResult r =
            kelsDecodeHuff_BZ2_8u16u(&s->code, &s->bits, &p, &n, s->syms.p + s->nsyms, &cap, st);
        // Bits before, plus bits read from the zeros, minus bits left. With 12 real bits, one zero
        // byte read and 11 bits left, the code took 9 bits and is complete.
        const int32_t consumed = real + 8 * static_cast<int32_t>(p - kZeros) - s->bits;
        // Zero bits are the smallest continuation of the real ones, and the codes that match no
        // symbol form the top of the code space, so a code that fails with zeros after it fails
        // whatever comes: that is a data error now, as it would be once more input arrived.
        if (r < 0) return r;
        const bool genuine = (r == kelOk || r == kelWarnDstFull) && consumed <= real;
        if (!genuine) {
            // Puts the decoder and the bit buffer back exactly as they were, so decoding continues
            // with real input in the next call as if this attempt had not happened.
            st->phase = fields[0];
            st->numTables = fields[1];
            st->tableIndex = fields[2];
            st->numSelectors = fields[3];
            st->progress = fields[4];
            st->alphaSize = fields[5];
            st->symbolIndex = fields[6];
            st->groupPos = fields[7];
            st->curLen = fields[8];
            s->code = code;
            s->bits = real;
            return kelWarnSrcExhausted;
        }
        // Takes the borrowed zero bytes out of the count again. In the example 12 - 9 = 3 bits
        // stay pending, and the mask keeps the top 3 bits.
        s->bits = real - consumed;
        s->code = s->bits == 0 ? 0 : s->code & ~(0xFFFFFFFFu >> s->bits);
        if (r == kelOk) return kelOk;
        s->nsyms += cap;
    }
}

// Turns the decoded symbols into the block (still run-length coded) and prepares its output.
bool finish_symbols(DecState* s)
{
    // The start index must lie within a block of this level, which is stricter than the check made
    // when the field was read. A block without symbols is refused as well.
    if (s->nsyms < 1 || s->origPtr >= s->maxBlock) return false;
    uint32_t len = s->maxBlock;
    // Undoes the zero runs, the move-to-front step and the transform in one call. len goes in as
    // capacity and comes back as the block's length.
    if (kelsDecodeBlock_BZ2_16u8u(s->syms.p, s->nsyms, s->block.p, &len,
                                  static_cast<int32_t>(s->origPtr), static_cast<uint32_t>(s->dict),
                                  s->inUse, s->work.p) != kelOk)
        return false;
    // Undoes the perturbation. A gap of 5 loaded at byte 0 counts down 4, 3, 2, 1, so byte 3 is
    // flipped, byte 4 ends the gap and byte 5 loads the next one. The index wraps after 512
    // entries.
    if (s->randomised) {
        int32_t toGo = 0;
        int pos = 0;
        for (uint32_t i = 0; i < len; ++i) {
            if (toGo == 0) {
                toGo = BZ2_rNums[pos];
                pos = (pos + 1) & 511;
            }
            --toGo;
            if (toGo == 1) s->block.p[i] ^= 1;
        }
    }
    s->blockLen = len;
    s->blockPos = 0;
    s->outCrc = 0;
    kelsDecodeRLEStateInit_BZ2_8u(&s->rle);
    s->rleDone = false;
    return true;
}

// Writes the current block's bytes to the caller. Returns 1 when the block is complete, 0 when
// the output is full.
int output_block(DecState* s)
{
    bz_stream* strm = s->strm;
    while (!s->rleDone) {
        // Without this check a caller whose buffer has exactly the right size would get no
        // end-of-block handling, and so no end of stream, until it offered more room.
        if (strm->avail_out == 0) {
            // A full output still lets the block end when nothing more comes of it: a last
            // count byte of 0, or nothing pending at all.
            KelBz2RleState probe = s->rle;
            uint8_t scratch = 0;
            uint8_t* dst = &scratch;
            int32_t room = 1;
            if (s->blockPos < s->blockLen) {
                const uint8_t* src = s->block.p + s->blockPos;
                int32_t srcLen = static_cast<int32_t>(s->blockLen - s->blockPos);
                // The probe works on a copy of the state with room for one scratch byte. If a byte
                // comes out, the block is not finished and the real state is left untouched.
                if (kelsDecodeRLEState_BZ2_8u(&src, &srcLen, &dst, &room, &probe) != kelOk ||
                    dst != &scratch)
                    return 0;
                // The rest yielded no output, so the copy becomes the real state and the input
                // counts as used.
                s->blockPos = s->blockLen;
                s->rle = probe;
            }
            dst = &scratch;
            room = 0;
            // With room 0 this succeeds when no bytes are pending; otherwise the caller must first
            // supply more output space.
            if (kelsDecodeRLEStateFlush_BZ2_8u(&s->rle, &dst, &room) != kelOk) return 0;
            s->rleDone = true;
            break;
        }
        uint8_t* dst = reinterpret_cast<uint8_t*>(strm->next_out);
        uint8_t* const start = dst;
        int32_t room =
            strm->avail_out > 0x40000000u ? 0x40000000 : static_cast<int32_t>(strm->avail_out);
        KelResult r;
        if (s->blockPos < s->blockLen) {
            const uint8_t* src = s->block.p + s->blockPos;
            int32_t srcLen = static_cast<int32_t>(s->blockLen - s->blockPos);
            r = kelsDecodeRLEState_BZ2_8u(&src, &srcLen, &dst, &room, &s->rle);
            s->blockPos = static_cast<uint32_t>(src - s->block.p);
        } else {
            // After the last block byte the decoder may still owe part of a run, which is written
            // here over as many passes as the output requires.
            r = kelsDecodeRLEStateFlush_BZ2_8u(&s->rle, &dst, &room);
            if (r == kelOk) s->rleDone = true;
        }
        const size_t got = static_cast<size_t>(dst - start);
        if (got > 0) {
            // The checksum is taken as the bytes leave, so a block spread over several calls still
            // gets one continuous value.
            s->outCrc = crc_more(s->outCrc, start, got);
            strm->next_out += got;
            strm->avail_out -= static_cast<unsigned int>(got);
            add_total(strm->total_out_lo32, strm->total_out_hi32, static_cast<unsigned int>(got));
        }
        // A negative result reports bad run-length data; the caller turns it into BZ_DATA_ERROR.
        if (r < 0) return -1;
    }
    return 1;
}

// Runs the phases until input or output is used up, the stream ends or an error occurs. BZ_OK
// means that more input or output space is needed. A phase changes state only after its bits are
// available, so returning early loses nothing.
int decompress_run(DecState* s)
{
    bz_stream* strm = s->strm;
    while (true) {
        switch (s->phase) {
        case DPhase::Magic1:
        case DPhase::Magic2:
        case DPhase::Magic3: {
            if (!need_bits(s, 8)) return BZ_OK;
            static const uint32_t want[3] = {'B', 'Z', 'h'};
            // The phase value is the index of the expected letter: Magic1 is 0 and checks for B.
            if (take_bits(s, 8) != want[static_cast<int>(s->phase)]) return BZ_DATA_ERROR_MAGIC;
            s->phase = static_cast<DPhase>(static_cast<int>(s->phase) + 1);
            break;
        }
        case DPhase::Level: {
            if (!need_bits(s, 8)) return BZ_OK;
            const uint32_t lvl = take_bits(s, 8);
            if (lvl < '1' || lvl > '9') return BZ_DATA_ERROR_MAGIC;
            if (!setup_level(s, static_cast<int>(lvl - '0'))) return BZ_MEM_ERROR;
            s->combined = 0;
            s->phase = DPhase::BlockMagic1;
            break;
        }
        case DPhase::BlockMagic1:
            if (!need_bits(s, 24)) return BZ_OK;
            s->magicHi = take_bits(s, 24);
            // The half already read stays in magicHi, as the input may end between the two halves.
            s->phase = DPhase::BlockMagic2;
            break;
        case DPhase::BlockMagic2: {
            if (!need_bits(s, 24)) return BZ_OK;
            const uint64_t magic = (static_cast<uint64_t>(s->magicHi) << 24) | take_bits(s, 24);
            if (magic == kEndMagic)
                s->phase = DPhase::EndCrc1;
            else if (magic == kBlockMagic)
                s->phase = DPhase::BlockCrc1;
            else
                return BZ_DATA_ERROR;
            break;
        }
        case DPhase::BlockCrc1:
        case DPhase::EndCrc1:
            // Blocks and the trailer share this step; the phase then decides which second half
            // follows.
            if (!need_bits(s, 16)) return BZ_OK;
            s->crcHi = take_bits(s, 16);
            s->phase = s->phase == DPhase::BlockCrc1 ? DPhase::BlockCrc2 : DPhase::EndCrc2;
            break;
        case DPhase::BlockCrc2:
            if (!need_bits(s, 16)) return BZ_OK;
            s->storedCrc = (s->crcHi << 16) | take_bits(s, 16);
            s->phase = DPhase::Rand;
            break;
        case DPhase::EndCrc2:
            if (!need_bits(s, 16)) return BZ_OK;
            s->storedCombined = (s->crcHi << 16) | take_bits(s, 16);
            // The phase moves on before the comparison, so the stream counts as finished whatever
            // the result.
            s->phase = DPhase::Done;
            // The stream ends at the byte boundary; the padding bits are dropped.
            take_bits(s, s->bits % 8);
            if (s->storedCombined != s->combined) return BZ_DATA_ERROR;
            return BZ_STREAM_END;
        case DPhase::Rand:
            if (!need_bits(s, 1)) return BZ_OK;
            s->randomised = take_bits(s, 1) != 0;
            s->phase = DPhase::OrigPtr;
            break;
        case DPhase::OrigPtr:
            if (!need_bits(s, 24)) return BZ_OK;
            s->origPtr = take_bits(s, 24);
            // A first rough limit on the index. finish_symbols applies the exact one before the
            // value is used.
            if (s->origPtr > 10 + s->maxBlock) return BZ_DATA_ERROR;
            s->phase = DPhase::Groups;
            break;
        case DPhase::Groups:
            if (!need_bits(s, 16)) return BZ_OK;
            s->groups = take_bits(s, 16);
            std::memset(s->inUse, 0, sizeof(s->inUse));
            s->dict = 0;
            s->groupAt = 0;
            s->phase = DPhase::Map;
            break;
        case DPhase::Map: {
            // Groups whose bit is clear have no word in the stream and are skipped, so inUse stays
            // 0 for them.
            while (s->groupAt < 16 && !(s->groups & (0x8000u >> s->groupAt)))
                ++s->groupAt;
            if (s->groupAt < 16) {
                if (!need_bits(s, 16)) return BZ_OK;
                const uint32_t m = take_bits(s, 16);
                // dict counts the values in use, which fixes the size of the Huffman alphabet.
                for (int k = 0; k < 16; ++k)
                    if (m & (0x8000u >> k)) s->inUse[s->groupAt * 16 + k] = 1, ++s->dict;
                ++s->groupAt;
                break;
            }
            // A block with no byte values in use cannot hold data, so it is refused before the
            // decoder is set up.
            if (s->dict == 0) return BZ_DATA_ERROR;
            // The alphabet is the values in use plus two, the same count the encoder passes to its
            // Huffman stage.
            kelsDecodeHuffInit_BZ2_8u16u(s->dict + 2, huff(s));
            // Hands over the selector limit from setup_level, and has to come after the init call
            // on the same state.
            huff(s)->lenCount[0] = s->selectorCap;
            s->nsyms = 0;
            s->phase = DPhase::Tables;
            break;
        }
        case DPhase::Tables: {
            if (strm->avail_in == 0) return BZ_OK;
            const uint8_t* p = reinterpret_cast<const uint8_t*>(strm->next_in);
            int32_t n =
                strm->avail_in > 0x40000000u ? 0x40000000 : static_cast<int32_t>(strm->avail_in);
            // The call takes input and pending bits together and keeps its progress in the state,
            // so tables may arrive in arbitrary pieces.
            const KelResult r =
                kelsUnpackHuffContext_BZ2_8u16u(&s->code, &s->bits, &p, &n, huff(s));
            const unsigned int used =
                static_cast<unsigned int>(p - reinterpret_cast<const uint8_t*>(strm->next_in));
            strm->next_in += used;
            strm->avail_in -= used;
            add_total(strm->total_in_lo32, strm->total_in_hi32, used);
            // Back to the top of this phase: it returns BZ_OK when no input is left and goes on
            // when the 1 GiB limit was the reason for stopping.
            if (r == kelWarnSrcExhausted) break;
            if (r != kelOk) return BZ_DATA_ERROR;
            s->phase = DPhase::Symbols;
            break;
        }
        case DPhase::Symbols: {
            if (strm->avail_in == 0) return BZ_OK;
            const uint8_t* p = reinterpret_cast<const uint8_t*>(strm->next_in);
            int32_t n =
                strm->avail_in > 0x40000000u ? 0x40000000 : static_cast<int32_t>(strm->avail_in);
            // The room is what is left of maxBlock + 1 symbols, so a stream that claims more
            // cannot write past syms.
            int32_t cap = static_cast<int32_t>(s->maxBlock) + 1 - s->nsyms;
            if (cap < 1) return BZ_DATA_ERROR;
            const KelResult r = kelsDecodeHuff_BZ2_8u16u(&s->code, &s->bits, &p, &n,
                                                         s->syms.p + s->nsyms, &cap, huff(s));
            const unsigned int used =
                static_cast<unsigned int>(p - reinterpret_cast<const uint8_t*>(strm->next_in));
            strm->next_in += used;
            strm->avail_in -= used;
            add_total(strm->total_in_lo32, strm->total_in_hi32, used);
            s->nsyms += cap;
            KelResult last = r;
            if (r == kelWarnSrcExhausted) {
                // Input remains when the length was clipped, so the loop goes on. Otherwise
                // decode_tail tries to finish the block from the bits at hand.
                if (strm->avail_in > 0) break;
                last = decode_tail(s);
                if (last == kelWarnSrcExhausted) break;
            }
            // More symbols than a block of this level can have, and still no end mark.
            if (last == kelWarnDstFull) return BZ_DATA_ERROR;
            if (last != kelOk || !finish_symbols(s)) return BZ_DATA_ERROR;
            s->phase = DPhase::Output;
            break;
        }
        case DPhase::Output: {
            const int r = output_block(s);
            if (r < 0) return BZ_DATA_ERROR;
            if (r == 0) return BZ_OK;
            // The block's bytes have already gone to the caller at this point, so a mismatch is
            // reported after the data was delivered.
            if (s->outCrc != s->storedCrc) return BZ_DATA_ERROR;
            s->combined = ((s->combined << 1) | (s->combined >> 31)) ^ s->outCrc;
            s->phase = DPhase::BlockMagic1;
            break;
        }
        // A further call after the end of the stream is a mistake in the order of calls and not
        // bad data.
        case DPhase::Done:
            return BZ_SEQUENCE_ERROR;
        }
    }
}

// --- FILE* layer ----------------------------------------------------------------------------

struct BzFile {
    FILE* handle;
    char buf[BZ_MAX_UNUSED];
    int bufN;
    bool writing;
    bz_stream strm;
    // Result of the latest call. Closing a writer, fetching unused bytes, BZ2_bzread and
    // BZ2_bzerror depend on it.
    int lastErr;
    bool initialisedOk;
};

// Stores a result both for the caller and in the handle. Either pointer may be null, so it also
// works before a handle exists.
void set_err(int* bzerror, BzFile* f, int e)
{
    if (bzerror) *bzerror = e;
    if (f) f->lastErr = e;
}

// Looks one character ahead and pushes it back, because feof becomes true only after a read has
// failed. It may block on a terminal or pipe until a byte or the end arrives.
bool at_eof(FILE* f)
{
    const int c = std::fgetc(f);
    if (c == EOF) return true;
    std::ungetc(c, f);
    return false;
}

} // namespace

// --- Streaming API ----------------------------------------------------------------------------

int BZ2_bzCompressInit(bz_stream* strm, int blockSize100k, int verbosity, int workFactor)
{
    (void)verbosity;
    // workFactor is checked for its range and has no further effect on the coding here.
    if (!strm || blockSize100k < 1 || blockSize100k > 9 || workFactor < 0 || workFactor > 250)
        return BZ_PARAM_ERROR;
    // The defaults are stored in the caller's struct and also copied into the state, which uses
    // its copy from then on.
    if (!strm->bzalloc) strm->bzalloc = default_alloc;
    if (!strm->bzfree) strm->bzfree = default_free;
    const Mem mem{strm->bzalloc, strm->bzfree, strm->opaque};
    auto* s = static_cast<EncState*>(mem.get(sizeof(EncState)));
    if (!s) return BZ_MEM_ERROR;
    std::memset(static_cast<void*>(s), 0, sizeof(EncState));
    s->strm = strm;
    s->mem = mem;
    s->mode = CMode::Running;
    s->level = blockSize100k;
    // A little below the nominal size: 899981 bytes at level 9 and 99981 at level 1.
    s->maxBlock = blockSize100k * 100000 - 19;
    // The state is not attached to strm yet, so on failure releasing s is enough and the caller
    // has nothing to end.
    if (!s->block.reserve(mem, static_cast<size_t>(s->maxBlock))) {
        mem.put(s);
        return BZ_MEM_ERROR;
    }
    kelsEncodeRLEInit_BZ2_8u(&s->rle);
    strm->state = s;
    strm->total_in_lo32 = strm->total_in_hi32 = 0;
    strm->total_out_lo32 = strm->total_out_hi32 = 0;
    return BZ_OK;
}

int BZ2_bzCompress(bz_stream* strm, int action)
{
    EncState* s = enc_of(strm);
    if (!s) return BZ_PARAM_ERROR;
    bool memError = false;
    switch (s->mode) {
    case CMode::Idle:
        return BZ_SEQUENCE_ERROR;
    case CMode::Running:
        if (action == BZ_RUN) {
            const bool progress = handle_compress(s, &memError);
            if (memError) return BZ_MEM_ERROR;
            // A run that neither took input nor gave output is reported as a parameter error,
            // which is why BZ2_bzWrite handles a length of 0 itself.
            return progress ? BZ_RUN_OK : BZ_PARAM_ERROR;
        }
        if (action == BZ_FLUSH) {
            // Records how much input belongs to this flush; the caller may not add to it before
            // the flush is complete.
            s->availInExpect = strm->avail_in;
            s->mode = CMode::Flushing;
        } else if (action == BZ_FINISH) {
            s->availInExpect = strm->avail_in;
            s->mode = CMode::Finishing;
        } else {
            return BZ_PARAM_ERROR;
        }
        // Calls itself once in the new mode, so the first flush or finish call already does work.
        return BZ2_bzCompress(strm, action);
    case CMode::Flushing:
        // A change in avail_in between calls means that the caller touched the input during the
        // action.
        if (action != BZ_FLUSH || s->availInExpect != strm->avail_in) return BZ_SEQUENCE_ERROR;
        handle_compress(s, &memError);
        if (memError) return BZ_MEM_ERROR;
        // Asks for another call while input, block data or output is left. When done, the mode
        // returns to Running and new input may follow.
        if (enc_pending(s)) return BZ_FLUSH_OK;
        s->mode = CMode::Running;
        return BZ_RUN_OK;
    case CMode::Finishing: {
        if (action != BZ_FINISH || s->availInExpect != strm->avail_in) return BZ_SEQUENCE_ERROR;
        const bool progress = handle_compress(s, &memError);
        if (memError) return BZ_MEM_ERROR;
        // No progress means the caller called again without offering output space.
        if (!progress) return BZ_SEQUENCE_ERROR;
        if (enc_pending(s) || !s->trailerDone) return BZ_FINISH_OK;
        // After the end of the stream the state accepts no more calls except BZ2_bzCompressEnd.
        s->mode = CMode::Idle;
        return BZ_STREAM_END;
    }
    }
    return BZ_PARAM_ERROR;
}

int BZ2_bzCompressEnd(bz_stream* strm)
{
    EncState* s = enc_of(strm);
    if (!s) return BZ_PARAM_ERROR;
    // A copy is needed because the Mem inside s disappears when s itself is released.
    const Mem mem = s->mem;
    s->out.free(mem);
    s->block.free(mem);
    s->last.free(mem);
    s->bwtWork.free(mem);
    s->encState.free(mem);
    s->syms.free(mem);
    mem.put(s);
    // With the pointer cleared, a second call finds no state and returns BZ_PARAM_ERROR.
    strm->state = nullptr;
    return BZ_OK;
}

// small and verbosity are checked but do not change the decoding. Only the state is allocated
// here; the large buffers wait until the header has given the level.
int BZ2_bzDecompressInit(bz_stream* strm, int verbosity, int small)
{
    if (!strm || (small != 0 && small != 1) || verbosity < 0 || verbosity > 4)
        return BZ_PARAM_ERROR;
    if (!strm->bzalloc) strm->bzalloc = default_alloc;
    if (!strm->bzfree) strm->bzfree = default_free;
    const Mem mem{strm->bzalloc, strm->bzfree, strm->opaque};
    auto* s = static_cast<DecState*>(mem.get(sizeof(DecState)));
    if (!s) return BZ_MEM_ERROR;
    std::memset(static_cast<void*>(s), 0, sizeof(DecState));
    s->strm = strm;
    s->mem = mem;
    s->phase = DPhase::Magic1;
    strm->state = s;
    strm->total_in_lo32 = strm->total_in_hi32 = 0;
    strm->total_out_lo32 = strm->total_out_hi32 = 0;
    return BZ_OK;
}

int BZ2_bzDecompress(bz_stream* strm)
{
    DecState* s = dec_of(strm);
    if (!s) return BZ_PARAM_ERROR;
    // After a data error the stream position means nothing, so later calls repeat the error
    // without touching input or output.
    if (s->error) return s->error;
    const int r = decompress_run(s);
    // Data errors are kept, BZ_STREAM_END is positive and is not, and errors in call order or
    // memory are left out.
    if (r < 0 && r != BZ_SEQUENCE_ERROR && r != BZ_MEM_ERROR) s->error = r;
    return r;
}

int BZ2_bzDecompressEnd(bz_stream* strm)
{
    DecState* s = dec_of(strm);
    if (!s) return BZ_PARAM_ERROR;
    // Copied for the same reason as in BZ2_bzCompressEnd: the state holds the allocator that
    // releases it.
    const Mem mem = s->mem;
    s->decState.free(mem);
    s->block.free(mem);
    s->work.free(mem);
    s->syms.free(mem);
    mem.put(s);
    strm->state = nullptr;
    return BZ_OK;
}

// --- One-shot calls -----------------------------------------------------------------------------

int BZ2_bzBuffToBuffCompress(char* dest, unsigned int* destLen, char* source,
                             unsigned int sourceLen, int blockSize100k, int verbosity,
                             int workFactor)
{
    if (!dest || !destLen || !source || blockSize100k < 1 || blockSize100k > 9 || verbosity < 0 ||
        verbosity > 4 || workFactor < 0 || workFactor > 250)
        return BZ_PARAM_ERROR;
    bz_stream strm;
    std::memset(&strm, 0, sizeof(strm));
    int ret = BZ2_bzCompressInit(&strm, blockSize100k, verbosity, workFactor);
    if (ret != BZ_OK) return ret;
    strm.next_in = source;
    strm.next_out = dest;
    strm.avail_in = sourceLen;
    strm.avail_out = *destLen;
    ret = BZ2_bzCompress(&strm, BZ_FINISH);
    // The whole input was available, so an unfinished stream can mean only that dest was too
    // small. destLen keeps its old value then.
    if (ret == BZ_FINISH_OK) {
        BZ2_bzCompressEnd(&strm);
        return BZ_OUTBUFF_FULL;
    }
    if (ret != BZ_STREAM_END) {
        BZ2_bzCompressEnd(&strm);
        return ret;
    }
    *destLen -= strm.avail_out;
    BZ2_bzCompressEnd(&strm);
    return BZ_OK;
}

int BZ2_bzBuffToBuffDecompress(char* dest, unsigned int* destLen, char* source,
                               unsigned int sourceLen, int small, int verbosity)
{
    if (!dest || !destLen || !source || (small != 0 && small != 1) || verbosity < 0 ||
        verbosity > 4)
        return BZ_PARAM_ERROR;
    bz_stream strm;
    std::memset(&strm, 0, sizeof(strm));
    int ret = BZ2_bzDecompressInit(&strm, verbosity, small);
    if (ret != BZ_OK) return ret;
    strm.next_in = source;
    strm.next_out = dest;
    strm.avail_in = sourceLen;
    strm.avail_out = *destLen;
    ret = BZ2_bzDecompress(&strm);
    // The decoder wants more of something: if output space is left the input was cut short,
    // otherwise dest is too small.
    if (ret == BZ_OK) {
        const bool room = strm.avail_out > 0;
        BZ2_bzDecompressEnd(&strm);
        return room ? BZ_UNEXPECTED_EOF : BZ_OUTBUFF_FULL;
    }
    // Success is the end of the first stream; bytes after it in source are not looked at.
    if (ret != BZ_STREAM_END) {
        BZ2_bzDecompressEnd(&strm);
        return ret;
    }
    *destLen -= strm.avail_out;
    BZ2_bzDecompressEnd(&strm);
    return BZ_OK;
}

// --- FILE* API ----------------------------------------------------------------------------------

BZFILE* BZ2_bzWriteOpen(int* bzerror, FILE* f, int blockSize100k, int verbosity, int workFactor)
{
    set_err(bzerror, nullptr, BZ_OK);
    if (!f || blockSize100k < 1 || blockSize100k > 9 || workFactor < 0 || workFactor > 250 ||
        verbosity < 0 || verbosity > 4) {
        set_err(bzerror, nullptr, BZ_PARAM_ERROR);
        return nullptr;
    }
    if (std::ferror(f)) {
        set_err(bzerror, nullptr, BZ_IO_ERROR);
        return nullptr;
    }
    auto* b = static_cast<BzFile*>(std::malloc(sizeof(BzFile)));
    if (!b) {
        set_err(bzerror, nullptr, BZ_MEM_ERROR);
        return nullptr;
    }
    // Zeroing also sets the allocator pointers in strm to null, so the stream falls back to malloc
    // and free.
    std::memset(b, 0, sizeof(*b));
    set_err(bzerror, b, BZ_OK);
    b->handle = f;
    b->writing = true;
    if (workFactor == 0) workFactor = 30;
    const int ret = BZ2_bzCompressInit(&b->strm, blockSize100k, verbosity, workFactor);
    if (ret != BZ_OK) {
        set_err(bzerror, b, ret);
        std::free(b);
        return nullptr;
    }
    b->initialisedOk = true;
    return b;
}

void BZ2_bzWrite(int* bzerror, BZFILE* bp, void* buf, int len)
{
    auto* b = static_cast<BzFile*>(bp);
    set_err(bzerror, b, BZ_OK);
    if (!b || !buf || len < 0) return set_err(bzerror, b, BZ_PARAM_ERROR);
    if (!b->writing) return set_err(bzerror, b, BZ_SEQUENCE_ERROR);
    if (std::ferror(b->handle)) return set_err(bzerror, b, BZ_IO_ERROR);
    // Must be handled here, because BZ2_bzCompress would see no progress and report an error.
    if (len == 0) return set_err(bzerror, b, BZ_OK);
    b->strm.avail_in = static_cast<unsigned int>(len);
    b->strm.next_in = static_cast<char*>(buf);
    while (true) {
        // The buffer is offered empty in each round, since what the last round put there has been
        // written to the file.
        b->strm.avail_out = BZ_MAX_UNUSED;
        b->strm.next_out = b->buf;
        const int ret = BZ2_bzCompress(&b->strm, BZ_RUN);
        if (ret != BZ_RUN_OK) return set_err(bzerror, b, ret);
        if (b->strm.avail_out < BZ_MAX_UNUSED) {
            const size_t n = BZ_MAX_UNUSED - b->strm.avail_out;
            if (std::fwrite(b->buf, 1, n, b->handle) != n || std::ferror(b->handle))
                return set_err(bzerror, b, BZ_IO_ERROR);
        }
        // Output may still be pending in the stream when the input is used up; the next write or
        // the close brings it out.
        if (b->strm.avail_in == 0) return set_err(bzerror, b, BZ_OK);
    }
}

void BZ2_bzWriteClose(int* bzerror, BZFILE* b, int abandon, unsigned int* nbytes_in,
                      unsigned int* nbytes_out)
{
    // The 32-bit form: it passes null for the high halves, which the 64-bit form skips.
    BZ2_bzWriteClose64(bzerror, b, abandon, nbytes_in, nullptr, nbytes_out, nullptr);
}

void BZ2_bzWriteClose64(int* bzerror, BZFILE* bp, int abandon, unsigned int* nbytes_in_lo32,
                        unsigned int* nbytes_in_hi32, unsigned int* nbytes_out_lo32,
                        unsigned int* nbytes_out_hi32)
{
    auto* b = static_cast<BzFile*>(bp);
    if (!b) return set_err(bzerror, nullptr, BZ_OK);
    if (!b->writing) return set_err(bzerror, b, BZ_SEQUENCE_ERROR);
    if (std::ferror(b->handle)) return set_err(bzerror, b, BZ_IO_ERROR);
    if (nbytes_in_lo32) *nbytes_in_lo32 = 0;
    if (nbytes_in_hi32) *nbytes_in_hi32 = 0;
    if (nbytes_out_lo32) *nbytes_out_lo32 = 0;
    if (nbytes_out_hi32) *nbytes_out_hi32 = 0;
    // After an earlier error the stream is not completed, since its state can no longer be relied
    // on to give a valid end.
    if (!abandon && b->lastErr == BZ_OK) {
        while (true) {
            b->strm.avail_out = BZ_MAX_UNUSED;
            b->strm.next_out = b->buf;
            const int ret = BZ2_bzCompress(&b->strm, BZ_FINISH);
            if (ret != BZ_FINISH_OK && ret != BZ_STREAM_END) return set_err(bzerror, b, ret);
            if (b->strm.avail_out < BZ_MAX_UNUSED) {
                const size_t n = BZ_MAX_UNUSED - b->strm.avail_out;
                if (std::fwrite(b->buf, 1, n, b->handle) != n || std::ferror(b->handle))
                    return set_err(bzerror, b, BZ_IO_ERROR);
            }
            // The break follows the write, so the bytes that came with the end of the stream reach
            // the file as well.
            if (ret == BZ_STREAM_END) break;
        }
    }
    if (!abandon && !std::ferror(b->handle)) {
        std::fflush(b->handle);
        if (std::ferror(b->handle)) return set_err(bzerror, b, BZ_IO_ERROR);
    }
    // The totals must be read before the stream is ended and the handle freed; the same holds for
    // set_err, which writes into b.
    if (nbytes_in_lo32) *nbytes_in_lo32 = b->strm.total_in_lo32;
    if (nbytes_in_hi32) *nbytes_in_hi32 = b->strm.total_in_hi32;
    if (nbytes_out_lo32) *nbytes_out_lo32 = b->strm.total_out_lo32;
    if (nbytes_out_hi32) *nbytes_out_hi32 = b->strm.total_out_hi32;
    set_err(bzerror, b, BZ_OK);
    BZ2_bzCompressEnd(&b->strm);
    std::free(b);
}

BZFILE* BZ2_bzReadOpen(int* bzerror, FILE* f, int verbosity, int small, void* unused, int nUnused)
{
    set_err(bzerror, nullptr, BZ_OK);
    // The unused bytes come from a previous stream in the same file. They are copied into buf,
    // hence the limit of BZ_MAX_UNUSED.
    if (!f || (small != 0 && small != 1) || verbosity < 0 || verbosity > 4 ||
        (!unused && nUnused != 0) || (unused && (nUnused < 0 || nUnused > BZ_MAX_UNUSED))) {
        set_err(bzerror, nullptr, BZ_PARAM_ERROR);
        return nullptr;
    }
    if (std::ferror(f)) {
        set_err(bzerror, nullptr, BZ_IO_ERROR);
        return nullptr;
    }
    auto* b = static_cast<BzFile*>(std::malloc(sizeof(BzFile)));
    if (!b) {
        set_err(bzerror, nullptr, BZ_MEM_ERROR);
        return nullptr;
    }
    std::memset(b, 0, sizeof(*b));
    set_err(bzerror, b, BZ_OK);
    b->handle = f;
    if (nUnused > 0) std::memcpy(b->buf, unused, static_cast<size_t>(nUnused));
    b->bufN = nUnused;
    const int ret = BZ2_bzDecompressInit(&b->strm, verbosity, small);
    if (ret != BZ_OK) {
        set_err(bzerror, b, ret);
        std::free(b);
        return nullptr;
    }
    // The handed-over bytes are the first input, and the file is not read before they are used up.
    b->strm.avail_in = static_cast<unsigned int>(b->bufN);
    b->strm.next_in = b->buf;
    b->initialisedOk = true;
    return b;
}

void BZ2_bzReadClose(int* bzerror, BZFILE* bp)
{
    auto* b = static_cast<BzFile*>(bp);
    set_err(bzerror, b, BZ_OK);
    if (!b) return;
    if (b->writing) return set_err(bzerror, b, BZ_SEQUENCE_ERROR);
    if (b->initialisedOk) BZ2_bzDecompressEnd(&b->strm);
    std::free(b);
}

int BZ2_bzRead(int* bzerror, BZFILE* bp, void* buf, int len)
{
    auto* b = static_cast<BzFile*>(bp);
    set_err(bzerror, b, BZ_OK);
    if (!b || !buf || len < 0) {
        set_err(bzerror, b, BZ_PARAM_ERROR);
        return 0;
    }
    if (b->writing) {
        set_err(bzerror, b, BZ_SEQUENCE_ERROR);
        return 0;
    }
    if (len == 0) return 0;
    b->strm.avail_out = static_cast<unsigned int>(len);
    b->strm.next_out = static_cast<char*>(buf);
    while (true) {
        if (std::ferror(b->handle)) {
            set_err(bzerror, b, BZ_IO_ERROR);
            return 0;
        }
        // Refills when the decoder has used everything, so buf is not overwritten while next_in
        // still points into it.
        if (b->strm.avail_in == 0 && !at_eof(b->handle)) {
            const size_t n = std::fread(b->buf, 1, BZ_MAX_UNUSED, b->handle);
            if (std::ferror(b->handle)) {
                set_err(bzerror, b, BZ_IO_ERROR);
                return 0;
            }
            b->bufN = static_cast<int>(n);
            b->strm.avail_in = static_cast<unsigned int>(n);
            b->strm.next_in = b->buf;
        }
        const int ret = BZ2_bzDecompress(&b->strm);
        if (ret != BZ_OK && ret != BZ_STREAM_END) {
            set_err(bzerror, b, ret);
            return 0;
        }
        // The decoder wants more input but the file has ended: the stream is truncated. With the
        // output full there is no error yet, and the next call will find it.
        if (ret == BZ_OK && at_eof(b->handle) && b->strm.avail_in == 0 && b->strm.avail_out > 0) {
            set_err(bzerror, b, BZ_UNEXPECTED_EOF);
            return 0;
        }
        if (ret == BZ_STREAM_END) {
            set_err(bzerror, b, BZ_STREAM_END);
            // The stream may end before len bytes are reached, so the count is what was really
            // written.
            return len - static_cast<int>(b->strm.avail_out);
        }
        if (b->strm.avail_out == 0) {
            set_err(bzerror, b, BZ_OK);
            return len;
        }
    }
}

void BZ2_bzReadGetUnused(int* bzerror, BZFILE* bp, void** unused, int* nUnused)
{
    auto* b = static_cast<BzFile*>(bp);
    if (!b) return set_err(bzerror, nullptr, BZ_PARAM_ERROR);
    // The leftover is defined only at the end of a stream, so the previous call must have returned
    // BZ_STREAM_END.
    if (b->lastErr != BZ_STREAM_END) return set_err(bzerror, b, BZ_SEQUENCE_ERROR);
    if (!unused || !nUnused) return set_err(bzerror, b, BZ_PARAM_ERROR);
    // This replaces BZ_STREAM_END in lastErr, so a second call gets BZ_SEQUENCE_ERROR. The pointer
    // handed out points into the handle's buffer, so the bytes must be copied before
    // BZ2_bzReadClose.
    set_err(bzerror, b, BZ_OK);
    *nUnused = static_cast<int>(b->strm.avail_in);
    *unused = b->strm.next_in;
}

// --- zlib-like API -------------------------------------------------------------------------------

const char* BZ2_bzlibVersion(void)
{
    return "1.0.8, 13-Jul-2019";
}

namespace {

BZFILE* open_either(const char* path, int fd, const char* mode, bool byFd)
{
    if (!mode) return nullptr;
    bool writing = false;
    int blockSize100k = 9;
    int smallMode = 0;
    // Letters are taken in order, later ones override earlier ones and unknown ones such as b are
    // skipped. "wb5" opens for writing with block size 5.
    for (const char* m = mode; *m; ++m) {
        switch (*m) {
        case 'r':
            writing = false;
            break;
        case 'w':
            writing = true;
            break;
        case 's':
            smallMode = 1;
            break;
        default:
            if (*m >= '0' && *m <= '9') blockSize100k = *m - '0';
        }
    }
    const char* fmode = writing ? "wb" : "rb";
    FILE* fp = nullptr;
    if (!byFd) {
        // A missing or empty path means standard input or output, depending on the direction.
        if (!path || path[0] == '\0')
            fp = writing ? stdout : stdin;
        else
            fp = std::fopen(path, fmode);
    } else {
        fp = fdopen(fd, fmode);
    }
    if (!fp) return nullptr;
    int err = BZ_OK;
    BZFILE* b;
    if (writing) {
        // The digit 0 is accepted in the mode string but is no valid block size, so it becomes 1.
        if (blockSize100k < 1) blockSize100k = 1;
        if (blockSize100k > 9) blockSize100k = 9;
        b = BZ2_bzWriteOpen(&err, fp, blockSize100k, 0, 30);
    } else {
        b = BZ2_bzReadOpen(&err, fp, 0, smallMode, nullptr, 0);
    }
    if (!b) {
        // The standard streams belong to the process and stay open; BZ2_bzclose follows the same
        // rule.
        if (fp != stdin && fp != stdout) std::fclose(fp);
        return nullptr;
    }
    return b;
}

} // namespace

BZFILE* BZ2_bzopen(const char* path, const char* mode)
{
    return open_either(path, -1, mode, false);
}
BZFILE* BZ2_bzdopen(int fd, const char* mode)
{
    return open_either(nullptr, fd, mode, true);
}

int BZ2_bzread(BZFILE* bp, void* buf, int len)
{
    auto* b = static_cast<BzFile*>(bp);
    // Without this, reading on after the end would reach the finished decoder and return -1
    // instead of the 0 that marks the end of file.
    if (b && b->lastErr == BZ_STREAM_END) return 0;
    int err = BZ_OK;
    const int n = BZ2_bzRead(&err, bp, buf, len);
    return (err == BZ_OK || err == BZ_STREAM_END) ? n : -1;
}

int BZ2_bzwrite(BZFILE* b, void* buf, int len)
{
    int err = BZ_OK;
    BZ2_bzWrite(&err, b, buf, len);
    // A write is complete or failed; there is no partial count.
    return err == BZ_OK ? len : -1;
}

// Does nothing and reports success; pending data is written when the handle is closed.
int BZ2_bzflush(BZFILE*)
{
    return 0;
}

void BZ2_bzclose(BZFILE* bp)
{
    auto* b = static_cast<BzFile*>(bp);
    if (!b) return;
    // Taken before the close, which frees b, because the file itself has to be closed afterwards.
    FILE* fp = b->handle;
    int err = BZ_OK;
    if (b->writing) {
        BZ2_bzWriteClose(&err, b, 0, nullptr, nullptr);
        if (err != BZ_OK) BZ2_bzWriteClose(nullptr, b, 1, nullptr, nullptr);
    } else {
        BZ2_bzReadClose(&err, b);
    }
    if (fp != stdin && fp != stdout) std::fclose(fp);
}

const char* BZ2_bzerror(BZFILE* bp, int* errnum)
{
    static const char* const kNames[] = {"OK",           "SEQUENCE_ERROR",
                                         "PARAM_ERROR",  "MEM_ERROR",
                                         "DATA_ERROR",   "DATA_ERROR_MAGIC",
                                         "IO_ERROR",     "UNEXPECTED_EOF",
                                         "OUTBUFF_FULL", "CONFIG_ERROR",
                                         "???",          "???",
                                         "???",          "???",
                                         "???",          "???"};
    int err = static_cast<BzFile*>(bp)->lastErr;
    // Positive codes such as BZ_STREAM_END are no errors and show as OK.
    if (err > 0) err = 0;
    // Keeps the index within the 16 names. The table is indexed by the negated code, so -5 gives
    // DATA_ERROR_MAGIC.
    if (err < -15) err = -15;
    *errnum = err;
    return kNames[-err];
}
