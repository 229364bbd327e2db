// The fast loop's derived tables: the AVX-512 pairing of literals with lengths gives the same
// tables as the portable pass, for tables the builder made and for record tables changed by
// hand afterwards (where a pair must not stand for entries that differ).
#include "feature_mask.hpp"
#include "inflate/fast_loop.hpp"
#include "keldc.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <vector>

namespace {

using kel::inflate::FastTables;

// A complete prefix code over `symbols` leaves, made by splitting random leaves, its lengths
// given to random symbols of the alphabet (n symbols, the rest unused).
std::vector<uint16_t> random_code(std::mt19937& rng, uint32_t n, uint32_t symbols, uint32_t max_len)
{
    std::vector<uint16_t> leaves{0};
    while (leaves.size() < symbols) {
        const size_t k = rng() % leaves.size();
        if (leaves[k] >= max_len) continue;
        ++leaves[k];
        leaves.push_back(leaves[k]);
    }
    if (leaves.size() == 1) leaves[0] = 1;
    std::vector<uint16_t> lens(n, 0);
    std::vector<uint32_t> order(n);
    for (uint32_t i = 0; i < n; ++i)
        order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    for (size_t k = 0; k < leaves.size(); ++k)
        lens[order[k]] = leaves[k];
    return lens;
}

bool same_tables(const FastTables& a, const FastTables& b)
{
    return std::memcmp(a.dist, b.dist, sizeof a.dist) == 0 &&
           std::memcmp(a.ll, b.ll, sizeof a.ll) == 0 && a.pairs == b.pairs &&
           a.long_copies == b.long_copies &&
           (!a.pairs || std::memcmp(a.pair_literal, b.pair_literal, sizeof a.pair_literal) == 0);
}

} // namespace

TEST(InflateFastTables, PairingKernelsAgree)
{
    std::mt19937 rng(2027);
    auto a = std::make_unique<FastTables>();
    auto b = std::make_unique<FastTables>();
    uint32_t with_pairs = 0, changed_with_pairs = 0, compact_with_pairs = 0;
    for (int round = 0; round < 1200; ++round) {
        // Few literal/length codes make short codes, so that most rounds find pairs.
        // Longest codes of 11 / 10 bits or less give the compact layout.
        const uint32_t nll = 2 + static_cast<uint32_t>(rng() % 60);
        const bool compact = round % 2 == 0;
        std::vector<uint16_t> lens = random_code(rng, 286, nll, compact ? 11 : 15);
        // Half the codes go to lengths and one to the end of the block, so that literals are
        // often followed by a length within the index.
        for (uint32_t s = 0, k = 0; s < 256 && k < 29; ++s)
            if (lens[s] != 0 && (rng() & 1) != 0) std::swap(lens[s], lens[257 + k++]);
        if (lens[256] == 0)
            for (uint32_t s = 0; s < 286; ++s)
                if (lens[s] != 0 && s != 256) {
                    std::swap(lens[s], lens[256]);
                    break;
                }
        const std::vector<uint16_t> dl =
            random_code(rng, 30, 1 + static_cast<uint32_t>(rng() % 30), compact ? 10 : 15);
        lens.insert(lens.end(), dl.begin(), dl.end());
        KelInflateState st{};
        if (kelsInflateBuildHuffTable(lens.data(), 286, 30, &st) != kelOk) continue;
        // Every third round changes record bytes by hand: entries that a pair would have to
        // repeat may then differ.
        const bool changed = round % 3 == 0;
        if (changed)
            for (int k = 0; k < 1 + round % 40; ++k)
                st.tables[rng() % sizeof st.tables] ^= static_cast<uint8_t>(1 + rng() % 255);
        for (const bool pairs : {true, false}) {
            auto convert = [&](FastTables& out) {
                std::memset(&out, 0xA5, sizeof out);
                if (st.tableKind == 2)
                    kel::inflate::convert_compact(st.tables, st.maxLitLenBits, st.maxDistBits,
                                                  pairs, out);
                else
                    kel::inflate::convert_two_level(st.tables, pairs, out);
            };
            convert(*a);
            {
                kel::test::FeatureMaskGuard portable(0);
                convert(*b);
            }
            ASSERT_TRUE(same_tables(*a, *b)) << "round " << round << " pairs " << pairs;
            if (a->pairs) {
                ++with_pairs;
                changed_with_pairs += changed ? 1u : 0u;
                compact_with_pairs += st.tableKind == 2 ? 1u : 0u;
            }
        }
    }
    // The pass ran on every kind of table.
    EXPECT_GT(with_pairs, 500u);
    EXPECT_GT(changed_with_pairs, 100u);
    EXPECT_GT(compact_with_pairs, 300u);
}
