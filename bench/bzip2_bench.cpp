// Microbenchmarks of the bzip2 transform stages: forward BWT per sort method (text, and the
// repetitive block that exhausts the budget), inverse BWT, move-to-front, run-length coding.
#include "keldc.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The first n bytes of the prose file of the corpus, or made-up words when it is absent.
std::vector<uint8_t> text_block(size_t n)
{
    // Sized to n up front, so that the read below can fill it directly.
    std::vector<uint8_t> v(n);
    std::ifstream f(std::string(KELDC_CORPUS_DIR) + "/prose-python-docs.txt", std::ios::binary);
    // The stream tests true only when all n bytes arrived, so a missing file and one shorter than
    // n both fall through to the generated words.
    if (f.read(reinterpret_cast<char*>(v.data()), std::streamsize(n))) return v;
    static const char* const words[] = {"block ", "sort ", "of ", "the ", "rotation ", "\n"};
    uint32_t x = 1;
    // The vector still holds n bytes from its construction, so without this the loop below would
    // not run at all.
    v.clear();
    while (v.size() < n) {
        // The generator wraps modulo 2^32. Its low bits repeat with short periods, so the word is
        // picked from bits 16 and up.
        x = x * 1103515245u + 12345u;
        // The size test inside the word loop cuts the last word, so the result has exactly n
        // bytes.
        for (const char* w = words[(x >> 16) % 6]; *w && v.size() < n; ++w)
            v.push_back(uint8_t(*w));
    }
    return v;
}

// Runs of 1 to 300 equal bytes.
std::vector<uint8_t> runs(size_t n)
{
    std::vector<uint8_t> v;
    uint32_t x = 7;
    while (v.size() < n) {
        x = x * 1103515245u + 12345u;
        // The remainder is 0 to 299, so a drawn length is 1 to 300.
        const size_t len = 1 + (x >> 16) % 300;
        // The minimum clips the last run to land on n exactly. The top four bits give 16 byte
        // values, so two neighbouring draws can share a value and join into a longer run.
        v.insert(v.end(), std::min(len, n - v.size()), uint8_t(x >> 28));
    }
    return v;
}

// Alternates a and b and ends in a single c: n = 6 gives "ababac". Suffixes two positions apart
// agree until they near the end, which makes comparisons long. n must be at least 1, because the
// last byte is written unconditionally.
std::vector<uint8_t> repetitive_block(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i + 1 < n; ++i)
        v[i] = uint8_t("ab"[i & 1]);
    v[n - 1] = 'c';
    return v;
}

// Timed loop shared by the text and the repetitive case. The caller owns the input and picks the
// sort method; the buffers are allocated before the loop and reused by every iteration.
void BwtForward(benchmark::State& state, const std::vector<uint8_t>& in, KelBwtSortMethod m)
{
    uint32_t sz = 0;
    // The size is asked for kelBwtSortFallback whatever m is, so this one work buffer has to serve
    // each method passed in.
    kelsBWTFwdGetBufSize_SelectSort_8u(uint32_t(in.size()), &sz, kelBwtSortFallback);
    std::vector<uint8_t> work(sz), out(in.size());
    for (auto _ : state) {
        int32_t index = 0;
        kelsBWTFwd_SelectSort_8u(in.data(), out.data(), uint32_t(in.size()), &index, work.data(),
                                 m);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

void BwtFwdText(benchmark::State& state)
{
    // Static, so the block is built once and shared by the runs for all three methods.
    static const auto in = text_block(900000);
    BwtForward(state, in, KelBwtSortMethod(state.range(0)));
}
// DenseRange registers the arguments 1, 2 and 3, which the function casts straight to
// KelBwtSortMethod. A change to the enum's values changes what these runs measure.
BENCHMARK(BwtFwdText)->DenseRange(1, 3)->Unit(benchmark::kMillisecond);

void BwtFwdRepetitive(benchmark::State& state)
{
    static const auto in = repetitive_block(900000);
    BwtForward(state, in, KelBwtSortMethod(state.range(0)));
}
BENCHMARK(BwtFwdRepetitive)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

// Runs the forward transform once, untimed, to get the last column and its index; the inverse
// needs both. The loop then times the inverse alone.
void BwtInverse(benchmark::State& state)
{
    const auto in = text_block(size_t(state.range(0)));
    uint32_t sz = 0;
    kelsBWTFwdGetSize_8u(int32_t(in.size()), &sz);
    std::vector<uint8_t> work(sz), last(in.size()), out(in.size());
    int32_t index = 0;
    kelsBWTFwd_8u(in.data(), last.data(), int32_t(in.size()), &index, work.data());
    // sz is reused here: from this point it holds the inverse's work size, while the forward
    // buffer keeps its own.
    kelsBWTInvGetSize_8u(int32_t(in.size()), &sz);
    std::vector<uint8_t> inv(sz);
    for (auto _ : state) {
        kelsBWTInv_8u(last.data(), out.data(), int32_t(in.size()), index, inv.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BwtInverse)->Arg(4096)->Arg(900000);

void MtfForward(benchmark::State& state)
{
    const auto in = text_block(900000);
    uint32_t sz = 0;
    kelsBWTFwdGetSize_8u(int32_t(in.size()), &sz);
    std::vector<uint8_t> work(sz), last(in.size()), out(in.size());
    int32_t index = 0;
    kelsBWTFwd_8u(in.data(), last.data(), int32_t(in.size()), &index, work.data());
    for (auto _ : state) {
        // Coding moves bytes around in the state, so a fresh one per iteration makes each pass do
        // the same work. The cost of the init is therefore part of the timing.
        KelMtfState st;
        kelsMTFInit_8u(&st);
        kelsMTFFwd_8u(last.data(), out.data(), int32_t(last.size()), &st);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}
BENCHMARK(MtfForward);

void RleEncode(benchmark::State& state)
{
    const auto in = runs(1 << 20);
    // Four equal bytes can grow to five, the four plus a repeat count, hence 5/4. For 1,048,576
    // input bytes that is 1,310,720, plus 16 spare.
    std::vector<uint8_t> out(in.size() * 5 / 4 + 16);
    for (auto _ : state) {
        KelBz2RleState st;
        kelsEncodeRLEInit_BZ2_8u(&st);
        // The encoder takes these by address and may change them, so they are set again for each
        // pass.
        const uint8_t* src = in.data();
        int32_t left = int32_t(in.size()), cap = int32_t(out.size());
        kelsEncodeRLE_BZ2_8u(&src, &left, out.data(), &cap, &st);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}
BENCHMARK(RleEncode);

} // namespace
