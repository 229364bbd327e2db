// The Huffman stage: symbol and extra-bit layout at the code boundaries, the bit state across
// calls, the two encoding loops, and refusal of distances that deflate cannot code.
#include "deflate/huff.hpp"
#include "keldc.h"
#include "test_util.hpp"

#include <cstring>
#include <gtest/gtest.h>

namespace {

// A code table that sends symbol s as its own number in `bits` bits (not a prefix code, but
// easy to read back).
struct IdentityCodes {
    KelHuffEntry lit[286], dist[30];
    IdentityCodes()
    {
        // Nine bits hold the largest symbol, 285, and five hold 29, so a fixed-width read gives
        // the symbol number straight back.
        for (int i = 0; i < 286; ++i)
            lit[i] = {uint16_t(i), 9};
        for (int i = 0; i < 30; ++i)
            dist[i] = {uint16_t(i), 5};
    }
};

// Reads bits in deflate's order, the lowest bit of a byte first. It keeps a reference, so the
// vector must outlive the reader, and the caller may ask for no more bits than the vector holds. A
// read of 0 bits returns 0, which suits symbols without extra bits.
struct BitReader {
    const std::vector<uint8_t>& d;
    size_t bit = 0;
    uint32_t get(unsigned n)
    {
        uint32_t v = 0;
        for (unsigned k = 0; k < n; ++k, ++bit)
            v |= uint32_t((d[bit >> 3] >> (bit & 7)) & 1) << k;
        return v;
    }
};

struct Encoded {
    std::vector<uint8_t> bytes;
    uint16_t code;
    uint32_t codeBits;
};

Encoded encode(const std::vector<uint8_t>& lit, const std::vector<uint16_t>& dist,
               const KelHuffEntry* lc, const KelHuffEntry* dc, uint16_t code = 0,
               uint32_t codeBits = 0)
{
    // The largest pair takes 15 + 5 + 15 + 13 = 48 bits, or 6 bytes: two codes of at most 15 bits
    // with their extra bits. The other 8 bytes leave room for the carried-in bits.
    Encoded e{std::vector<uint8_t>(8 + 6 * lit.size()), code, codeBits};
    uint32_t idx = 0;
    EXPECT_EQ(kelsDeflateHuff_8u(lit.data(), dist.data(), uint32_t(lit.size()), &e.code,
                                 &e.codeBits, lc, dc, e.bytes.data(), &idx),
              kelOk);
    e.bytes.resize(idx);
    return e;
}

TEST(DeflateHuff, PendingBitsOnly)
{
    IdentityCodes c;
    const uint8_t l = 0;
    const uint16_t d = 0;
    uint16_t code = 0x1ABC & 0x1FFF; // 13 bits pending
    uint32_t bits = 13;
    uint8_t out[4] = {};
    // Starting at 1 shows that output goes to out[idx] and that idx counts on from its old value.
    // Of the 13 bits 1101010111100, the low eight leave as 0xBC and the upper five, 11010 = 0x1A,
    // stay pending.
    uint32_t idx = 1;
    EXPECT_EQ(kelsDeflateHuff_8u(&l, &d, 0, &code, &bits, c.lit, c.dist, out, &idx), kelOk);
    EXPECT_EQ(idx, 2u);
    EXPECT_EQ(out[1], 0xBC);
    EXPECT_EQ(bits, 5u);
    EXPECT_EQ(code, 0x1A);
}

TEST(DeflateHuff, SymbolAndExtraBitsAtBoundaries)
{
    struct Case {
        uint32_t len, dist;
        uint32_t lenSym, lenExtraBits, lenExtra, distSym, distExtraBits, distExtra;
    };
    // Length 258 has its own symbol 285 with no extra bits, while 257 is the last value under 284:
    // 227 + 30. Distance 256 closes symbol 15 as 193 + 63, and 257 opens symbol 16 with extra 0.
    const Case cases[] = {
        {258, 1, 285, 0, 0, 0, 0, 0},          {3, 1, 257, 0, 0, 0, 0, 0},
        {257, 2, 284, 5, 30, 1, 0, 0},         {11, 5, 265, 1, 0, 4, 1, 0},
        {12, 256, 265, 1, 1, 15, 6, 63},       {13, 257, 266, 1, 0, 16, 7, 0},
        {227, 32768, 284, 5, 0, 29, 13, 8191}, {10, 24577, 264, 0, 0, 29, 13, 0},
        {100, 16384, 279, 4, 1, 27, 12, 4095},
    };
    IdentityCodes c;
    for (const auto& k : cases) {
        const auto e = encode({uint8_t(k.len - 3)}, {uint16_t(k.dist)}, c.lit, c.dist);
        // For length 227 at distance 32768 this is 9 + 5 + 5 + 13 = 32 bits. Written and pending
        // bits together must come to the total, so no padding may slip in.
        const uint32_t total = 9 + k.lenExtraBits + 5 + k.distExtraBits;
        EXPECT_EQ(e.bytes.size() * 8 + e.codeBits, total) << k.len << "," << k.dist;
        std::vector<uint8_t> all = e.bytes;
        // The last bits are still pending in code, so they are added as a final byte before
        // reading; the cast relies on fewer than eight being left.
        all.push_back(uint8_t(e.code));
        BitReader r{all};
        EXPECT_EQ(r.get(9), k.lenSym) << k.len;
        EXPECT_EQ(r.get(k.lenExtraBits), k.lenExtra) << k.len;
        EXPECT_EQ(r.get(5), k.distSym) << k.dist;
        EXPECT_EQ(r.get(k.distExtraBits), k.distExtra) << k.dist;
    }
    // A literal sends its own code only; a length of 0 writes nothing.
    KelHuffEntry lit[286], dist[30];
    std::memcpy(lit, c.lit, sizeof lit);
    std::memcpy(dist, c.dist, sizeof dist);
    // 'A' is 101 in three bits and 'B' has length 0, so A B A gives 101 101, which is 0x2D in six
    // bits. That is less than a byte, so it stays in code.
    lit[uint8_t('A')] = {0x5, 3};
    lit[uint8_t('B')] = {0, 0};
    const auto e = encode({'A', 'B', 'A'}, {0, 0, 0}, lit, dist);
    EXPECT_EQ(e.codeBits, 6u);
    EXPECT_EQ(e.code, 0x2D);
}

// Random pairs with a real code: one call, many split calls, and both loops agree.
TEST(DeflateHuff, SplitsAndLoopsGiveSameBits)
{
    KelHuffEntry lit[286], dist[30];
    for (unsigned i = 0; i < 286; ++i)
        lit[i] = {uint16_t((i * 2654435761u) >> 17 & 0x7FFF), uint16_t(1 + i % 15)};
    for (unsigned i = 0; i < 30; ++i)
        dist[i] = {uint16_t((i * 40503u) & 0x7FFF), uint16_t(1 + (i * 7) % 15)};
    for (int i = 0; i < 286; ++i)
        lit[i].freq &= uint16_t((1u << lit[i].len) - 1);
    for (int i = 0; i < 30; ++i)
        dist[i].freq &= uint16_t((1u << dist[i].len) - 1);
    const auto r = kel::test::random_bytes(4 * 5000, 3);
    for (uint32_t n : {2047u, 2048u, 5000u}) {
        std::vector<uint8_t> l(n);
        std::vector<uint16_t> d(n);
        for (uint32_t i = 0; i < n; ++i) {
            l[i] = r[4 * i];
            const uint32_t v = r[4 * i + 1] | uint32_t(r[4 * i + 2]) << 8;
            d[i] = (r[4 * i + 3] & 1)
                       ? 0
                       : uint16_t(r[4 * i + 3] & 2 ? 1 + (v & 0xFF) : 1 + (v & 0x7FFF));
        }
        d[0] = 32768;
        const auto whole = encode(l, d, lit, dist, 0x15, 5);
        // Pieces of every size up to 40 pairs, carrying the bit state.
        std::vector<uint8_t> pieces(whole.bytes.size() + 16);
        uint16_t code = 0x15;
        uint32_t bits = 5, idx = 0;
        for (uint32_t off = 0, step = 1; off < n; off += step, step = step % 40 + 1) {
            const uint32_t m = std::min(step, n - off);
            ASSERT_EQ(kelsDeflateHuff_8u(l.data() + off, d.data() + off, m, &code, &bits, lit, dist,
                                         pieces.data(), &idx),
                      kelOk);
        }
        pieces.resize(idx);
        EXPECT_EQ(pieces, whole.bytes) << n;
        EXPECT_EQ(code, whole.code);
        EXPECT_EQ(bits, whole.codeBits);
        // Both loops on the same pairs.
        std::vector<uint8_t> a(6 * n + 8), b(6 * n + 8);
        kel::deflate::BitSink sa{0x15, 5, a.data(), 0}, sb = sa;
        sb.dst = b.data();
        kel::deflate::huff_encode_small(l.data(), d.data(), n, lit, dist, sa);
        kel::deflate::huff_encode_bulk(l.data(), d.data(), n, lit, dist, sb);
        EXPECT_EQ(sa.idx, sb.idx);
        EXPECT_EQ(sa.acc, sb.acc);
        EXPECT_EQ(sa.bits, sb.bits);
        EXPECT_EQ(a, b);
    }
}

TEST(DeflateHuff, RejectsDistanceBeyondDeflate)
{
    IdentityCodes c;
    const std::vector<uint8_t> l = {1, 2, 3, 4};
    for (uint16_t bad : {uint16_t(32769), uint16_t(40000), uint16_t(65535)}) {
        // The bad distance comes third, behind two valid pairs. A refused call must leave code,
        // bits, idx and the output as they were, so the distances have to be checked before the
        // first byte is stored.
        const std::vector<uint16_t> d = {1, 0, bad, 7};
        kel::test::GuardedBuffer out(64);
        uint16_t code = 3;
        uint32_t bits = 2, idx = 5;
        EXPECT_EQ(kelsDeflateHuff_8u(l.data(), d.data(), 4, &code, &bits, c.lit, c.dist, out.data(),
                                     &idx),
                  kelErrBadArg);
        EXPECT_EQ(code, 3);
        EXPECT_EQ(bits, 2u);
        EXPECT_EQ(idx, 5u);
        EXPECT_TRUE(out.intact());
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(out.data()[i], 0xA5);
    }
}

TEST(DeflateHuff, NullPointers)
{
    IdentityCodes c;
    uint8_t l = 0, out[8];
    uint16_t d = 0, code = 0;
    uint32_t bits = 0, idx = 0;
    EXPECT_EQ(kelsDeflateHuff_8u(nullptr, &d, 1, &code, &bits, c.lit, c.dist, out, &idx),
              kelErrNullPointer);
    EXPECT_EQ(kelsDeflateHuff_8u(&l, &d, 1, &code, &bits, c.lit, nullptr, out, &idx),
              kelErrNullPointer);
    EXPECT_EQ(kelsDeflateHuff_8u(&l, &d, 1, &code, &bits, c.lit, c.dist, out, nullptr),
              kelErrNullPointer);
    EXPECT_EQ(kelsDeflateHuff_8u(&l, &d, 0, &code, &bits, c.lit, c.dist, out, &idx), kelOk);
}

} // namespace
