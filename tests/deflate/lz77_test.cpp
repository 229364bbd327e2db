// The LZ77 stage: argument checks, the exact pairs of the greedy, lazy and single-probe rules,
// look-ahead and flush limits, pair space, window limits, hash insertion, rebase, and the two
// hash kernels against each other.
#include "core/cpu.hpp"
#include "deflate/lz77.hpp"
#include "keldc.h"
#include "stage_util.hpp"
#include "test_util.hpp"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <string>

namespace {

using kel::test::Call;
using kel::test::Entry;
using kel::test::level_call;
using kel::test::lz77;
using kel::test::show;
using kel::test::Tables;

std::vector<uint8_t> bytes(const std::string& s)
{
    return {s.begin(), s.end()};
}

std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> v;
    for (const auto& p : parts)
        v.insert(v.end(), p.begin(), p.end());
    return v;
}

// Bit-by-bit CRC-32C step of a little-endian word from a zero register.
uint32_t crc32c_word_reference(uint32_t w)
{
    // The register starts at zero, so XORing the word in leaves the word itself. The constant is
    // the CRC-32C polynomial in reflected form, hence the right shifts, and there is no final
    // inversion.
    uint32_t c = w;
    for (int k = 0; k < 32; ++k)
        c = (c >> 1) ^ ((c & 1) ? 0x82F63B78u : 0);
    return c;
}

// Fixes which error wins when several arguments are wrong: level first, then null pointers, then
// sizes, then the matcher's parameters. The pair space is 0 throughout, so calls that pass the
// checks leave src and len as they were for the next case.
TEST(DeflateLZ77, ArgumentChecks)
{
    Tables t;
    uint8_t data[300] = {};
    const uint8_t* src = data;
    uint32_t len = 300;
    int32_t pos = 0, space = 0;
    uint8_t pl[10];
    uint16_t pd[10];
    auto lvl = [&](const uint8_t** s, uint32_t w, uint32_t h, int32_t level) {
        return kelsDeflateLZ77_8u(s, &len, &pos, data, w, t.head.data(), t.prev.data(), h, t.lit,
                                  t.dist, pl, pd, &space, level, 0);
    };
    EXPECT_EQ(lvl(&src, 32768, 65536, 30), kelErrSize);
    EXPECT_EQ(lvl(&src, 32768, 65536, -1), kelErrSize);
    EXPECT_EQ(lvl(nullptr, 32768, 65536, 30), kelErrSize); // the level comes first
    EXPECT_EQ(lvl(nullptr, 32768, 65536, 1), kelErrNullPointer);
    // The source is passed by the address of a pointer, so both that address and the pointer
    // stored there are checked.
    const uint8_t* nul = nullptr;
    EXPECT_EQ(lvl(&nul, 32768, 65536, 1), kelErrNullPointer);
    EXPECT_EQ(lvl(&src, 128, 65536, 1), kelErrSize);
    EXPECT_EQ(lvl(&src, 65536, 65536, 1), kelErrSize);
    EXPECT_EQ(lvl(&src, 32768, 128, 1), kelErrSize);
    EXPECT_EQ(lvl(&src, 32768, 131072, 1), kelErrSize);
    EXPECT_EQ(kelsDeflateLZ77_8u(&src, &len, &pos, data, 32768, t.head.data(), t.prev.data(), 65536,
                                 t.lit, nullptr, pl, pd, &space, 1, 0),
              kelErrNullPointer);

    struct ModeCase {
        KelLZ77Params p;
        KelResult fast, slow;
    };
    // The first number is the chain limit: 0 selects the single probe, which the fast entry point
    // takes and the slow one refuses. With chains on, the other three must be at least 4, so a 3
    // is tried in each place and 4,4,4 passes.
    const ModeCase modes[] = {
        {{0, 0, 0, 0}, kelOk, kelErrBadMode},         {{-1, 8, 8, 8}, kelErrBadMode, kelErrBadMode},
        {{1, 3, 8, 8}, kelErrBadMode, kelErrBadMode}, {{1, 8, 3, 8}, kelErrBadMode, kelErrBadMode},
        {{1, 8, 8, 3}, kelErrBadMode, kelErrBadMode}, {{1, 4, 4, 4}, kelOk, kelOk},
    };
    for (const auto& m : modes) {
        for (bool slow : {false, true}) {
            Tables u;
            const auto fn = slow ? kelsDeflateLZ77Slow_8u : kelsDeflateLZ77Fast_8u;
            src = data;
            EXPECT_EQ(fn(&src, &len, &pos, data, 32768, u.head.data(), u.prev.data(), 65536, u.lit,
                         u.dist, pl, pd, &space, &m.p, 0),
                      slow ? m.slow : m.fast)
                << m.p.maxChain << " " << m.p.goodLength << " " << m.p.niceLength << " "
                << m.p.lazyLimit << (slow ? " slow" : " fast");
            // A bad size wins over a bad mode, a null pointer over a bad size.
            EXPECT_EQ(fn(&src, &len, &pos, data, 100, u.head.data(), u.prev.data(), 65536, u.lit,
                         u.dist, pl, pd, &space, &m.p, 0),
                      kelErrSize);
            EXPECT_EQ(fn(&src, &len, &pos, data, 100, u.head.data(), u.prev.data(), 65536, u.lit,
                         u.dist, pl, pd, &space, nullptr, 0),
                      kelErrNullPointer);
        }
    }
    EXPECT_EQ(len, 300u); // pair space 0: nothing consumed
    EXPECT_EQ(src, data);
}

// Hand-worked pair sequences of flushed short sources.
TEST(DeflateLZ77, WorkedExamples)
{
    struct Case {
        std::string in;
        int32_t level;
        std::string want;
        uint32_t hashSize = 65536;
    };
    // In the first two rows, 15 bytes repeat at position 5 with distance 5. The chain mode stops
    // matches at 15 - 3 = 12, giving length 7 and leaving c d e; the single probe stops at 13,
    // giving 8 and leaving d e. In the third row the match starts one byte later, so its length is
    // 13 - 6 = 7. Level 20 stops like level 0: 20 - 2 - 1 = 17.
    const Case cases[] = {
        // Chain mode: 4-byte minimum, lengths capped three bytes before the end, last three
        // bytes literals.
        {"abcdeabcdeabcde", 1, "a b c d e (7,5) c d e"},
        // Single-probe mode: lengths capped two bytes before the end.
        {"abcdeabcdeabcde", 0, "a b c d e (8,5) d e", 32768},
        // With 65536 entries the rolling hash keeps bit 0 of the byte before the three: 'e'
        // before the second "abc" differs from the nothing before the first.
        {"abcdeabcdeabcde", 0, "a b c d e a (7,5) d e"},
        // Three-byte matches exist only in the single-probe mode.
        {"abcXYZabcQRS", 0, "a b c X Y Z (3,6) Q R S"},
        {"abcXYZabcQRS", 1, "a b c X Y Z a b c Q R S"},
        {"abcXYZabcQRS", 6, "a b c X Y Z a b c Q R S"},
        // A run: overlapping distance-1 matches.
        {std::string(20, 'z'), 1, "z (16,1) z z z"},
        {std::string(20, 'z'), 20, "z (17,1) z z"},
        {std::string(20, 'z'), 9, "z (16,1) z z z"},
        // 1 to 3 bytes: literals only.
        {"q", 1, "q"},
        {"qq", 0, "q q"},
        {"qqq", 6, "q q q"},
    };
    for (const auto& c : cases) {
        Tables t(32768, c.hashSize);
        const auto in = bytes(c.in);
        const Call r = level_call(t, in, c.level, 2);
        EXPECT_EQ(r.result, kelOk);
        EXPECT_EQ(show(r.pairs), c.want) << c.in << " level " << c.level;
        EXPECT_EQ(r.consumed, in.size());
        EXPECT_EQ(r.pos, int32_t(in.size()));
    }
}

// Lazy matching gives up a short match for a longer one at the next position; greedy does not.
TEST(DeflateLZ77, LazyDefersToLongerMatch)
{
    const auto f = [](uint32_t seed) { return kel::test::random_bytes(40, seed); };
    // The texts lie at 40, 89 and 134, with random filler between. Greedy takes abcd from 89
    // (length 4, distance 45), then efghij from 43 (length 6, distance 95). Lazy sends a as a
    // literal and takes nine bytes from 40 (length 9, distance 95). The 300 bytes at the end give
    // enough look-ahead, as the call does not flush.
    const auto in = cat({f(1), bytes("bcdefghij"), f(2), bytes("abcdZ"), f(3), bytes("abcdefghij"),
                         kel::test::random_bytes(300, 4)});
    const uint32_t b1 = 40, a1 = 40 + 9 + 40, q = a1 + 5 + 40;
    // Indexes the pairs by source offset: a literal moves on by 1, a match by its length.
    auto pairs_at = [&](int32_t level) {
        Tables t;
        const Call r = level_call(t, in, level, 0);
        std::map<uint32_t, kel::test::Pair> at;
        uint32_t off = 0;
        for (const auto& p : r.pairs) {
            at[off] = p;
            off += p.len ? p.len : 1;
        }
        return at;
    };
    auto greedy = pairs_at(1);
    EXPECT_EQ(greedy[q], (kel::test::Pair{4, q - a1, 0}));
    EXPECT_EQ(greedy[q + 4], (kel::test::Pair{6, q + 4 - (b1 + 3), 0}));
    auto lazy = pairs_at(6);
    EXPECT_EQ(lazy[q], (kel::test::Pair{0, 0, 'a'}));
    EXPECT_EQ(lazy[q + 1], (kel::test::Pair{9, q + 1 - b1, 0}));
}

// Which positions a run's matches insert: the fast path keeps only an overlapping match's last
// positions (plus the searched ones), the lazy path likewise from its third position on.
TEST(DeflateLZ77, RunInsertsOnlyLastPositions)
{
    const std::vector<uint8_t> run(1000, 'a');
    auto chain = [](const Tables& t, int32_t from) {
        std::vector<int32_t> c;
        // Follows the chain from the newest position back: prev, indexed by position modulo the
        // window, gives the one before. The negative fill value ends the walk, and the cap of 40
        // stops it should a chain loop.
        for (int32_t p = from; p >= 0 && c.size() < 40; p = t.prev[uint32_t(p) & 32767])
            c.push_back(p);
        return c;
    };
    const uint32_t h = kel::deflate::hash_word_portable(0x61616161u) & 65535;
    {
        Tables t;
        const Call r = level_call(t, run, 1, 0);
        EXPECT_EQ(show(r.pairs), "a (258,1) (258,1) (258,1)");
        EXPECT_EQ(r.consumed, 775u);
        // One literal and three matches cover 1 + 3 * 258 = 775 bytes; the 225 left are too few
        // for an unflushed call. The first match covers 1 to 258 and leaves its start, 1, and its
        // last four positions, 255 to 258; the next two do the same from 259 and 517.
        EXPECT_EQ(chain(t, t.head[h]), (std::vector<int32_t>{774, 773, 772, 771, 517, 516, 515, 514,
                                                             513, 259, 258, 257, 256, 255, 1, 0}));
    }
    {
        Tables t;
        const Call r = level_call(t, run, 6, 0);
        EXPECT_EQ(show(r.pairs), "a (258,1) (258,1) (258,1)");
        EXPECT_EQ(r.consumed, 775u);
        // Here a match leaves its first two positions, since the one after its start is searched
        // as well, and its last three: 1 and 2, then 256 to 258, for the first match.
        EXPECT_EQ(chain(t, t.head[h]), (std::vector<int32_t>{774, 773, 772, 518, 517, 516, 515, 514,
                                                             260, 259, 258, 257, 256, 2, 1, 0}));
    }
}

TEST(DeflateLZ77, LookaheadLimits)
{
    const auto rnd = kel::test::random_bytes(600, 9);
    struct Case {
        int32_t level;
        uint32_t len;
        uint32_t consumed;
    };
    // Without a flush, the matcher stops while a full-length match would still fit. The single
    // probe goes on while 261 bytes are left, so 262 gives 2. The chain modes take a call's first
    // position with 261 left but later ones only with 262: 262 gives 1, 263 gives 2, and 600 stops
    // at 600 - 261 = 339.
    const Case cases[] = {
        {1, 260, 0}, {1, 261, 1}, {1, 262, 1}, {1, 263, 2}, {0, 260, 0}, {0, 261, 1},
        {0, 262, 2}, {6, 260, 0}, {6, 261, 1}, {6, 262, 1}, {6, 263, 2}, {6, 600, 339},
    };
    for (const auto& c : cases) {
        Tables t;
        const Call r = lz77(t, rnd.data(), c.len, 0, Entry::kLevel, c.level, nullptr, 0);
        EXPECT_EQ(r.consumed, c.consumed) << c.level << " " << c.len;
        EXPECT_EQ(r.pairs.size(), c.consumed);
    }
}

TEST(DeflateLZ77, FlushTailsAreLiterals)
{
    for (int32_t level : {0, 1, 4, 6, 9, 10, 19, 24}) {
        for (uint32_t n : {1u, 2u, 3u, 4u, 5u, 100u, 261u, 262u, 5000u}) {
            const std::vector<uint8_t> run(n, 'x');
            Tables t;
            const Call r = level_call(t, run, level, 2);
            ASSERT_EQ(r.consumed, n);
            // Levels divisible by 10 use the single probe and leave two bytes as literals, the
            // others three; a source no longer than that is literals throughout. The size is
            // asserted next because the subtraction in the loop would wrap for a shorter list.
            const size_t lits = std::min<size_t>(n, level % 10 == 0 ? 2 : 3);
            ASSERT_GE(r.pairs.size(), lits);
            for (size_t k = r.pairs.size() - lits; k < r.pairs.size(); ++k)
                EXPECT_EQ(r.pairs[k].len, 0u) << level << " " << n;
            std::vector<uint8_t> back;
            ASSERT_TRUE(kel::test::expand(r.pairs, back));
            EXPECT_EQ(back, run);
        }
    }
}

TEST(DeflateLZ77, PairSpace)
{
    const auto in = kel::test::text_like(5000, 3);
    for (int32_t level : {0, 1, 6}) {
        Tables t;
        // Having no pair space is a success that consumes nothing, so the same tables serve the
        // next call. With room for one pair, that pair must be a literal, as nothing precedes the
        // first byte; hence one byte consumed.
        const Call none = level_call(t, in, level, 2, 0);
        EXPECT_EQ(none.result, kelOk);
        EXPECT_EQ(none.consumed, 0u);
        EXPECT_EQ(none.room, 0);
        const Call one = level_call(t, in, level, 2, 1);
        EXPECT_EQ(one.pairs.size(), 1u) << level;
        EXPECT_EQ(one.room, 0);
        EXPECT_EQ(one.consumed, 1u);
    }
    // A flushed call that runs out of pairs resumes where it stopped, and the pieces decode.
    for (int32_t level : {0, 1, 5, 6, 9, 10}) {
        for (int32_t space : {1, 2, 3, 7, 100}) {
            Tables t;
            std::vector<uint8_t> back;
            uint32_t off = 0;
            int32_t pos = 0;
            // Tables and position carry over between calls, and back grows across them, so matches
            // may reach into earlier pieces. Each call must consume something, or the loop would
            // not end.
            while (off < in.size()) {
                const Call r = lz77(t, in.data() + off, uint32_t(in.size() - off), pos,
                                    Entry::kLevel, level, nullptr, 2, space);
                ASSERT_GT(r.consumed, 0u);
                ASSERT_LE(int32_t(r.pairs.size()), space);
                ASSERT_TRUE(kel::test::expand(r.pairs, back));
                off += r.consumed;
                pos = r.pos;
            }
            EXPECT_EQ(back, in) << level << " " << space;
        }
    }
}

// The largest distance is windowSize - 1: a repeat exactly one window back is not found.
TEST(DeflateLZ77, WindowLimitsDistances)
{
    for (uint32_t w : {256u, 1024u, 32768u}) {
        const auto block = kel::test::random_bytes(64, w);
        const auto mid = kel::test::random_bytes(w - 64, w + 1);
        const auto mid2 = kel::test::random_bytes(w - 65, w + 2);
        // The second copy of the block starts at 64 + (w - 64) = w, one whole window after the
        // first, so it may not be matched. The third starts 64 + (w - 65) = w - 1 after the
        // second, the largest distance allowed. For w = 256 the copies start at 0, 256 and 511.
        const auto in = cat({block, mid, block, mid2, block, kel::test::random_bytes(300, 5)});
        for (int32_t level : {0, 1, 6, 9, 29}) {
            // The single probe keeps one candidate per hash value: a large table keeps some.
            Tables t(w, level == 0 ? 65536 : 4096);
            const Call r = level_call(t, in, level, 2);
            uint32_t maxDist = 0;
            for (const auto& p : r.pairs)
                maxDist = std::max(maxDist, p.dist);
            EXPECT_EQ(maxDist, w - 1) << w << " level " << level;
        }
    }
}

TEST(DeflateLZ77, StatisticsCountThePairs)
{
    const auto in = cat({kel::test::text_like(20000, 1), kel::test::runs(5000, 2)});
    for (int32_t level = 0; level < 30; ++level) {
        Tables t;
        // Symbol 256 ends a block and belongs to no pair, so its preset count must come through
        // unchanged; this also shows that the call does not clear the table first.
        t.lit[256].freq = 77;
        t.lit[0].len = 9;
        const Call r = level_call(t, in, level, 2);
        uint32_t lit[286] = {}, dist[30] = {};
        for (const auto& p : r.pairs) {
            if (p.len == 0) {
                ++lit[p.byte];
                continue;
            }
            static const uint16_t base[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                              15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                              67, 83, 99, 115, 131, 163, 195, 227, 258};
            // Takes the last base not above the length: 12 passes 13 and stops at 11, index 8,
            // symbol 265. Length 258 has its own entry, so 227 to 257 stay with 284. The distance
            // loop works alike: 6 stops at 5, index 4. The bases 3 and 1 end the loops, as deflate
            // has no shorter or nearer match.
            int c = 28;
            while (base[c] > p.len)
                --c;
            ++lit[257 + c];
            static const uint32_t dbase[30] = {1,    2,    3,    4,     5,     7,    9,    13,
                                               17,   25,   33,   49,    65,    97,   129,  193,
                                               257,  385,  513,  769,   1025,  1537, 2049, 3073,
                                               4097, 6145, 8193, 12289, 16385, 24577};
            int d = 29;
            while (dbase[d] > p.dist)
                --d;
            ++dist[d];
        }
        for (int i = 0; i < 286; ++i)
            EXPECT_EQ(t.lit[i].freq, i == 256 ? 77 : lit[i]) << "level " << level << " sym " << i;
        for (int i = 0; i < 30; ++i)
            EXPECT_EQ(t.dist[i].freq, dist[i]) << "level " << level;
        EXPECT_EQ(t.lit[0].len, 9); // lengths are never touched
        std::vector<uint8_t> back;
        ASSERT_TRUE(kel::test::expand(r.pairs, back));
        EXPECT_EQ(back, in) << "level " << level;
    }
}

TEST(DeflateLZ77, Rebase)
{
    const uint32_t w = 32768, s = 1000;
    const auto in = kel::test::random_bytes(s, 4);
    // A call rebases once the position reaches this edge, here 2147483647 - 2000 - 32768 =
    // 2147448879; one below it, nothing moves.
    const int32_t edge = int32_t(0x7FFFFFFFu - 2 * s - w);
    for (int32_t level : {0, 1, 6}) {
        for (int32_t start : {edge - 1, edge}) {
            Tables t;
            t.head[0] = start - 5;
            t.head[1] = INT32_MIN;
            t.prev[3] = start - 100;
            // Pair space 0: the call only rebases (or not).
            const Call r = lz77(t, in.data(), s, start, Entry::kLevel, level, nullptr, 0, 0);
            EXPECT_EQ(r.result, kelOk);
            EXPECT_EQ(r.consumed, 0u);
            if (start == edge - 1) {
                EXPECT_EQ(r.pos, start);
                EXPECT_EQ(t.head[0], start - 5);
                continue;
            }
            // The position and the stored positions drop by the same amount, start - w, so
            // distances are kept: an entry 5 behind stays 5 behind, at 32763. Very old entries are
            // clamped to -32768; without that, taking the shift from INT32_MIN would overflow.
            EXPECT_EQ(r.pos, int32_t(w));
            EXPECT_EQ(t.head[0], int32_t(w) - 5);
            EXPECT_EQ(t.head[1], -32768);
            EXPECT_EQ(t.head[2], -32768); // -w less the shift, clamped
            // The single-probe mode keeps no chains, so they are not rebased.
            EXPECT_EQ(t.prev[3], level == 0 ? start - 100 : int32_t(w) - 100);
        }
    }
}

// A long stream whose positions cross the rebase point still yields pairs that decode.
TEST(DeflateLZ77, StreamAcrossRebase)
{
    const auto in = cat({kel::test::text_like(300000, 8), kel::test::runs(100000, 9)});
    for (int32_t level : {0, 1, 6, 9}) {
        Tables t;
        // By the edge worked out in Rebase, calls of 40000 bytes rebase 80000 + 32768 below the
        // top of the range. The start is 298304 below it, so the shift comes after about 185000
        // bytes, in mid-stream.
        int32_t pos = int32_t(0x7FFFFFFF - 3 * 32768 - 200000);
        std::vector<uint8_t> back;
        size_t off = 0;
        bool rebased = false;
        while (off < in.size()) {
            const uint32_t n = uint32_t(std::min<size_t>(40000, in.size() - off));
            const bool last = off + n == in.size();
            const Call r =
                lz77(t, in.data() + off, n, pos, Entry::kLevel, level, nullptr, last ? 2 : 0);
            // The position falls only when a call rebases, so this records that the shift took
            // place. Bytes a call did not consume are offered again, since off moves by
            // r.consumed.
            rebased |= r.pos < pos;
            ASSERT_TRUE(kel::test::expand(r.pairs, back));
            off += r.consumed;
            pos = r.pos;
            if (!last) {
                ASSERT_GT(r.consumed, 0u);
            }
        }
        EXPECT_TRUE(rebased);
        EXPECT_EQ(back, in) << "level " << level;
    }
}

TEST(DeflateLZ77, HashKernelsAgree)
{
    // The SSE4.2 kernel needs a CPU instruction that may be absent, so it is called only where the
    // feature is reported; the portable one is checked either way.
    const bool sse42 = kel::core::has(kel::core::cpu_features(), kel::core::kSse42);
    uint32_t x = 12345;
    for (int i = 0; i < 10000; ++i) {
        x = x * 1103515245u + 12345u;
        EXPECT_EQ(kel::deflate::hash_word_portable(x), crc32c_word_reference(x));
        if (sse42) {
            EXPECT_EQ(kel::deflate::hash_word_sse42(x), crc32c_word_reference(x));
        }
    }
}

// Both builds of the matchers give the same pairs, counts and tables.
TEST(DeflateLZ77, KernelsGiveSamePairs)
{
    if (!kel::core::has(kel::core::cpu_features(), kel::core::kSse42)) {
        GTEST_SKIP() << "no SSE4.2";
    }
    auto in = cat({kel::test::text_like(100000, 5), kel::test::runs(20000, 6),
                   kel::test::random_bytes(10000, 7)});
    const auto corpus = kel::test::corpus_file("source-libstdcxx.txt", 200000);
    in.insert(in.end(), corpus.begin(), corpus.end());
    const KelLZ77Params params[] = {{0, 0, 0, 0},    {4, 8, 8, 8},        {48, 32, 32, 16},
                                    {32, 8, 32, 16}, {256, 32, 258, 258}, {1, 4, 4, 4}};
    for (const auto& p : params) {
        for (bool slow : {false, true}) {
            if (slow && p.maxChain == 0) continue;
            Tables ta(32768, 4096), tb(32768, 4096);
            std::vector<uint8_t> la(in.size()), lb(in.size());
            std::vector<uint16_t> da(in.size()), db(in.size());
            kel::deflate::Lz77Job a{in.data(),
                                    uint32_t(in.size()),
                                    0,
                                    in.data(),
                                    32768,
                                    ta.head.data(),
                                    ta.prev.data(),
                                    4096,
                                    ta.lit,
                                    ta.dist,
                                    la.data(),
                                    da.data(),
                                    uint32_t(in.size()),
                                    p,
                                    true,
                                    0,
                                    0};
            // The job holds raw pointers, so a plain copy would have both kernels write to the
            // same arrays. The tables, counts and pair buffers are therefore replaced, while the
            // source stays shared.
            kel::deflate::Lz77Job b = a;
            b.head = tb.head.data();
            b.prev = tb.prev.data();
            b.litStats = tb.lit;
            b.distStats = tb.dist;
            b.pairLitLen = lb.data();
            b.pairDist = db.data();
            if (slow) {
                kel::deflate::lz77_slow_portable(a);
                kel::deflate::lz77_slow_sse42(b);
            } else {
                kel::deflate::lz77_fast_portable(a);
                kel::deflate::lz77_fast_sse42(b);
            }
            EXPECT_EQ(a.consumed, in.size());
            EXPECT_EQ(a.consumed, b.consumed);
            // Asserted, not just expected, because the count sets the length of the comparisons
            // that follow. Head and prev must be equal too, or later calls on the same tables
            // could choose different pairs.
            ASSERT_EQ(a.pairs, b.pairs);
            EXPECT_EQ(0, std::memcmp(la.data(), lb.data(), a.pairs));
            EXPECT_EQ(0, std::memcmp(da.data(), db.data(), a.pairs * 2));
            EXPECT_EQ(ta.head, tb.head);
            EXPECT_EQ(ta.prev, tb.prev);
            EXPECT_EQ(0, std::memcmp(ta.lit, tb.lit, sizeof ta.lit));
        }
    }
}

// History read through a window pointer into another buffer (which repeats the source after
// the history) gives the pairs of the one-buffer layout.
TEST(DeflateLZ77, SeparateWindowGivesSamePairs)
{
    const auto all = cat({kel::test::text_like(30000, 12), kel::test::runs(3000, 13)});
    const uint32_t hist = 20000;
    for (int32_t level : {0, 1, 6, 9}) {
        Tables a, b;
        // Both table sets first see the history through the stage itself.
        lz77(a, all.data(), hist, 0, Entry::kLevel, level, nullptr, 2);
        // The flush makes the call consume all 20000 bytes, so both table sets stand at position
        // hist, where the next call starts.
        lz77(b, all.data(), hist, 0, Entry::kLevel, level, nullptr, 2);
        const Call one = lz77(a, all.data() + hist, uint32_t(all.size() - hist), int32_t(hist),
                              Entry::kLevel, level, nullptr, 2);
        const std::vector<uint8_t> src(all.begin() + hist, all.end());
        const std::vector<uint8_t> windowBuf(all); // history, then the source repeated
        std::vector<uint8_t> pl(src.size());
        std::vector<uint16_t> pd(src.size());
        const uint8_t* s = src.data();
        uint32_t len = uint32_t(src.size());
        int32_t pos = int32_t(hist), room = int32_t(src.size());
        // The window pointer marks the place of the current source byte in the other buffer, so
        // history lies just below it. A match that overlaps its own start, such as distance 1 in a
        // run, reads on past that place, which is why the source is repeated there.
        ASSERT_EQ(kelsDeflateLZ77_8u(&s, &len, &pos, windowBuf.data() + hist, 32768, b.head.data(),
                                     b.prev.data(), 65536, b.lit, b.dist, pl.data(), pd.data(),
                                     &room, level, 2),
                  kelOk);
        ASSERT_EQ(one.pairs.size(), src.size() - size_t(room)) << level;
        for (size_t i = 0; i < one.pairs.size(); ++i) {
            const auto& p = one.pairs[i];
            // A match stores its length less 3, a literal its byte; a distance of 0 marks the
            // literal.
            ASSERT_EQ(p.len ? uint32_t(pl[i]) + 3 : uint32_t(pl[i]), p.len ? p.len : p.byte) << i;
            ASSERT_EQ(pd[i], p.dist) << i;
        }
        EXPECT_EQ(a.head, b.head);
    }
}

// The single-probe table after a flushed call holds, for every hash value, the last position
// rolled into it, as the serial definition of the rolling hash gives it.
TEST(DeflateLZ77, RollingHashTableMatchesDefinition)
{
    const auto in = cat({kel::test::text_like(20000, 14), kel::test::runs(4000, 15),
                         kel::test::random_bytes(3000, 16)});
    for (uint32_t hs : {256u, 4096u, 65536u}) {
        Tables t(32768, hs);
        const Call r = level_call(t, in, 0, 2);
        ASSERT_EQ(r.consumed, in.size());
        std::vector<int32_t> want(hs, -32768);
        // The hash is primed with two bytes, so position 0 covers bytes 0 to 2 and the last entry
        // is at size - 3. Later positions overwrite earlier ones. The byte before the three has
        // been shifted by 15, so its bit 0 still counts with 65536 entries and is masked off in
        // the smaller tables.
        uint32_t h = (uint32_t(in[0]) << 5) ^ in[1];
        for (size_t k = 0; k + 2 < in.size(); ++k) {
            h = ((h << 5) ^ in[k + 2]) & (hs - 1);
            want[h] = int32_t(k);
        }
        // The whole table is compared, so positions inside matches must have been rolled in too,
        // not just those where a pair starts.
        EXPECT_EQ(t.head, want) << hs;
        std::vector<uint8_t> back;
        ASSERT_TRUE(kel::test::expand(r.pairs, back));
        EXPECT_EQ(back, in);
    }
}

} // namespace

// The single-probe mode against a direct reading of its rules, on input that alternates between
// text and random bytes in stretches of a few thousand bytes (slots without a usable candidate
// come and go), with several table sizes and windows, flushed and not.
TEST(DeflateLZ77, SingleProbeMatchesDefinition)
{
    std::vector<uint8_t> in;
    for (uint32_t k = 0; k < 12; ++k) {
        const auto part = k % 3 == 2 ? kel::test::random_bytes(1500 + 700 * k, 40 + k)
                                     : kel::test::text_like(2500 + 300 * k, 60 + k);
        in.insert(in.end(), part.begin(), part.end());
    }
    const auto run = kel::test::runs(3000, 80);
    in.insert(in.end(), run.begin(), run.end());
    for (const uint32_t hs : {256u, 4096u, 32768u, 65536u}) {
        for (const uint32_t ws : {1024u, 32768u}) {
            for (const int32_t flush : {0, 2}) {
                // The rules: roll, probe, take the common length (at least 3, in the window).
                std::vector<int32_t> head(hs, -int32_t(ws));
                std::vector<kel::test::Pair> want;
                const uint32_t e = uint32_t(in.size());
                uint32_t h = (uint32_t(in[0]) << 5) ^ in[1];
                uint32_t p = 0;
                auto step = [&](uint32_t cap) {
                    h = ((h << 5) ^ in[p + 2]) & (hs - 1);
                    const int32_t cand = head[h];
                    head[h] = int32_t(p);
                    const int64_t d = int64_t(p) - cand;
                    uint32_t len = 0;
                    if (d > 0 && d < int64_t(ws))
                        while (len < cap && in[p + len] == in[size_t(cand) + len])
                            ++len;
                    if (len < 3) {
                        want.push_back({0, 0, in[p++]});
                        return;
                    }
                    want.push_back({len, uint32_t(d), 0});
                    for (uint32_t j = 1; j < len; ++j) {
                        h = ((h << 5) ^ in[p + j + 2]) & (hs - 1);
                        head[h] = int32_t(p + j);
                    }
                    p += len;
                };
                while (e - p > 260)
                    step(258);
                if (flush) {
                    while (p + 2 < e)
                        step(std::min<uint32_t>(258, e - p - 2));
                    while (p < e)
                        want.push_back({0, 0, in[p++]});
                }
                Tables t(ws, hs);
                const Call r = level_call(t, in, 0, flush);
                ASSERT_EQ(r.consumed, p) << hs << " " << ws;
                ASSERT_EQ(r.pairs, want) << hs << " " << ws << " " << flush;
                EXPECT_EQ(t.head, head) << hs << " " << ws;
                // A call that runs out of pair space writes the same pairs up to there.
                Tables u(ws, hs);
                const int32_t room = int32_t(want.size() / 3);
                const Call part = level_call(u, in, 0, flush, room);
                ASSERT_EQ(part.pairs.size(), size_t(room));
                EXPECT_TRUE(std::equal(part.pairs.begin(), part.pairs.end(), want.begin()));
                uint32_t covered = 0;
                for (const auto& q : part.pairs)
                    covered += q.len ? q.len : 1;
                EXPECT_EQ(part.consumed, covered);
            }
        }
    }
}
