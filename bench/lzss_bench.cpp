// LZSS throughput at buffer sizes 64 B .. 4 MiB on text-like data, in one call and in pieces.
#include "bench_data.hpp"
#include "keldc.h"

#include <benchmark/benchmark.h>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Times LZSS coding on prefixes of a shared text buffer, with the source given whole or in fixed
// pieces. One block of state memory, sized by the library, serves encoder and decoder in turn, and
// an init call must come first whenever it changes role or a new stream begins. The coder calls
// move the source and destination cursors themselves, so the output position carries over from
// piece to piece. Rates are in uncompressed bytes.
const std::vector<uint8_t>& data()
{
    return kel::bench::text_data();
}

// The state's size is known to the library at run time, so it is asked for and the memory is
// returned as a byte vector that callers cast to KelLzssState.
std::vector<uint8_t> state_memory()
{
    int32_t size = 0;
    kelsLZSSGetSize_8u(&size);
    return std::vector<uint8_t>(size_t(size));
}

// Encodes data()[0..n) with source pieces of `piece` bytes; returns the stream length.
size_t encode(std::vector<uint8_t>& mem, std::vector<uint8_t>& out, size_t n, size_t piece)
{
    auto* st = reinterpret_cast<KelLzssState*>(mem.data());
    kelsEncodeLZSSInit_8u(st);
    uint8_t* op = out.data();
    int32_t ol = int32_t(out.size());
    // The last piece is shortened to what remains: n = 10000 with pieces of 4096 gives 4096, 4096
    // and 1808.
    for (size_t pos = 0; pos < n; pos += piece) {
        const uint8_t* ip = data().data() + pos;
        int32_t il = int32_t(std::min(piece, n - pos));
        kelsEncodeLZSS_8u(&ip, &il, &op, &ol, st);
    }
    // The flush writes what the encoder still holds back, so the length is taken after it.
    kelsEncodeLZSSFlush_8u(&op, &ol, st);
    return size_t(op - out.data());
}

void BM_Encode(benchmark::State& state, size_t piece)
{
    const size_t n = size_t(state.range(0));
    auto mem = state_memory();
    // Nine output bits per input byte, a literal with its flag, is the worst case; 64 bytes come
    // on top.
    std::vector<uint8_t> out(n * 9 / 8 + 64);
    for (auto _ : state)
        benchmark::DoNotOptimize(encode(mem, out, n, piece));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

void BM_Decode(benchmark::State& state, size_t piece)
{
    const size_t n = size_t(state.range(0));
    auto mem = state_memory();
    std::vector<uint8_t> stream(n * 9 / 8 + 64), out(n + 300);
    // Encoding finishes before mem is initialised for decoding below, so the two uses of the state
    // do not overlap.
    stream.resize(encode(mem, stream, n, n));
    auto* st = reinterpret_cast<KelLzssState*>(mem.data());
    for (auto _ : state) {
        kelsDecodeLZSSInit_8u(st);
        uint8_t* op = out.data();
        for (size_t pos = 0; pos < stream.size(); pos += piece) {
            const uint8_t* ip = stream.data() + pos;
            int32_t il = int32_t(std::min(piece, stream.size() - pos));
            // The room is computed again from op for each piece, as earlier pieces have already
            // filled part of the buffer.
            int32_t ol = int32_t(out.data() + out.size() - op);
            kelsDecodeLZSS_8u(&ip, &il, &op, &ol, st);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

// A piece of 1 GiB exceeds the largest size, so the loop over pieces runs once.
BENCHMARK_CAPTURE(BM_Encode, one_call, size_t(1) << 30)->RangeMultiplier(8)->Range(64, 4 << 20);
BENCHMARK_CAPTURE(BM_Encode, pieces_4096, 4096)->RangeMultiplier(8)->Range(4096, 4 << 20);
BENCHMARK_CAPTURE(BM_Decode, one_call, size_t(1) << 30)->RangeMultiplier(8)->Range(64, 4 << 20);
BENCHMARK_CAPTURE(BM_Decode, pieces_4096, 4096)->RangeMultiplier(8)->Range(4096, 4 << 20);

} // namespace
