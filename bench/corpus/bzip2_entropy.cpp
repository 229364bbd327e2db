// Corpus rows of the whole .bz2 pipeline: compression at 900k blocks and decompression, next to
// libbz2 level 9 on the same files (decompression of libbz2's own stream for both).
#include "bz2/bz2.hpp"
#include "keldc.h"
#include "rows.hpp"

#include <memory>
#include <vector>
#if KELDC_HAVE_PEER_BZ2
#include <bzlib.h>
#endif

namespace {

using kel::bench::Job;
using Span = std::span<const uint8_t>;

#if KELDC_HAVE_PEER_BZ2
// Both decompression rows call this in their setup, so they decode the same bytes. That dependency
// is why the kelDC decompression row also sits under the libbz2 condition.
std::shared_ptr<std::vector<uint8_t>> bz_stream(Span in)
{
    auto out = std::make_shared<std::vector<uint8_t>>(in.size() + in.size() / 50 + 1024);
    unsigned int n = static_cast<unsigned int>(out->size());
    BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out->data()), &n,
                             const_cast<char*>(reinterpret_cast<const char*>(in.data())),
                             static_cast<unsigned int>(in.size()), 9, 0, 0);
    // n now holds the compressed size; the rows use the trimmed length both as input length and as
    // result.
    out->resize(n);
    return out;
}
#endif

KELDC_CORPUS_ROW("bzip2 -9 compress", "kelDC", [](Span in) -> Job {
    return [in]() {
        size_t total = 0;
        // The sink adds up lengths and stores nothing, so this row has no output buffer. The
        // writer is built inside the job, which makes its setup part of each call.
        kel::formats::bz2::Writer w(9, [&](const uint8_t*, size_t n) { total += n; });
        w.write(in.data(), in.size());
        // Has to come before total is returned, since the sink can still receive bytes that the
        // writer held back.
        w.finish();
        return total;
    };
});
#if KELDC_HAVE_PEER_BZ2
KELDC_CORPUS_ROW("bzip2 -9 compress", "libbz2", [](Span in) -> Job {
    auto out = std::make_shared<std::vector<uint8_t>>(in.size() + in.size() / 50 + 1024);
    return [in, out]() {
        // Capacity on entry and compressed size on return, so it starts again from the buffer
        // size. A failed call makes the job return 0.
        unsigned int n = static_cast<unsigned int>(out->size());
        if (BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out->data()), &n,
                                     const_cast<char*>(reinterpret_cast<const char*>(in.data())),
                                     static_cast<unsigned int>(in.size()), 9, 0, 0) != BZ_OK)
            return size_t(0);
        return size_t(n);
    };
});
#endif

#if KELDC_HAVE_PEER_BZ2
KELDC_CORPUS_ROW("bzip2 decompress", "kelDC", [](Span in) -> Job {
    auto z = bz_stream(in);
    return [z]() {
        size_t total = 0;
        // As in the compression row, the decoded bytes are counted and not kept.
        kel::formats::bz2::Reader r([&](const uint8_t*, size_t n) { total += n; });
        // An error in the stream or an incomplete end gives 0 in place of a size.
        if (!r.feed(z->data(), z->size()) || !r.finish()) return size_t(0);
        // Nothing else uses the count, so this stops the compiler from discarding it.
        kel::bench::keep(&total);
        // Returns the compressed length and not the decoded total, as the libbz2 row does.
        return z->size();
    };
});
#endif
#if KELDC_HAVE_PEER_BZ2
KELDC_CORPUS_ROW("bzip2 decompress", "libbz2", [](Span in) -> Job {
    auto z = bz_stream(in);
    // The extra byte keeps the buffer from being empty when the file is.
    auto out = std::make_shared<std::vector<uint8_t>>(in.size() + 1);
    return [z, out]() {
        unsigned int n = static_cast<unsigned int>(out->size());
        if (BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out->data()), &n,
                                       reinterpret_cast<char*>(z->data()),
                                       static_cast<unsigned int>(z->size()), 0, 0) != BZ_OK)
            return size_t(0);
        return z->size();
    };
});
#endif

} // namespace
