// LZO1X throughput at buffer sizes 64 B .. 4 MiB on text-like data: both encoder methods and
// both decoders next to liblzo2.
#include "bench_data.hpp"
#include "keldc.h"

#include <benchmark/benchmark.h>
#include <cstring>
#include <random>
#include <vector>

#if KELDC_HAVE_PEER_LZO2
#include <lzo/lzo1x.h>
#endif

namespace {

// Times LZO1X compression and decompression on prefixes of a shared text buffer. An encoder state
// is set up once for a method and reused by the timed calls. The decoder rows, ours and the
// peer's, read a stream made beforehand by the library's encoder with method 2, so their figures
// differ by decoder and not by input. Capacities are passed by pointer and come back as lengths,
// so the loops set them again in each pass.
const std::vector<uint8_t>& data()
{
    return kel::bench::text_data();
}

// Worst-case output size: one extra byte per 16 of input plus a constant 67, so 64 bytes need 64 +
// 4 + 67 = 135. Both libraries' encoder rows and stream_of allocate by it.
size_t bound(size_t n)
{
    return n + n / 16 + 64 + 3;
}

void BM_Encode(benchmark::State& state, int32_t method)
{
    const size_t n = size_t(state.range(0));
    std::vector<uint8_t> mem(sizeof(KelLzoEncodeState), 0), out(bound(n));
    // The state is plain zeroed memory viewed as the encoder's struct; mem owns it and must
    // outlive st.
    auto* st = reinterpret_cast<KelLzoEncodeState*>(mem.data());
    // Initialised once, outside the timing; the loop then encodes again and again with the same
    // state.
    kelsEncodeLZOInit_8u(method, 0, st);
    for (auto _ : state) {
        uint32_t len = uint32_t(out.size());
        kelsEncodeLZO_8u(data().data(), uint32_t(n), out.data(), &len, st);
        benchmark::DoNotOptimize(len);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

// Produces the decoders' input. The returned vector is cut to len, so its size is the exact stream
// length the decoders are given.
std::vector<uint8_t> stream_of(size_t n)
{
    std::vector<uint8_t> mem(sizeof(KelLzoEncodeState), 0), out(bound(n));
    auto* st = reinterpret_cast<KelLzoEncodeState*>(mem.data());
    kelsEncodeLZOInit_8u(2, 0, st);
    uint32_t len = uint32_t(out.size());
    kelsEncodeLZO_8u(data().data(), uint32_t(n), out.data(), &len, st);
    out.resize(len);
    return out;
}

void BM_Decode(benchmark::State& state, bool safe)
{
    const size_t n = size_t(state.range(0));
    auto stream = stream_of(n);
    std::vector<uint8_t> out(n);
    for (auto _ : state) {
        // The capacity is exactly the original size n, which is what a complete decode of this
        // stream fills.
        uint32_t len = uint32_t(n);
        if (safe)
            kelsDecodeLZOSafe_8u(stream.data(), uint32_t(stream.size()), out.data(), &len);
        else
            kelsDecodeLZO_8u(stream.data(), uint32_t(stream.size()), out.data(), &len);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

// The last argument is the method number passed on to kelsEncodeLZOInit_8u.
BENCHMARK_CAPTURE(BM_Encode, kelDC_method2, 2)->RangeMultiplier(8)->Range(64, 4 << 20);
BENCHMARK_CAPTURE(BM_Encode, kelDC_method0, 0)->RangeMultiplier(8)->Range(64, 4 << 20);
BENCHMARK_CAPTURE(BM_Decode, kelDC_safe, true)->RangeMultiplier(8)->Range(64, 4 << 20);
BENCHMARK_CAPTURE(BM_Decode, kelDC_fast, false)->RangeMultiplier(8)->Range(64, 4 << 20);

#if KELDC_HAVE_PEER_LZO2
void BM_PeerEncode(benchmark::State& state)
{
    // The static initialiser runs lzo_init a single time, however often the benchmark function is
    // entered with other sizes. liblzo2 asks for this call before its other functions.
    static bool init = lzo_init() == LZO_E_OK;
    (void)init;
    const size_t n = size_t(state.range(0));
    // wrk is the scratch memory lzo1x_1_compress needs, in the size its header prescribes.
    std::vector<uint8_t> wrk(LZO1X_1_MEM_COMPRESS), out(bound(n));
    for (auto _ : state) {
        lzo_uint len = 0;
        lzo1x_1_compress(data().data(), n, out.data(), &len, wrk.data());
        benchmark::DoNotOptimize(len);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

void BM_PeerDecode(benchmark::State& state, bool safe)
{
    const size_t n = size_t(state.range(0));
    auto stream = stream_of(n);
    std::vector<uint8_t> out(n);
    for (auto _ : state) {
        lzo_uint len = n;
        if (safe)
            lzo1x_decompress_safe(stream.data(), stream.size(), out.data(), &len, nullptr);
        else
            lzo1x_decompress(stream.data(), stream.size(), out.data(), &len, nullptr);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

// Registered under the BM_Encode prefix so that the peer's rows appear with ours in the listing
// and match the same filter.
BENCHMARK(BM_PeerEncode)
    ->Name("BM_Encode/lzo1x_1_compress")
    ->RangeMultiplier(8)
    ->Range(64, 4 << 20);
BENCHMARK_CAPTURE(BM_PeerDecode, lzo1x_decompress_safe, true)
    ->RangeMultiplier(8)
    ->Range(64, 4 << 20);
BENCHMARK_CAPTURE(BM_PeerDecode, lzo1x_decompress, false)->RangeMultiplier(8)->Range(64, 4 << 20);
#endif

} // namespace
