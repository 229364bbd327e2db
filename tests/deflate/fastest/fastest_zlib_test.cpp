// The fastest path's streams and headers against zlib's decoder.
#include "deflate/fastest/fastest_stream.hpp"
#include "keldc.h"
#include "ref_inflate.hpp"
#include "test_util.hpp"

#include <gtest/gtest.h>
#include <random>
#include <vector>
#include <zlib.h>

namespace {

using Bytes = std::vector<uint8_t>;

bool zlib_inflate(const Bytes& z, int wbits, Bytes& out, size_t expect)
{
    z_stream s{};
    if (inflateInit2(&s, wbits) != Z_OK) return false;
    out.assign(expect + 1, 0);
    s.next_in = const_cast<Bytef*>(z.data());
    s.avail_in = uInt(z.size());
    s.next_out = out.data();
    s.avail_out = uInt(out.size());
    const int r = inflate(&s, Z_FINISH);
    out.resize(s.total_out);
    inflateEnd(&s);
    return r == Z_STREAM_END && s.avail_in == 0;
}

TEST(DeflateFastestZlib, StreamsDecodeWithZlib)
{
    std::vector<Bytes> inputs = {Bytes{},
                                 Bytes{7},
                                 kel::test::text_like(259, 1),
                                 kel::test::text_like(100000, 2),
                                 kel::test::random_bytes(30000, 3),
                                 kel::test::runs(80000, 4)};
    for (const auto& name : kel::test::corpus_byte_files()) {
        auto f = kel::test::corpus_file(name, 256 * 1024);
        if (!f.empty()) inputs.push_back(std::move(f));
    }
    for (const auto& in : inputs)
        for (bool dyn : {false, true})
            for (size_t piece : {0u, 1000u})
                for (size_t chunk : {0u, 3u, 100u}) {
                    kel::formats::deflate::fastest::Options o;
                    o.dynamic = dyn;
                    o.piece = piece;
                    o.dst_chunk = chunk;
                    Bytes out;
                    const Bytes raw = kel::formats::deflate::fastest::deflate_raw(in, o);
                    ASSERT_TRUE(zlib_inflate(raw, -15, out, in.size())) << in.size() << " " << dyn;
                    ASSERT_EQ(out, in);
                    const Bytes gz = kel::formats::deflate::fastest::gzip(in, o);
                    ASSERT_TRUE(zlib_inflate(gz, 31, out, in.size())) << in.size() << " " << dyn;
                    ASSERT_EQ(out, in);
                }
}

TEST(DeflateFastestZlib, BlocksWithSampledCodesDecodeWithZlib)
{
    // Text, then random bytes, then runs: blocks whose statistics differ.
    Bytes mixed = kel::test::text_like(40000, 21);
    const Bytes rnd = kel::test::random_bytes(30000, 22), runs = kel::test::runs(30000, 23);
    mixed.insert(mixed.end(), rnd.begin(), rnd.end());
    mixed.insert(mixed.end(), runs.begin(), runs.end());
    const std::vector<Bytes> inputs = {mixed, kel::test::text_like(1600, 24), Bytes(5000, 0)};
    struct Blocks {
        size_t block, piece, stride;
        uint32_t window, hash;
    };
    const Blocks layouts[] = {
        {1024, 300, 2000, 32768, 65536},  // the smallest blocks, sampled
        {5000, 1000, 0, 32768, 65536},    // whole-block statistics
        {20000, 64, 4096, 32768, 65536},  // tiny pieces
        {3000, 5000, 4000, 32768, 65536}, // a piece longer than the stride: the whole block
        {2000, 500, 1500, 1024, 256},     // small window and hash table
    };
    for (const auto& in : inputs)
        for (const Blocks& b : layouts)
            for (size_t piece : {0u, 1000u})
                for (size_t chunk : {0u, 3u, 100u}) {
                    kel::formats::deflate::fastest::Options o;
                    o.block_size = b.block;
                    o.sample_piece = b.piece;
                    o.sample_stride = b.stride;
                    o.window_size = b.window;
                    o.hash_size = b.hash;
                    o.piece = piece;
                    o.dst_chunk = chunk;
                    const Bytes raw = kel::formats::deflate::fastest::deflate_raw(in, o);
                    Bytes out;
                    ASSERT_TRUE(zlib_inflate(raw, -15, out, in.size()))
                        << in.size() << " block " << b.block << " piece " << piece << " chunk "
                        << chunk;
                    ASSERT_EQ(out, in);
                    kel::test::RefInflate ri;
                    out.clear();
                    ASSERT_TRUE(ri.run(raw.data(), raw.size(), out));
                    ASSERT_EQ(out, in);
                    // A block ends within 258 bytes before each block_size step; the last one
                    // takes up to one and a half steps.
                    const size_t most = in.size() <= b.block + b.block / 2
                                            ? 1
                                            : (in.size() - b.block / 2) / (b.block - 258) + 1;
                    EXPECT_GE(size_t(ri.blocks), std::min<size_t>(most, in.size() / b.block))
                        << in.size() << " block " << b.block;
                    EXPECT_LE(size_t(ri.blocks), most) << in.size() << " block " << b.block;
                }
    // Codes of their own per block pay off on data whose statistics change.
    kel::formats::deflate::fastest::Options o;
    o.block_size = 10000;
    EXPECT_LT(kel::formats::deflate::fastest::deflate_raw(mixed, o).size(),
              kel::formats::deflate::fastest::deflate_raw(
                  mixed, kel::formats::deflate::fastest::whole_block_options())
                  .size());
}

TEST(DeflateFastestZlib, OneCallIntoEveryDestinationSize)
{
    // A single flushed call into a buffer of each size: whatever it consumed, the bits written
    // plus the end of block decode to exactly the bytes consumed.
    const Bytes in = kel::test::text_like(3000, 8);
    for (uint32_t dstLen = 1; dstLen < 2000; dstLen += 7) {
        std::vector<int32_t> head(65536, -32768);
        Bytes dst(dstLen + 8);
        const uint8_t* src = in.data();
        uint32_t len = uint32_t(in.size()), idx = 0, codeBits = 3;
        int32_t pos = 0;
        uint16_t code = 3;
        ASSERT_EQ(kelsDeflateLZ77Fastest_8u(&src, &len, &pos, in.data(), 32768, head.data(), 65536,
                                            &code, &codeBits, dst.data(), dstLen, &idx, nullptr,
                                            nullptr, 2),
                  kelOk);
        ASSERT_LE(idx, dstLen);
        ASSERT_LE(codeBits, 16u);
        Bytes z(dst.begin(), dst.begin() + idx);
        uint64_t acc = code;
        uint32_t bits = codeBits + 7; // then the fixed end-of-block code: seven zeros
        for (; bits > 0; bits = bits > 8 ? bits - 8 : 0, acc >>= 8)
            z.push_back(uint8_t(acc));
        Bytes out;
        ASSERT_TRUE(zlib_inflate(z, -15, out, in.size())) << dstLen;
        ASSERT_EQ(out, Bytes(in.begin(), in.begin() + pos)) << dstLen;
    }
}

// The limiter's worst cases are slow under the sanitizers' instrumentation; those builds take
// the first rounds of the same sequence.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kHeaderRounds = 4;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr int kHeaderRounds = 4;
#else
constexpr int kHeaderRounds = 80;
#endif
#else
constexpr int kHeaderRounds = 80;
#endif

TEST(DeflateFastestZlib, HeadersAreAcceptedForRandomAndExtremeCounts)
{
    std::mt19937 rng(17);
    auto draw = [&rng] { return static_cast<uint32_t>(rng()); }; // mt19937 yields 32-bit values
    for (int t = 0; t < kHeaderRounds; ++t) {
        uint32_t lf[286], df[30];
        const int kind = t % 4;
        for (auto& v : lf)
            v = kind == 0   ? 0
                : kind == 1 ? draw() % 200000
                : kind == 2 ? draw() % 50
                            : (draw() % 8 == 0 ? draw() : 0);
        for (auto& v : df)
            v = kind == 0 ? 0 : kind == 1 ? draw() : draw() % 1000;
        if (kind == 3) lf[draw() % 286] = 0xFFFFFFFFu;
        KelHuffEntry lit[286], dist[30];
        // Counts too steep for the limits are reported; halving them makes them fit.
        KelResult r;
        while ((r = kelsDeflateLZ77FastestGenHuffTable_8u(lf, df, lit, dist)) == kelErrCodeLimit) {
            for (auto& v : lf)
                v = v ? (v >> 1) | 1u : 0;
            for (auto& v : df)
                v = v ? (v >> 1) | 1u : 0;
        }
        ASSERT_EQ(r, kelOk);
        uint8_t hdr[286];
        uint32_t bytes = 0, bits = 0;
        ASSERT_EQ(kelsDeflateLZ77FastestGenHeader_8u(lit, dist, hdr, &bytes, &bits), kelOk);
        ASSERT_LE(bits, 2286u);
        // Header, then the end-of-block code: an empty final block.
        Bytes z(hdr, hdr + bytes);
        z.resize(bytes + 4, 0);
        uint32_t pos = bits;
        for (uint32_t i = 0; i < lit[256].len; ++i, ++pos)
            if ((lit[256].freq >> i) & 1u) z[pos >> 3] |= uint8_t(1u << (pos & 7));
        z.resize((pos + 7) / 8);
        Bytes out;
        ASSERT_TRUE(zlib_inflate(z, -15, out, 0)) << t;
        EXPECT_TRUE(out.empty());
    }
}

} // namespace
