#include "codecs.hpp"

#include <thread>

#include "keldc.h"

#if KELDC_HAVE_FAMILY_LZ4
#include "lz4/lz4_frame.hpp"
#endif
#if KELDC_HAVE_FAMILY_DEFLATE && KELDC_HAVE_FAMILY_INFLATE
#include "deflate/deflate_stream.hpp"
#include "inflate/inflate_stream.hpp"
#define KELDC_TOOL_GZIP 1
#endif
#if KELDC_HAVE_FAMILY_LZO && KELDC_HAVE_FAMILY_CHECKSUM
#include "lzo/lzop_file.hpp"
#endif

namespace keldc {
namespace {

// Encodes independent blocks of `block_size` bytes on `threads` threads, a batch at a time,
// and writes them in input order, so the output is the same for every thread count and memory
// stays at a few blocks per thread.
template <class Encode, class Seen>
Status parallel_blocks(Source& in, Sink& out, size_t block_size, int threads, const Encode& encode,
                       const Seen& seen)
{
    const size_t batch = threads < 1 ? 1 : size_t(threads);
    std::vector<std::vector<uint8_t>> inputs(batch, std::vector<uint8_t>(block_size)), outputs(batch);
    std::vector<size_t> sizes(batch);
    std::vector<Status> results(batch);
    bool done = false;
    while (!done) {
        size_t filled = 0;
        for (; filled < batch; ++filled) {
            sizes[filled] = in.read_full(inputs[filled].data(), block_size);
            if (sizes[filled] == 0) {
                done = true;
                break;
            }
            seen(inputs[filled].data(), sizes[filled]);
            if (sizes[filled] < block_size) {
                done = true;
                ++filled;
                break;
            }
        }
        if (filled == 1 || batch == 1) {
            for (size_t i = 0; i < filled; ++i) results[i] = encode(inputs[i].data(), sizes[i], outputs[i]);
        } else {
            std::vector<std::thread> pool;
            for (size_t i = 0; i < filled; ++i)
                pool.emplace_back([&, i] { results[i] = encode(inputs[i].data(), sizes[i], outputs[i]); });
            for (auto& t : pool) t.join();
        }
        for (size_t i = 0; i < filled; ++i) {
            if (!results[i].ok) return results[i];
            if (!out.write(outputs[i].data(), outputs[i].size())) return Status::fail("write failed");
        }
    }
    return {};
}

#if KELDC_TOOL_GZIP
constexpr size_t kChunk = 1u << 20;

Status deflate_compress_stream(Source& in, Sink& out, const Options& o, kel::formats::Wrapper w)
{
    kel::formats::DeflateOptions d;
    d.wrapper = w;
    d.level = o.level < 1 ? 1 : o.level > 9 ? 9 : o.level;
    kel::formats::DeflateEncoder enc(d);
    std::vector<uint8_t> buf(kChunk), produced;
    for (;;) {
        size_t n = in.read(buf.data(), buf.size());
        if (n == 0) break;
        produced.clear();
        enc.write({buf.data(), n}, produced);
        if (!produced.empty() && !out.write(produced.data(), produced.size())) return Status::fail("write failed");
    }
    produced.clear();
    enc.finish(produced);
    return out.write(produced.data(), produced.size()) ? Status{} : Status::fail("write failed");
}

// Decodes one zlib stream, or gzip members until the input ends.
Status inflate_stream(Source& in, Sink& out, kel::formats::InflateWrapper w)
{
    using kel::formats::InflateStatus;
    kel::formats::InflateStream dec(w);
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
            if (w != kel::formats::InflateWrapper::kGzip) return Status::fail("trailing data after the zlib stream");
            ended = false; // the next gzip member
        }
        any = true;
        uint8_t* op = obuf.data();
        size_t room = obuf.size();
        InflateStatus st = dec.decode(ip, have, op, room);
        const size_t produced = size_t(op - obuf.data());
        if (produced && !out.write(obuf.data(), produced)) return Status::fail("write failed");
        if (st == InflateStatus::kError) return Status::fail(dec.message());
        if (st == InflateStatus::kNeedDictionary) return Status::fail("the stream needs a preset dictionary");
        if (st == InflateStatus::kEnd) ended = true;
    }
    if (!any) return Status::fail("unexpected end of file");
    if (!ended) return Status::fail("unexpected end of file (truncated stream)");
    return {};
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
        c.detect = [](const uint8_t* p, size_t n) { return n >= 2 && p[0] == 0x1F && p[1] == 0x8B; };
        c.compress = [](Source& in, Sink& out, const Options& o) {
            return deflate_compress_stream(in, out, o, kel::formats::Wrapper::kGzip);
        };
        c.decompress = [](Source& in, Sink& out, const Options&) {
            return inflate_stream(in, out, kel::formats::InflateWrapper::kGzip);
        };
        c.bench_levels = {1, 6, 9};
        list.push_back(c);
        c.name = "zlib";
        c.ext = ".zz";
        c.detect = [](const uint8_t* p, size_t n) {
            return n >= 2 && (p[0] & 0x0F) == 8 && (p[0] >> 4) <= 7 && ((p[0] << 8) | p[1]) % 31 == 0;
        };
        c.compress = [](Source& in, Sink& out, const Options& o) {
            return deflate_compress_stream(in, out, o, kel::formats::Wrapper::kZlib);
        };
        c.decompress = [](Source& in, Sink& out, const Options&) {
            return inflate_stream(in, out, kel::formats::InflateWrapper::kZlib);
        };
        c.bench_levels = {6};
        list.push_back(c);
    }
#endif
#if KELDC_HAVE_FAMILY_LZ4
    if (kel::formats::lz4_frame_available()) {
        Codec c;
        c.name = "lz4";
        c.ext = ".lz4";
        c.detect = kel::formats::lz4_frame_detect;
        c.compress = [](Source& in, Sink& out, const Options& o) {
            kel::formats::Lz4FrameOptions fo;
            fo.level = o.level;
            fo.block_checksum = o.block_checksum;
            fo.content_checksum = o.content_checksum;
            kel::formats::Lz4FrameWriter w(fo);
            auto h = w.header();
            if (!out.write(h.data(), h.size())) return Status::fail("write failed");
            kel::formats::Xxh32 content;
            Status s = parallel_blocks(
                in, out, kel::formats::lz4_block_max(fo.block_size_id), o.threads,
                [&](const uint8_t* p, size_t n, std::vector<uint8_t>& enc) { return w.encode_block(p, n, enc); },
                [&](const uint8_t* p, size_t n) { content.update(p, n); });
            if (!s.ok) return s;
            auto t = w.trailer(content.digest());
            return out.write(t.data(), t.size()) ? Status{} : Status::fail("write failed");
        };
        c.decompress = [](Source& in, Sink& out, const Options&) {
            return kel::formats::lz4_frame_decompress(in, out);
        };
        c.bench_levels = {1, 9};
        list.push_back(c);
    }
#endif
#if KELDC_HAVE_FAMILY_LZO && KELDC_HAVE_FAMILY_CHECKSUM
    {
        Codec c;
        c.name = "lzo";
        c.ext = ".lzo";
        c.detect = kel::formats::lzop_detect;
        c.compress = [](Source& in, Sink& out, const Options& o) {
            kel::formats::LzopOptions lo;
            lo.method = o.level >= 7 ? 0 : 2;
            lo.name = o.name;
            lo.mtime = o.mtime;
            kel::formats::LzopWriter w(lo);
            auto h = w.header();
            if (!out.write(h.data(), h.size())) return Status::fail("write failed");
            Status s = parallel_blocks(
                in, out, kel::formats::kLzopBlockSize, o.threads,
                [&](const uint8_t* p, size_t n, std::vector<uint8_t>& enc) { return w.encode_block(p, n, enc); },
                [](const uint8_t*, size_t) {});
            if (!s.ok) return s;
            auto t = kel::formats::LzopWriter::trailer();
            return out.write(t.data(), t.size()) ? Status{} : Status::fail("write failed");
        };
        c.decompress = [](Source& in, Sink& out, const Options&) {
            return kel::formats::lzop_decompress(in, out);
        };
        c.bench_levels = {1, 9};
        list.push_back(c);
    }
#endif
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
