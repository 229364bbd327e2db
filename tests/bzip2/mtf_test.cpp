// Move-to-front in pieces, both directions, against a list kept by hand.
#include "bzip2/mtf.hpp"
#include "feature_mask.hpp"
#include "keldc.h"
#include "test_util.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes reference_mtf(const Bytes& in)
{
    std::vector<uint8_t> list(256);
    for (size_t i = 0; i < 256; ++i)
        list[i] = uint8_t(i);
    Bytes out;
    for (uint8_t s : in) {
        size_t r = 0;
        while (list[r] != s)
            ++r;
        out.push_back(uint8_t(r));
        list.erase(list.begin() + long(r));
        list.insert(list.begin(), s);
    }
    return out;
}

std::vector<Bytes> inputs()
{
    Bytes wide = kel::test::random_bytes(3000, 2); // ranks up to 255: the long moves
    Bytes skewed = kel::test::random_bytes(3000, 3);
    for (auto& b : skewed)
        b = uint8_t(b % 5 == 0 ? b : b % 3);
    return {wide, skewed, kel::test::text_like(3000, 4), kel::test::runs(3000, 5)};
}

// Bytes whose forward ranks are the given ones: the inverse transform from the identity.
Bytes with_ranks(const Bytes& ranks)
{
    std::vector<uint8_t> list(256);
    for (size_t i = 0; i < 256; ++i)
        list[i] = uint8_t(i);
    Bytes out;
    for (uint8_t r : ranks) {
        const uint8_t v = list[r];
        list.erase(list.begin() + r);
        list.insert(list.begin(), v);
        out.push_back(v);
    }
    return out;
}

} // namespace

TEST(Mtf, WorkedExample)
{
    KelMtfState st;
    ASSERT_EQ(kelsMTFInit_8u(&st), kelOk);
    const uint8_t in[3] = {97, 97, 98};
    uint8_t out[3];
    ASSERT_EQ(kelsMTFFwd_8u(in, out, 3, &st), kelOk);
    // 97 starts at place 97 and is then at the front, hence 0. Moving it shifted only the entries
    // before it, so 98 is still at 98.
    EXPECT_EQ(Bytes(out, out + 3), (Bytes{97, 0, 98}));
    int32_t size = 0;
    EXPECT_EQ(kelsMTFGetSize_8u(&size), kelOk);
    EXPECT_EQ(size, 256);
}

TEST(Mtf, PiecesOfEverySizeMatchReferenceAndInvert)
{
    for (const Bytes& in : inputs()) {
        const Bytes want = reference_mtf(in);
        for (size_t piece : {1u, 2u, 3u, 7u, 64u, 255u, 1000u, 3000u}) {
            KelMtfState fwd, inv;
            kelsMTFInit_8u(&fwd);
            kelsMTFInit_8u(&inv);
            Bytes ranks(in.size()), back(in.size());
            for (size_t at = 0; at < in.size(); at += piece) {
                const int32_t n = int32_t(std::min(piece, in.size() - at));
                ASSERT_EQ(kelsMTFFwd_8u(in.data() + at, ranks.data() + at, n, &fwd), kelOk);
                ASSERT_EQ(kelsMTFInv_8u(ranks.data() + at, back.data() + at, n, &inv), kelOk);
            }
            EXPECT_EQ(ranks, want) << piece;
            EXPECT_EQ(back, in) << piece;
        }
    }
}

TEST(Mtf, InPlaceAndInternalEngineAgree)
{
    const Bytes in = kel::test::text_like(2000, 9);
    Bytes a = in;
    KelMtfState st;
    kelsMTFInit_8u(&st);
    ASSERT_EQ(kelsMTFFwd_8u(a.data(), a.data(), int32_t(a.size()), &st), kelOk);
    EXPECT_EQ(a, reference_mtf(in));
    uint8_t list[256];
    // The inverse has to begin with the list the forward pass began with, not the one it ended
    // with.
    kel::bzip2::mtf_init(list);
    kel::bzip2::mtf_inverse(a.data(), a.data(), a.size(), list);
    EXPECT_EQ(a, in);
}

// A state that is not a permutation (never initialised) must not lead outside the tables;
// the forward direction then follows the rank update as it stands.
TEST(Mtf, ForwardWithGarbageStateStaysInBounds)
{
    KelMtfState st;
    for (int i = 0; i < 256; ++i)
        st.table[i] = uint8_t(i / 2);
    const uint8_t in[4] = {0, 1, 200, 1};
    uint8_t out[4];
    ASSERT_EQ(kelsMTFFwd_8u(in, out, 4, &st), kelOk);
    // The table gives the rank for a byte, so 200 yields 100. Bringing it to the front raises the
    // lower ranks by one, and byte 1 goes from 0 to 1 for its second turn.
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{0, 0, 100, 1}));
}

TEST(Mtf, ArgumentChecks)
{
    KelMtfState st;
    uint8_t a[2] = {1, 2}, b[2] = {7, 7};
    EXPECT_EQ(kelsMTFInit_8u(nullptr), kelErrNullPointer);
    EXPECT_EQ(kelsMTFGetSize_8u(nullptr), kelErrNullPointer);
    kelsMTFInit_8u(&st);
    EXPECT_EQ(kelsMTFFwd_8u(nullptr, b, 0, &st), kelErrNullPointer);
    EXPECT_EQ(kelsMTFFwd_8u(a, nullptr, 2, &st), kelErrNullPointer);
    EXPECT_EQ(kelsMTFFwd_8u(a, b, 2, nullptr), kelErrNullPointer);
    EXPECT_EQ(kelsMTFFwd_8u(a, b, 0, &st), kelErrSize);
    EXPECT_EQ(kelsMTFInv_8u(a, b, -1, &st), kelErrSize);
    EXPECT_EQ(kelsMTFInv_8u(a, nullptr, 0, &st), kelErrNullPointer);
    // The refused calls above must not have written to the destination.
    EXPECT_EQ(b[0], 7);
    const uint8_t one = 5;
    EXPECT_EQ(kelsMTFFwd_8u(&one, b, 1, &st), kelOk);
    // In a fresh list byte 5 has rank 5, so the refused calls have not moved the state either.
    EXPECT_EQ(b[0], 5);
    EXPECT_EQ(kelsMTFInv_8u(&one, b, 1, &st), kelOk);
}

// The vector kernel keeps the list in 64-entry registers: ranks on both sides of each register
// boundary, runs of rank 0 and every piece length and buffer offset give the same ranks and the
// same state as the portable steps.
TEST(Mtf, VectorKernelMatchesPortable)
{
    Bytes ranks;
    uint32_t x = 11;
    const uint8_t edges[] = {0,   0,   1,   62,  63,  64,  65,  0,   126,
                             127, 128, 129, 190, 191, 192, 193, 254, 255};
    for (int k = 0; k < 4000; ++k) {
        x = x * 1103515245u + 12345u;
        const uint32_t pick = (x >> 16) % 4;
        ranks.push_back(pick == 0 ? uint8_t(x >> 24) : edges[(x >> 8) % sizeof edges]);
    }
    const Bytes in = with_ranks(ranks);
    ASSERT_EQ(reference_mtf(in), ranks);
    for (const Bytes& data : {in, kel::test::random_bytes(4000, 8), kel::test::runs(4000, 9)}) {
        for (size_t piece : {1u, 5u, 63u, 64u, 65u, 300u, 4000u}) {
            for (size_t offset : {0u, 1u, 31u, 63u}) {
                Bytes want, got;
                for (uint32_t mask : {0u, ~0u}) {
                    kel::test::FeatureMaskGuard guard(mask);
                    KelMtfState st;
                    kelsMTFInit_8u(&st);
                    Bytes buf(data.size() + offset);
                    std::copy(data.begin(), data.end(), buf.begin() + long(offset));
                    for (size_t at = 0; at < data.size(); at += piece) {
                        uint8_t* p = buf.data() + offset + at;
                        const int32_t n = int32_t(std::min(piece, data.size() - at));
                        ASSERT_EQ(kelsMTFFwd_8u(p, p, n, &st), kelOk);
                    }
                    Bytes& out = mask == 0 ? want : got;
                    out.assign(buf.begin() + long(offset), buf.end());
                    out.insert(out.end(), st.table, st.table + 256);
                }
                EXPECT_EQ(got, want) << piece << " " << offset;
            }
        }
    }
}
