// The gzip pieces: coded in place, with a reused encoder, or through the copying path, a piece's
// bytes are the same.
#include "deflate/encoder.hpp"
#include "gzip/gzip.hpp"
#include "test_util.hpp"

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<uint8_t>;
namespace deflate = kel::formats::deflate;
namespace gz = kel::formats::gzip;

// The copying path: the dictionary preset at construction, then write() and finish_piece().
Bytes copied(std::span<const uint8_t> dict, std::span<const uint8_t> piece, int level)
{
    deflate::DeflateOptions d;
    d.level = level;
    d.dictionary = dict;
    deflate::DeflateEncoder enc(d);
    Bytes out;
    enc.write(piece, out);
    enc.finish_piece(out);
    return out;
}

TEST(GzipPieces, InPlaceAndReusedEncoderMatchTheCopy)
{
    Bytes data = kel::test::text_like(300000, 7);
    const Bytes noise = kel::test::random_bytes(70000, 8), rep = kel::test::runs(70000, 9);
    data.insert(data.end(), noise.begin(), noise.end());
    data.insert(data.end(), rep.begin(), rep.end());
    // (dictionary length, piece length): empty and below-minimum dictionaries, pieces around the
    // stage's look-ahead and the whole piece size.
    const std::pair<size_t, size_t> cases[] = {
        {0, 1},          {0, 5000},  {1, 300},     {3, 262},       {4, 263},
        {100, 261},      {32768, 1}, {32768, 262}, {32768, 70000}, {32768, gz::kPieceSize},
        {20000, 100000},
    };
    for (int level : {1, 6, 9}) {
        gz::PieceEncoder reused(level);
        size_t at = 40000;
        for (const auto& [dlen, plen] : cases) {
            SCOPED_TRACE("level " + std::to_string(level) + " dict " + std::to_string(dlen) +
                         " piece " + std::to_string(plen));
            ASSERT_LE(at + plen, data.size());
            const std::span<const uint8_t> dict(data.data() + at - dlen, dlen);
            const std::span<const uint8_t> piece(data.data() + at, plen);
            const Bytes want = copied(dict, piece, level);
            Bytes got;
            gz::encode_piece(dict, piece, level, got); // in place: the piece follows its dictionary
            EXPECT_EQ(got, want);
            reused.encode(dict, piece, got);
            EXPECT_EQ(got, want);
            const Bytes apart(dict.begin(), dict.end()); // not followed by the piece: copied
            reused.encode(apart, piece, got);
            EXPECT_EQ(got, want);
            at = (at * 7 + 12345) % (data.size() - gz::kPieceSize - 40000) + 40000;
        }
    }
}

} // namespace
