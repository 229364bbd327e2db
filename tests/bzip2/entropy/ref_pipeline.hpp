// Test-side stand-ins for the stages around the entropy coder (run-length stage, forward BWT by
// plain rotation sorting, move-to-front, bzip2 CRC) and a .bz2 writer and reader built from them
// and the entropy exports, so the entropy stages can be checked against libbz2 on their own.
#pragma once

#include "keldc.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <optional>
#include <vector>

namespace kel::test::bz2ref {

// Builds and takes apart complete bzip2 streams in memory, with plain versions of the stages on
// either side of the entropy exports. compress cuts the input into blocks, passes them through
// rle1_encode and block_symbols, and lets the Huffman exports go on in the same partly filled word
// that BitSink keeps. decompress walks that layout in reverse; its bit reader shares code and bits
// with the decoding exports, so fields and coded data follow one another without alignment. Both
// fold the block CRCs into a combined one that closes the stream. crc_update works on the bare
// register: callers start from all ones and invert the result.
inline uint32_t crc_update(uint32_t crc, const uint8_t* p, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        // The byte enters at the top of the register, since bzip2 runs this polynomial most
        // significant bit first, unlike the reflected CRC-32 of zlib.
        crc ^= static_cast<uint32_t>(p[i]) << 24;
        for (int k = 0; k < 8; ++k)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

inline std::vector<uint8_t> rle1_encode(const std::vector<uint8_t>& in)
{
    std::vector<uint8_t> out;
    size_t i = 0;
    while (i < in.size()) {
        size_t j = i;
        // A piece stops at 259 bytes because the count after the four copies is a single byte: 259
        // - 4 = 255. The rest of a longer run starts a new piece.
        while (j < in.size() && in[j] == in[i] && j - i < 255 + 4)
            ++j;
        const size_t run = j - i;
        if (run >= 4) {
            out.insert(out.end(), 4, in[i]);
            // A run of exactly four still needs its count, here 0, since the decoder takes
            // whatever follows four equal bytes as a count.
            out.push_back(static_cast<uint8_t>(run - 4));
        } else {
            out.insert(out.end(), run, in[i]);
        }
        i = j;
    }
    return out;
}

// Counts equal bytes as it copies them; once four are out, the next byte is a count and not data.
// {97, 97, 97, 97, 5} gives nine times 97.
inline std::vector<uint8_t> rle1_decode(const std::vector<uint8_t>& in)
{
    std::vector<uint8_t> out;
    size_t i = 0;
    int same = 0;
    int last = -1;
    while (i < in.size()) {
        const uint8_t b = in[i++];
        if (same == 4) {
            out.insert(out.end(), b, static_cast<uint8_t>(last));
            same = 0;
            // -1 equals no byte, so the same value right after a count starts a new run at one,
            // which is how the encoder goes on after a full piece.
            last = -1;
            continue;
        }
        out.push_back(b);
        same = (b == last) ? same + 1 : 1;
        last = b;
    }
    return out;
}

// Last column and primary index by prefix doubling over the rotations.
inline std::vector<uint8_t> bwt(const std::vector<uint8_t>& t, int32_t& index)
{
    // The input must hold at least one byte, as sa[0] and the remainders by n need one. compress
    // meets this because its loop runs only while data is left.
    const size_t n = t.size();
    std::vector<uint32_t> sa(n), rank(n), tmp(n);
    std::iota(sa.begin(), sa.end(), 0u);
    for (size_t i = 0; i < n; ++i)
        rank[i] = t[i];
    // rank starts as order by one byte. A pass with step h pairs the rank of the first h bytes
    // with that of the h bytes after them, wrapping at the end, so it gives the order by 2h bytes.
    for (size_t h = 1;; h <<= 1) {
        auto key = [&](uint32_t i) { return std::pair(rank[i], rank[(i + h) % n]); };
        std::sort(sa.begin(), sa.end(), [&](uint32_t a, uint32_t b) { return key(a) < key(b); });
        tmp[sa[0]] = 0;
        // Equal keys share a rank. The new ranks go to tmp because key still reads the old ones
        // during the pass.
        for (size_t i = 1; i < n; ++i)
            tmp[sa[i]] = tmp[sa[i - 1]] + (key(sa[i - 1]) < key(sa[i]) ? 1 : 0);
        rank = tmp;
        // Stops once the ranks are distinct. The test on h ends the loop for periodic input such
        // as "aaaa", whose rotations never separate; their order does not matter to the last
        // column, as equal rotations end in the same byte.
        if (rank[sa[n - 1]] == n - 1 || h >= n) break;
    }
    std::vector<uint8_t> out(n);
    for (size_t k = 0; k < n; ++k) {
        // The last byte of a rotation is the one just before its start. "banana" gives "nnbaaa"
        // with index 3, the row of the unrotated text.
        out[k] = t[(sa[k] + n - 1) % n];
        if (sa[k] == 0) index = static_cast<int32_t>(k);
    }
    return out;
}

// Pending bits sit at the top of code and bits is their number; the bits below must be zero, since
// put only ORs into them. After put or drain fewer than eight are pending.
struct BitSink {
    std::vector<uint8_t> bytes;
    uint32_t code = 0;
    int32_t bits = 0;
    void put(uint32_t v, int n)
    {
        for (int i = n - 1; i >= 0; --i) {
            code |= ((v >> i) & 1u) << (31 - bits);
            // A full word has to be drained before the next bit, or the shift above would become
            // negative.
            if (++bits == 32) drain();
        }
        drain();
    }
    void drain()
    {
        while (bits >= 8) {
            bytes.push_back(static_cast<uint8_t>(code >> 24));
            code <<= 8;
            bits -= 8;
        }
    }
    // The last byte is filled up with the zeros below the pending bits, so a pending 101 becomes
    // 0xA0. Call it after the last field only: whatever is put later starts at a byte border.
    void finish()
    {
        drain();
        if (bits > 0) bytes.push_back(static_cast<uint8_t>(code >> 24));
        code = 0;
        bits = 0;
    }
};

// One block's symbols (end-of-block symbol included), frequencies and dictionary.
struct BlockSymbols {
    std::vector<uint16_t> syms;
    std::vector<uint32_t> freq;
    // Marks bytes of the run-length form, so the count bytes are included and not just the values
    // of the raw data.
    uint8_t inUse[256] = {};
    int dictSize = 0;
    int32_t index = 0;
};

inline BlockSymbols block_symbols(const std::vector<uint8_t>& rle)
{
    BlockSymbols b;
    for (uint8_t v : rle)
        b.inUse[v] = 1;
    uint8_t code[256];
    for (int v = 0; v < 256; ++v) {
        // Used bytes are numbered in ascending order: with just 65 and 66 in use they become 0 and
        // 1. Unused bytes get a number too, but do not occur in the last column.
        code[v] = static_cast<uint8_t>(b.dictSize);
        b.dictSize += b.inUse[v];
    }
    std::vector<uint8_t> last = bwt(rle, b.index);
    uint8_t list[256];
    for (int i = 0; i < 256; ++i)
        list[i] = static_cast<uint8_t>(i);
    std::vector<uint8_t> ranks(last.size());
    for (size_t i = 0; i < last.size(); ++i) {
        const uint8_t c = code[last[i]];
        int r = 0;
        while (list[r] != c)
            ++r;
        // The ranges overlap, so the entries before r move up starting from the back; a forward
        // copy would overwrite entries not yet read.
        std::copy_backward(list, list + r, list + r + 1);
        list[0] = c;
        ranks[i] = static_cast<uint8_t>(r);
    }
    // The encoder adds to these counters and does not clear them. 258 entries reach up to 257, the
    // end symbol when all 256 bytes are in use.
    b.freq.assign(258, 0);
    b.syms.resize(ranks.size() + 1);
    const uint8_t* src = ranks.data();
    int32_t srcLen = static_cast<int32_t>(ranks.size());
    int32_t dstLen = static_cast<int32_t>(b.syms.size());
    kelsEncodeZ1Z2_BZ2_8u16u(&src, &srcLen, b.syms.data(), &dstLen, b.freq.data());
    b.syms.resize(static_cast<size_t>(dstLen));
    // Ranks go up to dictSize - 1 and are stored one higher, so this is the first free symbol.
    // With two bytes in use the symbols are 0, 1 and 2, and the end is 3.
    const uint16_t eob = static_cast<uint16_t>(b.dictSize + 1);
    b.syms.push_back(eob);
    ++b.freq[eob];
    return b;
}

// A whole .bz2 stream of the given level written with the entropy exports.
inline std::vector<uint8_t> compress(const std::vector<uint8_t>& data, int level)
{
    BitSink out;
    out.put('B', 8), out.put('Z', 8), out.put('h', 8),
        out.put(static_cast<uint32_t>('0' + level), 8);
    // libbz2 keeps the same margin of 19 bytes below the nominal block size.
    const size_t maxBlock = static_cast<size_t>(level) * 100000 - 19;
    uint32_t combined = 0;
    size_t pos = 0;
    // Empty input writes no block: the stream is then the header, the end marker and a combined
    // CRC of zero, 14 bytes in all.
    while (pos < data.size()) {
        // Raw bytes whose run-length form fits the block.
        size_t end = pos;
        std::vector<uint8_t> rle;
        size_t step = std::min<size_t>(data.size() - pos, maxBlock);
        while (true) {
            rle = rle1_encode(std::vector<uint8_t>(data.begin() + static_cast<long>(pos),
                                                   data.begin() + static_cast<long>(pos + step)));
            if (rle.size() <= maxBlock) break;
            // Four equal bytes become five, so the coded form can outgrow the raw one. A level 1
            // piece of 99981 bytes that does not fit is tried again with 89982.
            step = step * 9 / 10;
        }
        end = pos + step;
        const uint32_t crc = ~crc_update(0xFFFFFFFFu, data.data() + pos, step);
        combined = ((combined << 1) | (combined >> 31)) ^ crc;
        BlockSymbols b = block_symbols(rle);
        out.put(0x314159, 24), out.put(0x265359, 24);
        out.put(crc, 32);
        out.put(0, 1);
        out.put(static_cast<uint32_t>(b.index), 24);
        uint32_t groups = 0;
        for (int g = 0; g < 16; ++g)
            for (int k = 0; k < 16; ++k)
                if (b.inUse[g * 16 + k]) groups |= 0x8000u >> g;
        out.put(groups, 16);
        for (int g = 0; g < 16; ++g) {
            if (!(groups & (0x8000u >> g))) continue;
            uint32_t bits16 = 0;
            for (int k = 0; k < 16; ++k)
                if (b.inUse[g * 16 + k]) bits16 |= 0x8000u >> k;
            out.put(bits16, 16);
        }
        const int32_t len = static_cast<int32_t>(b.syms.size());
        int32_t size = 0;
        kelsEncodeHuffGetSize_BZ2_16u8u(len, &size);
        std::vector<uint8_t> stateMem(static_cast<size_t>(size));
        auto* st = reinterpret_cast<KelBz2HuffEncState*>(stateMem.data());
        kelsEncodeHuffInit_BZ2_16u8u(b.dictSize + 2, b.freq.data(), b.syms.data(), len, st);
        // Three bytes a symbol hold codes of 24 bits, above the 20 that the format allows. Tables
        // and symbols use the buffer in turn, so the first must be appended before the second
        // call.
        std::vector<uint8_t> buf(static_cast<size_t>(len) * 3 + 20000);
        int32_t cap = static_cast<int32_t>(buf.size());
        kelsPackHuffContext_BZ2_16u8u(&out.code, &out.bits, buf.data(), &cap, st);
        out.bytes.insert(out.bytes.end(), buf.begin(), buf.begin() + cap);
        const uint16_t* sp = b.syms.data();
        int32_t sl = len;
        // The previous call left the number of bytes written in cap, so the full room has to be
        // set again.
        cap = static_cast<int32_t>(buf.size());
        kelsEncodeHuff_BZ2_16u8u(&out.code, &out.bits, &sp, &sl, buf.data(), &cap, st);
        out.bytes.insert(out.bytes.end(), buf.begin(), buf.begin() + cap);
        pos = end;
    }
    out.put(0x177245, 24), out.put(0x385090, 24);
    out.put(combined, 32);
    out.finish();
    return out.bytes;
}

// Reads a .bz2 stream with the entropy exports; the source is handed over `piece` bytes at a
// time (0: all at once). Returns nothing on any error or checksum mismatch.
inline std::optional<std::vector<uint8_t>> decompress(const std::vector<uint8_t>& file,
                                                      size_t piece = 0)
{
    std::vector<uint8_t> result;
    const uint8_t* p = file.data();
    const uint8_t* end = file.data() + file.size();
    uint32_t code = 0;
    int32_t bits = 0;
    auto get = [&](int n) -> std::optional<uint32_t> {
        uint64_t v = 0;
        for (int i = 0; i < n; ++i) {
            if (bits == 0) {
                if (p == end) return std::nullopt;
                code = static_cast<uint32_t>(*p++) << 24;
                bits = 8;
            }
            v = (v << 1) | (code >> 31);
            code <<= 1;
            --bits;
        }
        return static_cast<uint32_t>(v);
    };
    if (get(24) != 0x425A68u) return std::nullopt;
    const auto lvl = get(8);
    if (!lvl || *lvl < '1' || *lvl > '9') return std::nullopt;
    const uint32_t maxBlock = (*lvl - '0') * 100000u;
    int32_t stSize = 0;
    kelsDecodeHuffGetSize_BZ2_8u16u(static_cast<int32_t>(maxBlock + 1), &stSize);
    std::vector<uint8_t> stMem(static_cast<size_t>(stSize));
    auto* st = reinterpret_cast<KelBz2HuffDecState*>(stMem.data());
    std::vector<uint16_t> syms(maxBlock + 1);
    std::vector<uint8_t> work(4 * static_cast<size_t>(maxBlock)), block(maxBlock);
    uint32_t combined = 0;
    while (true) {
        const auto m1 = get(24), m2 = get(24);
        if (!m1 || !m2) return std::nullopt;
        if (*m1 == 0x177245u && *m2 == 0x385090u) {
            if (get(32) != combined) return std::nullopt;
            return result;
        }
        if (*m1 != 0x314159u || *m2 != 0x265359u) return std::nullopt;
        const auto crc = get(32);
        if (!crc || get(1) != 0u) return std::nullopt;
        const auto index = get(24);
        const auto groups = get(16);
        if (!index || !groups) return std::nullopt;
        uint8_t inUse[256] = {};
        int dict = 0;
        for (int g = 0; g < 16; ++g) {
            if (!(*groups & (0x8000u >> g))) continue;
            const auto b16 = get(16);
            if (!b16) return std::nullopt;
            for (int k = 0; k < 16; ++k)
                if (*b16 & (0x8000u >> k)) inUse[g * 16 + k] = 1, ++dict;
        }
        kelsDecodeHuffInit_BZ2_8u16u(dict + 2, st);
        KelResult r;
        do {
            int32_t avail = static_cast<int32_t>(end - p);
            if (avail == 0) return std::nullopt;
            int32_t give = piece ? std::min<int32_t>(avail, static_cast<int32_t>(piece)) : avail;
            const int32_t before = give;
            r = kelsUnpackHuffContext_BZ2_8u16u(&code, &bits, &p, &give, st);
            (void)before;
        } while (r == kelWarnSrcExhausted);
        if (r != kelOk) return std::nullopt;
        int32_t n = 0;
        do {
            int32_t avail = static_cast<int32_t>(end - p);
            if (avail == 0) return std::nullopt;
            int32_t give = piece ? std::min<int32_t>(avail, static_cast<int32_t>(piece)) : avail;
            int32_t cap = static_cast<int32_t>(syms.size()) - n;
            if (cap < 1) return std::nullopt;
            r = kelsDecodeHuff_BZ2_8u16u(&code, &bits, &p, &give, syms.data() + n, &cap, st);
            n += cap;
        } while (r == kelWarnSrcExhausted || r == kelWarnDstFull);
        if (r != kelOk || n < 1) return std::nullopt;
        uint32_t blen = maxBlock;
        r = kelsDecodeBlock_BZ2_16u8u(syms.data(), n, block.data(), &blen,
                                      static_cast<int32_t>(*index), static_cast<uint32_t>(dict),
                                      inUse, work.data());
        if (r != kelOk) return std::nullopt;
        std::vector<uint8_t> raw =
            rle1_decode(std::vector<uint8_t>(block.begin(), block.begin() + std::ptrdiff_t(blen)));
        const uint32_t c = ~crc_update(0xFFFFFFFFu, raw.data(), raw.size());
        if (c != *crc) return std::nullopt;
        combined = ((combined << 1) | (combined >> 31)) ^ c;
        result.insert(result.end(), raw.begin(), raw.end());
    }
}

} // namespace kel::test::bz2ref
