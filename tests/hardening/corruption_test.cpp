// Corruption sweeps: valid streams of every format with every single-bit flip in their first
// and last 64 bytes, random flips, every truncation up to 1 KiB and random splices. Each decoder
// must return a defined result (an error, a warning, or success), never write past the
// capacity it was given (guard bytes around the destination), and a container whose checksums
// pass must give back exactly the original bytes. Under the sanitizer build the same sweep
// proves that no read leaves the source.
#include "bz2/bz2.hpp"
#include "deflate/encoder.hpp"
#include "deflate/inflater.hpp"
#include "keldc.h"
#include "lz4_frame/lz4_frame.hpp"
#include "lzop/lzop.hpp"
#include "stream.hpp"
#include "test_util.hpp"
#include "zfp/array.hpp"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Xorshift generator that updates the caller's state in place: a state of 1 becomes 270369. A
// state of 0 would stay 0 for ever, so callers must start from a nonzero value.
[[maybe_unused]] uint32_t next(uint32_t& s)
{
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

// The damaged copies of a stream that the sweep feeds to a decoder.
[[maybe_unused]] std::vector<Bytes> damaged(const Bytes& good, uint32_t seed)
{
    // All copies are held in memory together. A stream of 1024 bytes or more gives 512 + 512 + 200
    // flips, 1024 truncations and 50 splices, 2298 in all, of which 1274 have full length. The
    // same stream and seed give the same list in the same order.
    std::vector<Bytes> out;
    const size_t n = good.size();
    auto flip = [&](size_t bit) {
        Bytes b = good;
        // Bits count from the low end of each byte: bit 13 is mask 0x20 in byte 1.
        b[bit / 8] ^= uint8_t(1u << (bit % 8));
        out.push_back(std::move(b));
    };
    for (size_t bit = 0; bit < std::min<size_t>(n, 64) * 8; ++bit)
        flip(bit);
    // Streams shorter than 128 bytes get some flips twice, because the two ranges overlap: with n
    // = 100 this one starts at byte 36. The test on n keeps the subtraction from wrapping for
    // short streams.
    for (size_t bit = (n > 64 ? n - 64 : 0) * 8; bit < n * 8; ++bit)
        flip(bit);
    // Setting the low bit rules out the zero state that next cannot leave. It also means that
    // seeds 6 and 7 give the same damage.
    uint32_t s = seed | 1;
    for (int i = 0; i < 200 && n > 0; ++i)
        flip(next(s) % (n * 8));
    // The cut stops short of n, so the undamaged stream is not among the truncations. The first
    // one is empty, and each test has to skip it or cope with it.
    for (size_t cut = 0; cut < std::min<size_t>(n, 1024); ++cut)
        out.emplace_back(good.begin(), good.begin() + long(cut));
    for (int i = 0; i < 50 && n > 8; ++i) {
        // Splice: a piece of the stream copied over another place.
        Bytes b = good;
        // The three draws happen in the order written, which keeps the splices repeatable. The
        // length is 1 to 64, or up to n for a shorter stream.
        size_t from = next(s) % n, to = next(s) % n, len = 1 + next(s) % std::min<size_t>(64, n);
        // Copying stops where either range meets the end: with n = 100 and from = 90, at most 10
        // bytes move. Reading from good instead of b keeps overlapping ranges from picking up
        // bytes already replaced. A splice can leave the stream unchanged, so a decoder may
        // rightly accept one.
        for (size_t k = 0; k < len && from + k < n && to + k < n; ++k)
            b[to + k] = good[from + k];
        out.push_back(std::move(b));
    }
    return out;
}

[[maybe_unused]] Bytes sample(size_t n, uint32_t seed)
{
    auto v = kel::test::text_like(n / 2, seed);
    auto r = kel::test::runs(n - n / 2, seed + 1);
    v.insert(v.end(), r.begin(), r.end());
    return v;
}

// Decodes a whole container stream; the result says whether it succeeded.
using ContainerDecode = std::function<bool(const Bytes& in, Bytes& out)>;

[[maybe_unused]] void sweep_container(const std::string& name, const Bytes& original,
                                      const Bytes& good, const ContainerDecode& decode)
{
    Bytes out;
    // An ASSERT returns from this function only, not from the test that called it, so callers
    // should put nothing after the sweep that depends on it.
    ASSERT_TRUE(decode(good, out)) << name << ": the valid stream does not decode";
    ASSERT_EQ(out, original) << name;
    size_t accepted = 0;
    for (const auto& bad : damaged(good, 7)) {
        // Clearing first ensures that bytes left by the previous copy cannot pass for the output
        // of this one. After a refusal the contents of out are not looked at.
        out.clear();
        if (decode(bad, out)) {
            ++accepted;
            // Every byte of these containers is covered by a checksum or a length, so an
            // accepted stream must be the original one.
            EXPECT_EQ(out, original) << name << ": damaged stream accepted with other bytes";
        }
    }
    (void)accepted;
}

} // namespace

TEST(Corruption, Lz4BlockDecodersStayInsideTheirBuffers)
{
    const Bytes original = sample(20000, 3);
    // LZ4's worst case for data that does not compress: 20000 + 78 + 16 = 20094 bytes. The block
    // is cut to the written length before it is damaged, since the truncations and the flips at
    // the end need its true end.
    Bytes block(original.size() + original.size() / 255 + 16);
    std::vector<uint8_t> table(16384);
    int32_t len = 0;
    ASSERT_EQ(kelsEncodeLZ4_8u(original.data(), int32_t(original.size()), block.data(), &len,
                               table.data()),
              kelOk);
    block.resize(size_t(len));
    const Bytes dict = kel::test::text_like(5000, 9);
    for (const auto& bad : damaged(block, 11)) {
        if (bad.empty()) continue;
        Bytes src(bad); // exact size: a read past the end hits the sanitizer's red zone
        // The small capacities make even a lightly damaged block run into the end of the
        // destination. The guards are checked after errors as well as after success.
        for (int32_t cap : {int32_t(original.size()), 100, 1}) {
            kel::test::GuardedBuffer dst{size_t(cap)};
            int32_t dlen = cap;
            KelResult r = kelsDecodeLZ4_8u(src.data(), int32_t(src.size()), dst.data(), &dlen);
            if (r == kelOk) {
                EXPECT_LE(dlen, cap);
            }
            ASSERT_TRUE(dst.intact()) << "LZ4 decoder wrote outside its capacity";
            // The first 64 bytes act as output already written, and decoding starts at index 64.
            // With cap = 1 the buffer has 65 bytes and the decoder may write one. Its result is
            // ignored because any result is allowed; only the guard bytes decide.
            kel::test::GuardedBuffer dst2{size_t(cap) + 64};
            std::memcpy(dst2.data(), dict.data(), 64);
            int32_t slen = int32_t(src.size()), dlen2 = cap;
            kelsDecodeLZ4Dict_8u(src.data(), &slen, dst2.data(), 64, &dlen2, dict.data(),
                                 int32_t(dict.size()));
            ASSERT_TRUE(dst2.intact()) << "LZ4 dictionary decoder wrote outside its capacity";
        }
    }
}

TEST(Corruption, Lz4FramesAreRefusedOrExact)
{
    if (!kel::formats::lz4_frame::available()) GTEST_SKIP() << "no XXH32 in this build";
    const Bytes original = sample(150000, 4);
    kel::formats::MemorySource in(original);
    kel::formats::MemorySink z;
    kel::formats::lz4_frame::Options opt;
    opt.block_checksum = true;
    opt.block_size_id = 4;
    ASSERT_TRUE(kel::formats::lz4_frame::compress(in, z, opt).ok);
    sweep_container("lz4 frame", original, z.bytes, [](const Bytes& b, Bytes& out) {
        kel::formats::MemorySource src(b);
        kel::formats::MemorySink sink;
        bool ok = kel::formats::lz4_frame::decompress(src, sink).ok;
        out = std::move(sink.bytes);
        return ok;
    });
}

// The longest frame descriptor: content size and dictionary ID both present, with a valid
// header checksum. Frames with a dictionary ID are refused, after the whole header was read
// into its buffer.
TEST(Corruption, Lz4FrameWithTheLongestDescriptorIsRefused)
{
    if (!kel::formats::lz4_frame::available()) GTEST_SKIP() << "no XXH32 in this build";
    Bytes f = {0x04, 0x22, 0x4D, 0x18, 0x40 | 0x20 | 0x08 | 0x01, 0x70};
    for (int i = 0; i < 12; ++i)
        f.push_back(uint8_t(0xA0 + i));
    f.push_back(uint8_t((kel::formats::lz4_frame::Xxh32::of(f.data() + 4, 14) >> 8) & 0xFF));
    for (int i = 0; i < 8; ++i)
        f.push_back(0);
    kel::formats::MemorySource src(f);
    kel::formats::MemorySink sink;
    const auto st = kel::formats::lz4_frame::decompress(src, sink);
    EXPECT_FALSE(st.ok);
    EXPECT_NE(st.error.find("dictionary"), std::string::npos) << st.error;
    EXPECT_TRUE(sink.bytes.empty());
}

TEST(Corruption, LzoDecodersStayInsideTheirBuffers)
{
    const Bytes original = sample(20000, 5);
    uint32_t size = 0;
    ASSERT_EQ(kelsEncodeLZOGetSize(2, 0, &size), kelOk);
    Bytes state(size), enc(original.size() * 2 + 64);
    auto* st = reinterpret_cast<KelLzoEncodeState*>(state.data());
    ASSERT_EQ(kelsEncodeLZOInit_8u(2, 0, st), kelOk);
    uint32_t len = uint32_t(enc.size());
    ASSERT_EQ(kelsEncodeLZO_8u(original.data(), uint32_t(original.size()), enc.data(), &len, st),
              kelOk);
    enc.resize(len);
    for (const auto& bad : damaged(enc, 13)) {
        if (bad.empty()) continue;
        Bytes src(bad);
        for (uint32_t cap : {uint32_t(original.size()), 100u, 1u}) {
            // Both decoders are held to the same capacity. The length goes in as the capacity and
            // comes back as the size written, so it is set again for each call.
            for (auto* decode : {&kelsDecodeLZOSafe_8u, &kelsDecodeLZO_8u}) {
                kel::test::GuardedBuffer dst{cap};
                uint32_t dlen = cap;
                KelResult r = decode(src.data(), uint32_t(src.size()), dst.data(), &dlen);
                if (r == kelOk) {
                    EXPECT_LE(dlen, cap);
                }
                ASSERT_TRUE(dst.intact()) << "LZO decoder wrote outside its capacity";
            }
        }
    }
}

TEST(Corruption, LzopFilesAreRefusedOrExact)
{
    const Bytes original = sample(300000, 6);
    kel::formats::MemorySource in(original);
    kel::formats::MemorySink z;
    kel::formats::lzop::Options opt;
    opt.check_compressed = true;
    ASSERT_TRUE(kel::formats::lzop::compress(in, z, opt).ok);
    sweep_container("lzop", original, z.bytes, [](const Bytes& b, Bytes& out) {
        kel::formats::MemorySource src(b);
        kel::formats::MemorySink sink;
        bool ok = kel::formats::lzop::decompress(src, sink).ok;
        out = std::move(sink.bytes);
        return ok;
    });
}

TEST(Corruption, GzipStreamsAreRefusedOrExact)
{
    const Bytes original = sample(120000, 8);
    kel::formats::deflate::DeflateOptions opt;
    opt.wrapper = kel::formats::deflate::Wrapper::kGzip;
    const Bytes good = kel::formats::deflate::deflate_compress(original, opt);
    sweep_container("gzip", original, good, [](const Bytes& b, Bytes& out) {
        kel::formats::deflate::InflateStream dec(kel::formats::deflate::InflateWrapper::kGzip);
        out.assign(200000, 0);
        const uint8_t* ip = b.data();
        size_t il = b.size();
        uint8_t* op = out.data();
        size_t ol = out.size();
        auto st = dec.decode(ip, il, op, ol);
        out.resize(size_t(op - out.data()));
        return st == kel::formats::deflate::InflateStatus::kEnd;
    });
}

TEST(Corruption, Bzip2StreamsAreRefusedOrExact)
{
    const Bytes original = sample(60000, 9);
    const Bytes good = kel::formats::bz2::compress(original.data(), original.size(), 1);
    sweep_container("bzip2", original, good, [](const Bytes& b, Bytes& out) {
        return kel::formats::bz2::decompress(b.data(), b.size(), out);
    });
}

TEST(Corruption, LzssDecoderStaysInsideItsBuffers)
{
    const Bytes original = sample(20000, 10);
    int32_t size = 0;
    ASSERT_EQ(kelsLZSSGetSize_8u(&size), kelOk);
    Bytes state(static_cast<size_t>(size)), enc(original.size() * 2 + 64);
    auto* st = reinterpret_cast<KelLzssState*>(state.data());
    ASSERT_EQ(kelsEncodeLZSSInit_8u(st), kelOk);
    const uint8_t* ip = original.data();
    int32_t il = int32_t(original.size());
    uint8_t* op = enc.data();
    int32_t ol = int32_t(enc.size());
    ASSERT_EQ(kelsEncodeLZSS_8u(&ip, &il, &op, &ol, st), kelOk);
    // The flush writes what the encoder still holds in its state, so it must come before the
    // buffer is cut to the final length.
    ASSERT_EQ(kelsEncodeLZSSFlush_8u(&op, &ol, st), kelOk);
    enc.resize(size_t(op - enc.data()));
    for (const auto& bad : damaged(enc, 17)) {
        Bytes src(bad);
        for (int32_t cap : {int32_t(original.size()), 7, 1}) {
            // The encoder's state block is reused for decoding, so it has to be set up again
            // before each run; otherwise a run would start from what the last one left. Unlike the
            // LZ4 and LZO sweeps, this one also passes the empty copy.
            ASSERT_EQ(kelsDecodeLZSSInit_8u(st), kelOk);
            kel::test::GuardedBuffer dst{size_t(cap)};
            const uint8_t* sp = src.data();
            int32_t sl = int32_t(src.size());
            uint8_t* dp = dst.data();
            int32_t dl = cap;
            kelsDecodeLZSS_8u(&sp, &sl, &dp, &dl, st);
            ASSERT_TRUE(dst.intact()) << "LZSS decoder wrote outside its capacity";
            ASSERT_GE(sl, 0);
            ASSERT_LE(dp - dst.data(), cap);
        }
    }
}

TEST(Corruption, ZfpArraysDecodeWithinTheirBuffers)
{
    std::vector<float> field(16 * 8 * 8);
    for (size_t i = 0; i < field.size(); ++i)
        field[i] = float(i % 37) * 0.5f - 3.0f;
    for (auto mode : {kel::formats::zfp::Mode::kRate, kel::formats::zfp::Mode::kPrecision,
                      kel::formats::zfp::Mode::kAccuracy}) {
        kel::formats::zfp::Params p{mode, mode == kel::formats::zfp::Mode::kRate        ? 10.0
                                          : mode == kel::formats::zfp::Mode::kPrecision ? 14.0
                                                                                        : 1e-2};
        Bytes z;
        ASSERT_EQ(kel::formats::zfp::compress(field.data(), 16, 8, 8, p, z), kelOk);
        for (const auto& bad : damaged(z, 21)) {
            Bytes src(bad); // exact size: a read past the end is a sanitizer report
            std::vector<float> back(field.size() + 16, 7.0f);
            kel::formats::zfp::decompress(src.data(), src.size(), 16, 8, 8, p, back.data());
            for (size_t i = field.size(); i < back.size(); ++i)
                ASSERT_EQ(back[i], 7.0f);
        }
    }
}
