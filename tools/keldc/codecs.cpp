#include "codecs.hpp"

#include "bz2/bz2.hpp"
#include "bz2_parallel.hpp"
#include "deflate/fastest/fastest_stream.hpp"
#include "gzip/gzip.hpp"
#include "gzip/header.hpp"
#include "keldc.h"
#include "lz4_frame/lz4_frame.hpp"
#include "lzop/lzop.hpp"
#include "pipeline.hpp"
#include "zfp/file.hpp"
#include "zlib/zlib.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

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

// A container of independent blocks: the writer's header, the blocks the writer encodes (see
// parallel_blocks; `seen` is shown each block's source bytes in order), then the trailer that
// `trailer` makes once every block is written.
template <class Writer, class Seen, class Trailer>
Status write_blocks(Source& in, Sink& out, const Writer& w, size_t block_size, int threads,
                    const Seen& seen, const Trailer& trailer)
{
    const std::vector<uint8_t> h = w.header();
    if (!out.write(h.data(), h.size())) return Status::fail("write failed");
    const Status s = parallel_blocks(
        in, out, block_size, threads,
        [&](const uint8_t* p, size_t n, std::vector<uint8_t>& enc) {
            return w.encode_block(p, n, enc);
        },
        seen);
    if (!s.ok) return s;
    const std::vector<uint8_t> t = trailer();
    return out.write(t.data(), t.size()) ? Status{} : Status::fail("write failed");
}

int deflate_level(const Options& o)
{
    return std::clamp(o.level, 1, 9);
}

// gzip pieces (see gzip/gzip.hpp) coded on `o.threads` threads: the bytes of one thread.
Status gzip_compress(Source& in, Sink& out, const Options& o)
{
    namespace gz = kel::formats::gzip;
    gz::Options go;
    go.level = deflate_level(o);
    go.mtime = o.mtime;
    go.name = o.name;
    if (o.threads <= 1) return gz::Compressor(go).run(in, out);
    const std::vector<uint8_t> header = gz::member_header(go);
    if (!out.write(header.data(), header.size())) return Status::fail("write failed");
    struct Job {
        std::unique_ptr<uint8_t[]> data; // the piece's dictionary, then the piece
        size_t dict = 0, len = 0;
        std::vector<uint8_t> coded;
    };
    uint8_t tail[gz::kPieceDictionary]; // the last bytes read: the next piece's dictionary
    size_t tail_len = 0;
    uint32_t crc = 0;
    uint64_t total = 0;
    bool end = false;
    // One encoder per worker, made on its first piece.
    std::vector<std::unique_ptr<gz::PieceEncoder>> encoders(size_t(o.threads));
    // A piece's input goes back to `spare` once it is coded, so that only the pieces being
    // coded or waiting for a worker hold one, not those waiting for the writer: fewer buffers
    // whose pages are new to the process.
    std::mutex spare_m;
    std::vector<std::unique_ptr<uint8_t[]>> spare;
    const size_t read_ahead = size_t(o.threads) / 4 + 2;
    Status s = ordered_pipeline<Job>(
        o.threads, pipeline_slots(o.threads),
        [&](Job& j, bool& got) {
            if (end) return Status{};
            {
                std::lock_guard<std::mutex> lk(spare_m);
                if (!spare.empty()) {
                    j.data = std::move(spare.back());
                    spare.pop_back();
                }
            }
            if (!j.data) j.data.reset(new uint8_t[gz::kPieceDictionary + gz::kPieceSize]);
            std::memcpy(j.data.get(), tail, tail_len);
            j.dict = tail_len;
            j.len = in.read_full(j.data.get() + j.dict, gz::kPieceSize);
            end = j.len < gz::kPieceSize;
            got = j.len > 0;
            if (!got) return Status{};
            kelsCRC32_8u(j.data.get() + j.dict, int32_t(j.len), &crc);
            total += j.len;
            tail_len = std::min(gz::kPieceDictionary, j.dict + j.len);
            std::memcpy(tail, j.data.get() + j.dict + j.len - tail_len, tail_len);
            return Status{};
        },
        [&](Job& j, size_t worker) {
            auto& enc = encoders[worker];
            if (!enc) enc = std::make_unique<gz::PieceEncoder>(go.level);
            // Room for a piece that does not compress, reserved once per slot: the output then
            // grows in place instead of being copied to ever larger fresh buffers.
            if (j.coded.capacity() == 0)
                j.coded.reserve(gz::kPieceSize + gz::kPieceSize / 64 + 1024);
            enc->encode({j.data.get(), j.dict}, {j.data.get() + j.dict, j.len}, j.coded);
            std::lock_guard<std::mutex> lk(spare_m);
            spare.push_back(std::move(j.data));
        },
        [&](Job& j) {
            return out.write(j.coded.data(), j.coded.size()) ? Status{}
                                                             : Status::fail("write failed");
        },
        read_ahead);
    if (!s.ok) return s;
    const std::vector<uint8_t> trailer = gz::pieces_end(crc, total);
    return out.write(trailer.data(), trailer.size()) ? Status{} : Status::fail("write failed");
}

// --fastest: one gzip member per 4 MiB piece, so that memory stays bounded and the pieces
// compress in parallel; every gzip reader joins the members into one output.
Status gzip_compress_fastest(Source& in, Sink& out, const Options& o)
{
    uint64_t total = 0;
    auto member = [](const uint8_t* p, size_t n, std::vector<uint8_t>& enc) {
        enc = kel::formats::deflate::fastest::gzip({p, n});
        return enc.size() < kel::formats::gzip::kPlainHeaderSize
                   ? Status::fail("fastest deflate failed")
                   : Status{};
    };
    // Members reach the sink whole, one per write: the first one's plain header gives way to
    // one with the name and time.
    class Named final : public Sink {
      public:
        Named(Sink& s, const Options& o) : s_(s), o_(o) {}
        bool write(const uint8_t* p, size_t n) override
        {
            constexpr size_t kPlain = kel::formats::gzip::kPlainHeaderSize;
            if (!first_ || n < kPlain) return s_.write(p, n);
            first_ = false;
            kel::formats::gzip::HeaderFields f;
            f.mtime = o_.mtime;
            f.name = o_.name;
            f.extra_flags = p[8];
            const std::vector<uint8_t> h = kel::formats::gzip::header(f);
            return s_.write(h.data(), h.size()) && s_.write(p + kPlain, n - kPlain);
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

Status zfp_compress(Source& in, Sink& out, const Options& o)
{
    if (o.nx <= 0 || o.ny <= 0 || o.nz <= 0) return Status::fail("zfp needs --dims NXxNYxNZ");
    using kel::formats::zfp::Mode;
    kel::formats::zfp::Options fo;
    fo.nx = uint32_t(o.nx), fo.ny = uint32_t(o.ny), fo.nz = uint32_t(o.nz);
    if (o.rate > 0)
        fo.params = {Mode::kRate, o.rate};
    else if (o.precision > 0)
        fo.params = {Mode::kPrecision, double(o.precision)};
    else if (o.accuracy >= 0)
        fo.params = {Mode::kAccuracy, o.accuracy};
    return kel::formats::zfp::Compressor(fo).run(in, out);
}

std::vector<Codec> make_codecs()
{
    std::vector<Codec> list;
    {
        Codec c;
        c.name = "gzip";
        c.ext = ".gz";
        c.detect = kel::formats::gzip::detect;
        c.compress = [](Source& in, Sink& out, const Options& o) {
            return o.fastest ? gzip_compress_fastest(in, out, o) : gzip_compress(in, out, o);
        };
        c.decompress = [](Source& in, Sink& out, const Options&) {
            return kel::formats::gzip::Decompressor().run(in, out);
        };
        c.bench_levels = {1, 6, 9};
        list.push_back(c);
        c.name = "zlib";
        c.ext = ".zz";
        c.detect = kel::formats::zlib::detect;
        c.compress = [](Source& in, Sink& out, const Options& o) {
            kel::formats::zlib::Options zo;
            zo.level = deflate_level(o);
            return kel::formats::zlib::Compressor(zo).run(in, out);
        };
        c.decompress = [](Source& in, Sink& out, const Options&) {
            return kel::formats::zlib::Decompressor().run(in, out);
        };
        c.bench_levels = {6};
        list.push_back(c);
    }
    {
        Codec c;
        c.name = "bzip2";
        c.ext = ".bz2";
        c.detect = kel::formats::bz2::detect;
        c.compress = [](Source& in, Sink& out, const Options& o) {
            return bzip2_compress_parallel(in, out, o.level, o.threads);
        };
        c.decompress = [](Source& in, Sink& out, const Options& o) {
            return o.threads > 1 ? bzip2_decompress_parallel(in, out, o.threads)
                                 : kel::formats::bz2::Decompressor().run(in, out);
        };
        c.bench_levels = {9};
        list.push_back(c);
    }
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
            const kel::formats::lz4_frame::BlockWriter w(fo);
            kel::formats::lz4_frame::Xxh32 content;
            return write_blocks(
                in, out, w, kel::formats::lz4_frame::block_max(fo.block_size_id), o.threads,
                [&](const uint8_t* p, size_t n) { content.update(p, n); },
                [&] { return w.trailer(content.digest()); });
        };
        c.decompress = [](Source& in, Sink& out, const Options& o) {
            kel::formats::lz4_frame::DecompressOptions d;
            d.threads = o.threads;
            return kel::formats::lz4_frame::Decompressor(d).run(in, out);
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
            const kel::formats::lzop::BlockWriter w(lo);
            return write_blocks(
                in, out, w, kel::formats::lzop::kBlockSize, o.threads,
                [](const uint8_t*, size_t) {},
                [] { return kel::formats::lzop::BlockWriter::trailer(); });
        };
        c.decompress = [](Source& in, Sink& out, const Options&) {
            return kel::formats::lzop::Decompressor().run(in, out);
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
            return kel::formats::zfp::Decompressor().run(in, out);
        };
        list.push_back(c); // not in `bench`: it needs a float array and its dimensions
    }
    return list;
}

} // namespace

const std::vector<Codec>& codecs()
{
    // Built on the first call and never changed afterwards, so the pointers returned by find_codec
    // and detect_codec stay valid until the program exits.
    static const std::vector<Codec> list = make_codecs();
    return list;
}

// The match is exact and case-sensitive. Callers must expect null, also for a format this build or
// machine does not offer.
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
    // zlib is absent when the gzip part is compiled out, hence the null test before its detector
    // is called.
    const Codec* z = find_codec("zlib");
    return z && z->detect(head, n) ? z : nullptr;
}

} // namespace keldc
