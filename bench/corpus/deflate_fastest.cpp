// Corpus rows of the fastest deflate path with its ratio: dynamic codes per 1 MiB block from
// sampled statistics next to zlib, libdeflate and ISA-L at level 1, and one fixed-code block next
// to ISA-L at level 0.
#include "deflate/fastest/fastest_stream.hpp"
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
#if KELDC_HAVE_PEER_ISAL
#include <isa-l.h>
#endif

namespace {

using kel::bench::Job;
using Span = std::span<const uint8_t>;

KELDC_CORPUS_ROW("Deflate fastest", "kelDC", [](Span in) -> Job {
    return [in]() { return kel::formats::deflate::fastest::deflate_raw(in).size(); };
});
// The fixed codes are a job of their own, next to ISA-L's level 0 (one table set in advance, no
// statistics).
KELDC_CORPUS_ROW("Deflate fastest fixed", "kelDC", [](Span in) -> Job {
    return [in]() {
        kel::formats::deflate::fastest::Options o;
        o.dynamic = false;
        return kel::formats::deflate::fastest::deflate_raw(in, o).size();
    };
});
#if KELDC_HAVE_PEER_ZLIB
KELDC_CORPUS_ROW("Deflate fastest", "zlib -1", [](Span in) -> Job {
    auto out = std::make_shared<std::vector<uint8_t>>(compressBound(uLong(in.size())));
    return [in, out]() {
        z_stream s{};
        deflateInit2(&s, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        s.next_in = const_cast<Bytef*>(in.data());
        s.avail_in = uInt(in.size());
        s.next_out = out->data();
        s.avail_out = uInt(out->size());
        deflate(&s, Z_FINISH);
        const size_t n = s.total_out;
        deflateEnd(&s);
        return n;
    };
});
#endif
#if KELDC_HAVE_PEER_DEFLATE
KELDC_CORPUS_ROW("Deflate fastest", "libdeflate -1", [](Span in) -> Job {
    std::shared_ptr<libdeflate_compressor> c(libdeflate_alloc_compressor(1),
                                             libdeflate_free_compressor);
    auto out = std::make_shared<std::vector<uint8_t>>(
        libdeflate_deflate_compress_bound(c.get(), in.size()));
    return [in, c, out]() {
        return libdeflate_deflate_compress(c.get(), in.data(), in.size(), out->data(), out->size());
    };
});
#endif
#if KELDC_HAVE_PEER_ISAL
// Level 0 takes no level buffer and writes with a table set fixed in advance (no statistics).
KELDC_CORPUS_ROW("Deflate fastest fixed", "ISA-L isal_deflate 0", [](Span in) -> Job {
    auto out = std::make_shared<std::vector<uint8_t>>(in.size() + in.size() / 2 + 65536);
    return [in, out]() {
        isal_zstream s;
        isal_deflate_init(&s);
        s.level = 0;
        s.end_of_stream = 1;
        s.flush = NO_FLUSH;
        s.next_in = const_cast<uint8_t*>(in.data());
        s.avail_in = uint32_t(in.size());
        s.next_out = out->data();
        s.avail_out = uint32_t(out->size());
        isal_deflate(&s);
        return size_t(s.total_out);
    };
});
KELDC_CORPUS_ROW("Deflate fastest", "ISA-L isal_deflate 1", [](Span in) -> Job {
    auto out = std::make_shared<std::vector<uint8_t>>(in.size() + in.size() / 2 + 65536);
    auto lvl = std::make_shared<std::vector<uint8_t>>(ISAL_DEF_LVL1_DEFAULT);
    return [in, out, lvl]() {
        isal_zstream s;
        isal_deflate_init(&s);
        s.level = 1;
        s.level_buf = lvl->data();
        s.level_buf_size = uint32_t(lvl->size());
        s.end_of_stream = 1;
        s.flush = NO_FLUSH;
        s.next_in = const_cast<uint8_t*>(in.data());
        s.avail_in = uint32_t(in.size());
        s.next_out = out->data();
        s.avail_out = uint32_t(out->size());
        isal_deflate(&s);
        return size_t(s.total_out);
    };
});
#endif

} // namespace
