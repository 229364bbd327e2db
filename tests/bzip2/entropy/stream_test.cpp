// The .bz2 stream writer and reader over every stage: our streams decode with libbz2 and with
// `bzip2 -d`, libbz2's streams (levels 1 and 9, concatenated too) decode with our reader in
// pieces of any size, and damaged streams are refused.
#include "bz2/bz2.hpp"
#include "test_util.hpp"

#include <bzlib.h>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <vector>

namespace {

namespace bz2 = kel::formats::bz2;

// Holds our bz2 compress function, Writer and Reader against libbz2 in both directions.
// bz_compress and bz_decompress wrap the library's one-shot calls, read_pieces feeds our Reader in
// slices of a chosen size, and inputs supplies data from empty up to 300000 bytes. The tests share
// no state: they make their input, code it with one side and compare what the other gives back.
// Our streams are read by libbz2 as well as by our Reader, so a mistake that writer and reader
// have in common still shows.
std::vector<uint8_t> bz_compress(const std::vector<uint8_t>& in, int level)
{
    // Room above libbz2's worst case for incompressible data, which is one percent and 600 bytes
    // over the input.
    std::vector<uint8_t> out(in.size() + in.size() / 50 + 1024);
    unsigned int n = static_cast<unsigned int>(out.size());
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &n,
                                       const_cast<char*>(reinterpret_cast<const char*>(in.data())),
                                       static_cast<unsigned int>(in.size()), level, 0, 0),
              BZ_OK);
    out.resize(n);
    return out;
}

bool bz_decompress(const std::vector<uint8_t>& in, std::vector<uint8_t>& out, size_t expect)
{
    // The extra byte lets a result that is one too long show up as a wrong size, and keeps the
    // buffer from being empty when nothing is expected.
    out.assign(expect + 1, 0);
    unsigned int n = static_cast<unsigned int>(out.size());
    const int r =
        BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out.data()), &n,
                                   const_cast<char*>(reinterpret_cast<const char*>(in.data())),
                                   static_cast<unsigned int>(in.size()), 0, 0);
    out.resize(n);
    return r == BZ_OK;
}

// piece must be above zero or the loop would not move on. Feeding stops at the first refusal and
// finish is then not called; what was decoded up to there is still returned.
std::vector<uint8_t> read_pieces(const std::vector<uint8_t>& z, size_t piece, bool* ok)
{
    std::vector<uint8_t> out;
    bz2::Reader r([&](const uint8_t* p, size_t n) { out.insert(out.end(), p, p + n); });
    bool good = true;
    for (size_t i = 0; i < z.size() && good; i += piece)
        good = r.feed(z.data() + i, std::min(piece, z.size() - i));
    *ok = good && r.finish();
    return out;
}

std::vector<std::vector<uint8_t>> inputs()
{
    std::vector<std::vector<uint8_t>> v = {
        {},
        {'a'},
        std::vector<uint8_t>(300000, 'x'),
        kel::test::text_like(250000, 31),
        kel::test::random_bytes(120000, 32),
        kel::test::runs(200000, 33),
    };
    for (const auto& name : kel::test::corpus_byte_files()) {
        auto c = kel::test::corpus_file(name, 300000);
        // A corpus file that comes back empty is left out, so the tests do not depend on it.
        if (!c.empty()) v.push_back(std::move(c));
    }
    return v;
}

TEST(Bz2Stream, OurStreamsDecodeWithLibbz2)
{
    for (const auto& in : inputs()) {
        for (int level : {1, 9}) {
            const auto z = bz2::compress(in.data(), in.size(), level);
            std::vector<uint8_t> back;
            ASSERT_TRUE(bz_decompress(z, back, in.size())) << in.size() << " level " << level;
            EXPECT_EQ(back, in);
            bool ok = false;
            EXPECT_EQ(read_pieces(z, 1 << 20, &ok), in);
            EXPECT_TRUE(ok);
            // Small streams are left out, as a few bytes of fixed cost would decide the ratio.
            // Against 30000 bytes from libbz2, 30299 pass and 30301 do not.
            if (z.size() > 20000) {
                const auto theirs = bz_compress(in, level);
                EXPECT_LT(static_cast<double>(z.size()), 1.01 * static_cast<double>(theirs.size()))
                    << in.size();
            }
        }
    }
}

TEST(Bz2Stream, WriterTakesInputInPieces)
{
    const auto in = kel::test::text_like(230000, 41);
    std::vector<uint8_t> z;
    bz2::Writer w(1, [&](const uint8_t* p, size_t n) { z.insert(z.end(), p, p + n); });
    // 230000 bytes are 296 pieces of 777 and a last one of 8. The total is more than two level 1
    // blocks of raw data, so calls do not line up with blocks.
    for (size_t i = 0; i < in.size(); i += 777)
        ASSERT_TRUE(w.write(in.data() + i, std::min<size_t>(777, in.size() - i)));
    ASSERT_TRUE(w.finish());
    std::vector<uint8_t> back;
    ASSERT_TRUE(bz_decompress(z, back, in.size()));
    EXPECT_EQ(back, in);
}

TEST(Bz2Stream, Libbz2StreamsInPiecesAndConcatenated)
{
    const auto a = kel::test::text_like(260000, 51);
    const auto b = kel::test::runs(90000, 52);
    for (int level : {1, 9}) {
        auto z = bz_compress(a, level);
        const auto zb = bz_compress(b, 10 - level);
        z.insert(z.end(), zb.begin(), zb.end());
        auto want = a;
        want.insert(want.end(), b.begin(), b.end());
        for (size_t piece : {1u, 7u, 4096u, 1u << 22}) {
            if (piece == 1 && level == 9) continue; // one level byte by byte is enough
            bool ok = false;
            EXPECT_EQ(read_pieces(z, piece, &ok), want) << piece;
            EXPECT_TRUE(ok) << piece;
        }
    }
}

TEST(Bz2Stream, RefusesDamagedStreams)
{
    const auto in = kel::test::text_like(50000, 61);
    const auto z = bz_compress(in, 9);
    // Starts as true, so that a false afterwards must have been written by read_pieces.
    bool ok = true;
    auto trunc = z;
    // The three bytes belong to the closing CRC and its padding. The blocks before it are whole,
    // so the error is that the stream does not end.
    trunc.resize(z.size() - 3);
    read_pieces(trunc, 1 << 20, &ok);
    EXPECT_FALSE(ok);
    // Byte 12 lies in the first block's CRC, which takes bytes 10 to 13 after the header and the
    // block marker. The last position lies in the combined CRC, the middle one in coded data.
    for (size_t at : {size_t{12}, size_t{40}, z.size() / 2, z.size() - 2}) {
        auto bad = z;
        bad[at] ^= 0x10;
        ok = true;
        read_pieces(bad, 1 << 20, &ok);
        EXPECT_FALSE(ok) << at;
    }
    ok = true;
    // The level digit must be 1 to 9, so this header is refused without any block.
    read_pieces(std::vector<uint8_t>{'B', 'Z', 'h', '0'}, 16, &ok);
    EXPECT_FALSE(ok);
}

TEST(Bz2Stream, CommandLineBzip2Decodes)
{
    if (std::system("bzip2 --help > /dev/null 2>&1") != 0) GTEST_SKIP() << "no bzip2 command";
    const auto in = kel::test::text_like(180000, 71);
    const auto z = bz2::compress(in.data(), in.size(), 9);
    // A folder of its own: the normal and the portable run of this binary (and other build
    // folders) may run at the same time.
    const auto dir = std::filesystem::temp_directory_path() /
                     ("keldc_bz2_stream_test_" +
                      std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(dir);
    const auto file = dir / "t.bz2";
    std::filesystem::remove(dir / "t");
    {
        // The scope closes the file, and so flushes it, before the command reads it.
        std::ofstream f(file, std::ios::binary);
        f.write(reinterpret_cast<const char*>(z.data()), static_cast<std::streamsize>(z.size()));
    }
    // bzip2 replaces t.bz2 by t, which is why the result is read without the suffix.
    ASSERT_EQ(std::system(("bzip2 -d -f " + file.string()).c_str()), 0);
    std::ifstream f(dir / "t", std::ios::binary);
    std::vector<uint8_t> back((std::istreambuf_iterator<char>(f)),
                              std::istreambuf_iterator<char>());
    EXPECT_EQ(back, in);
    std::filesystem::remove_all(dir);
}

} // namespace
