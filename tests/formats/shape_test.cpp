#include "bz2/bz2.hpp"
#include "deflate/deflate.hpp"
#include "deflate/inflater.hpp"
#include "gzip/gzip.hpp"
#include "lz4_frame/lz4_frame.hpp"
#include "lzop/lzop.hpp"
#include "test_util.hpp"
#include "zfp/file.hpp"
#include "zlib/zlib.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace {

using Bytes = std::vector<uint8_t>;
using kel::formats::MemorySink;
using kel::formats::Sink;
using kel::formats::Source;
using kel::formats::Status;

// Hands out at most `step` bytes per read.
class SlowSource final : public Source {
  public:
    SlowSource(const Bytes& b, size_t step) : b_(b), step_(step) {}
    size_t read(uint8_t* buf, size_t n) override
    {
        n = std::min({n, step_, b_.size() - pos_});
        std::copy_n(b_.data() + pos_, n, buf);
        pos_ += n;
        return n;
    }

  private:
    const Bytes& b_;
    size_t step_, pos_ = 0;
};

struct Container {
    const char* name;
    std::function<Status(Source&, Sink&)> compress, decompress;
};

template <class C, class D> Container make(const char* name)
{
    return {name, [](Source& in, Sink& out) { return C().run(in, out); },
            [](Source& in, Sink& out) { return D().run(in, out); }};
}

std::vector<Container> containers()
{
    namespace f = kel::formats;
    std::vector<Container> list = {
        make<f::gzip::Compressor, f::gzip::Decompressor>("gzip"),
        make<f::zlib::Compressor, f::zlib::Decompressor>("zlib"),
        make<f::deflate::Compressor, f::deflate::Decompressor>("deflate"),
        make<f::bz2::Compressor, f::bz2::Decompressor>("bz2"),
        make<f::lzop::Compressor, f::lzop::Decompressor>("lzop"),
    };
    if (f::lz4_frame::available())
        list.push_back(make<f::lz4_frame::Compressor, f::lz4_frame::Decompressor>("lz4_frame"));
    return list;
}

// Every container's compressor and decompressor, over sources that hand out any piece size.
TEST(ContainerShape, RoundTrips)
{
    const Bytes text = kel::test::text_like(600000, 11);
    for (const Container& c : containers()) {
        for (const Bytes& in : {Bytes{}, Bytes{'x'}, text}) {
            // Whole reads, then reads of an odd size in and a byte at a time out.
            for (size_t step : {size_t{1} << 30, size_t{4093}}) {
                SlowSource src(in, step);
                MemorySink packed;
                ASSERT_TRUE(c.compress(src, packed).ok) << c.name;
                SlowSource packed_src(packed.bytes, step == 4093 ? 1 : step);
                MemorySink back;
                const Status st = c.decompress(packed_src, back);
                ASSERT_TRUE(st.ok) << c.name << ": " << st.error;
                EXPECT_TRUE(st.error.empty()) << c.name;
                EXPECT_EQ(back.bytes, in) << c.name << " " << in.size() << " step " << step;
            }
        }
    }
}

// The gzip compressor codes its pieces with the dictionary before each: its output is one
// member that the reader decodes, with the header fields given.
TEST(ContainerShape, GzipHeaderFieldsAndPieces)
{
    const Bytes in = kel::test::text_like(700000, 2); // three pieces
    kel::formats::gzip::Options o;
    o.level = 9;
    o.name = "n.txt";
    o.mtime = 77;
    kel::formats::MemorySource src(in);
    MemorySink z;
    ASSERT_TRUE(kel::formats::gzip::Compressor(o).run(src, z).ok);
    const Bytes want = {0x1F, 0x8B, 8, 8, 77, 0, 0, 0, 2, 3, 'n', '.', 't', 'x', 't', 0};
    ASSERT_GT(z.bytes.size(), want.size());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), z.bytes.begin()));
    Bytes back;
    ASSERT_TRUE(kel::formats::deflate::inflate_buffer(z.bytes, back,
                                                      kel::formats::deflate::InflateWrapper::kGzip)
                    .ok);
    EXPECT_EQ(back, in);
}

// A reader may use up its input with decoded bytes still to come: with output buffers of a few
// bytes and input given a byte at a time, every stream must still come out whole.
TEST(ContainerShape, DecodersDeliverOutputHeldAtTheEnd)
{
    struct Case {
        const char* name;
        std::function<Status(Source&, Sink&)> compress;
        std::function<Status(Source&, Sink&, size_t)> decompress;
    };
    namespace f = kel::formats;
    const Case cases[] = {
        {"gzip", [](Source& i, Sink& o) { return f::gzip::Compressor().run(i, o); },
         [](Source& i, Sink& o, size_t b) {
             return f::gzip::Decompressor(f::gzip::DecompressOptions{b}).run(i, o);
         }},
        {"zlib", [](Source& i, Sink& o) { return f::zlib::Compressor().run(i, o); },
         [](Source& i, Sink& o, size_t b) {
             f::zlib::DecompressOptions d;
             d.buffer_size = b;
             return f::zlib::Decompressor(d).run(i, o);
         }},
        {"deflate", [](Source& i, Sink& o) { return f::deflate::Compressor().run(i, o); },
         [](Source& i, Sink& o, size_t b) {
             f::deflate::DecompressOptions d;
             d.buffer_size = b;
             return f::deflate::Decompressor(d).run(i, o);
         }},
    };
    // Text, and a stream that ends in a long match: its last byte holds the match and the end
    // of the block, and its copy is still running when that byte is used up.
    Bytes repeats = kel::test::text_like(3000, 6);
    repeats.insert(repeats.end(), 2000, 'a');
    for (const Bytes& in : {kel::test::text_like(3000, 6), repeats})
        for (const Case& c : cases) {
            f::MemorySource src(in);
            MemorySink z;
            ASSERT_TRUE(c.compress(src, z).ok);
            for (size_t buffer = 1; buffer <= 9; ++buffer) {
                SlowSource s(z.bytes, 1);
                MemorySink out;
                const Status st = c.decompress(s, out, buffer);
                ASSERT_TRUE(st.ok) << c.name << " buffer " << buffer << ": " << st.error;
                EXPECT_EQ(out.bytes, in) << c.name << " buffer " << buffer;
            }
        }
}

// What follows a stream: more gzip members, zero padding, garbage (a warning), and for zlib
// anything at all (an error); empty and cut inputs.
TEST(ContainerShape, WhatFollowsTheStream)
{
    namespace f = kel::formats;
    const Bytes a = kel::test::text_like(20000, 1), b = kel::test::text_like(30000, 2);
    auto pack = [](const Bytes& in, bool gzip) {
        f::MemorySource src(in);
        MemorySink z;
        if (gzip)
            EXPECT_TRUE(f::gzip::Compressor().run(src, z).ok);
        else
            EXPECT_TRUE(f::zlib::Compressor().run(src, z).ok);
        return z.bytes;
    };
    const Bytes ga = pack(a, true), gb = pack(b, true), za = pack(a, false);
    auto run = [](const Bytes& file, bool gzip, Bytes* out = nullptr) {
        f::MemorySource src(file);
        MemorySink sink;
        Status st =
            gzip ? f::gzip::Decompressor().run(src, sink) : f::zlib::Decompressor().run(src, sink);
        if (out) *out = sink.bytes;
        return st;
    };
    auto cat = [](Bytes x, const Bytes& y) {
        x.insert(x.end(), y.begin(), y.end());
        return x;
    };
    Bytes out;
    Status st = run(cat(ga, gb), true, &out);
    EXPECT_TRUE(st.ok && st.error.empty());
    EXPECT_EQ(out, cat(a, b));
    st = run(cat(ga, Bytes(100, 0)), true, &out);
    EXPECT_TRUE(st.ok && st.error.empty());
    EXPECT_EQ(out, a);
    st = run(cat(ga, Bytes{0, 0, 'j', 'u', 'n', 'k'}), true, &out);
    EXPECT_TRUE(st.ok);
    EXPECT_EQ(st.error, "trailing garbage ignored");
    EXPECT_EQ(out, a);
    st = run(cat(za, Bytes{0}), false);
    EXPECT_FALSE(st.ok);
    EXPECT_EQ(st.error, "trailing data after the zlib stream");
    for (bool gzip : {true, false}) {
        st = run({}, gzip);
        EXPECT_FALSE(st.ok);
        EXPECT_EQ(st.error, "unexpected end of file");
        const Bytes& whole = gzip ? ga : za;
        st = run(Bytes(whole.begin(), whole.end() - 1), gzip);
        EXPECT_FALSE(st.ok);
        EXPECT_EQ(st.error, "unexpected end of file (truncated stream)");
    }
}

// A .zfp header whose dimensions multiply past what the address space can hold is refused
// before anything is allocated, even when the caller lifts the value limit.
TEST(ContainerShape, ZfpHeaderLargerThanMemory)
{
    namespace f = kel::formats;
    Bytes file(f::zfp::kFileHeaderSize + 16, 0);
    std::copy_n(f::zfp::kFileMagic, 4, file.begin());
    file[4] = 1; // version
    file[5] = 0; // rate mode
    for (size_t i = 8; i < 16; ++i)
        file[i] = 0xFF;  // nx = ny = 0xFFFFFFFF
    file[16] = 1;        // nz = 1
    file[20 + 6] = 0x20; // rate 8.0 as a double
    file[20 + 7] = 0x40;
    f::zfp::DecompressOptions opt;
    opt.max_values = UINT64_MAX;
    f::MemorySource src(file);
    MemorySink sink;
    const Status st = f::zfp::Decompressor(opt).run(src, sink);
    EXPECT_FALSE(st.ok);
    EXPECT_EQ(st.error, "corrupt .zfp header (array too large)");
}

} // namespace
