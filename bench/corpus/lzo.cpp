// Corpus rows of LZO1X: method 2 next to LZO1X-1, method 0 next to LZO1X-999, and both decoders
// next to liblzo2's checked and unchecked decoders on the same LZO1X-1 stream.
#include "keldc.h"
#include "rows.hpp"

#include <cstring>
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
// Output room for incompressible input, as LZO encoders may expand it: 1600 bytes give 1600 + 100
// + 67 = 1767.
size_t bound(size_t n)
{
    return n + n / 16 + 64 + 3;
}

Job encode_job(Span in, int32_t method)
{
    auto state = buffer(sizeof(KelLzoEncodeState));
    auto out = buffer(bound(in.size()));
    // st points into the bytes owned by state, so the closure has to capture state as well to keep
    // that memory alive.
    auto* st = reinterpret_cast<KelLzoEncodeState*>(state->data());
    // The method is chosen here, once and untimed; the timed runs reuse this state and clear only
    // its hash table.
    kelsEncodeLZOInit_8u(method, 0, st);
    return [in, state, out, st]() {
        // Empties the table so that a run does not start with the entries of the one before, which
        // coded the same input. The clearing is timed.
        std::memset(st->hashTable, 0, sizeof st->hashTable);
        // Carries the capacity in and the compressed size out, hence the fresh value per run.
        uint32_t len = uint32_t(out->size());
        if (kelsEncodeLZO_8u(in.data(), uint32_t(in.size()), out->data(), &len, st) != kelOk)
            return size_t(0);
        return size_t(len);
    };
}

using DecodeFn = KelResult(KEL_CALL*)(const uint8_t*, uint32_t, uint8_t*, uint32_t*);

#if KELDC_HAVE_PEER_LZO2
// The LZO1X-1 stream of the input, the common source of every decoder row.
Buffer lzo1x_1_stream(Span in)
{
    // A function-local static runs lzo_init once, on the first stream requested and ahead of the
    // compressor call below.
    static bool init = lzo_init() == LZO_E_OK;
    (void)init;
    auto wrk = buffer(LZO1X_1_MEM_COMPRESS);
    auto out = buffer(bound(in.size()));
    // Output only: lzo1x_1_compress never learns the capacity, so the buffer has to come from
    // bound().
    lzo_uint len = 0;
    lzo1x_1_compress(in.data(), in.size(), out->data(), &len, wrk->data());
    out->resize(len);
    return out;
}

// Both of our decoders share one signature, so the checked and the trusting row differ only in fn.
Job our_decode_job(Span in, DecodeFn fn)
{
    auto stream = lzo1x_1_stream(in);
    auto out = buffer(in.size());
    return [stream, out, fn]() {
        uint32_t len = uint32_t(out->size());
        fn(stream->data(), uint32_t(stream->size()), out->data(), &len);
        kel::bench::keep(out->data());
        return size_t(0);
    };
}

template <class F> Job peer_decode_job(Span in, F f)
{
    auto stream = lzo1x_1_stream(in);
    auto out = buffer(in.size());
    return [stream, out, f]() {
        // The checked decoder reads len as the capacity and then overwrites it with the decoded
        // size, so it must be restored before each call. The nullptr is the work memory, which
        // LZO1X decompression does not use.
        lzo_uint len = out->size();
        f(stream->data(), stream->size(), out->data(), &len, nullptr);
        kel::bench::keep(out->data());
        return size_t(0);
    };
}

// wrk_size must fit the compressor passed as f, since LZO1X-999 needs far more work memory than
// LZO1X-1.
template <class F> Job peer_encode_job(Span in, F f, size_t wrk_size)
{
    auto wrk = buffer(wrk_size);
    auto out = buffer(bound(in.size()));
    return [in, wrk, out, f]() {
        lzo_uint len = 0;
        f(in.data(), in.size(), out->data(), &len, wrk->data());
        return size_t(len);
    };
}
#endif

} // namespace

KELDC_CORPUS_ROW("LZO encode fast", "kelDC", [](Span in) { return encode_job(in, 2); });
#if KELDC_HAVE_PEER_LZO2
KELDC_CORPUS_ROW("LZO encode fast", "lzo1x_1_compress", [](Span in) {
    return peer_encode_job(in, lzo1x_1_compress, LZO1X_1_MEM_COMPRESS);
});
#endif

KELDC_CORPUS_ROW("LZO encode greedy", "kelDC", [](Span in) { return encode_job(in, 0); });
#if KELDC_HAVE_PEER_LZO2
KELDC_CORPUS_ROW("LZO encode greedy", "lzo1x_999_compress", [](Span in) {
    return peer_encode_job(in, lzo1x_999_compress, LZO1X_999_MEM_COMPRESS);
});
#endif

#if KELDC_HAVE_PEER_LZO2
// Our decoder rows also need liblzo2, because their input stream comes from its compressor.
KELDC_CORPUS_ROW("LZO decode checked", "kelDC",
                 [](Span in) { return our_decode_job(in, kelsDecodeLZOSafe_8u); });
KELDC_CORPUS_ROW("LZO decode checked", "lzo1x_decompress_safe",
                 [](Span in) { return peer_decode_job(in, lzo1x_decompress_safe); });
KELDC_CORPUS_ROW("LZO decode trusting", "kelDC",
                 [](Span in) { return our_decode_job(in, kelsDecodeLZO_8u); });
KELDC_CORPUS_ROW("LZO decode trusting", "lzo1x_decompress",
                 [](Span in) { return peer_decode_job(in, lzo1x_decompress); });
#endif
