// Deflate encoder stages at buffer sizes 64 B .. 4 MiB on text-like data: the LZ77 stage alone at
// several levels, the Huffman stage alone (both loops), and whole raw-deflate streams next to
// zlib at levels 1 and 6.
#include "bench_data.hpp"
#include "deflate/encoder.hpp"
#include "deflate/huffman_build.hpp"
#include "keldc.h"

#include <benchmark/benchmark.h>
#include <cstring>
#include <random>
#include <vector>

#if KELDC_HAVE_PEER_ZLIB
#include <zlib.h>
#endif

namespace {

const std::vector<uint8_t>& data()
{
    return kel::bench::text_data();
}

// One stage call over the first n bytes per iteration, with fresh tables: `call(src, len, pos,
// head, prev, ls, ds, lit, dist, space)` makes it.
template <class Call> void run_lz77(benchmark::State& state, uint32_t n, const Call& call)
{
    (void)data(); // built once, outside the timing
    std::vector<int32_t> head(32768), prev(32768);
    std::vector<uint8_t> lit(n);
    std::vector<uint16_t> dist(n);
    KelHuffEntry ls[286], ds[30];
    for (auto _ : state) {
        std::fill(head.begin(), head.end(), -32768);
        std::fill(prev.begin(), prev.end(), -32768);
        const uint8_t* src = data().data();
        uint32_t len = n;
        int32_t pos = 0, space = int32_t(n);
        call(&src, &len, &pos, head.data(), prev.data(), ls, ds, lit.data(), dist.data(), &space);
        benchmark::DoNotOptimize(space);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

void BM_LZ77(benchmark::State& state, int32_t level)
{
    run_lz77(state, uint32_t(state.range(0)),
             [level](const uint8_t** src, uint32_t* len, int32_t* pos, int32_t* head, int32_t* prev,
                     KelHuffEntry* ls, KelHuffEntry* ds, uint8_t* lit, uint16_t* dist,
                     int32_t* space) {
                 kelsDeflateLZ77_8u(src, len, pos, *src, 32768, head, prev, 32768, ls, ds, lit,
                                    dist, space, level, 2);
             });
}

// The lazy path with level 6's row but other chain budgets: the time between two budgets is
// what the extra chain steps cost (each waits for the previous chain entry's load).
void BM_LZ77Chain(benchmark::State& state)
{
    const KelLZ77Params params{int32_t(state.range(0)), 8, 256, 16};
    run_lz77(state, 4u << 20,
             [&params](const uint8_t** src, uint32_t* len, int32_t* pos, int32_t* head,
                       int32_t* prev, KelHuffEntry* ls, KelHuffEntry* ds, uint8_t* lit,
                       uint16_t* dist, int32_t* space) {
                 kelsDeflateLZ77Slow_8u(src, len, pos, *src, 32768, head, prev, 32768, ls, ds, lit,
                                        dist, space, &params, 2);
             });
}

// The Huffman stage over the pairs of level 6, with dynamic codes built from their counts.
void BM_Huff(benchmark::State& state)
{
    const uint32_t n = uint32_t(state.range(0));
    std::vector<int32_t> head(32768, -32768), prev(32768, -32768);
    std::vector<uint8_t> lit(n);
    std::vector<uint16_t> dist(n);
    KelHuffEntry ls[286] = {}, ds[30] = {};
    const uint8_t* src = data().data();
    uint32_t len = n;
    int32_t pos = 0, space = int32_t(n);
    kelsDeflateLZ77_8u(&src, &len, &pos, src, 32768, head.data(), prev.data(), 32768, ls, ds,
                       lit.data(), dist.data(), &space, 6, 2);
    const uint32_t pairs = n - uint32_t(space);
    uint32_t lw[286], dw[30];
    for (int i = 0; i < 286; ++i)
        lw[i] = ls[i].freq + (i == 256 ? 1u : 0u);
    for (int i = 0; i < 30; ++i)
        dw[i] = ds[i].freq + 1u;
    uint8_t ll[286], dl[30];
    kel::formats::deflate::limited_code_lengths(lw, 15, ll);
    kel::formats::deflate::limited_code_lengths(dw, 15, dl);
    kel::formats::deflate::canonical_codes(ll, ls);
    kel::formats::deflate::canonical_codes(dl, ds);
    std::vector<uint8_t> out(6 * size_t(pairs) + 8);
    for (auto _ : state) {
        uint16_t code = 0;
        uint32_t bits = 0, idx = 0;
        kelsDeflateHuff_8u(lit.data(), dist.data(), pairs, &code, &bits, ls, ds, out.data(), &idx);
        benchmark::DoNotOptimize(idx);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

void BM_Stream(benchmark::State& state, int level)
{
    const size_t n = size_t(state.range(0));
    const std::span<const uint8_t> in(data().data(), n);
    for (auto _ : state) {
        kel::formats::deflate::DeflateOptions o;
        o.level = level;
        benchmark::DoNotOptimize(kel::formats::deflate::deflate_compress(in, o).size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

#if KELDC_HAVE_PEER_ZLIB
void BM_StreamZlib(benchmark::State& state, int level)
{
    const size_t n = size_t(state.range(0));
    std::vector<uint8_t> out(compressBound(uLong(n)));
    for (auto _ : state) {
        z_stream s{};
        deflateInit2(&s, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        s.next_in = const_cast<Bytef*>(data().data());
        s.avail_in = uInt(n);
        s.next_out = out.data();
        s.avail_out = uInt(out.size());
        deflate(&s, Z_FINISH);
        benchmark::DoNotOptimize(s.total_out);
        deflateEnd(&s);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}
BENCHMARK_CAPTURE(BM_StreamZlib, level1, 1)->RangeMultiplier(16)->Range(64, 4 << 20);
BENCHMARK_CAPTURE(BM_StreamZlib, level6, 6)->RangeMultiplier(16)->Range(64, 4 << 20);
#endif

BENCHMARK_CAPTURE(BM_LZ77, level0, 0)->RangeMultiplier(16)->Range(64, 4 << 20);
BENCHMARK_CAPTURE(BM_LZ77, level1, 1)->RangeMultiplier(16)->Range(64, 4 << 20);
BENCHMARK_CAPTURE(BM_LZ77, level6, 6)->RangeMultiplier(16)->Range(64, 4 << 20);
BENCHMARK_CAPTURE(BM_LZ77, level9, 9)->RangeMultiplier(16)->Range(64, 4 << 20);
BENCHMARK(BM_LZ77Chain)->Arg(8)->Arg(32)->Arg(128);
BENCHMARK(BM_Huff)->RangeMultiplier(16)->Range(64, 4 << 20);
BENCHMARK_CAPTURE(BM_Stream, level1, 1)->RangeMultiplier(16)->Range(64, 4 << 20);
BENCHMARK_CAPTURE(BM_Stream, level6, 6)->RangeMultiplier(16)->Range(64, 4 << 20);

} // namespace
