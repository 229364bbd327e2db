// deflate: zlib's streaming compressor on the library's LZ77 and Huffman stages. The input is
// gathered in a window buffer; the LZ77 stage runs over fixed-size pieces of it (so the output
// depends on the data and the flush points only, not on how the input was handed in), fills a
// block's pairs, and each block goes out as dynamic, fixed or stored, whichever is smallest.
#include "keldc.h"
#include "zlib_internal.hpp"

#include <algorithm>

namespace kel::zcompat {
namespace {

// kInit means the stream header is still to be written, kBusy that it is out, and kFinish that the
// final block has been produced. state_of also uses these values to recognise a valid state.
enum Status { kInit = 42, kBusy = 113, kFinish = 666 };
// What compress reports to deflate: it ran out of input or output, it completed a flush point, or
// it wrote the final block with (kFinishStarted) or without (kFinishDone) output still pending.
enum Progress { kNeedMore, kBlockDone, kFinishStarted, kFinishDone };

constexpr uint32_t kLookahead = 262;
constexpr uint32_t kPiece = 65536; // source bytes per LZ77 call (plus the look-ahead)
// Marks a block whose source bytes are not one contiguous range of the window, which rules out the
// stored form. deflateSetDictionary sets it when it inserts a dictionary in mid-block.
constexpr uint32_t kNoBlockStart = 0xFFFFFFFFu;

// Shortest match length of symbols 257 to 285. Length 258 has a symbol of its own without extra
// bits, so symbol 284 ends at 257.
constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                      15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                      67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// Order in which the code length code is transmitted. Rarely used lengths come last, so that
// build_header can cut them off as trailing zeros.
constexpr uint8_t kClOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// zlib level -> library LZ77 level: 1-3 the greedy chain matcher (level 1 with four candidates
// per position, which beats zlib's level 1 in ratio at about twice its speed), 4-9 lazy matching
// with growing effort (level 9 with up to 512 candidates).
constexpr int kStageLevel[10] = {0, 1, 2, 3, 15, 5, 6, 7, 8, 19};

// Finds the last base not above len. Length 20 lies between bases 19 and 23, giving index 12 and
// symbol 269. The bound of 28 keeps the look at c + 1 inside the table.
int length_code(uint32_t len)
{
    int c = 0;
    while (c < 28 && kLengthBase[c + 1] <= len)
        ++c;
    return c;
}

// Owns six buffers, all released by free_all. In win, bytes before cur have been processed and
// those from cur to end still wait. lit and dist are parallel arrays holding the block's pairs,
// and pend holds finished output from pendOut to pendLen. The struct is cleared and copied with
// memset and memcpy, so its members must stay plain data.
struct DeflateCore {
    z_streamp strm;
    int status;
    int wrap; // 0 raw, 1 zlib, 2 gzip; negated once the trailer is written
    gz_headerp gzhead;
    int level, strategy, wbits, memLevel;
    uint32_t wsize;
    int lastFlush;
    // Set by deflateTune and kept across resets.
    bool tuned;
    KelLZ77Params tune;
    int hashKind; // 0 rolling hash, 1 CRC-32C chains
    bool dictionary;
    uint8_t* win;
    uint32_t winCap, cur, end, blockStart, histStart;
    // Position in the stream as the hash tables count it. It is separate from cur, which moves
    // back whenever the window buffer slides.
    int32_t pos;
    int32_t* head;
    int32_t* prev;
    uint32_t hashSize;
    uint8_t* lit;
    uint16_t* dist;
    uint32_t pairs, blockPairs;
    // In these two tables freq is a symbol count. In the code tables built by canonical the same
    // field holds the code bits.
    KelHuffEntry litStats[286];
    KelHuffEntry distStats[30];
    uint8_t* pend;
    uint32_t pendCap, pendOut, pendLen;
    // Bits not yet forming a whole byte, lowest first. Fewer than eight remain after put_bits.
    uint64_t bitAcc;
    uint32_t bitCount;
};

DeflateCore* state_of(z_streamp strm)
{
    if (strm == nullptr || strm->zalloc == nullptr || strm->zfree == nullptr) return nullptr;
    auto* s = reinterpret_cast<DeflateCore*>(strm->state);
    // The back pointer must match, so a z_stream duplicated by plain assignment is rejected.
    // deflateCopy is the way to get a second working stream.
    if (s == nullptr || s->strm != strm) return nullptr;
    if (s->status != kInit && s->status != kBusy && s->status != kFinish) return nullptr;
    return s;
}

// A tuned stream at level 0 does not count as stored. It goes through the LZ77 stage with the
// caller's parameters.
bool stored_mode(const DeflateCore* s)
{
    return s->level == 0 && !s->tuned;
}

int hash_kind_for(const DeflateCore* s)
{
    if (s->tuned) return 1;
    return kStageLevel[s->level] % 10 == 0 ? 0 : 1;
}

void clear_hash(DeflateCore* s)
{
    // The value -wsize lies at least a whole window behind every position from 0 up, so it marks a
    // slot as empty.
    std::fill(s->head, s->head + s->hashSize, -static_cast<int32_t>(s->wsize));
    std::fill(s->prev, s->prev + s->wsize, -static_cast<int32_t>(s->wsize));
}

// Stream positions of bytes that bypass the LZ77 stage (stored, Huffman-only and run-length
// modes) advance with the buffer; long before they could overflow, the hash tables (which these
// modes do not use) are cleared and the positions restart low.
void advance_pos(DeflateCore* s, uint32_t n)
{
    // The addition is done unsigned because signed overflow would be undefined.
    s->pos = static_cast<int32_t>(static_cast<uint32_t>(s->pos) + n);
    if (static_cast<uint32_t>(s->pos) > (1u << 30)) {
        clear_hash(s);
        // Restarting at two windows puts the cleared entries three windows behind the new
        // position.
        s->pos = static_cast<int32_t>(s->wsize) << 1;
    }
}

// --- Bits and pending output -------------------------------------------------------------------

void put_bits(DeflateCore* s, uint32_t value, uint32_t n)
{
    // The value must have no bits above n, since they would spill into the bits that follow. With
    // three bits waiting, a new value starts at bit 3. There is no capacity check here: callers
    // rely on how pendCap was sized.
    s->bitAcc |= uint64_t{value} << s->bitCount;
    s->bitCount += n;
    while (s->bitCount >= 8) {
        s->pend[s->pendLen++] = static_cast<uint8_t>(s->bitAcc);
        s->bitAcc >>= 8;
        s->bitCount -= 8;
    }
}

void align_bits(DeflateCore* s)
{
    if (s->bitCount > 0) put_bits(s, 0, 8 - s->bitCount);
}

void put_byte(DeflateCore* s, uint32_t b)
{
    s->pend[s->pendLen++] = static_cast<uint8_t>(b);
}

void put_be16(DeflateCore* s, uint32_t v)
{
    put_byte(s, (v >> 8) & 0xFF);
    put_byte(s, v & 0xFF);
}

// Copies pending output to the caller; true when nothing is left pending.
bool drain(DeflateCore* s)
{
    z_streamp strm = s->strm;
    uint32_t n = s->pendLen - s->pendOut;
    if (n > strm->avail_out) n = strm->avail_out;
    if (n > 0) {
        std::memcpy(strm->next_out, s->pend + s->pendOut, n);
        strm->next_out += n;
        strm->avail_out -= n;
        strm->total_out += n;
        s->pendOut += n;
    }
    // Once all is delivered both offsets return to zero, so the next block has the whole buffer.
    if (s->pendOut == s->pendLen) {
        s->pendOut = s->pendLen = 0;
        return true;
    }
    return false;
}

// --- Code construction --------------------------------------------------------------------------

// Huffman code lengths of at most `limit` bits for the symbols with non-zero frequency. A single
// used symbol gets a partner, so that every code is complete.
void code_lengths(const uint32_t* freq, int n, int limit, uint8_t* len)
{
    int syms[288];
    int m = 0;
    for (int i = 0; i < n; ++i) {
        len[i] = 0;
        if (freq[i]) syms[m++] = i;
    }
    // With no symbol in use all lengths stay zero. emit_block handles that case for the distance
    // codes.
    if (m == 0) return;
    if (m == 1) {
        len[syms[0]] = 1;
        // The partner is symbol 0, or symbol 1 when symbol 0 is the one in use. Both get one-bit
        // codes.
        len[syms[0] == 0 ? 1 : 0] = 1;
        return;
    }
    // Ties are broken by symbol number, so that equal counts give the same code whichever sort
    // implementation is used.
    std::sort(syms, syms + m,
              [&](int a, int b) { return freq[a] != freq[b] ? freq[a] < freq[b] : a < b; });
    uint64_t weight[2 * 288];
    int parent[2 * 288];
    uint8_t depth[2 * 288];
    for (int k = 0; k < m; ++k)
        weight[k] = freq[syms[k]];
    // Leaves occupy nodes 0 to m - 1 in rising frequency and merged nodes follow from m in order
    // of creation, which is also rising weight. The two lightest nodes are therefore always at the
    // fronts of these two queues, and no heap is needed.
    int leaf = 0, inner = m, next = m;
    auto pick = [&]() {
        // A leaf wins a tie, which keeps the tree shallow. Frequencies 1, 1, 2, 4 merge to weights
        // 2, 4 and 8 and give depths 3, 3, 2, 1.
        if (leaf < m && (inner >= next || weight[leaf] <= weight[inner])) return leaf++;
        return inner++;
    };
    while (next < 2 * m - 1) {
        const int a = pick();
        const int b = pick();
        weight[next] = weight[a] + weight[b];
        parent[a] = parent[b] = next;
        ++next;
    }
    depth[2 * m - 2] = 0;
    uint32_t count[2 * 288] = {};
    int maxDepth = 0;
    // A parent has a higher index than its children, so walking down from the root finds every
    // parent's depth already set. Only the leaves are counted.
    for (int k = 2 * m - 3; k >= 0; --k) {
        depth[k] = static_cast<uint8_t>(std::min(depth[parent[k]] + 1, 255));
        if (k < m) {
            ++count[depth[k]];
            maxDepth = std::max<int>(maxDepth, depth[k]);
        }
    }
    // Lengths above the limit: move pairs of leaves up the tree until none is left too deep.
    for (int i = maxDepth; i > limit; --i) {
        // Two leaves at depth i are replaced by one at i - 1, and a leaf at depth j becomes two at
        // j + 1. With i = 8 and j = 5, two 8-bit codes and one 5-bit code turn into one 7-bit and
        // two 6-bit codes. Neither the number of codes nor the completeness of the code changes.
        while (count[i] > 0) {
            int j = i - 2;
            while (count[j] == 0)
                --j;
            count[i] -= 2;
            count[i - 1] += 1;
            count[j + 1] += 2;
            count[j] -= 1;
        }
    }
    // The least frequent symbols take the longest codes.
    int k = 0;
    // syms is in rising frequency, so handing out the lengths from long to short pairs the rarest
    // symbols with the longest codes.
    for (int l = std::min(maxDepth, limit); l >= 1; --l)
        for (uint32_t c = 0; c < count[l]; ++c)
            len[syms[k++]] = static_cast<uint8_t>(l);
}

// Canonical codes, bit-reversed for LSB-first output, into the stage's table layout.
void canonical(const uint8_t* len, int n, KelHuffEntry* codes)
{
    uint32_t count[16] = {}, nextCode[16] = {};
    for (int i = 0; i < n; ++i)
        ++count[len[i]];
    // Unused symbols have length 0 and take no code space. Counting them would shift the first
    // code of every length.
    count[0] = 0;
    uint32_t code = 0;
    for (int l = 1; l <= 15; ++l) {
        // The first code of a length follows the last one of the length before, extended by a bit.
        // Lengths 2, 1, 3, 3 give first codes 0, 10 and 110, so the symbols get 10, 0, 110 and 111
        // before reversal.
        code = (code + count[l - 1]) << 1;
        nextCode[l] = code;
    }
    for (int i = 0; i < n; ++i) {
        const uint32_t l = len[i];
        uint32_t rev = 0;
        if (l) {
            uint32_t c = nextCode[l]++;
            for (uint32_t b = 0; b < l; ++b) {
                rev = (rev << 1) | (c & 1);
                c >>= 1;
            }
        }
        codes[i].freq = static_cast<uint16_t>(rev);
        codes[i].len = static_cast<uint16_t>(l);
    }
}

// Everything needed to cost and then write a dynamic block header. The caller fills ll and dl, and
// build_header derives the rest, so that write_header only has to replay it.
struct Header {
    uint8_t ll[286], dl[30];
    int hlit, hdist, hclen;
    uint16_t runs[286 + 30]; // symbol | extra value << 8
    int nruns;
    uint8_t cl[19];
    KelHuffEntry clCodes[19];
    uint64_t bits;
};

void build_header(Header& h)
{
    // Trailing unused symbols are not sent. The format needs at least 257 literal/length entries,
    // which include end-of-block, and at least one distance entry.
    h.hlit = 286;
    while (h.hlit > 257 && h.ll[h.hlit - 1] == 0)
        --h.hlit;
    h.hdist = 30;
    while (h.hdist > 1 && h.dl[h.hdist - 1] == 0)
        --h.hdist;
    // Both sets of lengths are run-coded as one sequence, so a run may cross from the literal
    // lengths into the distance lengths.
    uint8_t all[286 + 30];
    const int total = h.hlit + h.hdist;
    std::memcpy(all, h.ll, static_cast<size_t>(h.hlit));
    std::memcpy(all + h.hlit, h.dl, static_cast<size_t>(h.hdist));
    uint32_t freq[19] = {};
    h.nruns = 0;
    for (int i = 0; i < total;) {
        const uint8_t v = all[i];
        int run = 1;
        while (i + run < total && all[i + run] == v)
            ++run;
        int left = run;
        // Zeros have their own repeat symbols: 18 covers 11 to 138 and 17 covers 3 to 10. A run of
        // 145 becomes one 18 for 138 zeros and one 17 for the remaining 7.
        if (v == 0) {
            while (left >= 11) {
                const int r = std::min(left, 138);
                h.runs[h.nruns++] = static_cast<uint16_t>(18 | ((r - 11) << 8));
                ++freq[18];
                left -= r;
            }
            if (left >= 3) {
                h.runs[h.nruns++] = static_cast<uint16_t>(17 | ((left - 3) << 8));
                ++freq[17];
                left = 0;
            }
        } else {
            // Symbol 16 repeats the previous length, so the value itself has to go out once first.
            // Nine equal lengths become the value, a repeat of 6 and two more single values.
            h.runs[h.nruns++] = v;
            ++freq[v];
            --left;
            while (left >= 3) {
                const int r = std::min(left, 6);
                h.runs[h.nruns++] = static_cast<uint16_t>(16 | ((r - 3) << 8));
                ++freq[16];
                left -= r;
            }
        }
        // One or two leftovers are too short for a repeat symbol and go out singly.
        while (left-- > 0) {
            h.runs[h.nruns++] = v;
            ++freq[v];
        }
        i += run;
    }
    // These lengths are transmitted in three bits each, hence the limit of 7.
    code_lengths(freq, 19, 7, h.cl);
    canonical(h.cl, 19, h.clCodes);
    h.hclen = 19;
    while (h.hclen > 4 && h.cl[kClOrder[h.hclen - 1]] == 0)
        --h.hclen;
    // The 14 bits are the three count fields of 5, 5 and 4 bits. This total must agree with what
    // write_header emits, because emit_block picks the block type by it.
    h.bits = 14 + 3 * static_cast<uint64_t>(h.hclen);
    for (int i = 0; i < 19; ++i)
        h.bits += uint64_t{freq[i]} * h.cl[i];
    h.bits += 2 * uint64_t{freq[16]} + 3 * uint64_t{freq[17]} + 7 * uint64_t{freq[18]};
}

void write_header(DeflateCore* s, const Header& h)
{
    put_bits(s, static_cast<uint32_t>(h.hlit - 257), 5);
    put_bits(s, static_cast<uint32_t>(h.hdist - 1), 5);
    put_bits(s, static_cast<uint32_t>(h.hclen - 4), 4);
    for (int i = 0; i < h.hclen; ++i)
        put_bits(s, h.cl[kClOrder[i]], 3);
    for (int i = 0; i < h.nruns; ++i) {
        const int sym = h.runs[i] & 0xFF, extra = h.runs[i] >> 8;
        put_bits(s, h.clCodes[sym].freq, h.clCodes[sym].len);
        // Repeat symbols carry 2, 3 or 7 extra bits straight after their code, the same widths
        // that build_header adds to its cost.
        if (sym == 16) put_bits(s, static_cast<uint32_t>(extra), 2);
        if (sym == 17) put_bits(s, static_cast<uint32_t>(extra), 3);
        if (sym == 18) put_bits(s, static_cast<uint32_t>(extra), 7);
    }
}

// The code is built over all 288 symbols although the last two never occur in data. They count
// among the 8-bit codes and so fix where the 9-bit codes start: (48 + 152) * 2 = 400. Only the 286
// usable entries are copied out.
void fixed_tables(KelHuffEntry* lc, KelHuffEntry* dc)
{
    uint8_t ll[288], dl[30];
    for (int i = 0; i < 288; ++i)
        ll[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    for (int i = 0; i < 30; ++i)
        dl[i] = 5;
    KelHuffEntry tmp[288];
    canonical(ll, 288, tmp);
    std::memcpy(lc, tmp, 286 * sizeof(KelHuffEntry));
    canonical(dl, 30, dc);
}

// --- Blocks
// ---------------------------------------------------------------------------------------

void stored_blocks(DeflateCore* s, const uint8_t* raw, uint32_t n, bool final)
{
    // The loop body runs at least once, so n == 0 still writes one empty block. A finish without
    // data depends on that. The final bit is set on the last piece alone.
    uint32_t off = 0;
    do {
        const uint32_t k = std::min<uint32_t>(65535, n - off);
        const bool last = off + k == n;
        put_bits(s, final && last ? 1 : 0, 3);
        // The length fields of a stored block start on a byte boundary. They are the length and
        // its complement, low byte first.
        align_bits(s);
        put_byte(s, k & 0xFF);
        put_byte(s, k >> 8);
        put_byte(s, ~k & 0xFF);
        put_byte(s, (~k >> 8) & 0xFF);
        std::memcpy(s->pend + s->pendLen, raw + off, k);
        s->pendLen += k;
        off += k;
    } while (off < n);
}

void detect_data_type(DeflateCore* s)
{
    // The first block to get here settles the type for the stream, since every path below sets a
    // value. Blocks written in stored mode do not get here.
    if (s->strm->data_type != Z_UNKNOWN) return;
    // Binary when a control character outside tab, line feed, carriage return and the usual
    // layout characters occurs; text when printable or layout characters occur; else binary.
    for (int i = 0; i < 32; ++i)
        if (((0xF3FFC07Fu >> i) & 1) && s->litStats[i].freq) {
            s->strm->data_type = Z_BINARY;
            return;
        }
    if (s->litStats[9].freq || s->litStats[10].freq || s->litStats[13].freq) {
        s->strm->data_type = Z_TEXT;
        return;
    }
    for (int i = 32; i < 256; ++i)
        if (s->litStats[i].freq) {
            s->strm->data_type = Z_TEXT;
            return;
        }
    s->strm->data_type = Z_BINARY;
}

// Writes the current block (pending output must be empty).
void emit_block(DeflateCore* s, bool final)
{
    const bool haveRaw = s->blockStart != kNoBlockStart;
    // cur marks the end of the block's source, which is why compress lowers it for a moment when
    // it cuts a stored block.
    const uint32_t rawLen = haveRaw ? s->cur - s->blockStart : 0;
    if (stored_mode(s)) {
        stored_blocks(s, s->win + s->blockStart, rawLen, final);
    } else {
        detect_data_type(s);
        uint32_t lw[286], dw[30];
        for (int i = 0; i < 286; ++i)
            lw[i] = s->litStats[i].freq;
        for (int i = 0; i < 30; ++i)
            dw[i] = s->distStats[i].freq;
        // The end-of-block symbol occurs once per block but is not in the statistics.
        lw[256] = 1;
        // Extra bits cost the same under fixed and dynamic codes, so one sum serves both
        // estimates.
        uint64_t extra = 0;
        for (int i = 0; i < 29; ++i)
            extra += uint64_t{lw[257 + i]} * kLengthExtra[i];
        for (int i = 0; i < 30; ++i)
            extra += uint64_t{dw[i]} * kDistExtra[i];
        Header h;
        code_lengths(lw, 286, 15, h.ll);
        code_lengths(dw, 30, 15, h.dl);
        // A block without matches still has to describe a distance code. Two one-bit codes make a
        // complete one.
        if (std::all_of(h.dl, h.dl + 30, [](uint8_t l) { return l == 0; })) h.dl[0] = h.dl[1] = 1;
        build_header(h);
        KelHuffEntry fl[286], fd[30];
        fixed_tables(fl, fd);
        uint64_t dynBits = 3 + h.bits + extra, fixBits = 3 + extra;
        for (int i = 0; i < 286; ++i) {
            dynBits += uint64_t{lw[i]} * h.ll[i];
            fixBits += uint64_t{lw[i]} * fl[i].len;
        }
        for (int i = 0; i < 30; ++i) {
            dynBits += uint64_t{dw[i]} * h.dl[i];
            fixBits += uint64_t{dw[i]} * 5;
        }
        // Equal costs go to the fixed codes. Z_FIXED rules out dynamic codes only, and the stored
        // form can still win below.
        const bool fixed = s->strategy == Z_FIXED || fixBits <= dynBits;
        const uint64_t best = fixed ? fixBits : dynBits;
        // Each stored piece is charged 42 bits: 3 for the header, up to 7 of padding and 32 for
        // the two length fields. A block of 70000 source bytes needs two pieces.
        const uint64_t pieces = rawLen == 0 ? 1 : (rawLen + 65534) / 65535;
        const uint64_t storedBits = pieces * 42 + 8 * uint64_t{rawLen} + 7;
        if (haveRaw && storedBits < best) {
            stored_blocks(s, s->win + s->blockStart, rawLen, final);
        } else {
            KelHuffEntry lc[286], dc[30];
            if (fixed) {
                std::memcpy(lc, fl, sizeof lc);
                std::memcpy(dc, fd, sizeof dc);
            } else {
                canonical(h.ll, 286, lc);
                canonical(h.dl, 30, dc);
            }
            put_bits(s, final ? 1 : 0, 1);
            put_bits(s, fixed ? 1 : 2, 2);
            if (!fixed) write_header(s, h);
            // The encoder continues in the middle of a byte, so it is given the waiting bits and
            // their count. Afterwards the leftover bits are taken back, masked to the valid ones.
            uint16_t code = static_cast<uint16_t>(s->bitAcc);
            uint32_t codeBits = s->bitCount;
            uint32_t idx = 0;
            kelsDeflateHuff_8u(s->lit, s->dist, s->pairs, &code, &codeBits, lc, dc,
                               s->pend + s->pendLen, &idx);
            s->pendLen += idx;
            s->bitAcc = code & ((1u << codeBits) - 1);
            s->bitCount = codeBits;
            put_bits(s, lc[256].freq, lc[256].len);
        }
    }
    // The next block starts with no pairs and zero counts. Setting blockStart to cur also ends the
    // kNoBlockStart state, since the source is contiguous again from here.
    s->pairs = 0;
    std::memset(s->litStats, 0, sizeof s->litStats);
    std::memset(s->distStats, 0, sizeof s->distStats);
    s->blockStart = s->cur;
}

// --- Matching
// -------------------------------------------------------------------------------------

void add_literal(DeflateCore* s, uint8_t b)
{
    // A distance of 0 marks a literal. The caller must have checked that pairs is below
    // blockPairs.
    s->lit[s->pairs] = b;
    s->dist[s->pairs] = 0;
    ++s->pairs;
    ++s->litStats[b].freq;
}

void add_match(DeflateCore* s, uint32_t len, uint32_t d)
{
    // Lengths 3 to 258 are stored as 0 to 255 to fit a byte.
    s->lit[s->pairs] = static_cast<uint8_t>(len - 3);
    s->dist[s->pairs] = static_cast<uint16_t>(d);
    ++s->pairs;
    ++s->litStats[257 + length_code(len)].freq;
    ++s->distStats[0].freq; // only distance 1 is used here
}

// Huffman-only and run-length strategies: literals, or runs of the previous byte.
void run_simple(DeflateCore* s, uint32_t len, bool all)
{
    const uint32_t stop = s->cur + len;
    uint32_t i = s->cur;
    while (i < stop && s->pairs < s->blockPairs) {
        // More input may follow, so the loop stops while fewer than 258 bytes remain. Otherwise a
        // run would be cut at the end of the piece.
        if (!all && stop - i < 258) break;
        // The byte before i must belong to the usable history. This excludes the first byte of the
        // stream and the first one after a full flush.
        if (s->strategy == Z_RLE && i > s->histStart) {
            const uint8_t b = s->win[i - 1];
            uint32_t run = 0;
            while (run < 258 && i + run < stop && s->win[i + run] == b)
                ++run;
            if (run >= 3) {
                add_match(s, run, 1);
                i += run;
                continue;
            }
        }
        add_literal(s, s->win[i]);
        ++i;
    }
    // Uses the old cur to get the number of bytes passed, so it has to come before the assignment.
    advance_pos(s, i - s->cur);
    s->cur = i;
}

void run_lz77(DeflateCore* s, uint32_t len, bool all)
{
    if (s->strategy == Z_HUFFMAN_ONLY || s->strategy == Z_RLE) {
        run_simple(s, len, all);
        return;
    }
    const uint8_t* src = s->win + s->cur;
    uint32_t srcLen = len;
    // The stage gets the free room in the pair arrays and lowers it as it writes. The difference
    // from space0 is the number of pairs added, just as srcLen comes back as the bytes left over.
    int32_t space = static_cast<int32_t>(s->blockPairs - s->pairs);
    const int32_t space0 = space;
    const int32_t flush = all ? 2 : 0;
    if (s->tuned) {
        // The tuned path calls a matcher directly, because the level-based entry point takes no
        // parameter set. Levels from 4 up use the slow matcher and lower ones the fast one.
        auto fn = s->level >= 4 ? kelsDeflateLZ77Slow_8u : kelsDeflateLZ77Fast_8u;
        fn(&src, &srcLen, &s->pos, src, s->wsize, s->head, s->prev, s->hashSize, s->litStats,
           s->distStats, s->lit + s->pairs, s->dist + s->pairs, &space, &s->tune, flush);
    } else {
        kelsDeflateLZ77_8u(&src, &srcLen, &s->pos, src, s->wsize, s->head, s->prev, s->hashSize,
                           s->litStats, s->distStats, s->lit + s->pairs, s->dist + s->pairs, &space,
                           kStageLevel[s->level], flush);
    }
    const uint32_t consumed = len - srcLen;
    s->pairs += static_cast<uint32_t>(space0 - space);
    s->cur += consumed;
    // Without this fallback compress would call again with the same bytes and not get any further.
    if (consumed == 0 && space == space0 && all) {
        // The stage made no progress (too little source for it): the rest goes as literals.
        while (s->cur < s->end && s->pairs < s->blockPairs) {
            add_literal(s, s->win[s->cur++]);
            advance_pos(s, 1);
        }
    }
}

// Moves the window buffer down to make room for input. False when that would drop the start
// of a block that still has pairs (the caller writes the block first).
bool slide(DeflateCore* s)
{
    // The number of bytes to drop from the front, leaving one window of history before cur. With
    // cur = 100000 and a 32768-byte window it is 67232.
    uint32_t keep = s->cur > s->wsize ? s->cur - s->wsize : 0;
    if (s->blockStart != kNoBlockStart && s->blockStart < keep) {
        // The block's source would be lost while it may still be needed for a stored block. After
        // the caller has written the block, blockStart equals cur and the next attempt gets
        // through.
        if (s->pairs > 0 || (stored_mode(s) && s->cur > s->blockStart)) return false;
        s->blockStart = s->cur;
    }
    if (keep == 0) return true;
    std::memmove(s->win, s->win + keep, s->end - keep);
    s->cur -= keep;
    s->end -= keep;
    if (s->blockStart != kNoBlockStart) s->blockStart -= keep;
    // History that began before the dropped part now begins at the start of the buffer.
    s->histStart = s->histStart > keep ? s->histStart - keep : 0;
    return true;
}

void take_input(DeflateCore* s)
{
    z_streamp strm = s->strm;
    uint32_t n = s->winCap - s->end;
    if (n > strm->avail_in) n = strm->avail_in;
    std::memcpy(s->win + s->end, strm->next_in, n);
    // The checksum covers the plain input and is taken as the bytes enter the window, so
    // strm->adler runs ahead of what has been compressed. A raw stream leaves it alone.
    if (s->wrap == 1)
        strm->adler = adler32_update(static_cast<uint32_t>(strm->adler), strm->next_in, n);
    else if (s->wrap == 2)
        strm->adler = crc32_update(static_cast<uint32_t>(strm->adler), strm->next_in, n);
    strm->next_in += n;
    strm->avail_in -= n;
    strm->total_in += n;
    s->end += n;
    // Nothing is matched in stored mode, so new bytes count as processed at once and cur equals
    // end.
    if (stored_mode(s)) {
        advance_pos(s, s->end - s->cur);
        s->cur = s->end;
    }
}

// A stored block must fit the pending buffer along with its header. At memLevel 1 that buffer has
// 2816 bytes and limits a block to 2752. From memLevel 8 up the format's 65535 is the limit.
uint32_t max_stored(const DeflateCore* s)
{
    return std::min<uint32_t>(65535, s->pendCap - 64);
}

// Repeats one small step until input or output runs out or the flush point is reached. The order
// matters: output is drained first because emit_block needs an empty buffer, full blocks go out
// before more pairs are made, and input is taken only when no full piece is waiting.
Progress compress(DeflateCore* s, int flush)
{
    z_streamp strm = s->strm;
    for (;;) {
        if (!drain(s)) return kNeedMore;
        if (s->pairs == s->blockPairs) {
            emit_block(s, false);
            continue;
        }
        if (stored_mode(s) && s->cur - s->blockStart >= max_stored(s)) {
            // cur is lowered so that emit_block sees a block of exactly the maximum size and sets
            // blockStart there. Restoring it leaves the rest for the next block.
            const uint32_t keepCur = s->cur;
            s->cur = s->blockStart + max_stored(s);
            emit_block(s, false);
            s->cur = keepCur;
            continue;
        }
        // Waiting for a full piece plus look-ahead makes the calls to the stage independent of how
        // the caller splits the input.
        if (!stored_mode(s) && s->end - s->cur >= kPiece + kLookahead) {
            run_lz77(s, kPiece + kLookahead, false);
            continue;
        }
        if (strm->avail_in > 0) {
            // Fewer than kPiece + kLookahead bytes are unprocessed here, so with a full buffer a
            // successful slide frees more than that amount.
            if (s->end == s->winCap && !slide(s)) {
                emit_block(s, false);
                continue;
            }
            take_input(s);
            continue;
        }
        if (flush == Z_NO_FLUSH) return kNeedMore;
        if (!stored_mode(s) && s->cur < s->end) {
            run_lz77(s, s->end - s->cur, true);
            continue;
        }
        if (flush == Z_FINISH) {
            // Written even when there is no data left, as the stream needs a block with the final
            // bit set.
            emit_block(s, true);
            align_bits(s);
            return drain(s) ? kFinishDone : kFinishStarted;
        }
        if (s->pairs > 0 || (stored_mode(s) && s->cur > s->blockStart)) emit_block(s, false);
        return kBlockDone;
    }
}

void write_gzip_header(DeflateCore* s)
{
    z_streamp strm = s->strm;
    const gz_headerp h = s->gzhead;
    // The extra flags byte is 2 for level 9, 4 for the fast settings and 0 otherwise.
    const int xfl = s->level == 9 ? 2 : (s->strategy >= Z_HUFFMAN_ONLY || s->level < 2) ? 4 : 0;
    const uint32_t start = s->pendLen;
    put_byte(s, 0x1F);
    put_byte(s, 0x8B);
    put_byte(s, 8);
    // Without a caller's header the flags and the four time bytes are zero, and the system byte 3
    // stands for Unix.
    if (h == nullptr) {
        for (int i = 0; i < 5; ++i)
            put_byte(s, 0);
        put_byte(s, static_cast<uint32_t>(xfl));
        put_byte(s, 3);
        return;
    }
    // Each optional field is announced by a flag bit, and the fields must follow in the order used
    // below.
    put_byte(s, (h->text ? 1u : 0u) | (h->hcrc ? 2u : 0u) | (h->extra ? 4u : 0u) |
                    (h->name ? 8u : 0u) | (h->comment ? 16u : 0u));
    for (int i = 0; i < 4; ++i)
        put_byte(s, static_cast<uint32_t>(h->time >> (8 * i)) & 0xFF);
    put_byte(s, static_cast<uint32_t>(xfl));
    put_byte(s, static_cast<uint32_t>(h->os) & 0xFF);
    if (h->extra) {
        put_byte(s, h->extra_len & 0xFF);
        put_byte(s, (h->extra_len >> 8) & 0xFF);
        std::memcpy(s->pend + s->pendLen, h->extra, h->extra_len);
        s->pendLen += h->extra_len;
    }
    for (const Byte* str : {h->name, h->comment}) {
        if (str == nullptr) continue;
        size_t n = 0;
        // The terminating zero is written as well, since it is what ends the field for the reader.
        do
            put_byte(s, str[n]);
        while (str[n++] != 0);
    }
    // The low 16 bits of a CRC over the header bytes written so far. It begins at start, so bytes
    // that were already pending are left out.
    if (h->hcrc) {
        const uint32_t c = crc32_update(0, s->pend + start, s->pendLen - start);
        put_byte(s, c & 0xFF);
        put_byte(s, (c >> 8) & 0xFF);
    }
    strm->adler = 0;
}

// Orders the flush values by strength. Z_BLOCK (5) becomes 1, between Z_NO_FLUSH at 0 and
// Z_PARTIAL_FLUSH at 2, while the others become twice their value. The markers -1 and -2 rank
// below all of them.
int rank(int f)
{
    return f * 2 - (f > 4 ? 9 : 0);
}

int err_return(z_streamp strm, int err)
{
    strm->msg = kErrText[2 - err];
    return err;
}

// Forgets the window and the hash tables. reset_keep leaves those alone, so a full reset runs this
// first and reset_keep second, which then takes blockStart from the cleared cur.
void reset_history(DeflateCore* s)
{
    clear_hash(s);
    s->cur = s->end = 0;
    s->blockStart = 0;
    s->histStart = 0;
    s->pos = 0;
    s->pairs = 0;
    std::memset(s->litStats, 0, sizeof s->litStats);
    std::memset(s->distStats, 0, sizeof s->distStats);
}

int reset_keep(DeflateCore* s)
{
    z_streamp strm = s->strm;
    strm->total_in = strm->total_out = 0;
    strm->msg = nullptr;
    strm->data_type = Z_UNKNOWN;
    s->pendOut = s->pendLen = 0;
    s->bitAcc = 0;
    s->bitCount = 0;
    // Undoes the negation deflate applied after the trailer, so that the next stream gets its
    // header and trailer again.
    if (s->wrap < 0) s->wrap = -s->wrap;
    s->status = kInit;
    strm->adler = s->wrap == 2 ? 0 : 1;
    // The marker -2 means deflate has not been called since the reset. deflateParams then has
    // nothing to flush.
    s->lastFlush = -2;
    s->dictionary = false;
    s->pairs = 0;
    s->blockStart = s->cur;
    std::memset(s->litStats, 0, sizeof s->litStats);
    std::memset(s->distStats, 0, sizeof s->distStats);
    return Z_OK;
}

// s goes last because its members supply the other pointers. Null members are allowed, so this
// also cleans up after a failed allocation.
void free_all(z_streamp strm, DeflateCore* s)
{
    zfree_mem(strm, s->win);
    zfree_mem(strm, s->head);
    zfree_mem(strm, s->prev);
    zfree_mem(strm, s->lit);
    zfree_mem(strm, s->dist);
    zfree_mem(strm, s->pend);
    zfree_mem(strm, s);
}

} // namespace
} // namespace kel::zcompat

using namespace kel::zcompat;

extern "C" {

int deflateInit2_(z_streamp strm, int level, int method, int windowBits, int memLevel, int strategy,
                  const char* version, int stream_size)
{
    if (!version_ok(version, stream_size)) return Z_VERSION_ERROR;
    if (strm == nullptr) return Z_STREAM_ERROR;
    strm->msg = nullptr;
    install_default_allocator(strm);
    if (level == Z_DEFAULT_COMPRESSION) level = 6;
    int wrap = 1;
    // The sign and range of windowBits select the wrapper: -15 is a raw stream with 15 bits, 15 a
    // zlib stream and 31 a gzip stream with 15 bits.
    if (windowBits < 0) {
        wrap = 0;
        if (windowBits < -15) return Z_STREAM_ERROR;
        windowBits = -windowBits;
    } else if (windowBits > 15) {
        wrap = 2;
        windowBits -= 16;
    }
    if (memLevel < 1 || memLevel > 9 || method != Z_DEFLATED || windowBits < 8 || windowBits > 15 ||
        level < 0 || level > 9 || strategy < 0 || strategy > Z_FIXED ||
        (windowBits == 8 && wrap != 1))
        return Z_STREAM_ERROR;
    // A 256-byte window is raised to 512 bytes. The check above admits 8 only for zlib streams,
    // whose header then announces the larger window.
    if (windowBits == 8) windowBits = 9;
    auto* s = static_cast<DeflateCore*>(zmalloc(strm, sizeof(DeflateCore)));
    if (s == nullptr) return Z_MEM_ERROR;
    // Clearing the struct gives the members not set below their defaults, such as no tuning and no
    // gzip header.
    std::memset(static_cast<void*>(s), 0, sizeof(DeflateCore));
    s->strm = strm;
    s->status = kInit;
    s->wrap = wrap;
    s->level = level;
    s->strategy = strategy;
    s->wbits = windowBits;
    s->memLevel = memLevel;
    s->wsize = 1u << windowBits;
    s->hashSize = std::clamp(1u << (memLevel + 7), 256u, 65536u);
    // At most 32768 pairs at memLevel 9, so the 16-bit symbol counts cannot overflow within a
    // block.
    s->blockPairs = 1u << (memLevel + 6);
    // One window of history plus two full pieces with look-ahead: 164364 bytes for a 32 KiB
    // window.
    s->winCap = s->wsize + 2 * (kPiece + kLookahead);
    // A pair takes at most 15 + 5 + 15 + 13 = 48 bits, or 6 bytes. The 2048 bytes on top leave
    // room for the description of the dynamic codes.
    s->pendCap = 6 * s->blockPairs + 2048;
    s->win = static_cast<uint8_t*>(zmalloc(strm, s->winCap));
    s->head = static_cast<int32_t*>(zmalloc(strm, s->hashSize * sizeof(int32_t)));
    s->prev = static_cast<int32_t*>(zmalloc(strm, s->wsize * sizeof(int32_t)));
    s->lit = static_cast<uint8_t*>(zmalloc(strm, s->blockPairs));
    s->dist = static_cast<uint16_t*>(zmalloc(strm, s->blockPairs * sizeof(uint16_t)));
    s->pend = static_cast<uint8_t*>(zmalloc(strm, s->pendCap));
    strm->state = reinterpret_cast<internal_state*>(s);
    // All six requests are made before this one check, so each member holds either a buffer or
    // null when free_all runs.
    if (!s->win || !s->head || !s->prev || !s->lit || !s->dist || !s->pend) {
        free_all(strm, s);
        strm->state = nullptr;
        strm->msg = kErrText[2 - Z_MEM_ERROR];
        return Z_MEM_ERROR;
    }
    s->hashKind = hash_kind_for(s);
    reset_history(s);
    return reset_keep(s);
}

int deflateInit_(z_streamp strm, int level, const char* version, int stream_size)
{
    return deflateInit2_(strm, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY, version, stream_size);
}

int deflateResetKeep(z_streamp strm)
{
    DeflateCore* s = state_of(strm);
    if (s == nullptr) return Z_STREAM_ERROR;
    return reset_keep(s);
}

int deflateReset(z_streamp strm)
{
    DeflateCore* s = state_of(strm);
    if (s == nullptr) return Z_STREAM_ERROR;
    reset_history(s);
    return reset_keep(s);
}

int deflate(z_streamp strm, int flush)
{
    DeflateCore* s = state_of(strm);
    if (s == nullptr || flush > Z_BLOCK || flush < 0) return Z_STREAM_ERROR;
    if (strm->next_out == nullptr || (strm->avail_in != 0 && strm->next_in == nullptr) ||
        (s->status == kFinish && flush != Z_FINISH))
        return err_return(strm, Z_STREAM_ERROR);
    if (strm->avail_out == 0) return err_return(strm, Z_BUF_ERROR);
    const int oldFlush = s->lastFlush;
    s->lastFlush = flush;
    // Output left from earlier calls goes first. If it fills the caller's buffer, lastFlush
    // becomes -1 so that repeating the same flush value is not mistaken below for a call with
    // nothing to do.
    if (s->pendLen != s->pendOut) {
        drain(s);
        if (strm->avail_out == 0) {
            s->lastFlush = -1;
            return Z_OK;
        }
    } else if (strm->avail_in == 0 && rank(flush) <= rank(oldFlush) && flush != Z_FINISH) {
        // No new input and no stronger flush than last time means no progress is possible. A
        // second Z_SYNC_FLUSH in a row ends here, while Z_FINISH may be repeated.
        return err_return(strm, Z_BUF_ERROR);
    }
    if (s->status == kFinish && strm->avail_in != 0) return err_return(strm, Z_BUF_ERROR);
    if (s->status == kInit) {
        if (s->wrap == 1) {
            const uint32_t levelFlags = (s->strategy >= Z_HUFFMAN_ONLY || s->level < 2) ? 0
                                        : s->level < 6                                  ? 1
                                        : s->level == 6                                 ? 2
                                                                                        : 3;
            uint32_t header = (Z_DEFLATED + ((static_cast<uint32_t>(s->wbits) - 8) << 4)) << 8;
            header |= levelFlags << 6;
            if (s->dictionary) header |= 0x20;
            // Makes the 16-bit header a multiple of 31. For a 15-bit window at level 6, 0x7880
            // leaves remainder 3, so 28 is added and the result is 0x789C.
            header += 31 - (header % 31);
            put_be16(s, header);
            if (s->dictionary) {
                // Until this point adler holds the dictionary's checksum. It has to be written
                // before the value is reset to 1 for the data.
                put_be16(s, static_cast<uint32_t>(strm->adler >> 16) & 0xFFFF);
                put_be16(s, static_cast<uint32_t>(strm->adler) & 0xFFFF);
            }
            strm->adler = 1;
        } else if (s->wrap == 2) {
            write_gzip_header(s);
            strm->adler = 0;
        }
        s->status = kBusy;
        drain(s);
        // compress is not entered while header bytes are still pending.
        if (s->pendLen != s->pendOut) {
            s->lastFlush = -1;
            return Z_OK;
        }
    }
    if (strm->avail_in != 0 || s->cur != s->end || (flush != Z_NO_FLUSH && s->status != kFinish)) {
        const Progress p = s->status == kFinish ? kFinishDone : compress(s, flush);
        if (p == kFinishStarted || p == kFinishDone) s->status = kFinish;
        if (p == kNeedMore || p == kFinishStarted) {
            if (strm->avail_out == 0) s->lastFlush = -1;
            return Z_OK;
        }
        if (p == kBlockDone) {
            if (flush == Z_PARTIAL_FLUSH) {
                // Ten bits: a non-final block with type 1, then the seven zero bits of the fixed
                // end-of-block code. The output need not end on a byte boundary.
                put_bits(s, 2, 3); // an empty block with the fixed codes
                put_bits(s, 0, 7);
            } else if (flush != Z_BLOCK) {
                // Ends on a byte boundary with 00 00 FF FF, so everything before it can be
                // decoded. Z_BLOCK writes no marker and may leave up to seven bits waiting in
                // bitAcc.
                put_bits(s, 0, 3); // an empty stored block
                align_bits(s);
                put_byte(s, 0);
                put_byte(s, 0);
                put_byte(s, 0xFF);
                put_byte(s, 0xFF);
                if (flush == Z_FULL_FLUSH) {
                    // Later matches must not reach back past a full flush, so that decoding can
                    // start here. histStart imposes the same limit on the run-length strategy and
                    // on deflateGetDictionary.
                    clear_hash(s);
                    s->histStart = s->cur;
                }
            }
            drain(s);
            if (strm->avail_out == 0) {
                s->lastFlush = -1;
                return Z_OK;
            }
        }
    }
    if (flush != Z_FINISH) return Z_OK;
    // Zero is a raw stream without a trailer, and a negative value means the trailer has already
    // been written.
    if (s->wrap <= 0) return Z_STREAM_END;
    align_bits(s);
    if (s->wrap == 2) {
        // The gzip trailer is the CRC and the input length modulo 2^32, both low byte first. The
        // zlib trailer is the Adler-32 value, high byte first.
        const auto crc = static_cast<uint32_t>(strm->adler);
        const auto len = static_cast<uint32_t>(strm->total_in);
        for (int i = 0; i < 4; ++i)
            put_byte(s, (crc >> (8 * i)) & 0xFF);
        for (int i = 0; i < 4; ++i)
            put_byte(s, (len >> (8 * i)) & 0xFF);
    } else {
        put_be16(s, static_cast<uint32_t>(strm->adler >> 16) & 0xFFFF);
        put_be16(s, static_cast<uint32_t>(strm->adler) & 0xFFFF);
    }
    drain(s);
    // Negated even if the trailer is still partly pending, so a repeated Z_FINISH call drains the
    // rest and does not add a second one.
    if (s->wrap > 0) s->wrap = -s->wrap;
    return s->pendLen != s->pendOut ? Z_OK : Z_STREAM_END;
}

int deflateEnd(z_streamp strm)
{
    DeflateCore* s = state_of(strm);
    if (s == nullptr) return Z_STREAM_ERROR;
    const int status = s->status;
    free_all(strm, s);
    strm->state = nullptr;
    // Z_DATA_ERROR tells the caller that the stream was dropped before its final block. The memory
    // is released either way.
    return status == kBusy ? Z_DATA_ERROR : Z_OK;
}

int deflateSetDictionary(z_streamp strm, const Byte* dictionary, uInt dictLength)
{
    DeflateCore* s = state_of(strm);
    if (s == nullptr || dictionary == nullptr) return Z_STREAM_ERROR;
    const int wrap = s->wrap;
    // A zlib stream takes a dictionary only before its header, which has to announce it. A raw
    // stream takes one between calls, provided that all input so far has been processed.
    if (wrap == 2 || (wrap == 1 && s->status != kInit) || s->cur != s->end ||
        (stored_mode(s) && s->blockStart != s->cur))
        return Z_STREAM_ERROR;
    // The checksum covers the whole dictionary, so it comes before the cut to the last window's
    // worth of bytes.
    if (wrap == 1)
        strm->adler = adler32_update(static_cast<uint32_t>(strm->adler), dictionary, dictLength);
    if (dictLength >= s->wsize) {
        dictionary += dictLength - s->wsize;
        dictLength = s->wsize;
    }
    // The result of slide can be ignored because the next line tests whether enough room came
    // free.
    if (s->winCap - s->end < dictLength) slide(s);
    if (s->winCap - s->end < dictLength) return Z_STREAM_ERROR;
    std::memcpy(s->win + s->end, dictionary, dictLength);
    // Enters the dictionary's bytes into the hash tables so that later data can match them. It
    // needs end and pos as they were before the dictionary, so both advance afterwards.
    if (!stored_mode(s) && dictLength > 0)
        kelsDeflateUpdateHash_8u(s->win + s->end, static_cast<uint32_t>(s->pos), dictLength,
                                 s->head, s->hashSize, s->prev, s->wsize, s->hashKind);
    s->end += dictLength;
    s->cur = s->end;
    s->pos = static_cast<int32_t>(static_cast<uint32_t>(s->pos) + dictLength);
    // With pairs already collected, the dictionary now sits between the block's earlier and later
    // source bytes, and the range can no longer be copied as a stored block.
    if (s->pairs == 0)
        s->blockStart = s->cur;
    else
        s->blockStart = kNoBlockStart;
    s->dictionary = wrap == 1 ? true : s->dictionary;
    return Z_OK;
}

int deflateGetDictionary(z_streamp strm, Byte* dictionary, uInt* dictLength)
{
    DeflateCore* s = state_of(strm);
    if (s == nullptr) return Z_STREAM_ERROR;
    // Counts bytes that are still waiting to be compressed, and stops at histStart. A null
    // dictionary pointer lets the caller ask for the length alone.
    uint32_t len = s->end - s->histStart;
    if (len > s->wsize) len = s->wsize;
    if (dictionary != nullptr && len) std::memcpy(dictionary, s->win + s->end - len, len);
    if (dictLength != nullptr) *dictLength = len;
    return Z_OK;
}

int deflateCopy(z_streamp dest, z_streamp source)
{
    DeflateCore* s = state_of(source);
    if (s == nullptr || dest == nullptr) return Z_STREAM_ERROR;
    std::memcpy(static_cast<void*>(dest), source, sizeof(z_stream));
    auto* c = static_cast<DeflateCore*>(zmalloc(dest, sizeof(DeflateCore)));
    if (c == nullptr) return Z_MEM_ERROR;
    std::memcpy(static_cast<void*>(c), s, sizeof(DeflateCore));
    // state_of compares this pointer, so without the change the copy would be rejected.
    c->strm = dest;
    c->win = static_cast<uint8_t*>(zmalloc(dest, s->winCap));
    c->head = static_cast<int32_t*>(zmalloc(dest, s->hashSize * sizeof(int32_t)));
    c->prev = static_cast<int32_t*>(zmalloc(dest, s->wsize * sizeof(int32_t)));
    c->lit = static_cast<uint8_t*>(zmalloc(dest, s->blockPairs));
    c->dist = static_cast<uint16_t*>(zmalloc(dest, s->blockPairs * sizeof(uint16_t)));
    c->pend = static_cast<uint8_t*>(zmalloc(dest, s->pendCap));
    dest->state = reinterpret_cast<internal_state*>(c);
    // All six pointers copied from the source have been replaced by now, so free_all releases the
    // copy's buffers and not the source's. The gzip header pointer stays shared.
    if (!c->win || !c->head || !c->prev || !c->lit || !c->dist || !c->pend) {
        free_all(dest, c);
        dest->state = nullptr;
        return Z_MEM_ERROR;
    }
    std::memcpy(c->win, s->win, s->winCap);
    std::memcpy(c->head, s->head, s->hashSize * sizeof(int32_t));
    std::memcpy(c->prev, s->prev, s->wsize * sizeof(int32_t));
    std::memcpy(c->lit, s->lit, s->blockPairs);
    std::memcpy(c->dist, s->dist, s->blockPairs * sizeof(uint16_t));
    std::memcpy(c->pend, s->pend, s->pendCap);
    return Z_OK;
}

int deflateParams(z_streamp strm, int level, int strategy)
{
    DeflateCore* s = state_of(strm);
    if (s == nullptr) return Z_STREAM_ERROR;
    if (level == Z_DEFAULT_COMPRESSION) level = 6;
    if (level < 0 || level > 9 || strategy < 0 || strategy > Z_FIXED) return Z_STREAM_ERROR;
    if ((strategy != s->strategy || level != s->level) && s->lastFlush != -2) {
        // Data taken in so far is compressed under the old settings first. If the output buffer is
        // too small for that, Z_BUF_ERROR is returned with level and strategy unchanged, and the
        // caller can repeat the call with more room.
        const int err = deflate(strm, Z_BLOCK);
        if (err == Z_STREAM_ERROR) return err;
        if (strm->avail_in || s->cur != s->end || s->pairs ||
            (stored_mode(s) && s->blockStart != s->cur))
            return Z_BUF_ERROR;
    }
    if (s->level != level) {
        s->level = level;
        const int kind = hash_kind_for(s);
        // Entries made with one kind of hash are meaningless to the other, so a change empties the
        // tables.
        if (kind != s->hashKind) {
            s->hashKind = kind;
            clear_hash(s);
        }
    }
    s->strategy = strategy;
    // A new setting may be stored mode, which uses blockStart as an offset, so the marker must not
    // remain once there are no pairs.
    if (s->blockStart == kNoBlockStart && s->pairs == 0) s->blockStart = s->cur;
    return Z_OK;
}

int deflateTune(z_streamp strm, int good_length, int max_lazy, int nice_length, int max_chain)
{
    DeflateCore* s = state_of(strm);
    if (s == nullptr) return Z_STREAM_ERROR;
    // Tuned streams use the chained hash, so entries of another kind are dropped below. The values
    // are clamped to a maxChain of at least 1 and lengths of 4 to 258.
    s->tuned = true;
    s->tune.maxChain = std::max(max_chain, 1);
    s->tune.goodLength = std::clamp(good_length, 4, 258);
    s->tune.niceLength = std::clamp(nice_length, 4, 258);
    s->tune.lazyLimit = std::clamp(max_lazy, 4, 258);
    if (s->hashKind != 1) {
        s->hashKind = 1;
        clear_hash(s);
    }
    return Z_OK;
}

uLong deflateBound(z_streamp strm, uLong sourceLen)
{
    const uLong fixedlen = sourceLen + (sourceLen >> 3) + (sourceLen >> 8) + (sourceLen >> 9) + 4;
    const uLong storelen = sourceLen + (sourceLen >> 5) + (sourceLen >> 7) + (sourceLen >> 11) + 7;
    DeflateCore* s = state_of(strm);
    // Without a usable state the settings are unknown, so the larger estimate is used with 6 bytes
    // for a zlib wrapper. For 1000 bytes the two estimates are 1133 and 1045.
    if (s == nullptr) return (fixedlen > storelen ? fixedlen : storelen) + 6;
    uLong wraplen;
    // wrap is negative after the trailer, but the wrapper size is the same.
    switch (s->wrap < 0 ? -s->wrap : s->wrap) {
    case 0:
        wraplen = 0;
        break;
    case 1:
        wraplen = 6 + (s->dictionary ? 4 : 0);
        break;
    case 2:
        // Ten header bytes and eight trailer bytes. Optional fields add their own size, including
        // the two length bytes of extra and the terminating zero of each string.
        wraplen = 18;
        if (s->gzhead != nullptr) {
            if (s->gzhead->extra != nullptr) wraplen += 2 + s->gzhead->extra_len;
            for (const Byte* str : {s->gzhead->name, s->gzhead->comment})
                if (str != nullptr) {
                    const Byte* p = str;
                    do
                        ++wraplen;
                    while (*p++);
                }
            if (s->gzhead->hcrc) wraplen += 2;
        }
        break;
    default:
        wraplen = 6;
    }
    if (s->wbits != 15 || s->hashSize != (1u << 15))
        return (static_cast<uint32_t>(s->wbits) <= static_cast<uint32_t>(s->memLevel + 7) &&
                        s->level
                    ? fixedlen
                    : storelen) +
               wraplen;
    // The 13 of compressBound includes 6 bytes for a plain zlib wrapper, which are exchanged here
    // for the actual wrapper size.
    return sourceLen + (sourceLen >> 12) + (sourceLen >> 14) + (sourceLen >> 25) + 13 - 6 + wraplen;
}

int deflatePending(z_streamp strm, unsigned* pending, int* bits)
{
    DeflateCore* s = state_of(strm);
    if (s == nullptr) return Z_STREAM_ERROR;
    // Whole bytes waiting in pend, while bits reports the fewer than eight bits that do not yet
    // fill a byte.
    if (pending != nullptr) *pending = s->pendLen - s->pendOut;
    if (bits != nullptr) *bits = static_cast<int>(s->bitCount);
    return Z_OK;
}

int deflatePrime(z_streamp strm, int bits, int value)
{
    DeflateCore* s = state_of(strm);
    if (s == nullptr) return Z_STREAM_ERROR;
    // Up to 16 bits can be inserted, and they precede whatever is written next. The mask below
    // drops higher bits of value, which put_bits would otherwise mix into later output.
    if (bits < 0 || bits > 16 || s->pendLen + 8 > s->pendCap) return Z_BUF_ERROR;
    if (bits > 0)
        put_bits(s, static_cast<uint32_t>(value) & ((1u << bits) - 1), static_cast<uint32_t>(bits));
    return Z_OK;
}

int deflateSetHeader(z_streamp strm, gz_headerp head)
{
    DeflateCore* s = state_of(strm);
    if (s == nullptr || s->wrap != 2) return Z_STREAM_ERROR;
    // Only the pointer is kept, so the structure and its strings must stay valid until the header
    // has been written. Null selects the default header.
    s->gzhead = head;
    return Z_OK;
}

uLong compressBound(uLong sourceLen)
{
    // For 1000000 bytes this gives 1000000 + 244 + 61 + 0 + 13 = 1000318.
    return sourceLen + (sourceLen >> 12) + (sourceLen >> 14) + (sourceLen >> 25) + 13;
}

} // extern "C"
