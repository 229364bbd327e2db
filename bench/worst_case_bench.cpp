// Adversarial inputs: the work a decoder or transform does on them must stay linear in the
// input. Each benchmark reports bytes per second on a worst case next to its size, so a
// quadratic path shows as a rate that falls with the size.
#include "bz2/bz2.hpp"
#include "deflate/encoder.hpp"
#include "deflate/inflater.hpp"
#include "keldc.h"

#include <benchmark/benchmark.h>
#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Two-letter noise: nearly every match is short, so decoders run one tiny match after another.
[[maybe_unused]] Bytes tiny_matches(size_t n)
{
    Bytes v(n);
    uint32_t s = 12345;
    for (auto& b : v) {
        s = s * 1103515245u + 12345u;
        b = (s >> 16) & 1 ? 'a' : 'b';
    }
    return v;
}

// A period that makes rotation sorting compare long runs of equal bytes.
[[maybe_unused]] Bytes periodic(size_t n)
{
    Bytes v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = i % 2 ? 'b' : 'a';
    if (n) v[n - 1] = 'c';
    return v;
}

} // namespace

static void BM_WorstLz4DecodeTinyMatches(benchmark::State& state)
{
    // Sequences of one literal and a 4-byte match at distance 1, back to back.
    const size_t seqs = size_t(state.range(0));
    Bytes block;
    for (size_t i = 0; i < seqs; ++i) {
        block.insert(block.end(), {0x10, 'y', 0x01, 0x00});
    }
    block.insert(block.end(), {0x50, 'e', 'n', 'd', '.', '.'});
    Bytes out(seqs * 5 + 64);
    int32_t check = int32_t(out.size());
    if (kelsDecodeLZ4_8u(block.data(), int32_t(block.size()), out.data(), &check) != kelOk)
        state.SkipWithError("the crafted block does not decode");
    for (auto _ : state) {
        int32_t cap = int32_t(out.size());
        benchmark::DoNotOptimize(
            kelsDecodeLZ4_8u(block.data(), int32_t(block.size()), out.data(), &cap));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(block.size()));
}
BENCHMARK(BM_WorstLz4DecodeTinyMatches)->Arg(1 << 12)->Arg(1 << 16)->Arg(1 << 20);

static void BM_WorstLzoDecodeTinyMatches(benchmark::State& state)
{
    const Bytes in = tiny_matches(size_t(state.range(0)));
    uint32_t size = 0;
    kelsEncodeLZOGetSize(2, 0, &size);
    Bytes st(size), enc(in.size() * 2 + 64), out(in.size());
    auto* s = reinterpret_cast<KelLzoEncodeState*>(st.data());
    kelsEncodeLZOInit_8u(2, 0, s);
    uint32_t len = uint32_t(enc.size());
    kelsEncodeLZO_8u(in.data(), uint32_t(in.size()), enc.data(), &len, s);
    for (auto _ : state) {
        uint32_t cap = uint32_t(out.size());
        benchmark::DoNotOptimize(kelsDecodeLZOSafe_8u(enc.data(), len, out.data(), &cap));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}
BENCHMARK(BM_WorstLzoDecodeTinyMatches)->Arg(1 << 16)->Arg(1 << 20)->Arg(1 << 23);

static void BM_WorstInflateTinyMatches(benchmark::State& state)
{
    const Bytes in = tiny_matches(size_t(state.range(0)));
    kel::formats::deflate::DeflateOptions o;
    o.level = 1;
    const Bytes z = kel::formats::deflate::deflate_compress(in, o);
    Bytes out(in.size() + 16);
    for (auto _ : state) {
        kel::formats::deflate::InflateStream dec(kel::formats::deflate::InflateWrapper::kRaw);
        const uint8_t* ip = z.data();
        size_t il = z.size();
        uint8_t* op = out.data();
        size_t ol = out.size();
        benchmark::DoNotOptimize(dec.decode(ip, il, op, ol));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}
BENCHMARK(BM_WorstInflateTinyMatches)->Arg(1 << 16)->Arg(1 << 20)->Arg(1 << 23);

static void BM_WorstBwtForwardPeriodic(benchmark::State& state)
{
    const Bytes in = periodic(size_t(state.range(0)));
    uint32_t size = 0;
    kelsBWTFwdGetSize_8u(int32_t(in.size()), &size);
    Bytes work(size), out(in.size());
    for (auto _ : state) {
        int32_t index = 0;
        benchmark::DoNotOptimize(
            kelsBWTFwd_8u(in.data(), out.data(), int32_t(in.size()), &index, work.data()));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}
BENCHMARK(BM_WorstBwtForwardPeriodic)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(900000)
    ->Unit(benchmark::kMillisecond);

static void BM_WorstBwtForwardOneByte(benchmark::State& state)
{
    const Bytes in(size_t(state.range(0)), 'z');
    uint32_t size = 0;
    kelsBWTFwdGetSize_8u(int32_t(in.size()), &size);
    Bytes work(size), out(in.size());
    for (auto _ : state) {
        int32_t index = 0;
        benchmark::DoNotOptimize(
            kelsBWTFwd_8u(in.data(), out.data(), int32_t(in.size()), &index, work.data()));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}
BENCHMARK(BM_WorstBwtForwardOneByte)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(900000)
    ->Unit(benchmark::kMillisecond);

static void BM_WorstBz2DecodeMaximalRuns(benchmark::State& state)
{
    // Long runs of one byte: the run-length stage and the zero-run codes at their maxima.
    const Bytes in(size_t(state.range(0)), 0);
    const Bytes z = kel::formats::bz2::compress(in.data(), in.size(), 9);
    Bytes out;
    for (auto _ : state) {
        benchmark::DoNotOptimize(kel::formats::bz2::decompress(z.data(), z.size(), out));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}
BENCHMARK(BM_WorstBz2DecodeMaximalRuns)->Arg(1 << 20)->Arg(1 << 24)->Unit(benchmark::kMillisecond);
