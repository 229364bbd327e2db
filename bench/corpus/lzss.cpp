// Corpus rows of LZSS: the whole file encoded and decoded in one call each, next to liblzo2's
// LZO1X-1 compressor and checked decompressor as the nearest fast peer.
#include "keldc.h"
#include "rows.hpp"

#include <memory>
#include <vector>

#if KELDC_HAVE_PEER_LZO2
#include <lzo/lzo1x.h>
#endif

namespace {

using kel::bench::Job;
using Span = std::span<const uint8_t>;
using Buffer = std::shared_ptr<std::vector<uint8_t>>;

Buffer buffer(size_t n)
{
    return std::make_shared<std::vector<uint8_t>>(n);
}

// The state's size is asked from the library at run time, and the raw bytes are cast to
// KelLzssState where they are used.
Buffer state_buffer()
{
    int32_t size = 0;
    kelsLZSSGetSize_8u(&size);
    return buffer(size_t(size));
}

// Init, encode and flush must run in this order on one state. The calls move op forward as they
// write, so its distance from the start of out is the stream's size, and it is complete only after
// the flush.
size_t lzss_encode(Span in, std::vector<uint8_t>& state, std::vector<uint8_t>& out)
{
    auto* st = reinterpret_cast<KelLzssState*>(state.data());
    kelsEncodeLZSSInit_8u(st);
    const uint8_t* ip = in.data();
    int32_t il = int32_t(in.size());
    uint8_t* op = out.data();
    int32_t ol = int32_t(out.size());
    kelsEncodeLZSS_8u(&ip, &il, &op, &ol, st);
    kelsEncodeLZSSFlush_8u(&op, &ol, st);
    return size_t(op - out.data());
}

Job encode_job(Span in)
{
    auto state = state_buffer();
    // Room for one extra flag bit per literal byte, nine bits for eight, plus 64 spare bytes: 800
    // input bytes give 900 + 64 = 964.
    auto out = buffer(in.size() * 9 / 8 + 64);
    return [in, state, out]() { return lzss_encode(in, *state, *out); };
}

Job decode_job(Span in)
{
    auto state = state_buffer();
    auto stream = buffer(in.size() * 9 / 8 + 64);
    // The stream is encoded into the oversized buffer first and then cut to the returned size,
    // which the decoder takes as its input length.
    stream->resize(lzss_encode(in, *state, *stream));
    auto out = buffer(in.size() + 300);
    return [stream, state, out]() {
        auto* st = reinterpret_cast<KelLzssState*>(state->data());
        // The same state memory served the encoder during preparation, so it has to be set up
        // again for decoding, and again before each run.
        kelsDecodeLZSSInit_8u(st);
        // The decoder gets the addresses of these cursors and counts, so they are local copies
        // rebuilt on each run.
        const uint8_t* ip = stream->data();
        int32_t il = int32_t(stream->size());
        uint8_t* op = out->data();
        int32_t ol = int32_t(out->size());
        kelsDecodeLZSS_8u(&ip, &il, &op, &ol, st);
        kel::bench::keep(out->data());
        return size_t(0);
    };
}

#if KELDC_HAVE_PEER_LZO2
Buffer lzo_stream(Span in)
{
    static bool init = lzo_init() == LZO_E_OK;
    (void)init;
    auto wrk = buffer(LZO1X_1_MEM_COMPRESS);
    // Same worst-case room as in the LZO rows, n + n / 16 + 67.
    auto out = buffer(in.size() + in.size() / 16 + 67);
    lzo_uint len = 0;
    lzo1x_1_compress(in.data(), in.size(), out->data(), &len, wrk->data());
    out->resize(len);
    return out;
}
#endif

} // namespace

KELDC_CORPUS_ROW("LZSS encode", "kelDC", encode_job);
#if KELDC_HAVE_PEER_LZO2
KELDC_CORPUS_ROW("LZSS encode", "lzo1x_1_compress", [](Span in) -> Job {
    auto wrk = buffer(LZO1X_1_MEM_COMPRESS);
    auto out = buffer(in.size() + in.size() / 16 + 67);
    return [in, wrk, out]() {
        lzo_uint len = 0;
        lzo1x_1_compress(in.data(), in.size(), out->data(), &len, wrk->data());
        return size_t(len);
    };
});
#endif

KELDC_CORPUS_ROW("LZSS decode", "kelDC", decode_job);
#if KELDC_HAVE_PEER_LZO2
KELDC_CORPUS_ROW("LZSS decode", "lzo1x_decompress_safe", [](Span in) -> Job {
    auto stream = lzo_stream(in);
    auto out = buffer(in.size());
    return [stream, out]() {
        // Capacity on entry and decoded size on return, so it is set anew for each run.
        lzo_uint len = out->size();
        lzo1x_decompress_safe(stream->data(), stream->size(), out->data(), &len, nullptr);
        kel::bench::keep(out->data());
        return size_t(0);
    };
});
#endif
