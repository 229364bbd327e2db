// Corpus rows of the deflate stages (LZ77 stage, dynamic codes, Huffman stage through the
// container code, raw deflate) at container levels 1 and 6, next to zlib and libdeflate at the
// same levels.
#include "deflate/encoder.hpp"
#include "keldc.h"
#include "rows.hpp"

#include <memory>
#include <vector>

#if KELDC_HAVE_PEER_ZLIB
#include <zlib.h>
#endif
#if KELDC_HAVE_PEER_DEFLATE
#include <libdeflate.h>
#endif

namespace {

using kel::bench::Job;
using Span = std::span<const uint8_t>;

Job ours(Span in, int level, int stageLevel = -1)
{
    return [in, level, stageLevel]() {
        kel::formats::deflate::DeflateOptions o;
        o.level = level;
        o.stageLevel = stageLevel;
        return kel::formats::deflate::deflate_compress(in, o).size();
    };
}

#if KELDC_HAVE_PEER_ZLIB
Job zlib_job(Span in, int level)
{
    auto out = std::make_shared<std::vector<uint8_t>>(compressBound(uLong(in.size())));
    return [in, out, level]() {
        z_stream s{};
        deflateInit2(&s, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        s.next_in = const_cast<Bytef*>(in.data());
        s.avail_in = uInt(in.size());
        s.next_out = out->data();
        s.avail_out = uInt(out->size());
        deflate(&s, Z_FINISH);
        const size_t n = s.total_out;
        deflateEnd(&s);
        return n;
    };
}
#endif

#if KELDC_HAVE_PEER_DEFLATE
Job libdeflate_job(Span in, int level)
{
    std::shared_ptr<libdeflate_compressor> c(libdeflate_alloc_compressor(level),
                                             libdeflate_free_compressor);
    auto out = std::make_shared<std::vector<uint8_t>>(
        libdeflate_deflate_compress_bound(c.get(), in.size()));
    return [in, c, out]() {
        return libdeflate_deflate_compress(c.get(), in.data(), in.size(), out->data(), out->size());
    };
}
#endif

// Container level 1 runs the single-probe matcher (library level 0); the library's level 1 (the
// greedy chain matcher) is shown beside it.
KELDC_CORPUS_ROW("deflate L1", "kelDC", [](Span in) { return ours(in, 1); });
KELDC_CORPUS_ROW("deflate L1", "kelDC stage level 1", [](Span in) { return ours(in, 1, 1); });
#if KELDC_HAVE_PEER_ZLIB
KELDC_CORPUS_ROW("deflate L1", "zlib -1", [](Span in) { return zlib_job(in, 1); });
#endif
#if KELDC_HAVE_PEER_DEFLATE
KELDC_CORPUS_ROW("deflate L1", "libdeflate -1", [](Span in) { return libdeflate_job(in, 1); });
#endif

KELDC_CORPUS_ROW("deflate L6", "kelDC", [](Span in) { return ours(in, 6); });
#if KELDC_HAVE_PEER_ZLIB
KELDC_CORPUS_ROW("deflate L6", "zlib -6", [](Span in) { return zlib_job(in, 6); });
#endif
#if KELDC_HAVE_PEER_DEFLATE
KELDC_CORPUS_ROW("deflate L6", "libdeflate -6", [](Span in) { return libdeflate_job(in, 6); });
#endif

} // namespace
