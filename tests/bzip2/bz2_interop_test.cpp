// Our transform stages inside a real .bz2 stream that libbz2 decodes: run-length stage, forward
// transform with its primary index, in-use table and dense codes, move-to-front. The entropy
// part is written here in its plainest form (zero runs in bijective base 2 and one code of
// equal lengths), so that only the stages under test can make the stream decode wrongly.
#include "keldc.h"
#include "test_util.hpp"

#include <bzlib.h>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Packs values into bytes with the highest bit first, the order a .bz2 stream uses. Between calls
// n stays below 8 and acc holds just those pending bits, so fields of any width up to 32 follow
// each other without gaps; finish has to come last.
struct BitWriter {
    Bytes out;
    uint64_t acc = 0;
    int n = 0;
    void put(uint32_t v, int bits)
    {
        for (int i = bits - 1; i >= 0; --i) {
            acc = (acc << 1) | ((v >> i) & 1u);
            if (++n == 8) {
                out.push_back(uint8_t(acc));
                acc = 0;
                n = 0;
            }
        }
    }
    void finish()
    {
        // Pads the last byte with zero bits, and adds nothing when the stream already ends on a
        // byte boundary.
        while (n != 0)
            put(0, 1);
    }
};

// The CRC-32 of bzip2 takes the top bit first. It uses the same polynomial as zlib's but not its
// reflected bit order, so zlib's crc32 gives other values.
uint32_t bz_crc(const uint8_t* p, size_t len)
{
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < len; ++i) {
        c ^= uint32_t(p[i]) << 24;
        for (int k = 0; k < 8; ++k)
            c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
    }
    return ~c;
}

// Returns void because the ASSERT macros require it; compress has to ask GoogleTest afterwards
// whether one of them failed.
void write_block(BitWriter& w, const uint8_t* raw, size_t raw_len, uint32_t& combined)
{
    // Run-length stage.
    KelBz2RleState rle;
    ASSERT_EQ(kelsEncodeRLEInit_BZ2_8u(&rle), kelOk);
    // Four equal bytes become five in the worst case, the fifth being a count of zero, hence the
    // factor 5/4.
    Bytes block(raw_len * 5 / 4 + 16);
    const uint8_t* src = raw;
    int32_t left = int32_t(raw_len), cap = int32_t(block.size());
    ASSERT_EQ(kelsEncodeRLE_BZ2_8u(&src, &left, block.data(), &cap, &rle), kelOk);
    // cap went in as the room available and comes back as the number of bytes written.
    size_t n = size_t(cap);
    int32_t tail = 1;
    // A run may still be pending in the state, and the flush gets room for one more byte.
    ASSERT_EQ(kelsEncodeRLEFlush_BZ2_8u(block.data() + n, &tail, &rle), kelOk);
    n += size_t(tail);
    // The stream header announces level 9, whose blocks hold at most 900,000 bytes after this
    // stage.
    ASSERT_LE(n, 900000u);

    // Forward transform, dictionary, move-to-front.
    uint32_t sz = 0;
    ASSERT_EQ(kelsBWTFwdGetSize_8u(int32_t(n), &sz), kelOk);
    Bytes work(sz), last(n);
    int32_t index = -1;
    ASSERT_EQ(kelsBWTFwd_8u(block.data(), last.data(), int32_t(n), &index, work.data()), kelOk);
    uint8_t in_use[256];
    ASSERT_EQ(kelsRLEGetInUseTable_8u(in_use, &rle), kelOk);
    int32_t dict = 0;
    ASSERT_EQ(kelsReduceDictionary_8u_I(in_use, last.data(), int32_t(n), &dict), kelOk);
    KelMtfState mtf;
    ASSERT_EQ(kelsMTFInit_8u(&mtf), kelOk);
    ASSERT_EQ(kelsMTFFwd_8u(last.data(), last.data(), int32_t(n), &mtf), kelOk);

    // Zero runs as RUNA/RUNB, ranks shifted up by one, end of block.
    std::vector<uint16_t> sym;
    size_t zeros = 0;
    auto flush_zeros = [&]() {
        // Five zeros give symbol 0, leaving 2, then symbol 1, leaving 0. The decoder adds 1 * 1 +
        // 2 * 2 = 5.
        while (zeros > 0) {
            if (zeros & 1) {
                sym.push_back(0);
                zeros = (zeros - 1) / 2;
            } else {
                sym.push_back(1);
                zeros = (zeros - 2) / 2;
            }
        }
    };
    for (size_t i = 0; i < n; ++i) {
        if (last[i] == 0) {
            ++zeros;
            continue;
        }
        flush_zeros();
        // Symbols 0 and 1 are taken by zero runs, so rank 1 becomes 2. Rank 255 becomes 256, which
        // needs the wider type.
        sym.push_back(uint16_t(last[i] + 1));
    }
    flush_zeros();
    // The dict - 1 nonzero ranks, two run symbols and the end mark. With dict = 3 the ranks use 2
    // and 3 and the end mark is 4.
    const uint32_t alpha = uint32_t(dict) + 2;
    sym.push_back(uint16_t(alpha - 1));

    // Taken over the input before the run-length stage, as the format demands.
    const uint32_t crc = bz_crc(raw, raw_len);
    combined = ((combined << 1) | (combined >> 31)) ^ crc;
    w.put(0x314159, 24);
    w.put(0x265359, 24);
    w.put(crc, 32);
    w.put(0, 1); // not randomised
    w.put(uint32_t(index), 24);
    uint32_t ranges = 0;
    // Two-level map: 'a' is 0x61, so it sets bit 9 in ranges and bit 14 in the word of range 6.
    for (int r = 0; r < 16; ++r)
        for (int k = 0; k < 16; ++k)
            if (in_use[16 * r + k]) ranges |= 1u << (15 - r);
    w.put(ranges, 16);
    for (int r = 0; r < 16; ++r) {
        if (!(ranges & (1u << (15 - r)))) continue;
        uint32_t bits = 0;
        for (int k = 0; k < 16; ++k)
            if (in_use[16 * r + k]) bits |= 1u << (15 - k);
        w.put(bits, 16);
    }
    // Two identical tables of equal code lengths, every group using the first.
    int len_bits = 1;
    // Finds the shortest length with a code for each symbol: 9 bits for 258 symbols.
    while ((1u << len_bits) < alpha)
        ++len_bits;
    // One selector per group of 50 symbols, rounded up.
    const size_t selectors = (sym.size() + 49) / 50;
    // The format requires at least two tables, even though one would do here.
    w.put(2, 3);
    w.put(uint32_t(selectors), 15);
    for (size_t s = 0; s < selectors; ++s)
        w.put(0, 1);
    for (int t = 0; t < 2; ++t) {
        w.put(uint32_t(len_bits), 5);
        for (uint32_t s = 0; s < alpha; ++s)
            w.put(0, 1);
    }
    // With all lengths equal, the canonical code of a symbol is its own number.
    for (uint16_t s : sym)
        w.put(s, len_bits);
}

Bytes compress(const Bytes& raw, size_t block_raw)
{
    BitWriter w;
    w.put('B', 8);
    w.put('Z', 8);
    w.put('h', 8);
    w.put('9', 8);
    uint32_t combined = 0;
    for (size_t at = 0; at < raw.size(); at += block_raw) {
        write_block(w, raw.data() + at, std::min(block_raw, raw.size() - at), combined);
        // A failed ASSERT leaves write_block but not this loop. The empty result tells the test to
        // stop.
        if (::testing::Test::HasFatalFailure()) return {};
    }
    w.put(0x177245, 24);
    w.put(0x385090, 24);
    w.put(combined, 32);
    w.finish();
    return w.out;
}

Bytes bunzip(const Bytes& z, size_t size, int* rc)
{
    // One spare byte lets output that is too long show up as a size difference.
    Bytes out(size + 1);
    unsigned int n = unsigned(out.size());
    *rc = BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out.data()), &n,
                                     const_cast<char*>(reinterpret_cast<const char*>(z.data())),
                                     unsigned(z.size()), 0, 0);
    out.resize(n);
    return out;
}

} // namespace

TEST(Bz2Interop, LibbzDecodesOurStages)
{
    std::vector<std::pair<std::string, Bytes>> cases;
    Bytes edge; // runs at the count limits, including 256..259 that libbz2 itself never writes
    for (size_t n : {1u, 3u, 4u, 5u, 255u, 256u, 257u, 258u, 259u, 260u, 263u, 600u})
        edge.insert(edge.end(), n, uint8_t(n));
    cases.push_back({"edge", edge});
    cases.push_back({"runs", kel::test::runs(300000, 3)});
    cases.push_back({"text", kel::test::text_like(200000, 4)});
    cases.push_back({"random", kel::test::random_bytes(100000, 5)});
    Bytes periodic;
    for (int i = 0; i < 60000; ++i)
        periodic.push_back(uint8_t("ab"[i & 1]));
    periodic.push_back('c');
    cases.push_back({"budget", periodic});
    for (const auto& name : kel::test::corpus_byte_files()) {
        Bytes f = kel::test::corpus_file(name, 700000);
        if (!f.empty()) cases.push_back({name, std::move(f)});
    }
    for (const auto& [name, raw] : cases) {
        const Bytes z = compress(raw, 690000);
        ASSERT_FALSE(z.empty()) << name;
        int rc = 0;
        const Bytes back = bunzip(z, raw.size(), &rc);
        EXPECT_EQ(rc, BZ_OK) << name;
        EXPECT_TRUE(back == raw) << name;
    }
}
