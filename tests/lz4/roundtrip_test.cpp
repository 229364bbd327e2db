// Round trips through our encoders and decoders over generated data and corpus prefixes, at the
// sizes where the encoders change behaviour (29, 64 KiB) and a few MB; and the CRC-32C kernels of
// the matchers against their portable twins, block for block.
#include "keldc.h"
#include "lz4/fast_encode.hpp"
#include "lz4/hc_encode.hpp"
#include "lz4_test_util.hpp"
#include "test_util.hpp"

#include <cstring>
#include <gtest/gtest.h>

namespace {

using kel::test::lz4::Bytes;

// Checks that encoding followed by decoding gives back the input, for whole buffers and for
// streams cut into pieces, and that two builds of each matcher agree. The round trips use the
// public API, whereas the kernel test fills the internal job structures itself and so has to
// prepare the tables and indices the exports would normally supply. Whole inputs come from
// cases(), built once and shared. In the streams, the hash table and the decoded bytes both carry
// over from piece to piece.
std::vector<Bytes> inputs()
{
    std::vector<Bytes> v;
    for (size_t n : {size_t{1}, size_t{2}, size_t{13}, size_t{14}, size_t{15}, size_t{28},
                     size_t{29}, size_t{30}, size_t{31}, size_t{100}, size_t{65535}, size_t{65536},
                     size_t{65537}, size_t{3000000}}) {
        // The size doubles as the seed, so inputs of different sizes are not simply prefixes of
        // one another.
        v.push_back(kel::test::random_bytes(n, static_cast<uint32_t>(n)));
        v.push_back(kel::test::runs(n, static_cast<uint32_t>(n)));
        v.push_back(kel::test::text_like(n, static_cast<uint32_t>(n)));
    }
    for (const auto& name : kel::test::corpus_byte_files()) {
        Bytes b = kel::test::corpus_file(name, 1 << 20);
        if (!b.empty()) v.push_back(std::move(b));
    }
    return v;
}

const std::vector<Bytes>& cases()
{
    static const std::vector<Bytes> v = inputs();
    return v;
}

TEST(Lz4RoundTrip, FastAndSafe)
{
    for (const auto& in : cases()) {
        const Bytes block = kel::test::lz4::encode_fast(in);
        ASSERT_LE(block.size(), kel::test::lz4::bound(in.size()));
        // A failed decode is nullopt, which compares unequal to any vector, so failure and wrong
        // bytes are both caught here.
        ASSERT_EQ(kel::test::lz4::decode(block, in.size()), in) << in.size();
        // The bounded form with room for everything writes the same block.
        Bytes out(block.size() + 9), table(16384);
        int32_t n = static_cast<int32_t>(in.size()), len = static_cast<int32_t>(out.size());
        ASSERT_EQ(kelsEncodeLZ4Safe_8u(in.data(), &n, out.data(), &len, table.data()), kelOk);
        ASSERT_EQ(Bytes(out.begin(), out.begin() + len), block);
    }
}

TEST(Lz4RoundTrip, HcLevels)
{
    for (const auto& in : cases()) {
        for (int level : {1, 4, 9}) {
            // Inputs over 1 MiB are encoded at level 9 alone.
            if (in.size() > (1u << 20) && level != 9) continue;
            const Bytes block = kel::test::lz4::encode_hc(in, level);
            // encode_hc signals failure with an empty vector, and even a one-byte input needs a
            // token.
            ASSERT_FALSE(block.empty());
            ASSERT_EQ(kel::test::lz4::decode(block, in.size()), in) << in.size() << " " << level;
        }
    }
}

TEST(Lz4RoundTrip, DictionaryStreamsOfEveryPieceSize)
{
    // Pieces of sizes 1 .. 40 and larger ones, same buffer and separate dictionary, bounded and
    // unbounded; each block decodes behind the output of the ones before it.
    const Bytes data = kel::test::text_like(20000, 77);
    std::vector<int32_t> pieces;
    for (int32_t p = 1; p <= 40; ++p)
        pieces.push_back(p);
    for (int32_t p : {64, 1000, 4096, 7000, 20000})
        pieces.push_back(p);
    for (int32_t piece : pieces) {
        for (int mode = 0; mode < 4; ++mode) {
            // Bit 0 selects the separate dictionary and bit 1 the bounded encoder, so modes 0 to 3
            // cover the four combinations.
            const bool separate = mode & 1, bounded = mode & 2;
            Bytes table(16384);
            Bytes decoded;
            // Small pieces use a shorter stream: piece 1 already means 3000 encoder calls per
            // mode.
            const int32_t total = piece < 40 ? 3000 : 20000;
            // The step is made at the end of the body with n, because the bounded encoder takes n
            // by pointer and may report fewer bytes than it was offered.
            for (int32_t at = 0; at < total;) {
                int32_t n = std::min(piece, total - at);
                // The dictionary spans up to two pieces, so matches may reach past the piece
                // directly before. For piece 1000 it has 1000 bytes at position 1000 and 2000 from
                // then on.
                const int32_t dict_len = separate ? std::min(at, 2 * piece) : 0;
                const Bytes dict(data.begin() + (at - dict_len), data.begin() + at);
                Bytes out(kel::test::lz4::bound(static_cast<size_t>(n)));
                int32_t len = static_cast<int32_t>(out.size());
                const uint8_t* d = dict_len ? dict.data() : nullptr;
                const KelResult r =
                    bounded ? kelsEncodeLZ4DictSafe_8u(data.data() + at, at, &n, out.data(), &len,
                                                       table.data(), d, dict_len)
                            : kelsEncodeLZ4Dict_8u(data.data() + at, at, n, out.data(), &len,
                                                   table.data(), d, dict_len);
                ASSERT_EQ(r, kelOk);
                // With a separate dictionary the front of dest is just zero filler that keeps the
                // coordinates right. On the same-buffer path it is the real output so far, so an
                // error in one block would carry into later ones.
                Bytes dest = separate ? Bytes(static_cast<size_t>(dict_len)) : decoded;
                const int32_t idx = static_cast<int32_t>(dest.size());
                dest.resize(dest.size() + static_cast<size_t>(n));
                int32_t slen = len, dlen = n;
                ASSERT_EQ(
                    kelsDecodeLZ4Dict_8u(out.data(), &slen, dest.data(), idx, &dlen, d, dict_len),
                    kelOk)
                    << piece << " " << mode << " " << at;
                ASSERT_EQ(dlen, n);
                // Appends just the new output, without the history or filler in front of idx.
                decoded.insert(decoded.end(), dest.begin() + idx, dest.end());
                at += n;
            }
            ASSERT_TRUE(std::equal(decoded.begin(), decoded.end(), data.begin()))
                << piece << " " << mode;
        }
    }
}

TEST(Lz4Kernels, CrcKernelsGiveTheSameBlocks)
{
    // Running the SSE4.2 kernels on a processor without the instruction would crash the test, so
    // it is skipped there.
    if (!kel::lz4::have_crc32c_instruction()) GTEST_SKIP() << "no CRC-32C instruction";
    using kel::lz4::Layout;
    for (const auto& in : cases()) {
        if (in.size() > (1u << 20)) continue;
        const int32_t n = static_cast<int32_t>(in.size());
        for (Layout layout : {Layout::kT16, Layout::kT32, Layout::kSame, Layout::kSep}) {
            for (bool bounded : {false, true}) {
                Bytes o1(kel::test::lz4::bound(in.size())), o2 = o1, t1(16384), t2(16384);
                // Half the input plus one byte makes the bounded form likely to run out of room:
                // 51 for 100 bytes. The unbounded form gets 0.
                const int32_t cap = bounded ? n / 2 + 1 : 0;
                const Bytes dict = kel::test::text_like(5000, 3);
                const uint8_t* d = layout == Layout::kSep ? dict.data() : nullptr;
                // On the dictionary path, a table with history positions in the dictionary; the
                // other layouts start from a cleared table, as the exports give it to them.
                for (size_t i = 0; i < 4096; ++i) {
                    // The remainder keeps entries within 0 to 4999, all below the source index of
                    // 5000: entry 714 holds 4998 and entry 715 wraps to 5.
                    const int32_t v =
                        layout == Layout::kSep ? static_cast<int32_t>(i * 7 % 5000) : 0;
                    // 4096 entries of 4 bytes fill the 16384-byte table. memcpy writes them
                    // because the storage is a plain byte vector.
                    std::memcpy(t1.data() + 4 * i, &v, 4);
                }
                // Both kernels must start from identical tables, or a difference in the blocks
                // would say nothing about the hash.
                t2 = t1;
                const int32_t sidx = layout == Layout::kSep ? 5000 : 0;
                const kel::lz4::FastJob j1{in.data(), n, sidx, d, 5000, o1.data(), cap, t1.data()};
                // The second job differs in its output and table alone, so neither kernel sees
                // what the other wrote.
                kel::lz4::FastJob j2 = j1;
                j2.dst = o2.data();
                j2.table = t2.data();
                const auto r1 = kel::lz4::encode_fast_sse42(layout, bounded, j1);
                const auto r2 = kel::lz4::encode_fast_portable(layout, bounded, j2);
                ASSERT_EQ(r1.written, r2.written);
                ASSERT_EQ(r1.covered, r2.covered);
                // The equal counts asserted above make r1.written a valid length for both buffers.
                ASSERT_EQ(0, std::memcmp(o1.data(), o2.data(), static_cast<size_t>(r1.written)));
                // A stream goes on from the table, so the kernels must leave the same positions
                // behind as well as the same bytes.
                ASSERT_EQ(t1, t2);
            }
        }
        for (bool sep : {false, true}) {
            kel::test::lz4::HcTables h1, h2;
            const Bytes dict = kel::test::text_like(5000, 3);
            Bytes o1(kel::test::lz4::bound(in.size())), o2 = o1;
            kel::lz4::HcJob j{in.data(),
                              n,
                              sep ? 5000 : 0,
                              sep ? dict.data() : nullptr,
                              5000,
                              o1.data(),
                              static_cast<int32_t>(o1.size()),
                              h1.head.data(),
                              h1.chain.data(),
                              64};
            int32_t w1 = 0, w2 = 0;
            ASSERT_EQ(kel::lz4::encode_hc_sse42(j, w1), kelOk);
            // The job is reused with its output and both tables redirected; h2 is still cleared,
            // as h1 was before the first kernel ran.
            j.dst = o2.data();
            j.head = h2.head.data();
            j.chain = h2.chain.data();
            ASSERT_EQ(kel::lz4::encode_hc_portable(j, w2), kelOk);
            ASSERT_EQ(w1, w2);
            // Compares the whole buffers, including the part behind the block. Both began as
            // zeros, so any bytes written past w1 have to agree too.
            ASSERT_EQ(o1, o2);
            ASSERT_EQ(h1.head, h2.head);
        }
    }
}

} // namespace
