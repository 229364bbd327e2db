// Fast and dictionary encoders: the worked examples, the table handling, the argument checks,
// the bounded forms at every capacity, and the hash kernels against their portable twin.
#include "keldc.h"
#include "lz4/hash.hpp"
#include "lz4_test_util.hpp"
#include "test_util.hpp"

#include <cstring>
#include <gtest/gtest.h>
#include <random>

namespace {

using kel::test::lz4::Bytes;
using kel::test::lz4::bytes_of;
using kel::test::lz4::concat;
using kel::test::lz4::encode_fast;

// Fills all 16,384 table bytes with 0xAB, a nonzero value, so that whatever an encoder or init
// call clears shows up as zeros and whatever it leaves alone does not.
Bytes table_bytes()
{
    return Bytes(16384, 0xAB);
}

// Counts only the leading zero bytes and stops at the first nonzero one. On a table from
// table_bytes() a result of 0 means the start is untouched, 8192 that the first half was cleared,
// 16384 that the whole table was.
size_t zero_prefix(const Bytes& t)
{
    size_t k = 0;
    while (k < t.size() && t[k] == 0)
        ++k;
    return k;
}

TEST(Lz4Hash, InstructionMatchesTable)
{
    if (!kel::lz4::have_crc32c_instruction()) GTEST_SKIP() << "no CRC-32C instruction";
    std::mt19937 rng(1);
    for (int i = 0; i < 100000; ++i) {
        const uint32_t crc = static_cast<uint32_t>(rng()) & (i % 2 ? 0xFFu : 0xFFFFFFFFu),
                       word = static_cast<uint32_t>(rng());
        ASSERT_EQ(kel::lz4::crc32c_step_sse42(crc, word), kel::lz4::HashPortable::step(crc, word));
    }
    // CRC-32C of "123456789" with the usual preset and final complement, one word at a time.
    const uint8_t* s = reinterpret_cast<const uint8_t*>("123456789");
    uint32_t c = kel::lz4::HashPortable::step(0xFFFFFFFFu, kel::lz4::load32(s));
    c = kel::lz4::HashPortable::step(c, kel::lz4::load32(s + 4));
    c = kel::core::kCrc32cTables[0][(c ^ s[8]) & 0xFF] ^ (c >> 8);
    EXPECT_EQ(~c, 0xE3069283u);
}

TEST(Lz4Fast, TableSizeAndInit)
{
    int32_t size = 0;
    EXPECT_EQ(kelsEncodeLZ4HashTableGetSize_8u(nullptr), kelErrNullPointer);
    EXPECT_EQ(kelsEncodeLZ4HashTableGetSize_8u(&size), kelOk);
    EXPECT_EQ(size, 16384);
    Bytes t = table_bytes();
    EXPECT_EQ(kelsEncodeLZ4HashTableInit_8u(nullptr, 10), kelErrNullPointer);
    EXPECT_EQ(kelsEncodeLZ4HashTableInit_8u(t.data(), 0), kelErrSize);
    EXPECT_EQ(zero_prefix(t), 0u);
    // Length 65535 is the last that clears just half the table, 8192 bytes. The other half still
    // holds 0xAB, which lets the next call show that 65536 clears the rest. The calls must stay in
    // this order on the same table.
    EXPECT_EQ(kelsEncodeLZ4HashTableInit_8u(t.data(), 65535), kelOk);
    EXPECT_EQ(zero_prefix(t), 8192u);
    EXPECT_EQ(kelsEncodeLZ4HashTableInit_8u(t.data(), 65536), kelOk);
    EXPECT_EQ(zero_prefix(t), 16384u);
}

TEST(Lz4Fast, ArgumentChecksClearTableFirst)
{
    uint8_t src[4] = {}, dst[32];
    int32_t len = 0, n = 4;
    Bytes t = table_bytes();
    EXPECT_EQ(kelsEncodeLZ4_8u(nullptr, 0, nullptr, nullptr, nullptr), kelErrNullPointer);
    EXPECT_EQ(kelsEncodeLZ4_8u(src, 0, dst, &len, t.data()), kelErrSize);
    EXPECT_EQ(zero_prefix(t), 8192u); // cleared before the size check
    // The table already starts with zeros here, so this call and the next check the return code
    // only.
    EXPECT_EQ(kelsEncodeLZ4_8u(nullptr, 4, dst, &len, t.data()), kelErrNullPointer);
    EXPECT_EQ(kelsEncodeLZ4_8u(src, 4, dst, nullptr, t.data()), kelErrNullPointer);

    // The table needs its 0xAB fill back, or the zeros left by the calls above would hide whether
    // the next call touched it.
    t = table_bytes();
    EXPECT_EQ(kelsEncodeLZ4Safe_8u(src, nullptr, dst, &len, t.data()), kelErrNullPointer);
    EXPECT_EQ(zero_prefix(t), 0u); // sourceLen is looked at before the table
    EXPECT_EQ(kelsEncodeLZ4Safe_8u(nullptr, &n, nullptr, nullptr, nullptr), kelErrNullPointer);
    // A length above 65535 selects the full-size clear. The source is null, so the call still
    // fails, but only after all 16,384 bytes are zeroed.
    n = 70000;
    EXPECT_EQ(kelsEncodeLZ4Safe_8u(nullptr, &n, dst, &len, t.data()), kelErrNullPointer);
    EXPECT_EQ(zero_prefix(t), 16384u);
    n = 4;
    // len is the capacity on entry and the block size on return, so 0 means there is no room at
    // all and is refused as a size error.
    len = 0;
    EXPECT_EQ(kelsEncodeLZ4Safe_8u(src, &n, dst, &len, t.data()), kelErrSize);
    n = 0;
    len = 32;
    EXPECT_EQ(kelsEncodeLZ4Safe_8u(src, &n, dst, &len, t.data()), kelErrSize);
    // A refused call leaves both in/out values as the caller set them.
    EXPECT_EQ(n, 0);
    EXPECT_EQ(len, 32);
}

TEST(Lz4Fast, WorkedExamples)
{
    const Bytes digits = bytes_of("0123456789");
    // Ten literals and no match: the count sits in the high half of the token, giving 0xA0.
    EXPECT_EQ(encode_fast(digits), concat({0xA0}, digits));

    Bytes twenty(20);
    for (int i = 0; i < 20; ++i)
        twenty[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7 + 1);
    // The 20 byte values are all different, so nothing can match. A literal count of 15 or more
    // puts 15 in the token and the remainder in the next byte: 15 + 5 = 20.
    EXPECT_EQ(encode_fast(twenty), concat({0xF0, 5}, twenty));

    const Bytes a100(100, 'a');
    // Token 0x1F is one literal plus a match whose length continues: 4 + 15 + 0x44 (68) = 87 bytes
    // at offset 1, copying its own output. Token 0xC0 then carries the last 12 literals: 1 + 87 +
    // 12 = 100.
    EXPECT_EQ(encode_fast(a100), concat({0x1F, 'a', 0x01, 0x00, 0x44, 0xC0}, Bytes(12, 'a')));
}

TEST(Lz4Fast, SafeFormExamples)
{
    const Bytes a100(100, 'a');
    struct Case {
        int32_t cap;
        KelResult want;
        int32_t covered;
        Bytes block;
    };
    const Bytes full = concat({0x1F, 'a', 0x01, 0x00, 0x44, 0xC0}, Bytes(12, 'a'));
    // One byte less room costs one final literal: 1 + 87 + 11 = 99 source bytes in a block of 17.
    const Bytes cut17 = concat({0x1F, 'a', 0x01, 0x00, 0x44, 0xB0}, Bytes(11, 'a'));
    // With room for 10 the expected block holds no match, just a token and 9 literals. At capacity
    // 1 only the token 0x00 remains, a valid block that covers nothing.
    const Bytes cut10 = concat({0x90}, Bytes(9, 'a'));
    const Case cases[] = {{18, kelOk, 100, full},
                          {17, kelWarnDstFull, 99, cut17},
                          {10, kelWarnDstFull, 9, cut10},
                          {1, kelWarnDstFull, 0, {0x00}}};
    for (const auto& c : cases) {
        kel::test::GuardedBuffer dst(static_cast<size_t>(c.cap));
        Bytes t = table_bytes();
        int32_t n = 100, len = c.cap;
        EXPECT_EQ(kelsEncodeLZ4Safe_8u(a100.data(), &n, dst.data(), &len, t.data()), c.want);
        EXPECT_EQ(n, c.covered);
        // This has to stop the test on a mismatch, because the comparison below trusts the
        // expected size.
        ASSERT_EQ(len, static_cast<int32_t>(c.block.size()));
        EXPECT_EQ(0, std::memcmp(dst.data(), c.block.data(), c.block.size())) << c.cap;
        EXPECT_TRUE(dst.intact());
    }
}

TEST(Lz4Fast, WideTableKeepsOffsetsInRange)
{
    // 65,536 bytes take 32-bit entries; the block equals the dictionary encoder's at position 0.
    const Bytes in = kel::test::text_like(65536, 3);
    const Bytes block = encode_fast(in);
    for (const auto& s : kel::test::lz4::parse_matches(block)) {
        // The format stores an offset in two bytes and gives 0 no meaning, hence the range 1 to
        // 65535.
        ASSERT_GE(s.offset, 1u);
        ASSERT_LE(s.offset, 65535u);
    }
    ASSERT_EQ(kel::test::lz4::decode(block, in.size()), in);
    Bytes t = table_bytes(), out(kel::test::lz4::bound(in.size()));
    int32_t len = 0;
    // The table still holds 0xAB and no init call comes first, so at position 0 the encoder has to
    // prepare it itself.
    ASSERT_EQ(kelsEncodeLZ4Dict_8u(in.data(), 0, 65536, out.data(), &len, t.data(), nullptr, 0),
              kelOk);
    out.resize(static_cast<size_t>(len));
    EXPECT_EQ(out, block);
}

TEST(Lz4Fast, SafeFormAtEveryCapacity)
{
    // Every capacity from 1 to the full block: a complete block within the capacity that
    // decodes to the prefix it reports; the full capacity gives the unbounded block.
    for (const Bytes& in :
         {kel::test::text_like(700, 1), kel::test::runs(600, 2), kel::test::random_bytes(300, 3)}) {
        const Bytes full = encode_fast(in);
        for (size_t cap = 1; cap <= full.size() + 9; ++cap) {
            kel::test::GuardedBuffer dst(cap);
            Bytes t = table_bytes();
            int32_t n = static_cast<int32_t>(in.size()), len = static_cast<int32_t>(cap);
            const KelResult r = kelsEncodeLZ4Safe_8u(in.data(), &n, dst.data(), &len, t.data());
            ASSERT_TRUE(dst.intact()) << cap;
            ASSERT_LE(static_cast<size_t>(len), cap);
            // The result code and the reported length must agree: kelOk exactly when the whole
            // input was covered, otherwise the warning.
            ASSERT_EQ(r, n == static_cast<int32_t>(in.size()) ? kelOk : kelWarnDstFull);
            const Bytes block(dst.data(), dst.data() + len);
            const auto dec = kel::test::lz4::decode(block, static_cast<size_t>(n));
            ASSERT_TRUE(dec.has_value()) << cap;
            ASSERT_TRUE(std::equal(dec->begin(), dec->end(), in.begin())) << cap;
            // Reached only in the last round, at nine bytes above the full size. Smaller
            // capacities, even full.size() itself, need only give a block that decodes to the
            // reported prefix.
            if (cap >= full.size() + 9) {
                ASSERT_EQ(block, full);
            }
        }
    }
}

// --- Dictionary encoders ---------------------------------------------------------------------

TEST(Lz4Dict, TableInitAndArgumentChecks)
{
    Bytes t = table_bytes();
    EXPECT_EQ(kelsEncodeLZ4DictHashTableInit_8u(nullptr, 1), kelErrNullPointer);
    EXPECT_EQ(kelsEncodeLZ4DictHashTableInit_8u(t.data(), 0), kelErrSize);
    EXPECT_EQ(zero_prefix(t), 0u);
    // Unlike the fast encoder's init, even length 1 clears the whole table, since the dictionary
    // encoders use 4-byte entries at every length.
    EXPECT_EQ(kelsEncodeLZ4DictHashTableInit_8u(t.data(), 1), kelOk);
    EXPECT_EQ(zero_prefix(t), 16384u);

    uint8_t src[8] = {}, dst[64], dict[8] = {};
    int32_t len = 0, n = 8;
    EXPECT_EQ(kelsEncodeLZ4Dict_8u(src, 0, 8, dst, &len, nullptr, nullptr, 0), kelErrNullPointer);
    // A negative dictLen is reported before the null pointers.
    EXPECT_EQ(kelsEncodeLZ4Dict_8u(nullptr, 0, 8, nullptr, &len, t.data(), dict, -1), kelErrSize);
    EXPECT_EQ(kelsEncodeLZ4Dict_8u(src, 0, 0, dst, &len, t.data(), nullptr, 0), kelErrSize);
    // 0x7FFFFFFC + 8 is past the largest int32_t, so the end position of the source could not be
    // represented.
    EXPECT_EQ(kelsEncodeLZ4Dict_8u(src, 0x7FFFFFFC, 8, dst, &len, t.data(), nullptr, 0),
              kelErrSize);
    t = table_bytes();
    EXPECT_EQ(kelsEncodeLZ4Dict_8u(src, -1, 8, dst, &len, t.data(), nullptr, 0), kelErrBadMode);
    EXPECT_EQ(zero_prefix(t), 16384u); // cleared first
    EXPECT_EQ(kelsEncodeLZ4DictSafe_8u(src, 0, nullptr, dst, &len, t.data(), nullptr, 0),
              kelErrNullPointer);
    len = 0;
    EXPECT_EQ(kelsEncodeLZ4DictSafe_8u(src, 0, &n, dst, &len, t.data(), nullptr, 0), kelErrSize);

    // sourceIdx >= 1 lowers the entries above sourceIdx - 1 and keeps the others.
    for (int i = 0; i < 4096; ++i) {
        const int32_t v = i;
        std::memcpy(t.data() + 4 * i, &v, 4);
    }
    // The null source stops the call before any encoding, so the table shows the adjustment alone:
    // with sourceIdx 1000, entry 500 stays 500 and entry 2000 becomes 999.
    EXPECT_EQ(kelsEncodeLZ4Dict_8u(nullptr, 1000, 8, dst, &len, t.data(), nullptr, 0),
              kelErrNullPointer);
    for (int i = 0; i < 4096; ++i) {
        int32_t v;
        std::memcpy(&v, t.data() + 4 * i, 4);
        ASSERT_EQ(v, std::min(i, 999));
    }
}

TEST(Lz4Dict, WorkedExampleBothPaths)
{
    const Bytes first = bytes_of("the quick brown fox jumps over the lazy dog");
    const Bytes second = bytes_of("he quick brown fox sees the lazy dog sleeping");
    ASSERT_EQ(first.size(), 43u);
    ASSERT_EQ(second.size(), 45u);
    // 43 literals and no match: 15 in the token plus 0x1C (28).
    const Bytes want1 = concat({0xF0, 0x1C}, first);
    // After the literal 'h', the match at position 44 goes back 0x2A (42) to index 2 of the first
    // text and copies the 18 bytes "e quick brown fox " (4 + 14). The last 26 literals are 15 +
    // 0x0B, and 1 + 18 + 26 = 45.
    const Bytes want2 =
        concat({0x1E, 'h', 0x2A, 0x00, 0xF0, 0x0B}, bytes_of("sees the lazy dog sleeping"));
    ASSERT_EQ(want2.size(), 32u);

    const Bytes joined = concat(first, second);
    for (int path = 0; path < 3; ++path) {
        Bytes t = table_bytes(), out(128);
        int32_t len = 0;
        // Encoding the first text fills the table with its positions. The second call must use the
        // same table and continue at sourceIdx 43, or it would find no match.
        ASSERT_EQ(
            kelsEncodeLZ4Dict_8u(joined.data(), 0, 43, out.data(), &len, t.data(), nullptr, 0),
            kelOk);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + len), want1);
        // 0: separate dictionary; 1: dictionary right in front; 2: no dictionary, same buffer.
        const uint8_t* dict = path == 0 ? first.data() : path == 1 ? joined.data() : nullptr;
        ASSERT_EQ(kelsEncodeLZ4Dict_8u(joined.data() + 43, 43, 45, out.data(), &len, t.data(), dict,
                                       path == 2 ? 0 : 43),
                  kelOk);
        const Bytes block(out.begin(), out.begin() + len);
        EXPECT_EQ(block, want2) << path;
        // It decodes with the first text as history, in front of it or as a dictionary.
        Bytes dest(43 + 45);
        std::memcpy(dest.data(), first.data(), 43);
        int32_t slen = len, dlen = 45;
        ASSERT_EQ(kelsDecodeLZ4Dict_8u(block.data(), &slen, dest.data(), 43, &dlen, nullptr, 0),
                  kelOk);
        EXPECT_EQ(Bytes(dest.begin() + 43, dest.end()), second);
        // Here the output starts at coordinate 0. The match comes after one literal, so offset 42
        // would point before the buffer.
        Bytes dest2(45);
        dlen = 45;
        ASSERT_EQ(kelsDecodeLZ4Dict_8u(block.data(), &slen, dest2.data(), 0, &dlen, nullptr, 0),
                  kelErrSrcData); // without the history the offset reaches too far
    }
}

TEST(Lz4Dict, SafeCapacityOneOnBothPaths)
{
    const Bytes in = kel::test::text_like(500, 9);
    const Bytes dict = kel::test::text_like(300, 9);
    // The cast gives both list elements the same type, which the braced list needs for its type to
    // be deduced.
    for (const uint8_t* d : {static_cast<const uint8_t*>(nullptr), dict.data()}) {
        Bytes t = table_bytes();
        uint8_t out[1];
        int32_t n = 500, len = 1;
        EXPECT_EQ(kelsEncodeLZ4DictSafe_8u(in.data(), 300, &n, out, &len, t.data(), d, 300),
                  kelWarnDstFull);
        EXPECT_EQ(n, 0);
        EXPECT_EQ(len, 1);
        EXPECT_EQ(out[0], 0x00);
    }
}

TEST(Lz4Dict, DictionaryMatchesStayInsideTheDictionary)
{
    // A stream encoded in pieces; each later piece is encoded once with the previous piece as a
    // separate dictionary. No match may start in the dictionary's last 7 bytes or run from the
    // dictionary into the source, and every block decodes with that dictionary.
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        const Bytes data =
            seed % 2 ? kel::test::text_like(40000, seed) : kel::test::runs(40000, seed);
        Bytes t = table_bytes();
        // Piece sizes run from 1997 for seed 1 to 6982 for seed 6, so the cuts fall at different
        // places in each stream.
        const int32_t piece = 997 * static_cast<int32_t>(seed) + 1000;
        for (int32_t at = 0; at < 40000; at += piece) {
            const int32_t n = std::min(piece, 40000 - at);
            // Zero for the first piece, which therefore gets a null dictionary, and a full piece
            // for each later one.
            const int32_t dict_len = std::min(at, piece);
            const Bytes dict(data.begin() + (at - dict_len), data.begin() + at);
            Bytes out(kel::test::lz4::bound(static_cast<size_t>(n)));
            int32_t len = 0;
            ASSERT_EQ(kelsEncodeLZ4Dict_8u(data.data() + at, at, n, out.data(), &len, t.data(),
                                           dict_len ? dict.data() : nullptr, dict_len),
                      kelOk);
            out.resize(static_cast<size_t>(len));
            for (const auto& s : kel::test::lz4::parse_matches(out)) {
                if (s.offset > s.at) { // source in the dictionary
                    // Index in the dictionary where the match starts: with 1997 dictionary bytes,
                    // a match at 10 with offset 50 starts at 1957. An offset reaching before the
                    // dictionary wraps to a huge value and fails the next check.
                    const size_t di = dict.size() + s.at - s.offset;
                    ASSERT_LE(di, dict.size() - 8);
                    ASSERT_LE(di + s.len, dict.size());
                }
            }
            // The output goes at coordinate dict_len, right behind the dictionary.
            Bytes dest(static_cast<size_t>(dict_len + n));
            int32_t slen = len, dlen = n;
            ASSERT_EQ(kelsDecodeLZ4Dict_8u(out.data(), &slen, dest.data(), dict_len, &dlen,
                                           dict_len ? dict.data() : nullptr, dict_len),
                      kelOk);
            ASSERT_EQ(dlen, n);
            // The first dict_len bytes of dest are never filled with history, so matches into the
            // dictionary can only be resolved from the separate copy, and the comparison starts
            // behind them.
            ASSERT_TRUE(std::equal(dest.begin() + dict_len, dest.end(), data.begin() + at));
        }
    }
}

} // namespace
