// Differential tests: streams written by zlib and libdeflate decode with our inflate, whole and
// fed in pieces into small destinations.
#include "deflate/inflater.hpp"
#include "test_util.hpp"

#include <cstring>
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <string>
#include <vector>
#include <zlib.h>

using kel::formats::deflate::InflateStatus;
using kel::formats::deflate::InflateStream;
using kel::formats::deflate::InflateWrapper;

namespace {

// Maps a wrapper to zlib's windowBits convention, with a 32 KiB window in each case. A negative
// value means raw deflate, 15 means the zlib wrapper, and 15 + 16 = 31 means gzip.
int window_bits(InflateWrapper w)
{
    return w == InflateWrapper::kRaw ? -15 : w == InflateWrapper::kZlib ? 15 : 31;
}

// Compresses in one shot. zlib accepts a preset dictionary only for raw and zlib streams and a
// `gz_header` only for gzip, so a wrong pairing shows up as a failed expectation here. Both must
// be set after deflateInit2 and before deflate writes its first byte.
std::vector<uint8_t> zlib_compress(const std::vector<uint8_t>& in, int level, int strategy,
                                   InflateWrapper w, const std::vector<uint8_t>& dict = {},
                                   gz_header* head = nullptr)
{
    // The zeroed struct leaves zalloc, zfree and opaque null, which makes zlib use its default
    // allocator.
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, window_bits(w), 8, strategy), Z_OK);
    if (!dict.empty()) {
        EXPECT_EQ(deflateSetDictionary(&z, dict.data(), static_cast<uInt>(dict.size())), Z_OK);
    }
    if (head != nullptr) {
        EXPECT_EQ(deflateSetHeader(&z, head), Z_OK);
    }
    // Asked for after the header is set, so the bound includes the header fields. With at least
    // this much room, a single deflate call with Z_FINISH can reach Z_STREAM_END.
    std::vector<uint8_t> out(deflateBound(&z, static_cast<uLong>(in.size())) + 64);
    // zlib declares next_in without const by default; deflate only reads through it.
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Makes the same three stream kinds with an independent encoder. libdeflate returns 0 when the
// output does not fit, so a failure would give an empty vector and then a decoding failure in the
// caller.
std::vector<uint8_t> libdeflate_compress(const std::vector<uint8_t>& in, int level,
                                         InflateWrapper w)
{
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    // The bound covers raw deflate only. The extra 64 bytes leave room for the wrappers: 2 + 4
    // bytes for zlib, 10 + 8 for gzip.
    std::vector<uint8_t> out(libdeflate_deflate_compress_bound(c, in.size()) + 64);
    size_t n = w == InflateWrapper::kRaw
                   ? libdeflate_deflate_compress(c, in.data(), in.size(), out.data(), out.size())
               : w == InflateWrapper::kZlib
                   ? libdeflate_zlib_compress(c, in.data(), in.size(), out.data(), out.size())
                   : libdeflate_gzip_compress(c, in.data(), in.size(), out.data(), out.size());
    libdeflate_free_compressor(c);
    out.resize(n);
    return out;
}

// Feeds `in` in pieces of `inPiece` bytes and drains output pieces of `outPiece` bytes. Returns
// the output, or sets `error`.
std::vector<uint8_t> decode_pieces(const std::vector<uint8_t>& in, InflateWrapper w, size_t inPiece,
                                   size_t outPiece, std::string& error,
                                   const std::vector<uint8_t>& dict = {})
{
    InflateStream z(w);
    // A raw stream has no header that could ask for a dictionary, so it has to be in place before
    // the first decode call. A zlib stream asks for it through kNeedDictionary below.
    if (w == InflateWrapper::kRaw && !dict.empty()) {
        EXPECT_TRUE(z.set_dictionary(dict));
    }
    // `piece` is overwritten by every call, so a match that reaches further back than the current
    // piece has to be served from history kept inside the decoder.
    std::vector<uint8_t> result, piece(outPiece);
    size_t pos = 0;
    bool ended = false;
    // Ends after four calls in a row that neither consume input nor write output. This keeps a
    // truncated stream from looping forever.
    for (int stall = 0; stall < 4;) {
        // Becomes 0 once the input is used up. The calls go on regardless, because the decoder may
        // still hold output that did not fit the last piece.
        const size_t n = std::min(inPiece, in.size() - pos);
        const uint8_t* ip = in.data() + pos;
        size_t il = n;
        uint8_t* op = piece.data();
        size_t ol = piece.size();
        const InflateStatus st = z.decode(ip, il, op, ol);
        // Output is taken before the status is looked at, so bytes written by the call that ends
        // or fails are kept.
        result.insert(result.end(), piece.data(), op);
        // Bytes the decoder left unread are offered again, since `pos` moves only by what was
        // consumed.
        const size_t used = n - il;
        pos += used;
        if (st == InflateStatus::kError) {
            error = z.message();
            return result;
        }
        if (st == InflateStatus::kNeedDictionary) {
            EXPECT_TRUE(z.set_dictionary(dict));
            continue;
        }
        ended = st == InflateStatus::kEnd;
        // A gzip file may hold several members, so an end with input remaining is not final and
        // the loop carries on. Raw and zlib streams stop at their first end.
        if (ended && (w != InflateWrapper::kGzip || pos == in.size())) break;
        stall = (used == 0 && op == piece.data()) ? stall + 1 : 0;
    }
    if (!ended) error = "stream did not end";
    return result;
}

std::vector<uint8_t> sample(int kind, size_t n)
{
    switch (kind) {
    case 0:
        return kel::test::text_like(n, 11);
    case 1:
        return kel::test::random_bytes(n, 12);
    default:
        return kel::test::runs(n, 13);
    }
}

constexpr InflateWrapper kWrappers[] = {InflateWrapper::kRaw, InflateWrapper::kZlib,
                                        InflateWrapper::kGzip};

} // namespace

TEST(InflatePeers, ZlibLevelsAndStrategiesDecodeWhole)
{
    for (int kind = 0; kind < 3; ++kind) {
        const auto data = sample(kind, 200000);
        for (InflateWrapper w : kWrappers) {
            std::vector<std::pair<int, int>> cases;
            for (int level = 0; level <= 9; ++level)
                cases.push_back({level, Z_DEFAULT_STRATEGY});
            for (int s : {Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED, Z_FILTERED})
                cases.push_back({6, s});
            for (auto [level, strategy] : cases) {
                const auto comp = zlib_compress(data, level, strategy, w);
                std::vector<uint8_t> out;
                const auto st = kel::formats::deflate::inflate_buffer(comp, out, w);
                ASSERT_TRUE(st.ok) << st.error << " kind " << kind << " level " << level
                                   << " strategy " << strategy;
                ASSERT_EQ(out, data)
                    << "kind " << kind << " level " << level << " strategy " << strategy;
            }
        }
    }
}

TEST(InflatePeers, LibdeflateLevelsDecodeWhole)
{
    for (int kind = 0; kind < 3; ++kind) {
        const auto data = sample(kind, 150000);
        for (InflateWrapper w : kWrappers)
            for (int level : {0, 1, 6, 9, 12}) {
                const auto comp = libdeflate_compress(data, level, w);
                std::vector<uint8_t> out;
                const auto st = kel::formats::deflate::inflate_buffer(comp, out, w);
                ASSERT_TRUE(st.ok) << st.error;
                ASSERT_EQ(out, data) << "kind " << kind << " level " << level;
            }
    }
}

TEST(InflatePeers, PiecesOfEverySizeIntoSmallDestinations)
{
    const auto text = sample(0, 120000);
    // Runs, then noise, then text, 120000 bytes in total, so the character of the data changes
    // within one stream.
    std::vector<uint8_t> mixed = sample(2, 40000);
    const auto noise = sample(1, 30000);
    mixed.insert(mixed.end(), noise.begin(), noise.end());
    mixed.insert(mixed.end(), text.begin(), text.begin() + 50000);
    // Pairs of input piece and output piece. Most outputs are smaller than the 32768-byte window,
    // so matches cross calls; 33000 is just larger than it.
    const std::pair<size_t, size_t> pieces[] = {{1, 4096},    {7, 1}, {4096, 7},
                                                {4096, 4096}, {1, 1}, {100000, 33000}};
    // `mixed` is not const, so its address is cast to give both list elements the same type, which
    // the braced list needs.
    for (const std::vector<uint8_t>* data :
         {&text, static_cast<const std::vector<uint8_t>*>(&mixed)})
        for (InflateWrapper w : kWrappers)
            for (int src = 0; src < 3; ++src) {
                const auto comp = src == 0   ? zlib_compress(*data, 6, Z_DEFAULT_STRATEGY, w)
                                  : src == 1 ? zlib_compress(*data, 1, Z_FIXED, w)
                                             : libdeflate_compress(*data, 9, w);
                for (auto [ip, op] : pieces) {
                    if (ip == 1 && op == 1 && src != 0)
                        continue; // the slowest feed once per stream kind
                    std::string err;
                    const auto out = decode_pieces(comp, w, ip, op, err);
                    ASSERT_EQ(err, "") << "in " << ip << " out " << op;
                    ASSERT_EQ(out, *data) << "in " << ip << " out " << op << " src " << src;
                }
            }
}

TEST(InflatePeers, CorpusPrefixes)
{
    for (const auto& name : kel::test::corpus_byte_files()) {
        const auto data = kel::test::corpus_file(name, 1u << 19);
        if (data.empty()) GTEST_SKIP() << "corpus not present";
        for (int level : {1, 6, 9}) {
            const auto comp = zlib_compress(data, level, Z_DEFAULT_STRATEGY, InflateWrapper::kRaw);
            std::vector<uint8_t> out;
            const auto st = kel::formats::deflate::inflate_buffer(comp, out, InflateWrapper::kRaw);
            ASSERT_TRUE(st.ok) << name << ": " << st.error;
            ASSERT_EQ(out, data) << name << " level " << level;
        }
        const auto comp = libdeflate_compress(data, 6, InflateWrapper::kGzip);
        std::string err;
        ASSERT_EQ(decode_pieces(comp, InflateWrapper::kGzip, 4096, 4096, err), data) << name;
        ASSERT_EQ(err, "");
    }
}

TEST(InflatePeers, PresetDictionaries)
{
    const auto dict = sample(0, 40000);
    auto data = std::vector<uint8_t>(dict.begin() + 1000, dict.begin() + 21000);
    const auto more = sample(2, 5000);
    data.insert(data.end(), more.begin(), more.end());
    for (InflateWrapper w : {InflateWrapper::kRaw, InflateWrapper::kZlib}) {
        const auto comp = zlib_compress(data, 6, Z_DEFAULT_STRATEGY, w, dict);
        std::vector<uint8_t> out;
        const auto st = kel::formats::deflate::inflate_buffer(comp, out, w, dict);
        ASSERT_TRUE(st.ok) << st.error;
        EXPECT_EQ(out, data);
        std::string err;
        EXPECT_EQ(decode_pieces(comp, w, 7, 100, err, dict), data);
        EXPECT_EQ(err, "");
    }
    // Without the dictionary: raw streams reach before their start, zlib streams ask for it.
    const auto raw = zlib_compress(data, 6, Z_DEFAULT_STRATEGY, InflateWrapper::kRaw, dict);
    std::vector<uint8_t> out;
    auto st = kel::formats::deflate::inflate_buffer(raw, out, InflateWrapper::kRaw);
    EXPECT_FALSE(st.ok);
    EXPECT_EQ(st.error, "invalid distance too far back");
    const auto zl = zlib_compress(data, 6, Z_DEFAULT_STRATEGY, InflateWrapper::kZlib, dict);
    st = kel::formats::deflate::inflate_buffer(zl, out, InflateWrapper::kZlib);
    EXPECT_EQ(st.error, "need dictionary");
    auto wrong = dict;
    wrong[0] ^= 1;
    st = kel::formats::deflate::inflate_buffer(zl, out, InflateWrapper::kZlib, wrong);
    EXPECT_EQ(st.error, "incorrect dictionary");
}

TEST(InflatePeers, DistancesNeverReachAnEarlierStream)
{
    // The same reader decodes a stream that fills the ring, then, after reset, a stream whose
    // distances reach before its start: the second must fail, not show the first's bytes.
    const auto dict = sample(0, 33000);
    const auto data = std::vector<uint8_t>(dict.begin() + 100, dict.begin() + 3000);
    const auto bad = zlib_compress(data, 6, Z_DEFAULT_STRATEGY, InflateWrapper::kRaw, dict);
    // 33000 bytes of output exceed the 32768-byte window, so this stream leaves it full of old
    // data.
    const auto good = zlib_compress(dict, 6, Z_DEFAULT_STRATEGY, InflateWrapper::kRaw);
    InflateStream z(InflateWrapper::kRaw);
    // Larger than either output, so a single decode call can finish the good stream.
    std::vector<uint8_t> out(100000);
    // The order matters: the good stream has to run first to leave bytes behind for the bad one to
    // reach.
    for (const auto* s : {&good, &bad}) {
        z.reset();
        const uint8_t* ip = s->data();
        size_t il = s->size();
        uint8_t* op = out.data();
        size_t ol = out.size();
        const auto st = z.decode(ip, il, op, ol);
        if (s == &good)
            EXPECT_EQ(st, InflateStatus::kEnd);
        else
            EXPECT_EQ(z.message(), "invalid distance too far back");
    }
}

TEST(InflatePeers, GzipHeaderFieldsAndMembers)
{
    const auto a = sample(0, 30000), b = sample(2, 20000);
    std::string name = "file.txt", comment = "a comment";
    std::vector<uint8_t> extra = {'A', 'B', 4, 0, 1, 2, 3, 4};
    gz_header h{};
    h.extra = extra.data();
    h.extra_len = static_cast<uInt>(extra.size());
    h.name = reinterpret_cast<Bytef*>(name.data());
    h.comment = reinterpret_cast<Bytef*>(comment.data());
    h.hcrc = 1;
    auto stream = zlib_compress(a, 6, Z_DEFAULT_STRATEGY, InflateWrapper::kGzip, {}, &h);
    const auto second = zlib_compress(b, 9, Z_DEFAULT_STRATEGY, InflateWrapper::kGzip);
    stream.insert(stream.end(), second.begin(), second.end());
    auto want = a;
    want.insert(want.end(), b.begin(), b.end());
    for (size_t piece : {size_t{1}, size_t{5}, size_t{1} << 20}) {
        std::string err;
        EXPECT_EQ(decode_pieces(stream, InflateWrapper::kGzip, piece, 999, err), want) << piece;
        EXPECT_EQ(err, "");
    }
    // A damaged header CRC, data CRC or length is reported.
    struct Damage {
        size_t at;
        const char* why;
    };
    const size_t first_len = stream.size() - second.size();
    const Damage damages[] = {
        {10 + 2 + extra.size() + name.size() + 1 + comment.size() + 1, "header crc mismatch"},
        {first_len - 8, "incorrect data check"},
        {first_len - 4, "incorrect length check"},
        {0, "incorrect header check"}};
    for (const auto& d : damages) {
        auto broken = stream;
        broken[d.at] ^= 0x40;
        std::vector<uint8_t> out;
        const auto st = kel::formats::deflate::inflate_buffer(broken, out, InflateWrapper::kGzip);
        EXPECT_EQ(st.error, d.why);
    }
}

TEST(InflatePeers, TruncatedAndDamagedStreamsFail)
{
    const auto data = sample(0, 50000);
    for (InflateWrapper w : kWrappers) {
        const auto comp = zlib_compress(data, 6, Z_DEFAULT_STRATEGY, w);
        for (size_t cut : {size_t{0}, size_t{1}, comp.size() / 2, comp.size() - 1}) {
            std::vector<uint8_t> out;
            const auto st =
                kel::formats::deflate::inflate_buffer(std::span(comp).first(cut), out, w);
            EXPECT_FALSE(st.ok) << cut;
        }
    }
    const auto zl = zlib_compress(data, 6, Z_DEFAULT_STRATEGY, InflateWrapper::kZlib);
    auto broken = zl;
    broken[broken.size() - 1] ^= 1;
    std::vector<uint8_t> out;
    EXPECT_EQ(kel::formats::deflate::inflate_buffer(broken, out, InflateWrapper::kZlib).error,
              "incorrect data check");
}
