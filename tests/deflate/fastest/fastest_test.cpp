#include "core/cpu.hpp"
#include "deflate/fastest/fastest.hpp"
#include "deflate/fastest/fastest_stream.hpp"
#include "deflate/fastest/tables.hpp"
#include "keldc.h"
#include "ref_inflate.hpp"
#include "test_util.hpp"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <numeric>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct Stream {
    // An empty slot holds a position one full window before position 0, so the fill value follows
    // the window size and not the table size. The 4096-slot table used below with a 32768-byte
    // window also starts at -32768, while the test with a 256-byte window starts at -256.
    std::vector<int32_t> head = std::vector<int32_t>(65536, -32768);
    // A new stream already has three bits pending, lowest first: 1 for the final block, then 1 and
    // 0 for type 1, the fixed codes. That is 1 + (1 << 1) = 3, and the first symbol's code goes in
    // from bit 3 up.
    uint16_t code = 3;
    uint32_t codeBits = 3;
    uint32_t dstIdx = 0;
    Bytes dst = Bytes(4096);
};

// Sums 2^-len over the used symbols; a length of 0 means no code and is skipped. Exactly 1.0 means
// a complete code, as for lengths 1, 2, 2: 0.5 + 0.25 + 0.25. The terms are powers of two, so the
// sum has no rounding error at these lengths. More than 1.0 could not be decoded, less leaves bit
// patterns unused.
double kraft(const KelHuffEntry* t, int n)
{
    double s = 0;
    for (int i = 0; i < n; ++i)
        if (t[i].len) s += 1.0 / double(1u << t[i].len);
    return s;
}

int max_len(const KelHuffEntry* t, int n)
{
    int m = 0;
    for (int i = 0; i < n; ++i)
        m = std::max<int>(m, t[i].len);
    return m;
}

// Several calls break more than one rule at once, so the code returned tells which check comes
// first. Reordering the checks in the encoder can fail this test even if each check is still
// there.
TEST(DeflateFastest, ArgumentChecksInOrder)
{
    Stream st;
    const Bytes data(300, 'a');
    const uint8_t* src = data.data();
    uint32_t len = 300;
    int32_t pos = 0;
    KelHuffEntry lit[286] = {}, dist[30] = {};
    uint8_t hdr[4] = {};
    auto call = [&](const uint8_t** s, uint32_t ws, uint32_t hs, uint32_t dstLen, uint32_t* idx,
                    const KelHuffEntry* l, const KelHuffEntry* d, const uint8_t* h, int32_t hb) {
        return kelsDeflateLZ77FastestPrecompHeader_8u(s, &len, &pos, data.data(), ws,
                                                      st.head.data(), hs, &st.code, &st.codeBits,
                                                      st.dst.data(), dstLen, idx, l, d, h, hb, 2);
    };
    const uint8_t* nullsrc = nullptr;
    // The sizes 1, 1 and 0 are invalid too, yet the null pointer is what gets reported. The next
    // call does the same with a valid pointer to a null source.
    EXPECT_EQ(call(nullptr, 1, 1, 0, &st.dstIdx, nullptr, nullptr, nullptr, 0), kelErrNullPointer);
    EXPECT_EQ(call(&nullsrc, 1, 1, 0, &st.dstIdx, nullptr, nullptr, nullptr, 0), kelErrNullPointer);
    EXPECT_EQ(call(&src, 32768, 65536, 100, nullptr, nullptr, nullptr, nullptr, 0),
              kelErrNullPointer);
    EXPECT_EQ(call(&src, 255, 65536, 100, &st.dstIdx, nullptr, nullptr, nullptr, 0), kelErrSize);
    EXPECT_EQ(call(&src, 32768, 65537, 100, &st.dstIdx, nullptr, nullptr, nullptr, 0), kelErrSize);
    uint32_t full = 100;
    // An index equal to the destination length leaves no room for even one byte, and is reported
    // as a size error before anything is encoded.
    EXPECT_EQ(call(&src, 32768, 65536, 100, &full, nullptr, nullptr, nullptr, 0), kelErrSize);
    // The two code tables and the header belong together: one table alone, a header without tables
    // and a header with one table are each refused as a null pointer. With all three present, a
    // header of 0 bits is a size error.
    EXPECT_EQ(call(&src, 32768, 65536, 100, &st.dstIdx, nullptr, dist, nullptr, 0),
              kelErrNullPointer);
    EXPECT_EQ(call(&src, 32768, 65536, 100, &st.dstIdx, nullptr, nullptr, hdr, 8),
              kelErrNullPointer);
    EXPECT_EQ(call(&src, 32768, 65536, 100, &st.dstIdx, lit, nullptr, hdr, 8), kelErrNullPointer);
    EXPECT_EQ(call(&src, 32768, 65536, 100, &st.dstIdx, lit, dist, hdr, 0), kelErrSize);
    // Caller tables at the start of a stream need a header.
    EXPECT_EQ(kelsDeflateLZ77Fastest_8u(&src, &len, &pos, data.data(), 32768, st.head.data(), 65536,
                                        &st.code, &st.codeBits, st.dst.data(), 100, &st.dstIdx, lit,
                                        dist, 2),
              kelErrNullPointer);
    // After all the refused calls the source pointer, length and output index are still at their
    // starting values, so a caller can correct its arguments and call again.
    EXPECT_EQ(src, data.data());
    EXPECT_EQ(len, 300u);
    EXPECT_EQ(st.dstIdx, 0u);

    uint32_t lf[286] = {}, df[30] = {};
    // The statistics pass has the same kinds of check: a missing count array is a null pointer
    // error, and a window of 32769, one above the largest accepted here, is a size error.
    EXPECT_EQ(kelsDeflateLZ77FastestGetStat_8u(&src, &len, &pos, data.data(), 32768, st.head.data(),
                                               65536, nullptr, df, 2),
              kelErrNullPointer);
    EXPECT_EQ(kelsDeflateLZ77FastestGetStat_8u(&src, &len, &pos, data.data(), 32769, st.head.data(),
                                               65536, lf, df, 2),
              kelErrSize);
    EXPECT_EQ(kelsDeflateLZ77FastestGenHuffTable_8u(lf, df, lit, nullptr), kelErrNullPointer);
    uint32_t hB = 0;
    EXPECT_EQ(kelsDeflateLZ77FastestGenHeader_8u(lit, dist, hdr, &hB, nullptr), kelErrNullPointer);
}

TEST(DeflateFastest, LookAheadAndFlushLimits)
{
    const Bytes data = kel::test::text_like(300, 4);
    // Without flush the encoder keeps back the last 258 bytes, the longest match, because the next
    // piece of source could still lengthen a match starting there. With flush 2 it has to take
    // everything.
    for (int flush : {0, 2}) {
        Stream st;
        const uint8_t* src = data.data();
        uint32_t len = 300;
        int32_t pos = 0;
        ASSERT_EQ(kelsDeflateLZ77Fastest_8u(&src, &len, &pos, data.data(), 32768, st.head.data(),
                                            65536, &st.code, &st.codeBits, st.dst.data(), 4096,
                                            &st.dstIdx, nullptr, nullptr, flush),
                  kelOk);
        if (flush) {
            EXPECT_EQ(len, 0u);
            EXPECT_EQ(pos, 300);
        } else {
            // Positions below 42 are processed; a match starting there may reach further.
            EXPECT_GE(pos, 42);
            // 300 - 258 = 42, so the last position that may start a symbol is 41. A match of 258
            // bytes from there ends at 41 + 258 = 299, which is 42 + 257.
            EXPECT_LE(pos, 42 + 257);
        }
        // Source pointer and position move by the same amount. Since the position started at 0, it
        // is also the offset into the data.
        EXPECT_EQ(src, data.data() + pos);
    }
}

TEST(DeflateFastest, HistoryInABufferOfItsOwnGivesTheSameOutput)
{
    // The second call reads its history from a copy that holds the bytes before the position and
    // 258 beyond (which a match starting in the history may run into), its source from another
    // copy: counts, hash table, bits and position match those of one buffer for both.
    const Bytes data = kel::test::text_like(120000, 31);
    struct Result {
        Bytes out;
        std::vector<int32_t> head;
        std::vector<uint32_t> freq;
        int32_t pos;
        // The pending bits and their number packed into one value, the number in the low 8 bits,
        // so that one comparison covers both.
        uint32_t code;
    };
    auto run = [&](bool ownBuffers, bool stats) {
        Stream st;
        st.dst.assign(data.size() * 2, 0);
        // 286 literal/length counts followed by 30 distance counts in one array; the distance part
        // starts at index 286.
        std::vector<uint32_t> freq(316);
        const uint8_t* src = data.data();
        uint32_t len = 60000;
        int32_t pos = 0;
        auto call = [&](const uint8_t* window, int32_t flush) {
            // The destination pointer is moved on by dstIdx before each call, while the length
            // passed stays that of the whole buffer. The statistics pass takes the same source,
            // window and hash arguments but has no destination or pending bits.
            return stats ? kelsDeflateLZ77FastestGetStat_8u(&src, &len, &pos, window, 32768,
                                                            st.head.data(), 65536, freq.data(),
                                                            freq.data() + 286, flush)
                         : kelsDeflateLZ77Fastest_8u(
                               &src, &len, &pos, window, 32768, st.head.data(), 65536, &st.code,
                               &st.codeBits, st.dst.data() + st.dstIdx, uint32_t(st.dst.size()),
                               &st.dstIdx, nullptr, nullptr, flush);
        };
        // Not flushed, so the call stops somewhere in the last 258 of its 60000 bytes and leaves a
        // position above zero and a filled hash table for the second call to continue from.
        EXPECT_EQ(call(src, 0), kelOk);
        const size_t at = size_t(pos);
        const Bytes hist(data.begin(), data.begin() + long(at + 258));
        const Bytes rest(data.begin() + long(at), data.end());
        // The length is set again to cover everything from the position on, both the bytes the
        // first call left over and the 60000 it was never given.
        len = uint32_t(data.size() - at);
        if (ownBuffers) src = rest.data();
        // The window argument points at the byte for the current position, with the history before
        // it in memory. That is why the copy is passed as hist.data() + at and not from its start.
        EXPECT_EQ(call(ownBuffers ? hist.data() + at : src, 2), kelOk);
        EXPECT_EQ(len, 0u);
        st.dst.resize(st.dstIdx);
        return Result{st.dst, st.head, freq, pos, uint32_t(st.code) << 8 | st.codeBits};
    };
    for (bool stats : {false, true}) {
        const Result a = run(false, stats), b = run(true, stats);
        EXPECT_EQ(a.out, b.out) << stats;
        EXPECT_EQ(a.head, b.head) << stats;
        EXPECT_EQ(a.freq, b.freq) << stats;
        EXPECT_EQ(a.pos, b.pos) << stats;
        EXPECT_EQ(a.code, b.code) << stats;
    }
}

TEST(DeflateFastest, RunOfEqualBytesIsALiteralThenOverlappingMatches)
{
    const Bytes data(1000, 'z');
    std::vector<int32_t> head(4096, -32768);
    uint32_t lf[286] = {}, df[30] = {};
    const uint8_t* src = data.data();
    uint32_t len = 1000;
    int32_t pos = 0;
    ASSERT_EQ(kelsDeflateLZ77FastestGetStat_8u(&src, &len, &pos, data.data(), 32768, head.data(),
                                               4096, lf, df, 2),
              kelOk);
    EXPECT_EQ(len, 0u);
    // A literal, then a match at distance 1; since only the three positions after a match start
    // are indexed, each later match finds the third of them: distance 255 (code 15).
    const uint32_t matches = std::accumulate(lf + 257, lf + 286, 0u);
    // The first match starts at 1 and runs to 259, having indexed up to position 4. The next
    // starts at 259 and finds 4, a distance of 255, which lies in the range 193 to 256 of distance
    // code 15. The later ones repeat this at 517 and 775.
    EXPECT_EQ(df[0], 1u);
    EXPECT_EQ(df[15], matches - 1);
    EXPECT_EQ(std::accumulate(df, df + 30, 0u), matches);
    // One literal and three full matches cover 1 + 774 = 775 bytes. The 225 left are enough for a
    // fourth match, so the count is 1; a rest below 4 bytes would have been added as literals.
    EXPECT_EQ(lf[uint8_t('z')], 1u + (1000u - 1u - 258u * 3u < 4u ? 1000u - 1u - 258u * 3u : 0u));
    // Only three positions after each match start were indexed: the head holds p + 3 of the last
    // match, never a position deep inside a match.
    int32_t newest = *std::max_element(head.begin(), head.end());
    // With the last match starting at 775, the newest indexed position is 778.
    EXPECT_LT(newest, 1000);
}

TEST(DeflateFastest, FixedCodeOfALiteralBelow144IsItsEightBitCode)
{
    Stream st;
    const uint8_t one[1] = {'A'};
    const uint8_t* src = one;
    uint32_t len = 1;
    int32_t pos = 0;
    ASSERT_EQ(kelsDeflateLZ77Fastest_8u(&src, &len, &pos, one, 32768, st.head.data(), 65536,
                                        &st.code, &st.codeBits, st.dst.data(), 4096, &st.dstIdx,
                                        nullptr, nullptr, 2),
              kelOk);
    // Pending 3 bits (1, 1, 0) then 0x30 + 'A' = 0x71 sent most significant bit first.
    uint32_t v = 3, n = 3;
    for (int b = 7; b >= 0; --b)
        v |= ((0x71u >> b) & 1u) << n++;
    // 3 pending bits plus 8 make 11: v is 0x473, so one whole byte, 0x73, is written and three
    // bits with the value 4 stay pending for the next call.
    ASSERT_EQ(st.dstIdx, 1u);
    EXPECT_EQ(st.dst[0], uint8_t(v));
    EXPECT_EQ(st.codeBits, 3u);
    EXPECT_EQ(st.code, v >> 8);
}

// The hash is taken over four bytes, so a source of one to three bytes has no position to look up
// and must come out as literals. The sum over all 286 entries being n also shows that the
// end-of-block symbol is not counted by this pass.
TEST(DeflateFastest, StatisticsOfTinyFlushedSourcesAreLiterals)
{
    for (uint32_t n = 1; n <= 3; ++n) {
        const Bytes data(n, 'q');
        std::vector<int32_t> head(256, -256);
        uint32_t lf[286] = {}, df[30] = {};
        const uint8_t* src = data.data();
        uint32_t len = n;
        int32_t pos = 0;
        ASSERT_EQ(kelsDeflateLZ77FastestGetStat_8u(&src, &len, &pos, data.data(), 256, head.data(),
                                                   256, lf, df, 2),
                  kelOk);
        EXPECT_EQ(len, 0u);
        EXPECT_EQ(lf[uint8_t('q')], n);
        EXPECT_EQ(std::accumulate(lf, lf + 286, 0u), n);
    }
}

TEST(DeflateFastest, CodeTablesFromExtremeCounts)
{
    KelHuffEntry lit[286], dist[30];
    uint32_t lf[286] = {}, df[30] = {};
    // All zero: every symbol still gets a code, and the codes are complete.
    ASSERT_EQ(kelsDeflateLZ77FastestGenHuffTable_8u(lf, df, lit, dist), kelOk);
    EXPECT_DOUBLE_EQ(kraft(lit, 286), 1.0);
    EXPECT_DOUBLE_EQ(kraft(dist, 30), 1.0);
    for (const auto& e : lit)
        EXPECT_GT(e.len, 0);

    // One huge count.
    lf[uint8_t('e')] = 0xFFFFFFFFu;
    df[3] = 0xFFFFFFFFu;
    ASSERT_EQ(kelsDeflateLZ77FastestGenHuffTable_8u(lf, df, lit, dist), kelOk);
    EXPECT_LE(max_len(lit, 286), 15);
    EXPECT_LE(max_len(dist, 30), 9);
    // This count outweighs the other 285 symbols together, so 'e' takes one bit and the rest share
    // the other half of the code space. Length limits are 15 for literals and 9 for distances.
    EXPECT_EQ(lit[uint8_t('e')].len, 1);
    EXPECT_DOUBLE_EQ(kraft(lit, 286), 1.0);

    // Fibonacci-like distance counts want codes 10 or more bits deep.
    uint32_t fib[30];
    // Each Fibonacci count is about the sum of those before it, so a plain Huffman tree adds one
    // level per symbol: 30 symbols would reach depth 29. The limiter has to bring this down to 9
    // and still leave a complete code.
    fib[0] = fib[1] = 1;
    for (int i = 2; i < 30; ++i)
        fib[i] = fib[i - 1] + fib[i - 2];
    std::fill(lf, lf + 286, 1u);
    ASSERT_EQ(kelsDeflateLZ77FastestGenHuffTable_8u(lf, fib, lit, dist), kelOk);
    EXPECT_EQ(max_len(dist, 30), 9);
    EXPECT_DOUBLE_EQ(kraft(dist, 30), 1.0);

    // Counts so steep that raising them by 4095 cannot flatten the code: reported, tables
    // written all the same.
    uint32_t steep[286] = {};
    // 46 terms stay within 32 bits, the largest being 1836311903. The distance counts are the ones
    // that passed above, so the error comes from the literal side.
    steep[0] = steep[1] = 1;
    for (int i = 2; i < 46; ++i)
        steep[i] = steep[i - 1] + steep[i - 2];
    lit[0].len = 0;
    EXPECT_EQ(kelsDeflateLZ77FastestGenHuffTable_8u(steep, df, lit, dist), kelErrCodeLimit);
    // The equal counts of the call before gave short literal codes, so a length above 15 shows
    // that this call wrote the table even though it returned an error. A caller must check the
    // result before using it.
    EXPECT_GT(max_len(lit, 286), 15);
}

// The code lengths against the rule written plainly: the symbols sorted by count (ties by
// symbol), then merges of the two front nodes, each merged node put back before the first node
// at least as heavy, redone with every count raised by 1, 2, ... until the depth fits. Counts
// from narrow ranges tie often, where the order of equal nodes decides the tree.
TEST(DeflateFastest, CodeLengthsFollowTheMergeRule)
{
    auto reference = [](const uint32_t* count, uint32_t n, uint32_t maxLen, uint16_t* len) {
        std::vector<uint32_t> order(n);
        std::iota(order.begin(), order.end(), 0u);
        std::stable_sort(order.begin(), order.end(),
                         [&](uint32_t a, uint32_t b) { return count[a] < count[b]; });
        for (uint32_t k = 0; k <= 4095; ++k) {
            struct Node {
                uint64_t w;
                int parent;
            };
            std::vector<Node> nodes;
            std::vector<int> list;
            for (uint32_t i = 0; i < n; ++i) {
                nodes.push_back({std::max<uint64_t>(uint64_t(count[order[i]]) + k, 1), -1});
                list.push_back(int(i));
            }
            while (list.size() > 2) {
                const int a = list[0], b = list[1];
                list.erase(list.begin(), list.begin() + 2);
                nodes.push_back({nodes[size_t(a)].w + nodes[size_t(b)].w, -1});
                const int id = int(nodes.size()) - 1;
                nodes[size_t(a)].parent = nodes[size_t(b)].parent = id;
                auto at = std::find_if(list.begin(), list.end(), [&](int x) {
                    return nodes[size_t(x)].w >= nodes[size_t(id)].w;
                });
                list.insert(at, id);
            }
            uint32_t deepest = 0;
            for (uint32_t i = 0; i < n; ++i) {
                uint16_t d = 1;
                for (int x = int(i); nodes[size_t(x)].parent >= 0; x = nodes[size_t(x)].parent)
                    ++d;
                len[order[i]] = n <= 2 ? 1 : d;
                deepest = std::max<uint32_t>(deepest, len[order[i]]);
            }
            if (deepest <= maxLen) return true;
        }
        return false;
    };
    std::mt19937 gen(31);
    auto rng = [&] { return static_cast<uint32_t>(gen()); };
    for (int round = 0; round < 300; ++round) {
        const uint32_t n = round % 3 == 0 ? 286 : round % 3 == 1 ? 30 : 3 + rng() % 40;
        const uint32_t maxLen = round % 4 == 0 ? 7 : round % 4 == 1 ? 9 : 15;
        const uint32_t range = 1u << (rng() % 20);
        std::vector<uint32_t> count(n);
        for (auto& c : count)
            c = rng() % 4 == 0 ? 0 : rng() % range;
        std::vector<uint16_t> want(n), got(n);
        const bool okWant = reference(count.data(), n, maxLen, want.data());
        const bool okGot =
            kel::deflate::fastest::limited_lengths(count.data(), n, maxLen, got.data());
        ASSERT_EQ(okGot, okWant) << round;
        ASSERT_TRUE(got == want) << round;
    }
}

TEST(DeflateFastest, HeaderBitsAndRunLengthSymbols)
{
    // Literal/length lengths: 20 zeros at 0..19, seven 8s at 20..26, then lengths of a complete
    // code elsewhere do not matter for the header itself.
    KelHuffEntry lit[286] = {}, dist[30] = {};
    for (int i = 20; i < 286; ++i)
        lit[i].len = 9;
    for (int i = 20; i < 27; ++i)
        lit[i].len = 8;
    for (auto& d : dist)
        d.len = 5;
    uint8_t hdr[286];
    uint32_t bytes = 0, bits = 0;
    ASSERT_EQ(kelsDeflateLZ77FastestGenHeader_8u(lit, dist, hdr, &bytes, &bits), kelOk);
    EXPECT_EQ(bytes, (bits + 7) / 8);
    EXPECT_EQ(hdr[0], 0xED);      // 1, 10 (dynamic), HLIT 29
    EXPECT_EQ(hdr[1] & 0x1F, 29); // HDIST 29
    if (bits % 8) {
        EXPECT_EQ(hdr[bytes - 1] >> (bits % 8), 0);
    }

    kel::test::RefInflate ri;
    std::vector<int> l, d;
    ASSERT_TRUE(ri.header(hdr, bytes, l, d));
    ASSERT_EQ(l.size(), 286u);
    ASSERT_EQ(d.size(), 30u);
    for (size_t i = 0; i < 286; ++i)
        EXPECT_EQ(l[i], lit[i].len) << i;
    ASSERT_GE(ri.header_syms.size(), 3u);
    EXPECT_EQ(ri.header_syms[0].sym, 18);
    EXPECT_EQ(ri.header_syms[0].extra, 9);
    EXPECT_EQ(ri.header_syms[1].sym, 8);
    EXPECT_EQ(ri.header_syms[2].sym, 16);
    EXPECT_EQ(ri.header_syms[2].extra, 3);

    // A length above 15 cannot be carried.
    lit[40].len = 16;
    EXPECT_EQ(kelsDeflateLZ77FastestGenHeader_8u(lit, dist, hdr, &bytes, &bits), kelErrCodeLimit);
}

// Every processor-specific build of the encoder and of the statistics pass against the portable
// one: the same bits, counts, table and position, for data with long and short matches and
// none, a small window, history in the source, and destinations that run out on the way.
TEST(DeflateFastest, EveryBuildGivesThePortableResult)
{
    using namespace kel::deflate::fastest;
    struct Build {
        const char* name;
        uint32_t needs;
        KelResult (*encode)(Job&) noexcept;
        void (*count)(Job&) noexcept;
    };
    std::vector<Build> builds;
#if defined(__x86_64__) || defined(__i386__)
    builds.push_back({"sse4.2", kel::core::kSse42, encode_sse42, count_sse42});
    builds.push_back(
        {"avx2", kel::core::kSse42 | kel::core::kAvx2 | kel::core::kBmi2, encode_avx2, count_avx2});
#endif
    const uint32_t have = kel::core::cpu_features();
    Bytes mixed = kel::test::text_like(30000, 21);
    const Bytes rnd = kel::test::random_bytes(30000, 22);
    mixed.insert(mixed.end(), rnd.begin(), rnd.end());
    const Bytes longRuns = kel::test::runs(60000, 23);
    const Bytes inputs[] = {kel::test::text_like(80000, 20), mixed, longRuns, Bytes(5000, 7)};
    struct Shape {
        int32_t windowSize;
        uint32_t hashSize;
        uint32_t skip; // bytes before the call's source that serve as history
        uint32_t room; // 0: enough
    };
    const Shape shapes[] = {{32768, 65536, 0, 0},
                            {1024, 4096, 0, 0},
                            {32768, 65536, 4096, 0},
                            {32768, 65536, 0, 20000},
                            {256, 256, 1000, 777}};
    for (const Build& b : builds) {
        if (!kel::core::has(have, b.needs)) continue;
        for (const Bytes& in : inputs)
            for (const Shape& sh : shapes)
                for (bool flush : {false, true}) {
                    auto make = [&](std::vector<int32_t>& head, Bytes& out) {
                        Job j{};
                        j.src = in.data() + sh.skip;
                        j.srcLen = uint32_t(in.size() - sh.skip);
                        j.p0 = int32_t(sh.skip);
                        j.window = j.src;
                        j.windowSize = sh.windowSize;
                        head.assign(sh.hashSize, -sh.windowSize);
                        // The history's positions are in the table, as an earlier call leaves them.
                        for (uint32_t p = 0; p + 4 <= sh.skip; ++p) {
                            uint32_t w;
                            std::memcpy(&w, in.data() + p, 4);
                            head[hash_word_portable(w) & (sh.hashSize - 1)] = int32_t(p);
                        }
                        j.head = head.data();
                        j.hashMask = sh.hashSize - 1;
                        j.flush = flush;
                        j.lit = kFixed.lit.data();
                        j.dist = kFixed.dist.data();
                        out.assign(sh.room ? sh.room : in.size() * 2 + 64, 0);
                        j.dst = out.data();
                        j.room = uint32_t(out.size());
                        j.acc = 3;
                        j.bits = 3;
                        return j;
                    };
                    std::vector<int32_t> h0, h1;
                    Bytes o0, o1;
                    Job a = make(h0, o0);
                    Job c = make(h1, o1);
                    EXPECT_EQ(encode_portable(a), b.encode(c));
                    EXPECT_EQ(a.consumed, c.consumed) << b.name;
                    EXPECT_EQ(a.written, c.written) << b.name;
                    EXPECT_EQ(a.acc, c.acc) << b.name;
                    EXPECT_EQ(a.bits, c.bits) << b.name;
                    EXPECT_TRUE(o0 == o1) << b.name;
                    EXPECT_TRUE(h0 == h1) << b.name;

                    std::vector<uint32_t> lf0(286), df0(30), lf1(286), df1(30);
                    a = make(h0, o0);
                    c = make(h1, o1);
                    a.litFreq = lf0.data();
                    a.distFreq = df0.data();
                    c.litFreq = lf1.data();
                    c.distFreq = df1.data();
                    count_portable(a);
                    b.count(c);
                    EXPECT_EQ(a.consumed, c.consumed) << b.name;
                    EXPECT_TRUE(lf0 == lf1 && df0 == df1) << b.name;
                    EXPECT_TRUE(h0 == h1) << b.name;
                }
    }
}

TEST(DeflateFastest, HashTableFormMatchesTheInstruction)
{
    // CRC-32C of the word 0x34333231 ("1234") from a zero register, no complement.
    uint32_t r = 0;
    const uint8_t b[4] = {'1', '2', '3', '4'};
    for (uint8_t x : b) {
        r ^= x;
        for (int k = 0; k < 8; ++k)
            r = (r >> 1) ^ (0x82F63B78u & (0u - (r & 1u)));
    }
    EXPECT_EQ(kel::deflate::fastest::hash_word_portable(0x34333231u), r);
}

struct RoundTripCase {
    const char* name;
    Bytes data;
};

std::vector<RoundTripCase> cases()
{
    std::vector<RoundTripCase> c;
    // Sizes sit around the limits: below and at the four bytes a hash needs, and around the
    // longest match of 258. The larger inputs further down go past the 32768-byte window.
    for (size_t n : {0u, 1u, 2u, 3u, 4u, 5u, 100u, 258u, 259u, 261u, 300u, 1000u, 40000u})
        c.push_back({"text", kel::test::text_like(n, uint32_t(n))});
    c.push_back({"random", kel::test::random_bytes(20000, 3)});
    c.push_back({"runs", kel::test::runs(70000, 5)});
    c.push_back({"zeros", Bytes(100000, 0)});
    return c;
}

TEST(DeflateFastest, StreamsDecodeToTheInputInAnyPiecesAndRoom)
{
    for (const auto& c : cases())
        for (bool dyn : {false, true})
            for (size_t piece : {0u, 1u, 7u, 300u, 4096u})
                for (size_t chunk : {0u, 1u, 5u, 9u, 64u}) {
                    if (c.data.size() > 5000 && (piece == 1 || chunk == 1)) continue;
                    kel::formats::deflate::fastest::Options o;
                    o.dynamic = dyn;
                    o.piece = piece;
                    o.dst_chunk = chunk;
                    const Bytes z = kel::formats::deflate::fastest::deflate_raw(c.data, o);
                    Bytes out;
                    kel::test::RefInflate ri;
                    ASSERT_TRUE(ri.run(z.data(), z.size(), out))
                        << c.name << " " << c.data.size() << " dyn " << dyn << " piece " << piece
                        << " chunk " << chunk;
                    ASSERT_EQ(out, c.data) << c.name << " " << c.data.size();
                }
}

TEST(DeflateFastest, SmallWindowsAndHashTables)
{
    const Bytes data = kel::test::text_like(50000, 9);
    for (uint32_t w : {256u, 1024u, 32768u})
        for (uint32_t h : {256u, 4096u}) {
            kel::formats::deflate::fastest::Options o;
            o.window_size = w;
            o.hash_size = h;
            const Bytes z = kel::formats::deflate::fastest::deflate_raw(data, o);
            Bytes out;
            kel::test::RefInflate ri;
            ASSERT_TRUE(ri.run(z.data(), z.size(), out)) << w << " " << h;
            ASSERT_EQ(out, data);
        }
}

} // namespace
