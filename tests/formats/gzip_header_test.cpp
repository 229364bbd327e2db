#include "deflate/encoder.hpp"
#include "deflate/fastest/fastest_stream.hpp"
#include "deflate/inflater.hpp"
#include "gzip/header.hpp"
#include "test_util.hpp"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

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

// The name and time of a header cut at any length: found once the whole name is there.
TEST(GzipHeader, NameAndTimeOfAHeaderCutShort)
{
    const Bytes h = {0x1F, 0x8B, 8,   0x04 | 0x08, 9,   0,   0,   0, 0, 3,
                     2,    0,    'e', 'x',         'd', '/', 'n', 0, 1};
    for (size_t cut = 0; cut <= h.size(); ++cut) {
        std::string name = "old";
        uint32_t mtime = 0;
        const bool ok = kel::formats::gzip::read_name_and_time({h.data(), cut}, name, mtime);
        EXPECT_EQ(ok, cut >= 12) << cut;
        if (!ok) continue;
        EXPECT_EQ(mtime, 9u);
        EXPECT_EQ(name, cut >= 18 ? "d/n" : "") << cut;
    }
    std::string name;
    uint32_t mtime = 0;
    EXPECT_FALSE(kel::formats::gzip::read_name_and_time(Bytes{0x1F, 0x8B, 9, 0, 0, 0, 0, 0, 0, 3},
                                                        name, mtime));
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

// A member with every optional field and a header CRC, read through pieces of every size; a
// wrong header CRC, unknown flags and a wrong method are refused with their messages.
TEST(GzipHeader, ReaderTakesEveryField)
{
    const Bytes input = kel::test::text_like(5000, 4);
    kel::formats::deflate::DeflateOptions o;
    const Bytes body = kel::formats::deflate::deflate_compress(input, o);
    Bytes h = {0x1F, 0x8B, 8, 0x04 | 0x08 | 0x10 | 0x02, 1, 2, 3, 4, 0, 3, 3, 0, 'x', 'y', 'z'};
    for (const char* s : {"name.txt", "a comment"})
        h.insert(h.end(), s, s + std::strlen(s) + 1);
    uint32_t hcrc = 0;
    kelsCRC32_8u(h.data(), int32_t(h.size()), &hcrc);
    h.push_back(uint8_t(hcrc));
    h.push_back(uint8_t(hcrc >> 8));
    auto member = [&](Bytes head) {
        head.insert(head.end(), body.begin(), body.end());
        uint32_t crc = 0;
        kelsCRC32_8u(input.data(), int32_t(input.size()), &crc);
        kel::formats::gzip::append_trailer(head, crc, input.size());
        return head;
    };
    const Bytes good = member(h);
    for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{64}}) {
        kel::formats::deflate::InflateStream dec(kel::formats::deflate::InflateWrapper::kGzip);
        Bytes out(input.size() + 16);
        uint8_t* op = out.data();
        size_t room = out.size();
        kel::formats::deflate::InflateStatus st{};
        for (size_t at = 0; at < good.size(); at += piece) {
            const uint8_t* ip = good.data() + at;
            size_t n = std::min(piece, good.size() - at);
            st = dec.decode(ip, n, op, room);
            ASSERT_NE(st, kel::formats::deflate::InflateStatus::kError) << dec.message();
            ASSERT_EQ(n, 0u);
        }
        EXPECT_EQ(st, kel::formats::deflate::InflateStatus::kEnd) << piece;
        EXPECT_EQ(Bytes(out.data(), op), input);
    }
    struct Bad {
        size_t at;
        uint8_t value;
        const char* message;
    };
    for (const Bad& b :
         {Bad{h.size() - 1, uint8_t(h.back() ^ 1), "header crc mismatch"},
          Bad{3, 0x20, "unknown header flags set"}, Bad{2, 7, "unknown compression method"},
          Bad{1, 0x8C, "incorrect header check"}}) {
        Bytes bad = good;
        bad[b.at] = b.value;
        Bytes out;
        const auto st = kel::formats::deflate::inflate_buffer(
            bad, out, kel::formats::deflate::InflateWrapper::kGzip);
        EXPECT_FALSE(st.ok);
        EXPECT_EQ(st.error, b.message);
    }
}

} // namespace
