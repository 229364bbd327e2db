// Differential tests with libbz2: streams written with our entropy stages decode with libbz2, and
// streams written by libbz2 (levels 1 and 9) decode with our table-section reader, symbol
// decoder and block decoder, also when the source arrives one byte at a time.
#include "keldc.h"
#include "ref_pipeline.hpp"
#include "test_util.hpp"

#include <bzlib.h>
#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

namespace {

namespace ref = kel::test::bz2ref;

// The output gets 2 percent plus 1,024 bytes of headroom because random input grows when
// compressed. n goes in as that capacity and comes back as the stream length.
std::vector<uint8_t> bz_compress(const std::vector<uint8_t>& in, int level)
{
    std::vector<uint8_t> out(in.size() + in.size() / 50 + 1024);
    unsigned int n = static_cast<unsigned int>(out.size());
    // libbz2 declares the source as a non-const char pointer although it just reads it, hence the
    // casts.
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &n,
                                       const_cast<char*>(reinterpret_cast<const char*>(in.data())),
                                       static_cast<unsigned int>(in.size()), level, 0, 0),
              BZ_OK);
    out.resize(n);
    return out;
}

bool bz_decompress(const std::vector<uint8_t>& in, std::vector<uint8_t>& out, size_t expect)
{
    // One byte more than expected, so a stream that decodes to one byte too many shows up as a
    // longer result, and anything beyond that fails for lack of space.
    out.assign(expect + 1, 0);
    unsigned int n = static_cast<unsigned int>(out.size());
    const int r =
        BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out.data()), &n,
                                   const_cast<char*>(reinterpret_cast<const char*>(in.data())),
                                   static_cast<unsigned int>(in.size()), 0, 0);
    out.resize(n);
    return r == BZ_OK;
}

// Covers a single byte, one long run, text, random data and mixed runs. The 150,000 bytes of text
// exceed the 100,000-byte block of level 1, so that stream needs several blocks, while level 9
// takes it in one.
std::vector<std::vector<uint8_t>> inputs()
{
    std::vector<std::vector<uint8_t>> v = {
        {'a'},
        std::vector<uint8_t>(5000, 0),
        kel::test::text_like(150000, 11),
        kel::test::random_bytes(30000, 12),
        kel::test::runs(120000, 13),
    };
    auto c = kel::test::corpus_file(kel::test::corpus_byte_files().front(), 260000);
    // An empty result leaves the corpus sample out, and the tests go on with the five generated
    // inputs.
    if (!c.empty()) v.push_back(c);
    return v;
}

TEST(PeerBz2, OurStreamsDecodeWithLibbz2)
{
    for (const auto& in : inputs()) {
        for (int level : {1, 9}) {
            // Checking against libbz2 catches mistakes that our encoder and decoder share and that
            // a round trip of our own would hide.
            const std::vector<uint8_t> z = ref::compress(in, level);
            std::vector<uint8_t> back;
            ASSERT_TRUE(bz_decompress(z, back, in.size())) << in.size();
            EXPECT_EQ(back, in);
            // Ratio stays near libbz2's on compressible data.
            if (in.size() > 100000 && z.size() > 10000) {
                // Limited to larger outputs, where headers and tables weigh little; the stream may
                // be at most 3 percent longer than libbz2's at the same level.
                const auto theirs = bz_compress(in, level);
                EXPECT_LT(static_cast<double>(z.size()), 1.03 * static_cast<double>(theirs.size()));
            }
        }
    }
}

TEST(PeerBz2, Libbz2StreamsDecodeWithOurStages)
{
    for (const auto& in : inputs()) {
        for (int level : {1, 9}) {
            const auto z = bz_compress(in, level);
            const auto back = ref::decompress(z);
            // Has to be an ASSERT, because the next line dereferences the optional.
            ASSERT_TRUE(back.has_value()) << in.size() << " level " << level;
            EXPECT_EQ(*back, in);
        }
    }
}

TEST(PeerBz2, Libbz2StreamsOneByteAtATime)
{
    const auto in = kel::test::text_like(40000, 21);
    for (int level : {1, 9}) {
        const auto z = bz_compress(in, level);
        for (size_t piece : {1u, 2u, 5u}) {
            const auto back = ref::decompress(z, piece);
            ASSERT_TRUE(back.has_value()) << piece;
            EXPECT_EQ(*back, in);
        }
    }
}

} // namespace
