#include "deflate/encoder.hpp"
#include "deflate/fastest/fastest_stream.hpp"
#include "deflate/inflater.hpp"
#include "gzip/header.hpp"
#include "test_util.hpp"

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<uint8_t>;

TEST(GzipHeader, FieldsInPlace)
{
    kel::formats::gzip::HeaderFields f;
    f.mtime = 0x5F3759DF;
    f.name = "a.txt";
    f.extra_flags = kel::formats::gzip::extra_flags_for_level(9);
    EXPECT_EQ(kel::formats::gzip::header(f), (Bytes{0x1F, 0x8B, 8, 0x08, 0xDF, 0x59, 0x37, 0x5F, 2,
                                                    3, 'a', '.', 't', 'x', 't', 0}));
    EXPECT_EQ(kel::formats::gzip::header({}), (Bytes{0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3}));
    EXPECT_EQ(kel::formats::gzip::extra_flags_for_level(1), 4);
    EXPECT_EQ(kel::formats::gzip::extra_flags_for_level(6), 0);

    Bytes t;
    kel::formats::gzip::append_trailer(t, 0x01020304, (uint64_t(1) << 32) + 5);
    EXPECT_EQ(t, (Bytes{4, 3, 2, 1, 5, 0, 0, 0}));
}

// Every gzip writer in formats/ starts its members with the same plain header and ends them
// with a trailer that the reader accepts.
TEST(GzipHeader, EveryWriterAgrees)
{
    const Bytes input = kel::test::text_like(70000, 9);
    for (int level : {1, 6, 9}) {
        kel::formats::deflate::DeflateOptions o;
        o.wrapper = kel::formats::deflate::Wrapper::kGzip;
        o.level = level;
        const Bytes a = kel::formats::deflate::deflate_compress(input, o);
        kel::formats::gzip::HeaderFields f;
        f.extra_flags = kel::formats::gzip::extra_flags_for_level(level);
        const Bytes h = kel::formats::gzip::header(f);
        ASSERT_GE(a.size(), h.size());
        EXPECT_TRUE(std::equal(h.begin(), h.end(), a.begin())) << level;
        Bytes back;
        ASSERT_TRUE(kel::formats::deflate::inflate_buffer(
                        a, back, kel::formats::deflate::InflateWrapper::kGzip)
                        .ok);
        EXPECT_EQ(back, input);
    }
    const Bytes b = kel::formats::deflate::fastest::gzip(input);
    const Bytes h = kel::formats::gzip::header({});
    ASSERT_GE(b.size(), h.size());
    EXPECT_TRUE(std::equal(h.begin(), h.end(), b.begin()));
    Bytes back;
    ASSERT_TRUE(
        kel::formats::deflate::inflate_buffer(b, back, kel::formats::deflate::InflateWrapper::kGzip)
            .ok);
    EXPECT_EQ(back, input);
}

} // namespace
