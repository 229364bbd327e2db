// Code construction of the container code: lengths within the limit, complete codes, canonical
// code assignment.
#include "deflate/huffman_build.hpp"

#include <gtest/gtest.h>

namespace {

// Sums 2^-length over the symbols that have a code; length 0 means none. A complete prefix code
// gives exactly 1: lengths 3,3,2,1 give 1/8 + 1/8 + 1/4 + 1/2.
double kraft(const std::vector<uint8_t>& lens)
{
    double k = 0;
    for (uint8_t l : lens)
        if (l) k += 1.0 / double(1u << l);
    return k;
}

TEST(DeflateCodes, LengthLimitAndCompleteness)
{
    std::vector<std::vector<uint32_t>> cases;
    std::vector<uint32_t> fib(286);
    fib[0] = fib[1] = 1;
    for (size_t i = 2; i < 40; ++i)
        fib[i] = fib[i - 1] + fib[i - 2]; // needs ~39 bits unlimited
    cases.push_back(fib);
    cases.push_back(std::vector<uint32_t>(286, 7));
    std::vector<uint32_t> one(30);
    one[17] = 5;
    cases.push_back(one);
    std::vector<uint32_t> two(19);
    two[0] = 1;
    two[18] = 1000000;
    cases.push_back(two);
    for (const auto& w : cases) {
        for (unsigned limit : {7u, 15u}) {
            if (limit == 7 && w.size() > 128) continue;
            std::vector<uint8_t> lens(w.size());
            kel::formats::deflate::limited_code_lengths(w, limit, lens);
            for (size_t i = 0; i < w.size(); ++i) {
                EXPECT_LE(lens[i], limit);
                if (w[i]) {
                    EXPECT_GT(lens[i], 0) << i;
                }
            }
            EXPECT_DOUBLE_EQ(kraft(lens), 1.0);
        }
    }
    // Unlimited optimum where it fits: weights 1,1,2,4 give lengths 3,3,2,1.
    std::vector<uint8_t> lens(4);
    kel::formats::deflate::limited_code_lengths(std::vector<uint32_t>{1, 1, 2, 4}, 15, lens);
    EXPECT_EQ(lens, (std::vector<uint8_t>{3, 3, 2, 1}));
}

TEST(DeflateCodes, CanonicalCodesAreBitReversed)
{
    // RFC 1951's example: lengths 3,3,3,3,3,2,4,4 give codes 010..110, 00, 1110, 1111.
    const std::vector<uint8_t> lens = {3, 3, 3, 3, 3, 2, 4, 4};
    std::vector<KelHuffEntry> codes(8);
    kel::formats::deflate::canonical_codes(lens, codes);
    const uint16_t want[8] = {0b010, 0b110, 0b001, 0b101, 0b011, 0b00, 0b0111, 0b1111};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(codes[size_t(i)].freq, want[i]) << i;
        EXPECT_EQ(codes[size_t(i)].len, lens[size_t(i)]);
    }
}

} // namespace
