// Differential tests against liblzo2: our streams decode with its checked decoder, and the
// streams of its LZO1X-1 and LZO1X-999 compressors decode with both of ours.
#include "keldc.h"
#include "lzo_test_util.hpp"
#include "test_util.hpp"

#include <gtest/gtest.h>
#include <lzo/lzo1x.h>
#include <vector>

using lzo_test::Bytes;

namespace {

std::vector<Bytes> inputs()
{
    std::vector<Bytes> v;
    for (size_t n : std::initializer_list<size_t>{1, 2, 3, 4, 13, 14, 15, 20, 21, 100, 4096, 49151,
                                                  49152, 49153, 98304, 98305, 200000}) {
        v.push_back(kel::test::random_bytes(n, uint32_t(n)));
        v.push_back(kel::test::text_like(n, uint32_t(n)));
        v.push_back(kel::test::runs(n, uint32_t(n)));
        v.push_back(Bytes(n, 0));
    }
    for (const auto& name : kel::test::corpus_byte_files()) {
        Bytes f = kel::test::corpus_file(name, 256 * 1024);
        if (!f.empty()) v.push_back(std::move(f));
    }
    return v;
}

class LzoPeer : public ::testing::Test {
  protected:
    // liblzo2 requires lzo_init() before its other functions; once for the suite serves both
    // tests.
    static void SetUpTestSuite() { ASSERT_EQ(lzo_init(), LZO_E_OK); }
};

} // namespace

TEST_F(LzoPeer, OurStreamsDecodeWithLiblzo2)
{
    for (const auto& in : inputs())
        for (int32_t method : {0, 1, 2}) {
            Bytes stream = lzo_test::encode(in, method);
            Bytes in_copy(stream);
            Bytes out(in.size() + 16);
            // len is the capacity on entry and the decoded length on return. It excludes the 16
            // spare bytes of out, so a stream that decodes to even one byte too many is an error.
            lzo_uint len = in.size();
            ASSERT_EQ(
                lzo1x_decompress_safe(in_copy.data(), in_copy.size(), out.data(), &len, nullptr),
                LZO_E_OK)
                << "method " << method << " size " << in.size();
            ASSERT_EQ(len, in.size());
            ASSERT_TRUE(std::equal(in.begin(), in.end(), out.begin()));
        }
}

TEST_F(LzoPeer, Liblzo2StreamsDecodeWithOurs)
{
    // Sized for LZO1X-999, which needs more work memory than LZO1X-1, so both levels can share it.
    std::vector<uint8_t> wrk(LZO1X_999_MEM_COMPRESS);
    for (const auto& in : inputs())
        for (int level : {1, 999}) {
            if (level == 999 && in.size() > 100000) continue; // slow; the prefixes suffice
            // LZO's worst case for data that does not compress: 100 bytes may need 100 + 6 + 67 =
            // 173.
            Bytes stream(in.size() + in.size() / 16 + 64 + 3);
            lzo_uint len = 0;
            int r = level == 1
                        ? lzo1x_1_compress(in.data(), in.size(), stream.data(), &len, wrk.data())
                        : lzo1x_999_compress(in.data(), in.size(), stream.data(), &len, wrk.data());
            ASSERT_EQ(r, LZO_E_OK);
            stream.resize(len);
            for (const auto& d : lzo_test::kDecoders) {
                // Exactly the decoded size, so a decoder gets no slack for copying past the end.
                Bytes out(in.size());
                uint32_t olen = uint32_t(out.size());
                ASSERT_EQ(d.fn(stream.data(), uint32_t(stream.size()), out.data(), &olen), kelOk)
                    << d.name << " level " << level << " size " << in.size();
                ASSERT_EQ(olen, in.size());
                ASSERT_EQ(out, in) << d.name << " level " << level;
            }
        }
}
