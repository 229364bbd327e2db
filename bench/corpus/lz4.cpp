// Corpus rows of LZ4: the block decoder next to LZ4_decompress_safe on the same blocks, the fast
// encoder next to LZ4_compress_default, and the HC encoder at level 9 next to LZ4_compress_HC 9.
// Each file is coded as one block.
#include "keldc.h"
#include "rows.hpp"

#include <memory>
#include <vector>

#if KELDC_HAVE_PEER_LZ4
#include <lz4.h>
#include <lz4hc.h>
#endif

namespace {

using kel::bench::Job;
using Span = std::span<const uint8_t>;
using Buffer = std::shared_ptr<std::vector<uint8_t>>;

// The buffers are held by shared_ptr because a Job is a std::function, whose closure must be
// copyable: copies of a job then share one block of memory, which lives as long as the last copy.
Buffer buffer(size_t n)
{
    return std::make_shared<std::vector<uint8_t>>(n);
}
// Worst-case size of an LZ4 block, with the formula of LZ4_compressBound: 1000 bytes give 1000 + 3
// + 16 = 1019. The fast encoder is not told the capacity, so its output buffer must be at least
// this large.
size_t bound(size_t n)
{
    return n + n / 255 + 16;
}

// Our fast encoder's block of the input: the common source of both decoder rows.
Buffer fast_block(Span in)
{
    auto table = buffer(16384);
    auto out = buffer(bound(in.size()));
    int32_t len = 0;
    kelsEncodeLZ4_8u(in.data(), int32_t(in.size()), out->data(), &len, table->data());
    // Cut to the real block length, because the decoder rows pass block->size() as the compressed
    // size.
    out->resize(size_t(len));
    return out;
}

// Rows register from top to bottom, and main prints a relative speed only for a peer that comes
// after the kelDC row of its group, so ours must stay first.
KELDC_CORPUS_ROW("LZ4 decode", "kelDC", [](Span in) -> Job {
    auto block = fast_block(in);
    auto out = buffer(in.size());
    return [block, out]() {
        // The length is passed by pointer, so it is set back to the full capacity on each run.
        int32_t len = int32_t(out->size());
        kelsDecodeLZ4_8u(block->data(), int32_t(block->size()), out->data(), &len);
        kel::bench::keep(out->data());
        return size_t(0);
    };
});

#if KELDC_HAVE_PEER_LZ4
KELDC_CORPUS_ROW("LZ4 decode", "liblz4", [](Span in) -> Job {
    auto block = fast_block(in);
    auto out = buffer(in.size());
    return [block, out]() {
        LZ4_decompress_safe(reinterpret_cast<const char*>(block->data()),
                            reinterpret_cast<char*>(out->data()), int(block->size()),
                            int(out->size()));
        kel::bench::keep(out->data());
        return size_t(0);
    };
});
#endif

KELDC_CORPUS_ROW("LZ4 fast", "kelDC", [](Span in) -> Job {
    auto table = buffer(16384);
    auto out = buffer(bound(in.size()));
    // The span copies only a pointer and a length. The bytes belong to main's input vector, which
    // outlives the jobs prepared from it.
    return [in, table, out]() {
        int32_t len = 0;
        kelsEncodeLZ4_8u(in.data(), int32_t(in.size()), out->data(), &len, table->data());
        return size_t(len);
    };
});

#if KELDC_HAVE_PEER_LZ4
KELDC_CORPUS_ROW("LZ4 fast", "liblz4", [](Span in) -> Job {
    auto out = buffer(size_t(LZ4_compressBound(int(in.size()))));
    return [in, out]() {
        return size_t(LZ4_compress_default(reinterpret_cast<const char*>(in.data()),
                                           reinterpret_cast<char*>(out->data()), int(in.size()),
                                           int(out->size())));
    };
});
#endif

KELDC_CORPUS_ROW("LZ4 HC9", "kelDC", [](Span in) -> Job {
    auto head = buffer(131072), chain = buffer(262144);
    auto out = buffer(bound(in.size()));
    return [in, head, chain, out]() {
        uint8_t* tables[2] = {head->data(), chain->data()};
        // The reset is part of the timed work, just as LZ4_compress_HC sets up its own state
        // within the peer's call.
        kelsEncodeLZ4HCHashTableInit_8u(tables);
        int32_t n = int32_t(in.size()), len = int32_t(out->size());
        // A failed call reports 0, which main shows as an empty ratio.
        if (kelsEncodeLZ4HC_8u(in.data(), 0, &n, out->data(), &len, tables, nullptr, 0, 9) != kelOk)
            return size_t(0);
        return size_t(len);
    };
});

#if KELDC_HAVE_PEER_LZ4
KELDC_CORPUS_ROW("LZ4 HC9", "liblz4", [](Span in) -> Job {
    auto out = buffer(size_t(LZ4_compressBound(int(in.size()))));
    return [in, out]() {
        return size_t(LZ4_compress_HC(reinterpret_cast<const char*>(in.data()),
                                      reinterpret_cast<char*>(out->data()), int(in.size()),
                                      int(out->size()), 9));
    };
});
#endif

} // namespace
