// HC encoder: the worked examples, levels, argument checks, exact capacity, and streams of
// pieces on the same-buffer and dictionary paths.
#include "keldc.h"
#include "lz4_test_util.hpp"
#include "test_util.hpp"

#include <cstring>
#include <gtest/gtest.h>

namespace {

using kel::test::lz4::Bytes;
using kel::test::lz4::encode_hc;
using kel::test::lz4::HcTables;

// Drives kelsEncodeLZ4HC_8u and its table functions directly, with encode_hc for whole inputs that
// need no history. The first two tests pin return codes and what a rejected call leaves untouched;
// the later ones compare blocks byte for byte, or decode them and compare with the input.
// hc_stream carries the shared state: one HcTables lives across the pieces, so they must be
// encoded in rising order, with a source index that continues from the piece before. Matches into
// earlier data depend on the positions those calls left in the tables.
TEST(Lz4Hc, TableSizesAndInit)
{
    int32_t head = 0, chain = 0;
    EXPECT_EQ(kelsEncodeLZ4HCHashTableGetSize_8u(&head, nullptr), kelErrNullPointer);
    EXPECT_EQ(kelsEncodeLZ4HCHashTableGetSize_8u(nullptr, &chain), kelErrNullPointer);
    EXPECT_EQ(kelsEncodeLZ4HCHashTableGetSize_8u(&head, &chain), kelOk);
    EXPECT_EQ(head, 131072);
    EXPECT_EQ(chain, 262144);

    // Both buffers start as 0xAB, so zeros found later can only have been written by the init
    // call.
    Bytes h(131072, 0xAB), c(262144, 0xAB);
    uint8_t* only_head[2] = {h.data(), nullptr};
    EXPECT_EQ(kelsEncodeLZ4HCHashTableInit_8u(nullptr), kelErrNullPointer);
    EXPECT_EQ(kelsEncodeLZ4HCHashTableInit_8u(only_head), kelErrNullPointer);
    EXPECT_EQ(h, Bytes(131072, 0)); // the head table is cleared before the chain pointer fails
    uint8_t* both[2] = {h.data(), c.data()};
    EXPECT_EQ(kelsEncodeLZ4HCHashTableInit_8u(both), kelOk);
    EXPECT_EQ(c, Bytes(262144, 0));
}

TEST(Lz4Hc, ArgumentChecksInOrder)
{
    HcTables t;
    uint8_t src[32] = {}, dst[64], dict[4] = {};
    int32_t n = 32, len = 64;
    // A negative dictLen wins over null pointers; null pointers over sizes; sizes over modes.
    EXPECT_EQ(kelsEncodeLZ4HC_8u(nullptr, 0, nullptr, nullptr, nullptr, nullptr, dict, -1, 9),
              kelErrSize);
    EXPECT_EQ(kelsEncodeLZ4HC_8u(src, 0, &n, dst, &len, nullptr, nullptr, 0, 9), kelErrNullPointer);
    uint8_t* half[2] = {t.head.data(), nullptr};
    EXPECT_EQ(kelsEncodeLZ4HC_8u(src, 0, &n, dst, &len, half, nullptr, 0, 9), kelErrNullPointer);
    // With n at 0 and the index at -1, the next two calls hold several faults at once: the null
    // source is reported first, then the size. Restoring n to 32 leaves the negative index as the
    // one fault, which gives kelErrBadMode.
    n = 0;
    EXPECT_EQ(kelsEncodeLZ4HC_8u(nullptr, -1, &n, dst, &len, t.ptrs, nullptr, 0, 9),
              kelErrNullPointer);
    EXPECT_EQ(kelsEncodeLZ4HC_8u(src, -1, &n, dst, &len, t.ptrs, nullptr, 0, 9), kelErrSize);
    n = 32;
    EXPECT_EQ(kelsEncodeLZ4HC_8u(src, -1, &n, dst, &len, t.ptrs, nullptr, 0, 9), kelErrBadMode);
    // The index fits an int32_t by itself, but 0x7FFFFFF0 plus 32 source bytes passes 0x7FFFFFFF,
    // so this is a size error and not a mode error.
    EXPECT_EQ(kelsEncodeLZ4HC_8u(src, 0x7FFFFFF0, &n, dst, &len, t.ptrs, nullptr, 0, 9),
              kelErrSize);
    // The rejected calls that were given len have left the capacity as it was.
    EXPECT_EQ(len, 64);
}

TEST(Lz4Hc, WorkedExamples)
{
    Bytes fourteen(14);
    for (int i = 0; i < 14; ++i)
        fourteen[static_cast<size_t>(i)] = static_cast<uint8_t>('a' + i);
    // Fourteen literals fit in the high half of the token without a length byte: 14 << 4 is 0xE0.
    // The low half is 0 because the block ends after its literals. The run of 'z' below gives the
    // same shape, so repetition does not produce a match at this length.
    EXPECT_EQ(encode_hc(fourteen, 9), kel::test::lz4::concat({0xE0}, fourteen));
    EXPECT_EQ(encode_hc(Bytes(14, 'z'), 9),
              Bytes({0xE0, 'z', 'z', 'z', 'z', 'z', 'z', 'z', 'z', 'z', 'z', 'z', 'z', 'z', 'z'}));

    const Bytes a100(100, 'a');
    // Token 0x2F means 2 literals and a match length that continues. The offset 01 00 is 1, so the
    // match repeats the last byte; its length is 15 + 0x4A + 4 = 93. Token 0x50 then brings 5
    // closing literals: 2 + 93 + 5 = 100.
    const Bytes want100 = {0x2F, 0x61, 0x61, 0x01, 0x00, 0x4A, 0x50, 0x61, 0x61, 0x61, 0x61, 0x61};
    for (int level : {1, 5, 9})
        EXPECT_EQ(encode_hc(a100, level), want100) << level;
}

TEST(Lz4Hc, LevelsAreNormalised)
{
    const Bytes in = kel::test::text_like(200000, 4);
    const Bytes l9 = encode_hc(in, 9);
    // Level 0 and levels above 9 act as 9, while negative levels act as 1. Equal blocks prove it,
    // and the later size comparison shows that 1 and 9 really differ on this input.
    EXPECT_EQ(encode_hc(in, 0), l9);
    EXPECT_EQ(encode_hc(in, 12), l9);
    EXPECT_EQ(encode_hc(in, -5), encode_hc(in, 1));
    EXPECT_LT(l9.size(), encode_hc(in, 1).size());
    EXPECT_EQ(kel::test::lz4::decode(l9, in.size()), in);
    // The input is longer than 64 KiB, so distant repeats exist. The encoder's limit is one below
    // the 65535 that a two-byte offset can hold.
    for (const auto& s : kel::test::lz4::parse_matches(l9))
        ASSERT_LE(s.offset, 65534u);
}

TEST(Lz4Hc, ExactCapacity)
{
    const Bytes in = kel::test::text_like(5000, 8);
    const Bytes block = encode_hc(in, 9);
    for (int32_t extra : {0, -1, -5}) {
        HcTables t;
        // The buffer has block.size() bytes in every round; only the capacity passed in len
        // shrinks.
        kel::test::GuardedBuffer dst(block.size());
        int32_t n = static_cast<int32_t>(in.size());
        int32_t len = static_cast<int32_t>(block.size()) + extra;
        const KelResult r =
            kelsEncodeLZ4HC_8u(in.data(), 0, &n, dst.data(), &len, t.ptrs, nullptr, 0, 9);
        EXPECT_TRUE(dst.intact());
        // The source count stays whole even when the block does not fit: this encoder reports
        // kelWarnDstFull instead of covering a prefix.
        EXPECT_EQ(n, static_cast<int32_t>(in.size()));
        if (extra == 0) {
            EXPECT_EQ(r, kelOk);
            EXPECT_EQ(Bytes(dst.data(), dst.data() + len), block);
        } else {
            EXPECT_EQ(r, kelWarnDstFull);
            EXPECT_EQ(len, static_cast<int32_t>(block.size()) + extra); // not written
        }
    }
}

// Encodes `data` as a stream of pieces; mode 0 same buffer, 1 dictionary right in front
// (same-buffer path too), 2 the previous piece copied to a separate dictionary buffer.
std::vector<Bytes> hc_stream(const Bytes& data, int32_t piece, int mode, int32_t level)
{
    // Created once per stream. Fresh tables for each piece would lose the inserted positions, and
    // with them the matches into earlier pieces.
    HcTables t;
    std::vector<Bytes> blocks;
    for (int32_t at = 0; at < static_cast<int32_t>(data.size()); at += piece) {
        int32_t n = std::min(piece, static_cast<int32_t>(data.size()) - at);
        const int32_t dict_len = std::min(at, piece);
        const Bytes copy(data.begin() + (at - dict_len), data.begin() + at);
        // For piece 4096 at position 8192, mode 0 passes null with length 4096, mode 1 passes the
        // start of data with length 8192, so that it ends exactly at the source, and mode 2 passes
        // a copy of the last 4096 bytes. The first piece has no dictionary in any mode.
        const uint8_t* dict = mode == 0 || at == 0 ? nullptr
                              : mode == 1          ? data.data()
                                                   : copy.data();
        Bytes out(kel::test::lz4::bound(static_cast<size_t>(n)));
        int32_t len = static_cast<int32_t>(out.size());
        EXPECT_EQ(kelsEncodeLZ4HC_8u(data.data() + at, at, &n, out.data(), &len, t.ptrs, dict,
                                     mode == 1 && at != 0 ? at : dict_len, level),
                  kelOk);
        out.resize(static_cast<size_t>(len));
        blocks.push_back(out);
    }
    return blocks;
}

TEST(Lz4Hc, StreamsOfPiecesDecodeBlockByBlock)
{
    const Bytes data = kel::test::text_like(300000, 12);
    for (int32_t piece : {4096, 65536, 100000}) {
        const auto same = hc_stream(data, piece, 0, 9);
        // The dictionary right in front of the source is the same-buffer path.
        EXPECT_EQ(hc_stream(data, piece, 1, 9), same);
        const auto sep = hc_stream(data, piece, 2, 9);
        size_t total_same = 0, total_sep = 0, total_alone = 0;
        for (size_t b = 0; b < same.size(); ++b) {
            const int32_t at = static_cast<int32_t>(b) * piece;
            const int32_t n = static_cast<int32_t>(std::min<size_t>(
                static_cast<size_t>(piece), data.size() - static_cast<size_t>(at)));
            // Same buffer: decode behind the earlier output.
            Bytes dest(static_cast<size_t>(at) + static_cast<size_t>(n));
            // The history comes from the input and not from earlier decoded blocks, so every block
            // is judged by itself.
            std::copy(data.begin(), data.begin() + at, dest.begin());
            int32_t slen = static_cast<int32_t>(same[b].size()), dlen = n;
            ASSERT_EQ(
                kelsDecodeLZ4Dict_8u(same[b].data(), &slen, dest.data(), at, &dlen, nullptr, 0),
                kelOk);
            ASSERT_TRUE(std::equal(dest.begin() + at, dest.end(), data.begin() + at));
            // Separate dictionary: the previous piece.
            const int32_t dict_len = std::min(at, piece);
            // The first dict_len bytes stay zero. Matches that reach before the output must
            // therefore be served from the dictionary pointer to give the right bytes.
            Bytes dest2(static_cast<size_t>(dict_len + n));
            slen = static_cast<int32_t>(sep[b].size());
            dlen = n;
            ASSERT_EQ(kelsDecodeLZ4Dict_8u(sep[b].data(), &slen, dest2.data(), dict_len, &dlen,
                                           dict_len ? data.data() + at - dict_len : nullptr,
                                           dict_len),
                      kelOk);
            ASSERT_TRUE(std::equal(dest2.begin() + dict_len, dest2.end(), data.begin() + at));
            total_same += same[b].size();
            total_sep += sep[b].size();
            // The baseline encodes the piece with fresh tables and no history, so a smaller total
            // above it can only come from matches into earlier pieces.
            total_alone += encode_hc(Bytes(data.begin() + at, data.begin() + at + n), 9).size();
        }
        if (piece < 100000) {
            EXPECT_LT(total_same, total_alone);
            EXPECT_LT(total_sep, total_alone);
        }
    }
}

TEST(Lz4Hc, DictionaryHelpsOnlyThroughInsertedPositions)
{
    // The dictionary is only read where earlier calls inserted its positions: with fresh tables
    // an identical dictionary gives no long matches, after encoding it first it gives nearly all.
    const Bytes dict = kel::test::random_bytes(5000, 1);
    // A copy has its own storage, so the dictionary does not lie directly in front of the source.
    const Bytes in = dict;
    auto encode_second = [&](bool primed) {
        HcTables t;
        Bytes out(8000);
        int32_t n = 5000, len = 8000;
        if (primed) {
            EXPECT_EQ(
                kelsEncodeLZ4HC_8u(dict.data(), 0, &n, out.data(), &len, t.ptrs, nullptr, 0, 9),
                kelOk);
            // The first call replaced len with its block size, so the capacity has to be set
            // again.
            len = 8000;
        }
        EXPECT_EQ(
            kelsEncodeLZ4HC_8u(in.data(), 5000, &n, out.data(), &len, t.ptrs, dict.data(), 5000, 9),
            kelOk);
        out.resize(static_cast<size_t>(len));
        Bytes dest(10000);
        int32_t slen = len, dlen = 5000;
        EXPECT_EQ(
            kelsDecodeLZ4Dict_8u(out.data(), &slen, dest.data(), 5000, &dlen, dict.data(), 5000),
            kelOk);
        EXPECT_TRUE(std::equal(in.begin(), in.end(), dest.begin() + 5000));
        return out.size();
    };
    // Random bytes stored as one literal run need a token and 20 length bytes, about 5021 in
    // total. One match over nearly the whole input needs about 20 length bytes, hence the bound of
    // 100 below.
    EXPECT_GT(encode_second(false), 5000u);
    EXPECT_LT(encode_second(true), 100u);
}

} // namespace
