// Differential tests against libzfp's block coder (expert mode, same four parameters):
// libzfp's streams decode with our decoder to libzfp's floats, ours decode with libzfp to our
// floats, and the streams agree bit for bit wherever the exact x transform and the lifting
// x transform give the same integers.
#include "zfp/block.hpp"
#include "zfp_test_util.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <vector>
#include <zfp.h>

namespace {

using kel::test::ZfpState;

struct ParamSet {
    int32_t minBits, maxBits, maxPrec, minExp;
};
// minExp -1074 is the peer's lowest; with at most 32 planes it limits nothing.
constexpr ParamSet kParams[] = {
    {0, 4171, 64, -1074}, {512, 512, 64, -1074}, {1024, 1024, 64, -1074}, {256, 256, 64, -1074},
    {64, 64, 64, -1074},  {9, 9, 64, -1074},     {0, 4171, 12, -1074},    {0, 4171, 24, -1074},
    {0, 4171, 64, -10},   {0, 4171, 64, 0},      {0, 300, 20, -12},       {100, 2000, 64, -20},
};

// Blocks of many kinds: smooth, noisy, sparse, constant, zero, huge and tiny (including the
// subnormal range, where both libraries must agree too).
std::vector<float> test_blocks(size_t blocks, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<float> v(64 * blocks);
    for (size_t b = 0; b < blocks; ++b) {
        float* p = v.data() + 64 * b;
        const int kind = int(b % 7);
        const double scale = std::ldexp(1.0, int(rng() % 120) - 60);
        for (int i = 0; i < 64; ++i) {
            const int x = i & 3, y = (i >> 2) & 3, z = i >> 4;
            double s = 0;
            switch (kind) {
            case 0:
                s = 1 + 0.1 * x + 0.05 * y - 0.02 * z + 0.001 * u(rng);
                break;
            case 1:
                s = u(rng);
                break;
            case 2:
                s = (rng() % 9 == 0) ? u(rng) : 0.0;
                break;
            case 3:
                s = 0.37;
                break;
            case 4:
                s = 0;
                break;
            case 5:
                s = std::sin(x + 2 * y + 3 * z) * 1e30 / scale;
                break;
            case 6:
                s = u(rng) * 1e-25 / scale;
                break;
            }
            p[i] = float(s * scale);
        }
    }
    return v;
}

struct PeerStream {
    std::vector<uint64_t> words;
    bitstream* bs = nullptr;
    zfp_stream* zs = nullptr;
    PeerStream(size_t bytes, const ParamSet& p)
    {
        words.assign(bytes / 8 + 1, 0);
        bs = stream_open(words.data(), words.size() * 8);
        zs = zfp_stream_open(bs);
        EXPECT_TRUE(zfp_stream_set_params(zs, uint(std::max(p.minBits, 1)), uint(p.maxBits),
                                          uint(p.maxPrec), p.minExp));
    }
    ~PeerStream()
    {
        zfp_stream_close(zs);
        stream_close(bs);
    }
};

std::vector<uint8_t> peer_encode(const std::vector<float>& v, const ParamSet& p)
{
    PeerStream ps(v.size() / 64 * 600 + 64, p);
    for (size_t b = 0; b < v.size(); b += 64)
        zfp_encode_block_float_3(ps.zs, v.data() + b);
    zfp_stream_flush(ps.zs);
    const size_t n = zfp_stream_compressed_size(ps.zs);
    std::vector<uint8_t> out(n);
    std::memcpy(out.data(), ps.words.data(), n);
    return out;
}

std::vector<float> peer_decode(const std::vector<uint8_t>& s, size_t blocks, const ParamSet& p)
{
    PeerStream ps(s.size(), p);
    std::memcpy(ps.words.data(), s.data(), s.size());
    std::vector<float> out(64 * blocks);
    for (size_t b = 0; b < blocks; ++b)
        zfp_decode_block_float_3(ps.zs, out.data() + 64 * b);
    return out;
}

std::vector<uint8_t> our_encode(const std::vector<float>& v, const ParamSet& p)
{
    return kel::test::zfp_encode_blocks(v, p.minBits, p.maxBits, p.maxPrec, p.minExp);
}
std::vector<float> our_decode(const std::vector<uint8_t>& s, size_t blocks, const ParamSet& p)
{
    return kel::test::zfp_decode_blocks(s, blocks, p.minBits, p.maxBits, p.maxPrec, p.minExp);
}

void expect_same_floats(const std::vector<float>& a, const std::vector<float>& b)
{
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i)
        ASSERT_EQ(kel::test::float_bits(a[i]), kel::test::float_bits(b[i]))
            << "value " << i << " (block " << i / 64 << "): " << a[i] << " vs " << b[i];
}

// The same bits: the peer's size counts bytes up to its last bit, ours whole flushed words.
bool same_bits(const std::vector<uint8_t>& ours, const std::vector<uint8_t>& peer)
{
    if (peer.size() > ours.size()) return false;
    if (!std::equal(peer.begin(), peer.end(), ours.begin())) return false;
    return std::all_of(ours.begin() + ptrdiff_t(peer.size()), ours.end(),
                       [](uint8_t b) { return b == 0; });
}

// Whether the exact x transform gives the same integers as lifting along x for this block
// (when it does, everything after it is the same in both coders).
bool x_transforms_agree(const float* block)
{
    uint32_t m = 0;
    for (int i = 0; i < 64; ++i)
        m = std::max(m, kel::test::float_bits(block[i]) & 0x7FFFFFFFu);
    const int emax = kel::zfp::block_exponent(m);
    if (emax == -127) return true;
    const double scale = std::ldexp(1.0, 30 - emax);
    for (int r = 0; r < 16; ++r) {
        int32_t a[4], b[4];
        for (int k = 0; k < 4; ++k)
            a[k] = b[k] = kel::zfp::truncate_to_int(double(block[4 * r + k]) * scale);
        kel::zfp::fwd_exact4(a);
        kel::zfp::fwd_lift4(b, 1);
        if (!std::equal(a, a + 4, b)) return false;
    }
    return true;
}

// Blocks whose largest magnitude lies below 2^-97: the peer's fixed-point scale 2^(30 - emax)
// overflows its float range there (see TinyBlocks below), so they are left to that test.
bool in_peer_range(const float* block)
{
    uint32_t m = 0;
    for (int i = 0; i < 64; ++i)
        m = std::max(m, kel::test::float_bits(block[i]) & 0x7FFFFFFFu);
    return m == 0 || kel::zfp::block_exponent(m) >= -97;
}

std::vector<float> peer_range_blocks(size_t blocks, uint32_t seed)
{
    auto v = test_blocks(blocks * 2, seed);
    std::vector<float> out;
    for (size_t b = 0; b < v.size() && out.size() < 64 * blocks; b += 64)
        if (in_peer_range(&v[b]))
            out.insert(out.end(), v.begin() + ptrdiff_t(b), v.begin() + ptrdiff_t(b + 64));
    return out;
}

TEST(ZfpPeer, PeerStreamsDecodeToThePeersFloats)
{
    const auto v = peer_range_blocks(300, 1);
    const size_t blocks = v.size() / 64;
    for (const auto& p : kParams) {
        const auto s = peer_encode(v, p);
        expect_same_floats(our_decode(s, blocks, p), peer_decode(s, blocks, p));
    }
}

TEST(ZfpPeer, OurStreamsDecodeWithThePeerToOurFloats)
{
    const auto v = peer_range_blocks(300, 2);
    const size_t blocks = v.size() / 64;
    for (const auto& p : kParams) {
        const auto s = our_encode(v, p);
        ASSERT_FALSE(s.empty());
        expect_same_floats(peer_decode(s, blocks, p), our_decode(s, blocks, p));
    }
}

// Block by block: where the two x transforms give the same integers, the streams are the
// same bits; where they differ, the streams differ only through those integers (the peer's
// lifting along x truncates its halvings, the exact transform rounds them to even).
TEST(ZfpPeer, StreamsMatchWhereTheXTransformsAgree)
{
    const auto v = peer_range_blocks(400, 3);
    size_t agree = 0, differ = 0, differ_same_bits = 0;
    for (const auto& p : kParams) {
        for (size_t b = 0; b < v.size(); b += 64) {
            const std::vector<float> one(v.begin() + ptrdiff_t(b), v.begin() + ptrdiff_t(b + 64));
            const bool same = same_bits(our_encode(one, p), peer_encode(one, p));
            if (x_transforms_agree(one.data())) {
                ++agree;
                EXPECT_TRUE(same) << "block " << b / 64 << " maxBits " << p.maxBits;
            } else {
                ++differ;
                differ_same_bits += same;
            }
        }
    }
    EXPECT_GT(agree, 0u);
    EXPECT_GT(differ, 0u);
    RecordProperty("blocks_x_transforms_agree", int(agree));
    RecordProperty("blocks_x_transforms_differ", int(differ));
    RecordProperty("blocks_differ_but_same_stream", int(differ_same_bits));
}

// Below 2^-97 the peer's encoder scales by a float power of two that overflows, so its
// integers are garbage; ours scale exactly. Our decoder and the peer's still agree on any
// stream there, and ours round-trip closely.
TEST(ZfpPeer, TinyBlocks)
{
    std::vector<float> v(64 * 8);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = float(std::ldexp(1.0 + 0.01 * double(i % 64), -100 - int(i / 64) * 3));
    const ParamSet p{0, 4171, 64, -1074};
    const auto ours = our_encode(v, p);
    const auto back = our_decode(ours, 8, p);
    for (size_t i = 0; i < v.size(); ++i)
        EXPECT_NEAR(back[i], v[i], std::fabs(v[i]) * 1e-5 + 1e-45) << i;
    // Decoders agree on our stream as long as the peer's 2^(emax - 30) is a float (emax >= -119).
    const auto peer_back = peer_decode(ours, 8, p);
    for (size_t b = 0; b < 8; ++b)
        if (-100 - int(b) * 3 + 1 >= -119) {
            for (size_t i = 64 * b; i < 64 * b + 64; ++i)
                EXPECT_EQ(kel::test::float_bits(back[i]), kel::test::float_bits(peer_back[i])) << i;
        }
}

// The array walker against libzfp's whole-array API in fixed-rate mode: the same streams
// where the x transforms agree, and the same size always.
TEST(ZfpPeer, FixedRateArraySizeMatchesThePeer)
{
    const size_t nx = 16, ny = 8, nz = 12;
    auto v = test_blocks(nx * ny * nz / 64, 4);
    for (int rate : {8, 16}) {
        std::vector<uint8_t> buf(nx * ny * nz * 4 + 64);
        bitstream* bs = stream_open(buf.data(), buf.size());
        zfp_stream* zs = zfp_stream_open(bs);
        zfp_stream_set_rate(zs, rate, zfp_type_float, 3, zfp_false);
        zfp_field* f = zfp_field_3d(v.data(), zfp_type_float, nx, ny, nz);
        const size_t n = zfp_compress(zs, f);
        zfp_field_free(f);
        zfp_stream_close(zs);
        stream_close(bs);
        EXPECT_EQ(n, nx * ny * nz * size_t(rate) / 8);
        ParamSet p{64 * rate, 64 * rate, 64, -1074};
        // Our walker takes the same blocks in the same order.
        std::vector<float> ordered;
        for (size_t z = 0; z < nz; z += 4)
            for (size_t y = 0; y < ny; y += 4)
                for (size_t x = 0; x < nx; x += 4)
                    for (size_t k = 0; k < 4; ++k)
                        for (size_t j = 0; j < 4; ++j)
                            for (size_t i = 0; i < 4; ++i)
                                ordered.push_back(v[(x + i) + nx * ((y + j) + ny * (z + k))]);
        const auto ours = our_encode(ordered, p);
        EXPECT_EQ(ours.size(), (n + 7) / 8 * 8);
        buf.resize(n);
        expect_same_floats(our_decode(buf, ordered.size() / 64, p),
                           peer_decode(buf, ordered.size() / 64, p));
    }
}

} // namespace
