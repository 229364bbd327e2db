// Inflate microbenchmarks: our reader against zlib and libdeflate on the same raw deflate
// streams (zlib level 6) of generated text, runs and noise, 64 KiB to 4 MiB; and our reader
// and zlib's giving out 300 to 4096 bytes a call, as streaming programs ask for them.
#include "deflate/inflater.hpp"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <vector>

#if KELDC_HAVE_PEER_ZLIB
#include <zlib.h>
#if KELDC_HAVE_PEER_DEFLATE
#include <libdeflate.h>
#endif

namespace {

// 0: words of a small vocabulary, 1: runs of four byte values, 2: noise.
std::vector<uint8_t> input(int kind, size_t n)
{
    static const char* const words[] = {"the ",   "stream ",  "of ",  "block ",
                                        "match ", "literal ", "and ", "window\n"};
    // The kind is added to the seed so the three inputs come from different sequences. The state
    // must not start at zero, because shifts and xors would keep it there.
    uint32_t s = 2463534242u + static_cast<uint32_t>(kind);
    auto next = [&s] {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    };
    std::vector<uint8_t> v;
    while (v.size() < n) {
        if (kind == 0) {
            // The size test inside the word loop cuts the last word short, so the text ends at
            // exactly n bytes.
            for (const char* w = words[next() % 8]; *w && v.size() < n; ++w)
                v.push_back(static_cast<uint8_t>(*w));
        } else if (kind == 1) {
            // A run has 1 to 200 bytes, clipped to what is still missing so the buffer does not
            // pass n.
            v.insert(v.end(), std::min<size_t>(1 + next() % 200, n - v.size()),
                     static_cast<uint8_t>(next() % 4));
        } else {
            v.push_back(static_cast<uint8_t>(next() >> 24));
        }
    }
    return v;
}

std::vector<uint8_t> compress(const std::vector<uint8_t>& in)
{
    // Sized for incompressible input, with some slack, so that the single Z_FINISH call below can
    // complete the stream.
    uLongf n = compressBound(static_cast<uLong>(in.size())) + 64;
    std::vector<uint8_t> out(n);
    z_stream z{};
    // Negative window bits select raw deflate with a 32 KiB window, which matches the kRaw reader
    // and the -15 given to inflateInit2.
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

void BM_InflateKel(benchmark::State& s)
{
    const auto data = input(static_cast<int>(s.range(1)), static_cast<size_t>(s.range(0)));
    const auto comp = compress(data);
    std::vector<uint8_t> out(data.size());
    kel::formats::deflate::InflateStream z(kel::formats::deflate::InflateWrapper::kRaw);
    for (auto _ : s) {
        z.reset();
        const uint8_t* ip = comp.data();
        size_t il = comp.size();
        uint8_t* op = out.data();
        size_t ol = out.size();
        z.decode(ip, il, op, ol);
        benchmark::DoNotOptimize(out.data());
    }
    s.SetBytesProcessed(s.iterations() * static_cast<int64_t>(data.size()));
}

void BM_InflateZlib(benchmark::State& s)
{
    const auto data = input(static_cast<int>(s.range(1)), static_cast<size_t>(s.range(0)));
    const auto comp = compress(data);
    std::vector<uint8_t> out(data.size());
    for (auto _ : s) {
        z_stream z{};
        inflateInit2(&z, -15);
        z.next_in = const_cast<Bytef*>(comp.data());
        z.avail_in = static_cast<uInt>(comp.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        inflate(&z, Z_FINISH);
        inflateEnd(&z);
        benchmark::DoNotOptimize(out.data());
    }
    s.SetBytesProcessed(s.iterations() * static_cast<int64_t>(data.size()));
}

// Output in pieces of range(2) bytes, each call's room starting where the last one ended.
void BM_InflateKelPieces(benchmark::State& s)
{
    const auto data = input(static_cast<int>(s.range(1)), static_cast<size_t>(s.range(0)));
    const auto comp = compress(data);
    const size_t piece = static_cast<size_t>(s.range(2));
    std::vector<uint8_t> out(data.size());
    kel::formats::deflate::InflateStream z(kel::formats::deflate::InflateWrapper::kRaw);
    for (auto _ : s) {
        z.reset();
        const uint8_t* ip = comp.data();
        size_t il = comp.size();
        uint8_t* op = out.data();
        while (op != out.data() + out.size()) {
            size_t ol = std::min(piece, static_cast<size_t>(out.data() + out.size() - op));
            if (z.decode(ip, il, op, ol) != kel::formats::deflate::InflateStatus::kOk) break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    s.SetBytesProcessed(s.iterations() * static_cast<int64_t>(data.size()));
}

void BM_InflateZlibPieces(benchmark::State& s)
{
    const auto data = input(static_cast<int>(s.range(1)), static_cast<size_t>(s.range(0)));
    const auto comp = compress(data);
    const size_t piece = static_cast<size_t>(s.range(2));
    std::vector<uint8_t> out(data.size());
    for (auto _ : s) {
        z_stream z{};
        inflateInit2(&z, -15);
        z.next_in = const_cast<Bytef*>(comp.data());
        z.avail_in = static_cast<uInt>(comp.size());
        z.next_out = out.data();
        while (z.next_out != out.data() + out.size()) {
            z.avail_out = static_cast<uInt>(
                std::min(piece, static_cast<size_t>(out.data() + out.size() - z.next_out)));
            if (inflate(&z, Z_NO_FLUSH) != Z_OK) break;
        }
        inflateEnd(&z);
        benchmark::DoNotOptimize(out.data());
    }
    s.SetBytesProcessed(s.iterations() * static_cast<int64_t>(data.size()));
}

#if KELDC_HAVE_PEER_DEFLATE
void BM_InflateLibdeflate(benchmark::State& s)
{
    const auto data = input(static_cast<int>(s.range(1)), static_cast<size_t>(s.range(0)));
    const auto comp = compress(data);
    std::vector<uint8_t> out(data.size());
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    for (auto _ : s) {
        size_t got = 0;
        libdeflate_deflate_decompress(d, comp.data(), comp.size(), out.data(), out.size(), &got);
        benchmark::DoNotOptimize(out.data());
    }
    libdeflate_free_decompressor(d);
    s.SetBytesProcessed(s.iterations() * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_InflateLibdeflate)->ArgsProduct({{1 << 16, 1 << 20, 1 << 22}, {0, 1, 2}});
#endif

BENCHMARK(BM_InflateKel)->ArgsProduct({{1 << 16, 1 << 20, 1 << 22}, {0, 1, 2}});
BENCHMARK(BM_InflateZlib)->ArgsProduct({{1 << 16, 1 << 20, 1 << 22}, {0, 1, 2}});
BENCHMARK(BM_InflateKelPieces)->ArgsProduct({{1 << 20}, {0, 1, 2}, {300, 1000, 4096}});
BENCHMARK(BM_InflateZlibPieces)->ArgsProduct({{1 << 20}, {0, 1, 2}, {300, 1000, 4096}});

} // namespace
#endif
