// Differential tests with liblz4: every block our encoders write decodes with liblz4 to the bytes
// it covers, and blocks from liblz4 (fast and HC levels, with and without a dictionary) decode
// with ours.
#include "keldc.h"
#include "lz4_test_util.hpp"
#include "test_util.hpp"

#include <cstring>
#include <gtest/gtest.h>
#include <lz4.h>
#include <lz4hc.h>

namespace {

using kel::test::lz4::Bytes;

// Crosses the two implementations in both directions, with and without history. The whole-input
// tests draw on cases(), a list built once from generated data and whatever corpus files are
// present; the dictionary tests cut one long buffer into pieces. peer_decode turns a liblz4
// failure into an ordinary mismatch, so our encoders are judged by comparing bytes. In the stream
// test the tables persist over the pieces and must see them in order, while each liblz4 dictionary
// block is made with a new stream object.
std::vector<Bytes> inputs()
{
    std::vector<Bytes> v;
    for (size_t n : {size_t{1}, size_t{29}, size_t{30}, size_t{1000}, size_t{65535}, size_t{65536},
                     size_t{65537}, size_t{2500000}}) {
        v.push_back(kel::test::random_bytes(n, 1));
        v.push_back(kel::test::runs(n, 2));
        v.push_back(kel::test::text_like(n, 3));
    }
    for (const auto& name : kel::test::corpus_byte_files()) {
        Bytes b = kel::test::corpus_file(name, 1 << 20);
        // A corpus file that comes back empty is left out, so the tests still run on generated
        // data alone.
        if (!b.empty()) v.push_back(std::move(b));
    }
    return v;
}

const std::vector<Bytes>& cases()
{
    // Built on the first call and then shared by the tests in this program, which saves generating
    // the multi-megabyte inputs again.
    static const std::vector<Bytes> v = inputs();
    return v;
}

Bytes peer_decode(const Bytes& block, size_t n, const Bytes& dict = {})
{
    // The spare byte keeps data() valid when n is 0, which a bounded block covering nothing could
    // ask for. liblz4 is still told a capacity of n.
    Bytes out(n + 1);
    const int r =
        dict.empty()
            ? LZ4_decompress_safe(reinterpret_cast<const char*>(block.data()),
                                  reinterpret_cast<char*>(out.data()),
                                  static_cast<int>(block.size()), static_cast<int>(n))
            : LZ4_decompress_safe_usingDict(
                  reinterpret_cast<const char*>(block.data()), reinterpret_cast<char*>(out.data()),
                  static_cast<int>(block.size()), static_cast<int>(n),
                  reinterpret_cast<const char*>(dict.data()), static_cast<int>(dict.size()));
    // liblz4 reports errors as negative numbers. The two marker bytes make the caller's comparison
    // fail and show up in its message, where resizing to a negative count would not work.
    if (r < 0) return {0xDE, 0xAD};
    out.resize(static_cast<size_t>(r));
    return out;
}

TEST(Lz4Peer, OurBlocksDecodeWithLiblz4)
{
    for (const auto& in : cases()) {
        EXPECT_EQ(peer_decode(kel::test::lz4::encode_fast(in), in.size()), in) << in.size();
        EXPECT_EQ(peer_decode(kel::test::lz4::encode_hc(in, 9), in.size()), in) << in.size();
        if (in.size() <= 65536) {
            EXPECT_EQ(peer_decode(kel::test::lz4::encode_hc(in, 2), in.size()), in);
        }
        // A bounded block of about half the size covers a prefix.
        Bytes out(in.size() / 2 + 1), table(16384);
        // Both are read and written: n goes in as the source size and comes back as the bytes
        // covered, len goes in as capacity and comes back as the block size. A 1000-byte input
        // gets 501 bytes of room.
        int32_t n = static_cast<int32_t>(in.size()), len = static_cast<int32_t>(out.size());
        kelsEncodeLZ4Safe_8u(in.data(), &n, out.data(), &len, table.data());
        out.resize(static_cast<size_t>(len));
        // The status is not looked at; what counts is that the block decodes to exactly the first
        // n bytes, however many that is.
        EXPECT_EQ(peer_decode(out, static_cast<size_t>(n)), Bytes(in.begin(), in.begin() + n));
    }
}

TEST(Lz4Peer, OurDictionaryBlocksDecodeWithLiblz4)
{
    // Streams of pieces; liblz4 gets the whole preceding history (same buffer) or the separate
    // dictionary, limited to 64 KiB.
    const Bytes data = kel::test::corpus_file("source-libstdcxx.txt", 1 << 20).empty()
                           ? kel::test::text_like(1 << 20, 5)
                           : kel::test::corpus_file("source-libstdcxx.txt", 1 << 20);
    for (int32_t piece : {777, 16384, 65536, 200000}) {
        for (int kind = 0; kind < 3; ++kind) { // 0 fast same buffer, 1 fast separate, 2 HC separate
            // Zeroed once per stream and then kept, because later pieces find their matches
            // through positions stored by earlier ones.
            Bytes table(16384);
            kel::test::lz4::HcTables hc;
            for (int32_t at = 0; at < static_cast<int32_t>(data.size()); at += piece) {
                int32_t n = std::min(piece, static_cast<int32_t>(data.size()) - at);
                // Kind 0 passes no dictionary, since its history already lies in front of the
                // source in data. For piece 200000 at position 200000, the other kinds get 65536
                // bytes, copied from 134464 onwards.
                const int32_t dict_len = kind == 0 ? 0 : std::min(at, 65536);
                const Bytes dict(data.begin() + (at - dict_len), data.begin() + at);
                Bytes out(kel::test::lz4::bound(static_cast<size_t>(n)));
                int32_t len = static_cast<int32_t>(out.size());
                // The first piece has no history, so it passes null with length 0.
                const uint8_t* d = dict_len ? dict.data() : nullptr;
                if (kind == 2)
                    ASSERT_EQ(kelsEncodeLZ4HC_8u(data.data() + at, at, &n, out.data(), &len,
                                                 hc.ptrs, d, dict_len, 9),
                              kelOk);
                else
                    ASSERT_EQ(kelsEncodeLZ4Dict_8u(data.data() + at, at, n, out.data(), &len,
                                                   table.data(), d, dict_len),
                              kelOk);
                out.resize(static_cast<size_t>(len));
                // 64 KiB of history is enough for any block, as a two-byte offset reaches back at
                // most 65535 bytes.
                const Bytes history(data.begin() + std::max(0, at - 65536), data.begin() + at);
                // Kinds 1 and 2 are decoded with the same dictionary the encoder saw, so a match
                // reaching beyond it would fail here.
                ASSERT_EQ(peer_decode(out, static_cast<size_t>(n), kind == 0 ? history : dict),
                          Bytes(data.begin() + at, data.begin() + at + n))
                    << piece << " " << kind << " " << at;
            }
        }
    }
}

TEST(Lz4Peer, Liblz4BlocksDecodeWithOurs)
{
    for (const auto& in : cases()) {
        const int n = static_cast<int>(in.size());
        Bytes out(static_cast<size_t>(LZ4_compressBound(n)));
        // Reads the block from out, which it captures by reference, so it must run straight after
        // the compression that filled it. A failed ASSERT leaves just this lambda; the loops
        // around it go on.
        auto check = [&](int len) {
            // liblz4 compressors return 0 on failure.
            ASSERT_GT(len, 0);
            const Bytes block(out.begin(), out.begin() + len);
            ASSERT_EQ(kel::test::lz4::decode(block, in.size()), in) << in.size();
            // One byte of capacity less is reported.
            Bytes dst(in.size() + 1);
            int32_t cap = n - 1;
            // For a one-byte input the reduced capacity would be 0, and that case is not tried.
            if (cap >= 1) {
                ASSERT_EQ(kelsDecodeLZ4_8u(block.data(), len, dst.data(), &cap), kelWarnDstFull);
            }
        };
        check(LZ4_compress_default(reinterpret_cast<const char*>(in.data()),
                                   reinterpret_cast<char*>(out.data()), n,
                                   static_cast<int>(out.size())));
        for (int level : {3, 9, 12}) {
            // Level 12 is the slowest liblz4 level, so inputs over 1 MiB skip it.
            if (level == 12 && in.size() > (1u << 20)) continue;
            check(LZ4_compress_HC(reinterpret_cast<const char*>(in.data()),
                                  reinterpret_cast<char*>(out.data()), n,
                                  static_cast<int>(out.size()), level));
        }
    }
}

TEST(Lz4Peer, Liblz4DictionaryBlocksDecodeWithOurs)
{
    const Bytes data = kel::test::text_like(600000, 21);
    for (int32_t piece : {1000, 50000, 200000}) {
        for (bool hc : {false, true}) {
            // Starting at the second piece guarantees a dictionary that is not empty, and the
            // condition drops a short last piece. With 200000 the rounds are at 200000 and 400000.
            for (int32_t at = piece; at + piece <= static_cast<int32_t>(data.size()); at += piece) {
                const int32_t dict_len = std::min(at, 65536);
                const Bytes dict(data.begin() + (at - dict_len), data.begin() + at);
                Bytes out(static_cast<size_t>(LZ4_compressBound(piece)));
                int len;
                const char* src = reinterpret_cast<const char*>(data.data() + at);
                if (hc) {
                    LZ4_streamHC_t* s = LZ4_createStreamHC();
                    LZ4_resetStreamHC_fast(s, 9);
                    // The level is set before the dictionary is loaded. liblz4 refers to the
                    // dictionary bytes instead of copying them, so dict has to outlive the
                    // compress call.
                    LZ4_loadDictHC(s, reinterpret_cast<const char*>(dict.data()), dict_len);
                    len = LZ4_compress_HC_continue(s, src, reinterpret_cast<char*>(out.data()),
                                                   piece, static_cast<int>(out.size()));
                    // Freed before the assertions that follow, which return from the test on
                    // failure and would otherwise leak the stream.
                    LZ4_freeStreamHC(s);
                } else {
                    LZ4_stream_t* s = LZ4_createStream();
                    LZ4_loadDict(s, reinterpret_cast<const char*>(dict.data()), dict_len);
                    // The last argument is the acceleration; 1 is the liblz4 default.
                    len = LZ4_compress_fast_continue(s, src, reinterpret_cast<char*>(out.data()),
                                                     piece, static_cast<int>(out.size()), 1);
                    LZ4_freeStream(s);
                }
                ASSERT_GT(len, 0);
                // Separate dictionary: output right behind it in coordinates.
                Bytes dest(static_cast<size_t>(dict_len + piece));
                // The first dict_len bytes of dest remain zero, so a correct result shows that
                // history was read through the dictionary pointer.
                int32_t slen = len, dlen = piece;
                ASSERT_EQ(kelsDecodeLZ4Dict_8u(out.data(), &slen, dest.data(), dict_len, &dlen,
                                               dict.data(), dict_len),
                          kelOk);
                ASSERT_TRUE(std::equal(dest.begin() + dict_len, dest.end(), data.begin() + at));
                // Same buffer: the history in front of the output.
                Bytes dest2(data.begin() + (at - dict_len), data.begin() + at);
                // Growing the vector keeps the history at the front and adds room for the output
                // directly behind it, which is where the null-dictionary form looks for it.
                dest2.resize(static_cast<size_t>(dict_len + piece));
                // The decoder stores its output size in dlen, so the capacity is set again for the
                // second decode.
                dlen = piece;
                ASSERT_EQ(kelsDecodeLZ4Dict_8u(out.data(), &slen, dest2.data(), dict_len, &dlen,
                                               nullptr, 0),
                          kelOk);
                ASSERT_TRUE(std::equal(dest2.begin() + dict_len, dest2.end(), data.begin() + at));
            }
        }
    }
}

} // namespace
