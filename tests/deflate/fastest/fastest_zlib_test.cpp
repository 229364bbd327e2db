// The fastest path's streams and headers against zlib's decoder.
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "deflate/fastest/gzip_fastest.hpp"
#include "keldc.h"
#include "test_util.hpp"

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
    std::vector<Bytes> inputs = {Bytes{}, Bytes{7}, kel::test::text_like(259, 1),
                                 kel::test::text_like(100000, 2), kel::test::random_bytes(30000, 3),
                                 kel::test::runs(80000, 4)};
    for (const auto& name : kel::test::corpus_byte_files()) {
        auto f = kel::test::corpus_file(name, 256 * 1024);
        if (!f.empty()) inputs.push_back(std::move(f));
    }
    for (const auto& in : inputs)
        for (bool dyn : {false, true})
            for (size_t piece : {0u, 1000u})
                for (size_t chunk : {0u, 3u, 100u}) {
                    kel::gzfast::Options o;
                    o.dynamic = dyn;
                    o.piece = piece;
                    o.dst_chunk = chunk;
                    Bytes out;
                    const Bytes raw = kel::gzfast::deflate_raw(in, o);
                    ASSERT_TRUE(zlib_inflate(raw, -15, out, in.size())) << in.size() << " " << dyn;
                    ASSERT_EQ(out, in);
                    const Bytes gz = kel::gzfast::gzip(in, o);
                    ASSERT_TRUE(zlib_inflate(gz, 31, out, in.size())) << in.size() << " " << dyn;
                    ASSERT_EQ(out, in);
                }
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
        for (; bits > 0; bits = bits > 8 ? bits - 8 : 0, acc >>= 8) z.push_back(uint8_t(acc));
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
    for (int t = 0; t < kHeaderRounds; ++t) {
        uint32_t lf[286], df[30];
        const int kind = t % 4;
        for (auto& v : lf) v = kind == 0 ? 0 : kind == 1 ? rng() % 200000 : kind == 2 ? rng() % 50 : (rng() % 8 == 0 ? rng() : 0);
        for (auto& v : df) v = kind == 0 ? 0 : kind == 1 ? rng() : rng() % 1000;
        if (kind == 3) lf[rng() % 286] = 0xFFFFFFFFu;
        KelHuffEntry lit[286], dist[30];
        // Counts too steep for the limits are reported; halving them makes them fit.
        KelResult r;
        while ((r = kelsDeflateLZ77FastestGenHuffTable_8u(lf, df, lit, dist)) == kelErrCodeLimit) {
            for (auto& v : lf) v = v ? (v >> 1) | 1u : 0;
            for (auto& v : df) v = v ? (v >> 1) | 1u : 0;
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
