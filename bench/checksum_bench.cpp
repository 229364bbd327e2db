// Checksum throughput at buffer sizes 64 B .. 4 MiB: our four exports next to the peers.
#include "keldc.h"

#include <benchmark/benchmark.h>
#include <cstring>
#include <random>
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

// Builds 4 MiB of random bytes on the first call and returns the same buffer afterwards. The fixed
// seed gives the same bytes in each process. The size must stay at least the upper end of the
// range in the macro below.
const std::vector<uint8_t>& data()
{
    static const auto d = [] {
        std::vector<uint8_t> v(4 << 20);
        std::mt19937 rng(99);
        for (auto& b : v)
            b = uint8_t(rng());
        return v;
    }();
    return d;
}

// Feeds each result in as the next start value. This dependency keeps the compiler from lifting
// the call out of the loop, and the processor from overlapping calls, which matters most at 64
// bytes.
template <class F> void run(benchmark::State& state, F f)
{
    const size_t n = size_t(state.range(0));
    // Fetched before the loop, so building the data is not timed.
    const uint8_t* p = data().data();
    uint32_t v = 0;
    for (auto _ : state) {
        v = f(v, p, n);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

// Defines and registers one benchmark. expr is pasted into a lambda whose parameters are v, p and
// n, so it has to use those names. The sizes go up by factors of four from 64 to 4,194,304, nine
// in all.
#define KELDC_CHECKSUM_BENCH(name, expr)                                                           \
    void name(benchmark::State& s)                                                                 \
    {                                                                                              \
        run(s, [](uint32_t v, const uint8_t* p, size_t n) { return expr; });                       \
    }                                                                                              \
    BENCHMARK(name)->RangeMultiplier(4)->Range(64, 4 << 20)

// The library updates the value through a pointer; this and the next three wrappers turn that into
// the value-in, value-out form that run() needs.
uint32_t kel_adler(uint32_t v, const uint8_t* p, size_t n)
{
    kelsAdler32_8u(p, int32_t(n), &v);
    return v;
}
uint32_t kel_crc32(uint32_t v, const uint8_t* p, size_t n)
{
    kelsCRC32_8u(p, int32_t(n), &v);
    return v;
}
uint32_t kel_bz2(uint32_t v, const uint8_t* p, size_t n)
{
    kelsCRC32_BZ2_8u(p, int32_t(n), &v);
    return v;
}
uint32_t kel_crc32c(uint32_t v, const uint8_t* p, size_t n)
{
    // The length is unsigned here, unlike the signed one of the three calls above.
    kelsCRC32C_8u(p, uint32_t(n), &v);
    return v;
}

KELDC_CHECKSUM_BENCH(Adler32_kelDC, kel_adler(v, p, n));
KELDC_CHECKSUM_BENCH(CRC32_kelDC, kel_crc32(v, p, n));
KELDC_CHECKSUM_BENCH(CRC32_BZ2_kelDC, kel_bz2(v, p, n));
KELDC_CHECKSUM_BENCH(CRC32C_kelDC, kel_crc32c(v, p, n));
#if KELDC_HAVE_PEER_ZLIB
KELDC_CHECKSUM_BENCH(Adler32_zlib, uint32_t(adler32(v, p, uInt(n))));
KELDC_CHECKSUM_BENCH(CRC32_zlib, uint32_t(crc32(v, p, uInt(n))));
#endif
#if KELDC_HAVE_PEER_DEFLATE
KELDC_CHECKSUM_BENCH(Adler32_libdeflate, libdeflate_adler32(v, p, n));
KELDC_CHECKSUM_BENCH(CRC32_libdeflate, libdeflate_crc32(v, p, n));
#endif
#if KELDC_HAVE_PEER_ISAL
KELDC_CHECKSUM_BENCH(CRC32_isal_gzip_refl, crc32_gzip_refl(v, p, n));
// ISA-L takes the start value last here and a non-const pointer, hence the cast.
KELDC_CHECKSUM_BENCH(CRC32C_isal_iscsi, crc32_iscsi(const_cast<uint8_t*>(p), int(n), v));
#endif
// A lambda called on the spot. It returns x unchanged to keep the chain in run() going, and
// ClobberMemory makes the compiler treat the copied bytes as read, so that the copy is not
// dropped.
KELDC_CHECKSUM_BENCH(memcpy_ceiling, [](uint32_t x, const uint8_t* s, size_t len) {
    static std::vector<uint8_t> dst(4 << 20);
    std::memcpy(dst.data(), s, len);
    benchmark::ClobberMemory();
    return x;
}(v, p, n));

} // namespace
