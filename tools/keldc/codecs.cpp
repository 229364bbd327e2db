#include "codecs.hpp"

#include "bz2/bz2.hpp"
#include "bz2_parallel.hpp"
#include "keldc.h"
#include "lz4_frame/lz4_frame.hpp"
#include "pipeline.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>
#define KELDC_TOOL_BZIP2 1
#include "deflate/encoder.hpp"
#include "deflate/inflater.hpp"
#include "gzip/header.hpp"
#include "zfp/file.hpp"
#define KELDC_TOOL_GZIP 1
#include "deflate/fastest/fastest_stream.hpp"
#include "lzop/lzop.hpp"

namespace keldc {
namespace {

// Encodes independent blocks of `block_size` bytes on `threads` threads and writes them in
// input order, so the output is the same for every thread count and memory stays at a few
// blocks per thread.
template <class Encode, class Seen>
Status parallel_blocks(Source& in, Sink& out, size_t block_size, int threads, const Encode& encode,
                       const Seen& seen)
{
    struct Job {
        // Not zero-filled: a block reads only the bytes the source gave it.
        std::unique_ptr<uint8_t[]> input;
        size_t size = 0;
        std::vector<uint8_t> output;
        Status result;
    };
    bool end = false;
    return ordered_pipeline<Job>(
        threads, pipeline_slots(threads),
        [&](Job& j, bool& got) {
            if (end) return Status{};
            if (!j.input) j.input.reset(new uint8_t[block_size]);
            j.size = in.read_full(j.input.get(), block_size);
            end = j.size < block_size;
            got = j.size > 0;
            if (got) seen(j.input.get(), j.size);
            return Status{};
        },
        [&](Job& j, size_t) { j.result = encode(j.input.get(), j.size, j.output); },
        [&](Job& j) {
            if (!j.result.ok) return j.result;
            return out.write(j.output.data(), j.output.size()) ? Status{}
                                                               : Status::fail("write failed");
        });
}

#if KELDC_TOOL_GZIP
constexpr size_t kChunk = 1u << 20;

// A gzip member header with the input's modification time and name, when given.
std::vector<uint8_t> gzip_header(const Options& o, uint8_t xfl)
{
    kel::formats::gzip::HeaderFields f;
    f.mtime = o.mtime;
    f.name = o.name;
    f.extra_flags = xfl;
    return kel::formats::gzip::header(f);
}

// gzip in pieces of 256 KiB, each coded as raw deflate with the 32 KiB before it as its preset
// dictionary and ended on a byte boundary, so the pieces code in parallel and join into one
// stream; a final empty block, the CRC-32 and the length end it. The pieces do not depend on
// the thread count, so neither do the bytes.
Status gzip_compress_pieces(Source& in, Sink& out, const Options& o)
{
    constexpr size_t kPiece = 256u << 10, kDict = 32768;
    const int level = o.level < 1 ? 1 : o.level > 9 ? 9 : o.level;
    const std::vector<uint8_t> header =
        gzip_header(o, kel::formats::gzip::extra_flags_for_level(level));
    if (!out.write(header.data(), header.size())) return Status::fail("write failed");
    struct Job {
        std::unique_ptr<uint8_t[]> data; // the piece's dictionary, then the piece
        size_t dict = 0, len = 0;
        std::vector<uint8_t> coded;
    };
    uint8_t tail[kDict]; // the last 32 KiB read: the next piece's dictionary
    size_t tail_len = 0;
    uint32_t crc = 0;
    uint64_t total = 0;
    bool end = false;
    Status s = ordered_pipeline<Job>(
        o.threads, pipeline_slots(o.threads),
        [&](Job& j, bool& got) {
            if (end) return Status{};
            if (!j.data) j.data.reset(new uint8_t[kDict + kPiece]);
            std::memcpy(j.data.get(), tail, tail_len);
            j.dict = tail_len;
            j.len = in.read_full(j.data.get() + j.dict, kPiece);
            end = j.len < kPiece;
            got = j.len > 0;
            if (!got) return Status{};
            kelsCRC32_8u(j.data.get() + j.dict, int32_t(j.len), &crc);
            total += j.len;
            tail_len = std::min(kDict, j.dict + j.len);
            std::memcpy(tail, j.data.get() + j.dict + j.len - tail_len, tail_len);
            return Status{};
        },
        [&](Job& j, size_t) {
            kel::formats::deflate::DeflateOptions d;
            d.wrapper = kel::formats::deflate::Wrapper::kRaw;
            d.level = level;
            d.dictionary = {j.data.get(), j.dict};
            kel::formats::deflate::DeflateEncoder enc(d);
            j.coded.clear();
            enc.write({j.data.get() + j.dict, j.len}, j.coded);
            enc.finish_piece(j.coded);
        },
        [&](Job& j) {
            return out.write(j.coded.data(), j.coded.size()) ? Status{}
                                                             : Status::fail("write failed");
        });
    if (!s.ok) return s;
    std::vector<uint8_t> trailer(std::begin(kel::formats::deflate::kFinalEmptyBlock),
                                 std::end(kel::formats::deflate::kFinalEmptyBlock));
    kel::formats::gzip::append_trailer(trailer, crc, total);
    return out.write(trailer.data(), trailer.size()) ? Status{} : Status::fail("write failed");
}

Status deflate_compress_stream(Source& in, Sink& out, const Options& o,
                               kel::formats::deflate::Wrapper w)
{
    if (o.fastest && w == kel::formats::deflate::Wrapper::kGzip) {
        // One gzip member per 4 MiB piece: memory stays bounded, the pieces compress in
        // parallel, and every gzip reader joins the members into one output.
        uint64_t total = 0;
        auto member = [](const uint8_t* p, size_t n, std::vector<uint8_t>& enc) {
            enc = kel::formats::deflate::fastest::gzip({p, n});
            return enc.size() < 10 ? Status::fail("fastest deflate failed") : Status{};
        };
        // Members reach the sink whole, one per write: the first one's plain 10-byte header
        // gives way to one with the name and time.
        class Named final : public Sink {
          public:
            Named(Sink& s, const Options& o) : s_(s), o_(o) {}
            bool write(const uint8_t* p, size_t n) override
            {
                if (!first_ || n < 10) return s_.write(p, n);
                first_ = false;
                const std::vector<uint8_t> h = gzip_header(o_, p[8]);
                return s_.write(h.data(), h.size()) && s_.write(p + 10, n - 10);
            }

          private:
            Sink& s_;
            const Options& o_;
            bool first_ = true;
        } named(out, o);
        Status s = parallel_blocks(in, named, size_t(4) << 20, o.threads, member,
                                   [&](const uint8_t*, size_t n) { total += n; });
        if (!s.ok || total > 0) return s;
        std::vector<uint8_t> empty;
        s = member(nullptr, 0, empty); // an empty file is one empty member
        if (s.ok && !named.write(empty.data(), empty.size())) return Status::fail("write failed");
        return s;
    }
    kel::formats::deflate::DeflateOptions d;
    d.wrapper = w;
    d.level = o.level < 1 ? 1 : o.level > 9 ? 9 : o.level;
    kel::formats::deflate::DeflateEncoder enc(d);
    std::vector<uint8_t> buf(kChunk), produced;
    for (;;) {
        size_t n = in.read(buf.data(), buf.size());
        if (n == 0) break;
        produced.clear();
        enc.write({buf.data(), n}, produced);
        if (!produced.empty() && !out.write(produced.data(), produced.size()))
            return Status::fail("write failed");
    }
    produced.clear();
    enc.finish(produced);
    return out.write(produced.data(), produced.size()) ? Status{} : Status::fail("write failed");
}

// Decodes one zlib stream, or gzip members until the input ends.
Status inflate_stream(Source& in, Sink& out, kel::formats::deflate::InflateWrapper w)
{
    using kel::formats::deflate::InflateStatus;
    kel::formats::deflate::InflateStream dec(w);
    std::vector<uint8_t> ibuf(kChunk), obuf(kChunk);
    size_t have = 0;
    const uint8_t* ip = ibuf.data();
    bool ended = false, eof = false, any = false;
    for (;;) {
        if (have == 0 && !eof) {
            have = in.read(ibuf.data(), ibuf.size());
            ip = ibuf.data();
            if (have == 0) eof = true;
        }
        if (have == 0 && eof) break;
        if (ended) {
            if (w != kel::formats::deflate::InflateWrapper::kGzip)
                return Status::fail("trailing data after the zlib stream");
            // Another member starts with the gzip magic. Zero bytes after the last member are
            // padding and ignored; anything else is trailing garbage, ignored with a warning.
            while (have < 2 && !eof) {
                std::memmove(ibuf.data(), ip, have);
                ip = ibuf.data();
                const size_t n = in.read(ibuf.data() + have, ibuf.size() - have);
                if (n == 0) eof = true;
                have += n;
            }
            if (have < 2 || ip[0] != 0x1F || ip[1] != 0x8B) {
                bool garbage = std::any_of(ip, ip + have, [](uint8_t b) { return b != 0; });
                for (size_t n; (n = in.read(ibuf.data(), ibuf.size())) > 0;)
                    garbage = garbage || std::any_of(ibuf.data(), ibuf.data() + n,
                                                     [](uint8_t b) { return b != 0; });
                return garbage ? Status{true, "trailing garbage ignored"} : Status{};
            }
            ended = false; // the next gzip member
        }
        any = true;
        uint8_t* op = obuf.data();
        size_t room = obuf.size();
        InflateStatus st = dec.decode(ip, have, op, room);
        const size_t produced = size_t(op - obuf.data());
        if (produced && !out.write(obuf.data(), produced)) return Status::fail("write failed");
        if (st == InflateStatus::kError) return Status::fail(dec.message());
        if (st == InflateStatus::kNeedDictionary)
            return Status::fail("the stream needs a preset dictionary");
        if (st == InflateStatus::kEnd) ended = true;
    }
    if (!any) return Status::fail("unexpected end of file");
    if (!ended) return Status::fail("unexpected end of file (truncated stream)");
    return {};
}
#endif

Status zfp_compress(Source& in, Sink& out, const Options& o)
{
    if (o.nx <= 0 || o.ny <= 0 || o.nz <= 0) return Status::fail("zfp needs --dims NXxNYxNZ");
    using kel::formats::zfp::Mode;
    kel::formats::zfp::FileCompressOptions fo;
    fo.nx = uint32_t(o.nx), fo.ny = uint32_t(o.ny), fo.nz = uint32_t(o.nz);
    if (o.rate > 0)
        fo.params = {Mode::kRate, o.rate};
    else if (o.precision > 0)
        fo.params = {Mode::kPrecision, double(o.precision)};
    else if (o.accuracy >= 0)
        fo.params = {Mode::kAccuracy, o.accuracy};
    return kel::formats::zfp::FileCompressor(fo).run(in, out);
}

#if KELDC_TOOL_BZIP2
Status bzip2_decompress(Source& in, Sink& out)
{
    bool write_ok = true;
    kel::formats::bz2::Reader r(
        [&](const uint8_t* p, size_t n) { write_ok = write_ok && out.write(p, n); });
    std::vector<uint8_t> buf(1u << 18);
    bool any = false;
    for (;;) {
        size_t n = in.read(buf.data(), buf.size());
        if (n == 0) break;
        any = true;
        if (!r.feed(buf.data(), n)) return Status::fail("corrupt bzip2 data");
        if (!write_ok) return Status::fail("write failed");
    }
    if (!any) return Status::fail("unexpected end of file");
    if (!r.finish()) return Status::fail("corrupt or truncated bzip2 data");
    return write_ok ? Status{} : Status::fail("write failed");
}
#endif

std::vector<Codec> make_codecs()
{
    std::vector<Codec> list;
#if KELDC_TOOL_GZIP
    {
        Codec c;
        c.name = "gzip";
        c.ext = ".gz";
        c.detect = [](const uint8_t* p, size_t n) {
            return n >= 2 && p[0] == 0x1F && p[1] == 0x8B;
        };
        c.compress = [](Source& in, Sink& out, const Options& o) {
            if (o.fastest)
                return deflate_compress_stream(in, out, o, kel::formats::deflate::Wrapper::kGzip);
            return gzip_compress_pieces(in, out, o);
        };
        c.decompress = [](Source& in, Sink& out, const Options&) {
            return inflate_stream(in, out, kel::formats::deflate::InflateWrapper::kGzip);
        };
        c.bench_levels = {1, 6, 9};
        list.push_back(c);
        c.name = "zlib";
        c.ext = ".zz";
        c.detect = [](const uint8_t* p, size_t n) {
            return n >= 2 && (p[0] & 0x0F) == 8 && (p[0] >> 4) <= 7 &&
                   ((p[0] << 8) | p[1]) % 31 == 0;
        };
        c.compress = [](Source& in, Sink& out, const Options& o) {
            return deflate_compress_stream(in, out, o, kel::formats::deflate::Wrapper::kZlib);
        };
        c.decompress = [](Source& in, Sink& out, const Options&) {
            return inflate_stream(in, out, kel::formats::deflate::InflateWrapper::kZlib);
        };
        c.bench_levels = {6};
        list.push_back(c);
    }
#endif
#if KELDC_TOOL_BZIP2
    {
        Codec c;
        c.name = "bzip2";
        c.ext = ".bz2";
        c.detect = [](const uint8_t* p, size_t n) {
            return n >= 4 && p[0] == 'B' && p[1] == 'Z' && p[2] == 'h' && p[3] >= '1' &&
                   p[3] <= '9';
        };
        c.compress = [](Source& in, Sink& out, const Options& o) {
            return bzip2_compress_parallel(in, out, o.level, o.threads);
        };
        c.decompress = [](Source& in, Sink& out, const Options& o) {
            return o.threads > 1 ? bzip2_decompress_parallel(in, out, o.threads)
                                 : bzip2_decompress(in, out);
        };
        c.bench_levels = {9};
        list.push_back(c);
    }
#endif
    if (kel::formats::lz4_frame::available()) {
        Codec c;
        c.name = "lz4";
        c.ext = ".lz4";
        c.detect = kel::formats::lz4_frame::detect;
        c.compress = [](Source& in, Sink& out, const Options& o) {
            kel::formats::lz4_frame::Options fo;
            fo.level = o.level;
            fo.block_checksum = o.block_checksum;
            fo.content_checksum = o.content_checksum;
            kel::formats::lz4_frame::BlockWriter w(fo);
            auto h = w.header();
            if (!out.write(h.data(), h.size())) return Status::fail("write failed");
            kel::formats::lz4_frame::Xxh32 content;
            Status s = parallel_blocks(
                in, out, kel::formats::lz4_frame::block_max(fo.block_size_id), o.threads,
                [&](const uint8_t* p, size_t n, std::vector<uint8_t>& enc) {
                    return w.encode_block(p, n, enc);
                },
                [&](const uint8_t* p, size_t n) { content.update(p, n); });
            if (!s.ok) return s;
            auto t = w.trailer(content.digest());
            return out.write(t.data(), t.size()) ? Status{} : Status::fail("write failed");
        };
        c.decompress = [](Source& in, Sink& out, const Options& o) {
            return kel::formats::lz4_frame::decompress(in, out, o.threads);
        };
        c.bench_levels = {1, 9};
        list.push_back(c);
    }
    {
        Codec c;
        c.name = "lzo";
        c.ext = ".lzo";
        c.detect = kel::formats::lzop::detect;
        c.compress = [](Source& in, Sink& out, const Options& o) {
            kel::formats::lzop::Options lo;
            lo.method = o.level >= 7 ? 0 : 2;
            lo.name = o.name;
            lo.mtime = o.mtime;
            kel::formats::lzop::BlockWriter w(lo);
            auto h = w.header();
            if (!out.write(h.data(), h.size())) return Status::fail("write failed");
            Status s = parallel_blocks(
                in, out, kel::formats::lzop::kBlockSize, o.threads,
                [&](const uint8_t* p, size_t n, std::vector<uint8_t>& enc) {
                    return w.encode_block(p, n, enc);
                },
                [](const uint8_t*, size_t) {});
            if (!s.ok) return s;
            auto t = kel::formats::lzop::BlockWriter::trailer();
            return out.write(t.data(), t.size()) ? Status{} : Status::fail("write failed");
        };
        c.decompress = [](Source& in, Sink& out, const Options&) {
            return kel::formats::lzop::decompress(in, out);
        };
        c.bench_levels = {1, 9};
        list.push_back(c);
    }
    {
        Codec c;
        c.name = "zfp";
        c.ext = ".zfp";
        c.detect = kel::formats::zfp::detect_file;
        c.compress = zfp_compress;
        c.decompress = [](Source& in, Sink& out, const Options&) {
            return kel::formats::zfp::FileDecompressor().run(in, out);
        };
        list.push_back(c); // not in `bench`: it needs a float array and its dimensions
    }
    return list;
}

} // namespace

const std::vector<Codec>& codecs()
{
    static const std::vector<Codec> list = make_codecs();
    return list;
}

const Codec* find_codec(const std::string& name)
{
    for (const auto& c : codecs())
        if (c.name == name) return &c;
    return nullptr;
}

const Codec* detect_codec(const uint8_t* head, size_t n)
{
    // zlib's two-byte header is the weakest signature: try it last.
    for (const auto& c : codecs())
        if (c.name != "zlib" && c.detect && c.detect(head, n)) return &c;
    const Codec* z = find_codec("zlib");
    return z && z->detect(head, n) ? z : nullptr;
}

} // namespace keldc
