// Differential tests: streams written by our stages (through the container code) decode with
// zlib to the original bytes, for every path, hash mode, block kind, wrapper and piece size.
#include "deflate/encoder.hpp"
#include "test_util.hpp"

#include <gtest/gtest.h>
#include <initializer_list>
#include <string>
#include <zlib.h>

namespace {

using kel::formats::deflate::BlockKind;
using kel::formats::deflate::DeflateOptions;
using kel::formats::deflate::Wrapper;

// Inflates with zlib: windowBits -15 raw, 15 zlib, 31 gzip (trailers checked by zlib).
std::vector<uint8_t> zinflate(const std::vector<uint8_t>& in, int windowBits, size_t expect,
                              std::span<const uint8_t> dict = {}, int* status = nullptr)
{
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, windowBits), Z_OK);
    // The 64 spare bytes let a stream that gives slightly too much still end, so the caller sees
    // the surplus as a mismatch. They also keep next_out non-null when expect is 0, as inflate
    // refuses a null output pointer.
    std::vector<uint8_t> out(expect + 64);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    // A raw stream has no header that could ask for a dictionary, so it must be set before the
    // first inflate call. A zlib stream stops with Z_NEED_DICT instead, and inflateSetDictionary
    // then checks the bytes against the Adler-32 in the header.
    if (windowBits < 0 && !dict.empty())
        inflateSetDictionary(&z, dict.data(), static_cast<uInt>(dict.size()));
    int r = inflate(&z, Z_FINISH);
    if (r == Z_NEED_DICT && !dict.empty()) {
        EXPECT_EQ(inflateSetDictionary(&z, dict.data(), static_cast<uInt>(dict.size())), Z_OK);
        r = inflate(&z, Z_FINISH);
    }
    if (status) *status = r;
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    // After a failure the bytes written so far are still returned and inflateEnd still runs.
    EXPECT_EQ(r, Z_STREAM_END);
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

int window_bits(Wrapper w)
{
    return w == Wrapper::kRaw ? -15 : w == Wrapper::kZlib ? 15 : 31;
}

// Joins half text, a quarter runs and the rest random bytes. The last length is taken from the
// sizes already built, so rounding loses nothing: n = 7 asks for 3, 1 and 3 bytes.
std::vector<uint8_t> mixed_input(size_t n, uint32_t seed)
{
    auto a = kel::test::text_like(n / 2, seed);
    auto b = kel::test::runs(n / 4, seed + 1);
    auto c = kel::test::random_bytes(n - a.size() - b.size(), seed + 2);
    a.insert(a.end(), b.begin(), b.end());
    a.insert(a.end(), c.begin(), c.end());
    return a;
}

TEST(DeflateZlib, EveryLevelDecodes)
{
    const auto input = mixed_input(300000, 7);
    for (int level : {0, 1, 4, 5, 6, 9, 10, 14, 19, 20, 24, 29}) {
        for (BlockKind kind : {BlockKind::kAuto, BlockKind::kFixed, BlockKind::kDynamic}) {
            DeflateOptions o;
            o.stageLevel = level;
            o.blocks = kind;
            const auto packed = kel::formats::deflate::deflate_compress(input, o);
            EXPECT_EQ(zinflate(packed, -15, input.size()), input)
                << "level " << level << " kind " << int(kind);
        }
    }
}

TEST(DeflateZlib, FastAndSlowEntryPoints)
{
    const auto input = mixed_input(200000, 11);
    const KelLZ77Params cases[] = {{0, 0, 0, 0},       {1, 4, 4, 4},    {8, 4, 300, 4},
                                   {64, 16, 258, 258}, {32, 8, 32, 16}, {2, 100, 10, 300}};
    for (const auto& p : cases) {
        for (bool slow : {false, true}) {
            if (slow && p.maxChain == 0) continue;
            DeflateOptions o;
            o.params = p;
            o.slowPath = slow;
            const auto packed = kel::formats::deflate::deflate_compress(input, o);
            EXPECT_EQ(zinflate(packed, -15, input.size()), input)
                << p.maxChain << "/" << p.goodLength << "/" << p.niceLength << "/" << p.lazyLimit
                << (slow ? " slow" : " fast");
        }
    }
}

TEST(DeflateZlib, WrappersCarryChecksums)
{
    const auto input = kel::test::text_like(100000, 3);
    for (Wrapper w : {Wrapper::kRaw, Wrapper::kZlib, Wrapper::kGzip}) {
        for (int level : {0, 1, 6, 9}) {
            DeflateOptions o;
            o.wrapper = w;
            o.level = level;
            const auto packed = kel::formats::deflate::deflate_compress(input, o);
            EXPECT_EQ(zinflate(packed, window_bits(w), input.size()), input)
                << int(w) << " level " << level;
        }
    }
}

TEST(DeflateZlib, PresetDictionary)
{
    const auto text = kel::test::text_like(140000, 5);
    const std::vector<uint8_t> input(text.begin() + 100000, text.end());
    for (size_t dictLen : std::initializer_list<size_t>{2, 3, 100, 257, 258, 40000}) {
        const std::span<const uint8_t> dict(text.data() + 100000 - dictLen, dictLen);
        for (int level : {1, 6, 10, 20}) {
            DeflateOptions o;
            o.stageLevel = level;
            o.dictionary = dict;
            for (Wrapper w : {Wrapper::kRaw, Wrapper::kZlib}) {
                o.wrapper = w;
                const auto packed = kel::formats::deflate::deflate_compress(input, o);
                EXPECT_EQ(zinflate(packed, window_bits(w), input.size(), dict), input)
                    << "dict " << dictLen << " level " << level << " wrapper " << int(w);
            }
        }
    }
    // A long dictionary must help: the stream refers into it.
    DeflateOptions with, without;
    with.dictionary = std::span<const uint8_t>(text.data() + 60000, 40000);
    const std::vector<uint8_t> head(input.begin(), input.begin() + 2000);
    EXPECT_LT(kel::formats::deflate::deflate_compress(head, with).size(),
              kel::formats::deflate::deflate_compress(head, without).size());
}

// The source reaches the LZ77 stage in small calls and the encoder in small pieces.
TEST(DeflateZlib, SmallPiecesAndSmallCalls)
{
    const auto input = mixed_input(60000, 21);
    for (int level : {1, 6, 10, 19}) {
        for (uint32_t call : {262u, 263u, 300u, 1000u, 70000u}) {
            DeflateOptions o;
            o.stageLevel = level;
            o.maxCallBytes = call;
            o.blockPairs = call == 300 ? 1 : call == 1000 ? 2 : 16384;
            kel::formats::deflate::DeflateEncoder enc(o);
            std::vector<uint8_t> out;
            size_t off = 0, piece = 1;
            while (off < input.size()) {
                const size_t n = std::min(piece, input.size() - off);
                enc.write(std::span<const uint8_t>(input.data() + off, n), out);
                off += n;
                piece = piece * 3 % 997 + 1;
            }
            enc.finish(out);
            EXPECT_EQ(zinflate(out, -15, input.size()), input) << level << " call " << call;
        }
    }
}

// Stored blocks (container level 0) written from pieces, with every wrapper.
TEST(DeflateZlib, StoredStreamsFromPieces)
{
    const auto input = mixed_input(150000, 41);
    for (Wrapper w : {Wrapper::kRaw, Wrapper::kZlib, Wrapper::kGzip}) {
        DeflateOptions o;
        o.level = 0;
        o.wrapper = w;
        kel::formats::deflate::DeflateEncoder enc(o);
        std::vector<uint8_t> out;
        for (size_t off = 0, piece = 1; off < input.size();
             off += piece, piece = piece * 7 % 40009 + 1)
            enc.write(
                std::span<const uint8_t>(input.data() + off, std::min(piece, input.size() - off)),
                out);
        enc.finish(out);
        EXPECT_EQ(zinflate(out, window_bits(w), input.size()), input) << int(w);
        EXPECT_LT(out.size(), input.size() + 64);
    }
}

TEST(DeflateZlib, SmallWindowsAndHashes)
{
    const auto input = mixed_input(120000, 31);
    for (uint32_t w : {256u, 1024u, 32768u}) {
        for (uint32_t h : {256u, 65536u}) {
            for (int level : {1, 6, 10}) {
                DeflateOptions o;
                o.stageLevel = level;
                o.windowSize = w;
                o.hashSize = h;
                o.wrapper = Wrapper::kZlib;
                const auto packed = kel::formats::deflate::deflate_compress(input, o);
                EXPECT_EQ(zinflate(packed, 15, input.size()), input)
                    << w << " " << h << " " << level;
            }
        }
    }
}

TEST(DeflateZlib, EdgeSizes)
{
    for (size_t n : std::initializer_list<size_t>{0, 1, 2, 3, 4, 5, 260, 261, 262, 263, 523, 65535,
                                                  65536, 70000}) {
        const auto input = kel::test::runs(n, uint32_t(n));
        for (int level : {0, 1, 6, 10}) {
            DeflateOptions o;
            o.stageLevel = level;
            o.level = level;
            EXPECT_EQ(zinflate(kel::formats::deflate::deflate_compress(input, o), -15, n), input)
                << n << " level " << level;
        }
    }
}

TEST(DeflateZlib, CorpusPrefixes)
{
    for (const auto& name : kel::test::corpus_byte_files()) {
        const auto input = kel::test::corpus_file(name, 512 << 10);
        if (input.empty()) GTEST_SKIP() << "corpus not present";
        for (int level : {1, 6, 9}) {
            DeflateOptions o;
            o.level = level;
            o.wrapper = Wrapper::kGzip;
            EXPECT_EQ(zinflate(kel::formats::deflate::deflate_compress(input, o), 31, input.size()),
                      input)
                << name << " level " << level;
        }
    }
}

} // namespace
