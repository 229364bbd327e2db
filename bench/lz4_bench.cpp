// LZ4 throughput at buffer sizes 64 B .. 4 MiB on text-like data: the block decoder, the fast
// encoder, the dictionary encoder and the HC encoder at level 9, next to liblz4.
#include "bench_data.hpp"
#include "keldc.h"

#include <benchmark/benchmark.h>
#include <cstring>
#include <random>
#include <vector>

#if KELDC_HAVE_PEER_LZ4
#include <lz4.h>
#include <lz4hc.h>
#endif

namespace {

// Times LZ4 block coding on prefixes of a shared text buffer. The decoder rows first make a block
// with the library's fast encoder, so both decoders read identical input, while the encoder rows
// write into a buffer sized for the worst case. Tables and buffers are allocated before the timed
// loop, and lengths passed by pointer are set again in each pass because the calls use them for
// results. Rates are given in uncompressed bytes.
const std::vector<uint8_t>& data()
{
    return kel::bench::text_data();
}

// Room for input that does not compress: LZ4 adds one length byte per 255 literals plus a small
// fixed cost. For n = 64 this is 64 + 0 + 16 = 80, for n = 4096 it is 4096 + 16 + 16 = 4128.
size_t bound(size_t n)
{
    return n + n / 255 + 16;
}

// Encodes the first n bytes of data() and trims the buffer to the length the encoder reports, so
// the decoders get block.size() as the exact block length.
std::vector<uint8_t> fast_block(size_t n)
{
    std::vector<uint8_t> table(16384), out(bound(n));
    int32_t len = 0;
    kelsEncodeLZ4_8u(data().data(), int32_t(n), out.data(), &len, table.data());
    out.resize(size_t(len));
    return out;
}

void BM_Decode(benchmark::State& state)
{
    const size_t n = size_t(state.range(0));
    const auto block = fast_block(n);
    std::vector<uint8_t> out(n);
    for (auto _ : state) {
        // len goes in as the output capacity and may come back changed, so it is restored in each
        // pass.
        int32_t len = int32_t(n);
        kelsDecodeLZ4_8u(block.data(), int32_t(block.size()), out.data(), &len);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

void BM_EncodeFast(benchmark::State& state)
{
    const size_t n = size_t(state.range(0));
    std::vector<uint8_t> table(16384), out(bound(n));
    for (auto _ : state) {
        int32_t len = 0;
        kelsEncodeLZ4_8u(data().data(), int32_t(n), out.data(), &len, table.data());
        benchmark::DoNotOptimize(len);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

void BM_EncodeDict(benchmark::State& state)
{
    // The second half of 2n bytes, with the first half encoded before as history.
    const size_t n = size_t(state.range(0));
    // The output is sized for 2n bytes although both calls write from its start; the second block
    // simply overwrites the first, as only the speed matters here.
    std::vector<uint8_t> table(16384), out(bound(2 * n));
    for (auto _ : state) {
        int32_t len = 0;
        kelsEncodeLZ4Dict_8u(data().data(), 0, int32_t(n), out.data(), &len, table.data(), nullptr,
                             0);
        // The second half starts at offset n and uses the table that the first call filled, with
        // the first n bytes of data() passed as its dictionary. Swapping the two calls would leave
        // the second half without its history.
        kelsEncodeLZ4Dict_8u(data().data() + n, int32_t(n), int32_t(n), out.data(), &len,
                             table.data(), data().data(), int32_t(n));
        benchmark::DoNotOptimize(len);
    }
    // Both halves are encoded inside the timed loop, so 2n bytes are counted.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(2 * n));
}

void BM_EncodeHC9(benchmark::State& state)
{
    const size_t n = size_t(state.range(0));
    std::vector<uint8_t> head(131072), chain(262144), out(bound(n));
    // The HC encoder takes its two work areas as an array of pointers: the hash heads first, then
    // the chain.
    uint8_t* tables[2] = {head.data(), chain.data()};
    for (auto _ : state) {
        // The tables are reset in each pass so that positions from the previous pass cannot serve
        // as match candidates. The reset is therefore part of the measured time.
        kelsEncodeLZ4HCHashTableInit_8u(tables);
        // Both lengths are passed by pointer, sn with the source size and len with the capacity,
        // so both are set afresh.
        int32_t sn = int32_t(n), len = int32_t(out.size());
        kelsEncodeLZ4HC_8u(data().data(), 0, &sn, out.data(), &len, tables, nullptr, 0, 9);
        benchmark::DoNotOptimize(len);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

#if KELDC_HAVE_PEER_LZ4
void BM_Liblz4Decode(benchmark::State& state)
{
    const size_t n = size_t(state.range(0));
    // The block comes from the library's own fast encoder, which keeps this row on the same input
    // as BM_Decode.
    const auto block = fast_block(n);
    std::vector<uint8_t> out(n);
    for (auto _ : state) {
        LZ4_decompress_safe(reinterpret_cast<const char*>(block.data()),
                            reinterpret_cast<char*>(out.data()), int(block.size()), int(n));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

void BM_Liblz4EncodeFast(benchmark::State& state)
{
    const size_t n = size_t(state.range(0));
    std::vector<uint8_t> out(static_cast<size_t>(LZ4_compressBound(static_cast<int>(n))));
    for (auto _ : state) {
        benchmark::DoNotOptimize(LZ4_compress_default(reinterpret_cast<const char*>(data().data()),
                                                      reinterpret_cast<char*>(out.data()), int(n),
                                                      int(out.size())));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

void BM_Liblz4EncodeHC9(benchmark::State& state)
{
    const size_t n = size_t(state.range(0));
    std::vector<uint8_t> out(static_cast<size_t>(LZ4_compressBound(static_cast<int>(n))));
    for (auto _ : state) {
        benchmark::DoNotOptimize(LZ4_compress_HC(reinterpret_cast<const char*>(data().data()),
                                                 reinterpret_cast<char*>(out.data()), int(n),
                                                 int(out.size()), 9));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}
#endif

} // namespace

// A multiplier of 8 gives the sizes 64, 512, 4096, 32768, 262144 and 2097152, plus the upper end
// 4194304.
BENCHMARK(BM_Decode)->RangeMultiplier(8)->Range(64, 4 << 20);
BENCHMARK(BM_EncodeFast)->RangeMultiplier(8)->Range(64, 4 << 20);
// Stops at 2 MiB because the benchmark reads 2n bytes, which is then 4 MiB, as much as the other
// rows read at their largest size.
BENCHMARK(BM_EncodeDict)->RangeMultiplier(8)->Range(64, 2 << 20);
BENCHMARK(BM_EncodeHC9)->RangeMultiplier(8)->Range(64, 4 << 20);
#if KELDC_HAVE_PEER_LZ4
BENCHMARK(BM_Liblz4Decode)->RangeMultiplier(8)->Range(64, 4 << 20);
BENCHMARK(BM_Liblz4EncodeFast)->RangeMultiplier(8)->Range(64, 4 << 20);
BENCHMARK(BM_Liblz4EncodeHC9)->RangeMultiplier(8)->Range(64, 4 << 20);
#endif
