#include "codecs.hpp"

#include <thread>

#include "keldc.h"

#if KELDC_HAVE_FAMILY_LZ4
#include "lz4/lz4_frame.hpp"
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

std::vector<Codec> make_codecs()
{
    std::vector<Codec> list;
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
    for (const auto& c : codecs())
        if (c.detect && c.detect(head, n)) return &c;
    return nullptr;
}

} // namespace keldc
