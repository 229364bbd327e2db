// The fastest deflate path at sizes 64 B .. 4 MiB (text-like data) next to zlib and libdeflate
// at level 1. Our dynamic rows include the statistics pass, the code tables and the header.
#include "deflate/fastest/fastest_stream.hpp"
#include "keldc.h"

#include <benchmark/benchmark.h>
#include <random>
#include <string>
#include <vector>

#if KELDC_HAVE_PEER_ZLIB
#include <zlib.h>
#endif
#if KELDC_HAVE_PEER_DEFLATE
#include <libdeflate.h>
#endif

namespace {

const std::vector<uint8_t>& text()
{
    static const auto d = [] {
        static const char* words[] = {"the ",    "of ",     "stream ",  "deflate ",
                                      "window ", "match ",  "literal ", "code ",
                                      "table ",  "header ", "bits ",    "\n"};
        std::mt19937 rng(7);
        std::vector<uint8_t> v;
        while (v.size() < (4u << 20)) {
            const std::string w = words[rng() % 12];
            v.insert(v.end(), w.begin(), w.end());
            if (rng() % 5 == 0) v.push_back(uint8_t('0' + rng() % 10));
        }
        v.resize(4u << 20);
        return v;
    }();
    return d;
}

template <class F> void run(benchmark::State& state, F f)
{
    const std::span<const uint8_t> in(text().data(), size_t(state.range(0)));
    size_t out = 0;
    for (auto _ : state) {
        out = f(in);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
    state.counters["ratio"] = double(in.size()) / double(out ? out : 1);
}

void Fastest_dynamic_kelDC(benchmark::State& s)
{
    run(s, [](std::span<const uint8_t> in) {
        return kel::formats::deflate::fastest::deflate_raw(in).size();
    });
}
BENCHMARK(Fastest_dynamic_kelDC)->RangeMultiplier(4)->Range(64, 4 << 20);

void Fastest_fixed_kelDC(benchmark::State& s)
{
    kel::formats::deflate::fastest::Options o;
    o.dynamic = false;
    run(s, [o](std::span<const uint8_t> in) {
        return kel::formats::deflate::fastest::deflate_raw(in, o).size();
    });
}
BENCHMARK(Fastest_fixed_kelDC)->RangeMultiplier(4)->Range(64, 4 << 20);

// The per-block work of dynamic codes besides the passes over the data: code tables from the
// statistics of a 64 KiB sample (and from the same counts raised to whole-block size, which
// needs more tries to fit the length limit), then the header.
void Fastest_code_tables_kelDC(benchmark::State& state)
{
    uint32_t lf[286] = {}, df[30] = {};
    std::vector<int32_t> head(65536, -32768);
    const uint8_t* src = text().data();
    uint32_t len = 65536;
    int32_t pos = 0;
    kelsDeflateLZ77FastestGetStat_8u(&src, &len, &pos, src, 32768, head.data(), 65536, lf, df, 2);
    for (int i = 0; i < state.range(0); ++i) {
        for (auto& c : lf)
            c *= 2;
        for (auto& c : df)
            c *= 2;
    }
    KelHuffEntry lit[286], dist[30];
    uint8_t header[288];
    uint32_t bytes = 0, bits = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(kelsDeflateLZ77FastestGenHuffTable_8u(lf, df, lit, dist));
        benchmark::DoNotOptimize(
            kelsDeflateLZ77FastestGenHeader_8u(lit, dist, header, &bytes, &bits));
    }
}
BENCHMARK(Fastest_code_tables_kelDC)->Arg(0)->Arg(4);

#if KELDC_HAVE_PEER_ZLIB
void Level1_zlib(benchmark::State& s)
{
    std::vector<uint8_t> out(compressBound(uLong(4u << 20)));
    run(s, [&out](std::span<const uint8_t> in) {
        uLongf n = uLongf(out.size());
        compress2(out.data(), &n, in.data(), uLong(in.size()), 1);
        return size_t(n);
    });
}
BENCHMARK(Level1_zlib)->RangeMultiplier(4)->Range(64, 4 << 20);
#endif

#if KELDC_HAVE_PEER_DEFLATE
void Level1_libdeflate(benchmark::State& s)
{
    libdeflate_compressor* c = libdeflate_alloc_compressor(1);
    std::vector<uint8_t> out(libdeflate_deflate_compress_bound(c, 4u << 20));
    run(s, [&](std::span<const uint8_t> in) {
        return libdeflate_deflate_compress(c, in.data(), in.size(), out.data(), out.size());
    });
    libdeflate_free_compressor(c);
}
BENCHMARK(Level1_libdeflate)->RangeMultiplier(4)->Range(64, 4 << 20);
#endif

} // namespace
