// The fastest deflate path at sizes 64 B .. 4 MiB (text-like data) next to zlib and libdeflate
// at level 1. Our dynamic rows include the statistics pass, the code tables and the header.
// The *_by_data rows take 1 MiB of four kinds of data (the argument): 0 the text, 1 random bytes,
// 2 random bytes with a 1 KiB copy every 4 KiB, 3 random letters of a 16-letter alphabet (few
// and short matches), next to ISA-L at levels 0 and 1; run them with
// --benchmark_enable_random_interleaving=true --benchmark_repetitions=7 for ratios.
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
#if KELDC_HAVE_PEER_ISAL
#include <isa-l.h>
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

// 1 MiB of the given kind (see the top of this file).
const std::vector<uint8_t>& data_of_kind(int64_t kind)
{
    static const auto all = [] {
        std::vector<std::vector<uint8_t>> v(4);
        v[0].assign(text().begin(), text().begin() + (1 << 20));
        std::mt19937 rng(11);
        for (size_t k = 1; k < 4; ++k) {
            v[k].resize(1 << 20);
            for (auto& b : v[k])
                b = k == 3 ? uint8_t('a' + rng() % 16) : uint8_t(rng());
        }
        for (size_t p = 4096; p + 1024 <= v[2].size(); p += 4096)
            for (size_t i = 0; i < 1024; ++i)
                v[2][p + i] = v[2][p + i - 1000];
        return v;
    }();
    return all[size_t(kind)];
}

template <class F> void run_data(benchmark::State& state, F f)
{
    const std::vector<uint8_t>& d = data_of_kind(state.range(0));
    const std::span<const uint8_t> in(d.data(), d.size());
    size_t out = 0;
    for (auto _ : state) {
        out = f(in);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
    state.counters["ratio"] = double(in.size()) / double(out ? out : 1);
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

void Fastest_dynamic_by_data_kelDC(benchmark::State& s)
{
    run_data(s, [](std::span<const uint8_t> in) {
        return kel::formats::deflate::fastest::deflate_raw(in).size();
    });
}
BENCHMARK(Fastest_dynamic_by_data_kelDC)->DenseRange(0, 3);

void Fastest_fixed_by_data_kelDC(benchmark::State& s)
{
    kel::formats::deflate::fastest::Options o;
    o.dynamic = false;
    run_data(s, [o](std::span<const uint8_t> in) {
        return kel::formats::deflate::fastest::deflate_raw(in, o).size();
    });
}
BENCHMARK(Fastest_fixed_by_data_kelDC)->DenseRange(0, 3);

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

#if KELDC_HAVE_PEER_ISAL
// One stream per call, as the corpus rows run it: level 0 with its table set fixed in advance,
// level 1 with its level buffer.
void isal_level(benchmark::State& s, uint32_t level)
{
    std::vector<uint8_t> out((1 << 20) + (1 << 19) + 65536);
    std::vector<uint8_t> lvl(ISAL_DEF_LVL1_DEFAULT);
    run_data(s, [&](std::span<const uint8_t> in) {
        isal_zstream z;
        isal_deflate_init(&z);
        z.level = level;
        if (level != 0) {
            z.level_buf = lvl.data();
            z.level_buf_size = uint32_t(lvl.size());
        }
        z.end_of_stream = 1;
        z.flush = NO_FLUSH;
        z.next_in = const_cast<uint8_t*>(in.data());
        z.avail_in = uint32_t(in.size());
        z.next_out = out.data();
        z.avail_out = uint32_t(out.size());
        isal_deflate(&z);
        return size_t(z.total_out);
    });
}
void Level0_by_data_isal(benchmark::State& s)
{
    isal_level(s, 0);
}
BENCHMARK(Level0_by_data_isal)->DenseRange(0, 3);
void Level1_by_data_isal(benchmark::State& s)
{
    isal_level(s, 1);
}
BENCHMARK(Level1_by_data_isal)->DenseRange(0, 3);
#endif

} // namespace
