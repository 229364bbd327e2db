// Dictionary preset and hash update: what is copied and indexed, the held-back tail, both hash
// kinds, and that the LZ77 stage then finds matches into the indexed bytes.
#include "deflate/lz77.hpp"
#include "keldc.h"
#include "stage_util.hpp"
#include "test_util.hpp"

#include <algorithm>
#include <gtest/gtest.h>

namespace {

using kel::test::Entry;
using kel::test::Tables;

int32_t max_entry(const std::vector<int32_t>& v)
{
    return *std::max_element(v.begin(), v.end());
}
// Counts the entries that differ from the given empty mark, which lets the same helper serve
// tables with different fill values.
size_t count_set(const std::vector<int32_t>& v, int32_t empty)
{
    return size_t(std::count_if(v.begin(), v.end(), [&](int32_t x) { return x != empty; }));
}

TEST(DeflateDictionary, ArgumentChecks)
{
    Tables t;
    uint8_t d[8] = {}, w[256];
    EXPECT_EQ(
        kelsDeflateDictionarySet_8u(nullptr, 8, t.head.data(), 65536, t.prev.data(), w, 32768, 1),
        kelErrNullPointer);
    // The size 100 is invalid as well, so this also shows that null pointers are reported before
    // bad sizes.
    EXPECT_EQ(
        kelsDeflateDictionarySet_8u(d, 8, t.head.data(), 65536, t.prev.data(), nullptr, 100, 1),
        kelErrNullPointer);
    EXPECT_EQ(kelsDeflateDictionarySet_8u(d, 8, t.head.data(), 65536, t.prev.data(), w, 100, 1),
              kelErrSize);
    EXPECT_EQ(kelsDeflateDictionarySet_8u(d, 8, t.head.data(), 100, t.prev.data(), w, 32768, 1),
              kelErrSize);
    // An empty dictionary is not an error.
    EXPECT_EQ(kelsDeflateDictionarySet_8u(d, 0, t.head.data(), 65536, t.prev.data(), w, 32768, 1),
              kelOk);
    EXPECT_EQ(
        kelsDeflateUpdateHash_8u(nullptr, 0, 8, t.head.data(), 65536, t.prev.data(), 32768, 1),
        kelErrNullPointer);
    EXPECT_EQ(kelsDeflateUpdateHash_8u(d, 0, 8, t.head.data(), 65536, nullptr, 32768, 1),
              kelErrNullPointer);
    EXPECT_EQ(kelsDeflateUpdateHash_8u(d, 0, 8, t.head.data(), 65536, t.prev.data(), 65536, 1),
              kelErrSize);
    // 65536 hash entries are accepted above, but twice as many are refused.
    EXPECT_EQ(kelsDeflateUpdateHash_8u(d, 0, 8, t.head.data(), 131072, t.prev.data(), 32768, 1),
              kelErrSize);
}

TEST(DeflateDictionary, CopiesAndIndexes)
{
    const auto dict = kel::test::random_bytes(40000, 1);
    struct Case {
        uint32_t len;
        int32_t kind;
        uint32_t copied;
        int32_t lastIndexed; // -1: nothing indexed
    };
    const Case cases[] = {
        {2, 0, 0, -1},
        {3, 1, 0, -1},
        {3, 0, 3, -1},
        {3, -1, 0, -1},
        {100, 1, 100, -1},
        {100, 0, 100, -1},
        {257, 1, 257, -1},
        {258, 1, 258, 0},
        {258, 0, 258, 0},
        {1000, 1, 1000, 742},
        {40000, 1, 32768, 32510},
        {40000, 0, 32768, 32510},
        {40000, -3, 32768, 32510},
    };
    for (const auto& c : cases) {
        Tables t;
        std::vector<uint8_t> window(32768, 0xEE);
        const std::vector<int32_t> prev0 = t.prev;
        ASSERT_EQ(kelsDeflateDictionarySet_8u(dict.data(), c.len, t.head.data(), 65536,
                                              t.prev.data(), window.data(), 32768, c.kind),
                  kelOk);
        const auto tailStart = dict.begin() + std::ptrdiff_t(c.len - c.copied);
        EXPECT_TRUE(std::equal(tailStart, tailStart + std::ptrdiff_t(c.copied), window.begin()))
            << c.len;
        EXPECT_TRUE(std::all_of(window.begin() + std::ptrdiff_t(c.copied), window.end(),
                                [](uint8_t b) { return b == 0xEE; }));
        if (c.lastIndexed < 0) {
            EXPECT_EQ(count_set(t.head, -32768), 0u) << c.len << " kind " << c.kind;
        } else {
            EXPECT_EQ(max_entry(t.head), c.lastIndexed) << c.len << " kind " << c.kind;
        }
        if (c.kind > 0) {
            if (c.lastIndexed >= 0) {
                EXPECT_EQ(count_set(t.prev, -32768) <= size_t(c.lastIndexed) + 1, true);
                EXPECT_EQ(t.prev[size_t(c.lastIndexed) + 1], -32768);
            }
        } else {
            EXPECT_EQ(t.prev, prev0); // the rolling hash keeps no chains
        }
    }
}

TEST(DeflateDictionary, UpdateHashCounts)
{
    const auto src = kel::test::random_bytes(100, 2);
    struct Case {
        uint32_t len;
        int32_t kind;
        size_t inserted;
    };
    // Kind 0 hashes 3 bytes and the other kinds here hash 4, so 100 bytes give 98 or 97 positions.
    // Unlike the preset, the update holds back no tail beyond what the hash itself needs.
    const Case cases[] = {{4, 1, 1}, {3, 1, 0}, {3, 0, 1}, {2, 0, 0}, {100, 7, 97}, {100, 0, 98}};
    for (const auto& c : cases) {
        Tables t;
        // This filler differs from the empty mark -32768 of the head table, so a prev slot that
        // receives that mark still counts as written.
        std::fill(t.prev.begin(), t.prev.end(), -40000);
        const std::vector<int32_t> prev0 = t.prev;
        ASSERT_EQ(kelsDeflateUpdateHash_8u(src.data(), 5000, c.len, t.head.data(), 65536,
                                           t.prev.data(), 32768, c.kind),
                  kelOk);
        // The exact count holds because no two positions of this fixed data fall into the same
        // bucket; another seed could break it.
        EXPECT_EQ(count_set(t.head, -32768), c.inserted) << c.len << " kind " << c.kind;
        if (c.inserted) {
            // The position argument is the base of the stored entries: 97 insertions from 5000 end
            // at 5096.
            EXPECT_EQ(max_entry(t.head), int32_t(5000 + c.inserted - 1));
        }
        if (c.kind == 0) {
            EXPECT_EQ(t.prev, prev0);
        } else {
            EXPECT_EQ(count_set(t.prev, -40000), c.inserted);
        }
    }
}

// The LZ77 stage, continuing after a preset or a hash update, matches into those bytes; the
// greedy and lazy paths and the single probe each use the kind they were filled with.
TEST(DeflateDictionary, StageMatchesIntoIndexedBytes)
{
    const auto dict = kel::test::random_bytes(5000, 3);
    for (int32_t level : {0, 1, 6, 10, 20}) {
        // Levels 0, 10 and 20 use the rolling hash and the others use chains. Tables filled with
        // the wrong kind would not lead the stage to its matches.
        const int32_t kind = level % 10 == 0 ? 0 : 1;
        // Preset: window buffer = dictionary tail, then the source right behind it.
        Tables t;
        // The dictionary is shorter than the window, so it lies whole at the front and the source
        // can follow directly at offset 5000.
        std::vector<uint8_t> buf(32768 + 2000);
        ASSERT_EQ(kelsDeflateDictionarySet_8u(dict.data(), uint32_t(dict.size()), t.head.data(),
                                              65536, t.prev.data(), buf.data(), 32768, kind),
                  kelOk);
        // The source repeats dictionary bytes 1000 to 1599, so a long match must exist as soon as
        // the stage starts.
        const std::vector<uint8_t> src(dict.begin() + 1000, dict.begin() + 1600);
        std::copy(src.begin(), src.end(), buf.begin() + 5000);
        auto r = kel::test::lz77(t, buf.data() + 5000, 600, 5000, Entry::kLevel, level, nullptr, 2);
        ASSERT_FALSE(r.pairs.empty());
        EXPECT_GT(r.pairs[0].len, 100u) << "level " << level;
        // Expansion starts from the dictionary, because the pairs refer back into bytes that the
        // stage itself never emitted.
        std::vector<uint8_t> back(dict.begin(), dict.end());
        ASSERT_TRUE(kel::test::expand(r.pairs, back));
        EXPECT_TRUE(std::equal(src.begin(), src.end(), back.begin() + 5000));

        // Hash update of bytes that skipped the stage.
        Tables u;
        ASSERT_EQ(kelsDeflateUpdateHash_8u(dict.data(), 0, 5000, u.head.data(), 65536,
                                           u.prev.data(), 32768, kind),
                  kelOk);
        // The update only indexes and copies nothing, so the caller must keep the indexed bytes
        // directly in front of the source.
        std::vector<uint8_t> all(dict);
        all.insert(all.end(), src.begin(), src.end());
        r = kel::test::lz77(u, all.data() + 5000, 600, 5000, Entry::kLevel, level, nullptr, 2);
        ASSERT_FALSE(r.pairs.empty());
        EXPECT_GT(r.pairs[0].len, 100u) << "level " << level;
        // The source starts at position 5000 and its original at 1000, hence the distance of 4000.
        EXPECT_EQ(r.pairs[0].dist, 4000u);
    }
}

} // namespace
