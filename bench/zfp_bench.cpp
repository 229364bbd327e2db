// ZFP block coder microbenchmarks: encoding and decoding 4096 smooth blocks (1 MiB of floats)
// at fixed rate 8 and 16 bits per value and at fixed accuracy 1e-3, ours against libzfp's
// block API on the same blocks and parameters.
#include "keldc.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstring>
#include <vector>

#if KELDC_HAVE_PEER_ZFP
#include <zfp.h>
#endif

namespace {

// Times the coding of 4x4x4 float blocks by two ZFP implementations under the same parameters. A
// shared array of generated blocks is the input, and a small parameter record chosen by the
// benchmark argument sets the bit limits and the smallest exponent. The encoders start a new
// stream in each pass, while the decoders write the stream once before timing and then read it
// from the start in each pass. Blocks are coded in order into one continuous stream, so decoding
// must follow the same order with the same parameters.
constexpr size_t kBlocks = 4096;

const std::vector<float>& blocks()
{
    static const std::vector<float> v = [] {
        std::vector<float> b(64 * kBlocks);
        for (size_t i = 0; i < b.size(); ++i) {
            // The index splits into block and position: i / 64 is the block, and two bits each
            // give x, y and z. For i = 27 that is block 0 with x = 3, y = 2, z = 1.
            const double t = double(i / 64) * 0.37, x = double(i & 3), y = double((i >> 2) & 3),
                         z = double((i >> 4) & 3);
            // A gentle slope around a level that changes from block to block, plus a ripple of at
            // most 0.001, so that blocks are smooth but not trivial.
            b[i] = float(280 + 20 * std::sin(t) + 0.3 * x * std::cos(t) + 0.2 * y - 0.1 * z +
                         1e-3 * std::sin(double(i) * 12.9898));
        }
        return b;
    }();
    return v;
}

struct Mode {
    int32_t minBits, maxBits, minExp;
};
Mode mode_of(int64_t m)
{
    // 8 bits for each of 64 values is 512 bits. Equal minimum and maximum force the same size for
    // each block, and the very low exponent keeps accuracy from ending a block earlier.
    if (m == 8) return {512, 512, -1074};
    if (m == 16) return {1024, 1024, -1074};
    // The size may vary here, and the exponent sets the cut: 2^-10 is about 0.00098, the largest
    // power of two not above 1e-3.
    return {0, 4171, -10}; // accuracy 1e-3
}

void BM_KelEncode(benchmark::State& s)
{
    const Mode m = mode_of(s.range(0));
    // 600 bytes are 4800 bits per block, more than the largest maxBits of 4171 that mode_of
    // returns.
    std::vector<uint8_t> buf(kBlocks * 600);
    std::vector<uint64_t> mem(80);
    auto* st = reinterpret_cast<KelZfpState*>(mem.data());
    for (auto _ : s) {
        // Init and set are repeated in each pass, so writing starts again at the beginning of buf
        // with the same limits.
        kelsEncodeZfpInit_32f(buf.data(), int32_t(buf.size()), st);
        kelsEncodeZfpSet_32f(m.minBits, m.maxBits, 64, m.minExp, st);
        for (size_t b = 0; b < kBlocks; ++b)
            kelsEncodeZfp444_32f(&blocks()[64 * b], 16, 64, st);
        // Without the flush the last bits could still be in the state and not in buf.
        kelsEncodeZfpFlush_32f(st);
        benchmark::DoNotOptimize(buf.data());
    }
    // 256 bytes is one block of 64 floats, so the rate refers to uncompressed data.
    s.SetBytesProcessed(int64_t(s.iterations()) * int64_t(kBlocks * 256));
}

void BM_KelDecode(benchmark::State& s)
{
    const Mode m = mode_of(s.range(0));
    std::vector<uint8_t> buf(kBlocks * 600);
    std::vector<uint64_t> mem(80);
    auto* st = reinterpret_cast<KelZfpState*>(mem.data());
    // The stream is prepared once outside the timing; st is then initialised anew for decoding in
    // the loop.
    kelsEncodeZfpInit_32f(buf.data(), int32_t(buf.size()), st);
    kelsEncodeZfpSet_32f(m.minBits, m.maxBits, 64, m.minExp, st);
    for (size_t b = 0; b < kBlocks; ++b)
        kelsEncodeZfp444_32f(&blocks()[64 * b], 16, 64, st);
    kelsEncodeZfpFlush_32f(st);
    std::vector<float> out(64 * kBlocks);
    for (auto _ : s) {
        kelsDecodeZfpInit_32f(buf.data(), int32_t(buf.size()), st);
        // The decoder must get the same limits as the encoder, since the stream holds no copy of
        // them that this code writes.
        kelsDecodeZfpSet_32f(m.minBits, m.maxBits, 64, m.minExp, st);
        for (size_t b = 0; b < kBlocks; ++b)
            kelsDecodeZfp444_32f(st, &out[64 * b], 16, 64);
        benchmark::DoNotOptimize(out.data());
    }
    s.SetBytesProcessed(int64_t(s.iterations()) * int64_t(kBlocks * 256));
}

BENCHMARK(BM_KelEncode)->Arg(8)->Arg(16)->Arg(0);
BENCHMARK(BM_KelDecode)->Arg(8)->Arg(16)->Arg(0);

#if KELDC_HAVE_PEER_ZFP
void BM_LibzfpEncode(benchmark::State& s)
{
    const Mode m = mode_of(s.range(0));
    std::vector<uint64_t> buf(kBlocks * 80);
    bitstream* bs = stream_open(buf.data(), buf.size() * 8);
    zfp_stream* zs = zfp_stream_open(bs);
    // libzfp gets a minimum of 1 bit where the mode has 0; the other limits are the same as ours.
    // The 64 is the precision limit in both libraries.
    zfp_stream_set_params(zs, uint(m.minBits > 0 ? m.minBits : 1), uint(m.maxBits), 64, m.minExp);
    for (auto _ : s) {
        // Rewinding returns to the start of buf but keeps the parameters set above.
        zfp_stream_rewind(zs);
        for (size_t b = 0; b < kBlocks; ++b)
            zfp_encode_block_float_3(zs, &blocks()[64 * b]);
        zfp_stream_flush(zs);
        benchmark::DoNotOptimize(buf.data());
    }
    // zfp_stream_close does not close the bit stream attached to it, so that one is closed
    // separately afterwards.
    zfp_stream_close(zs);
    stream_close(bs);
    s.SetBytesProcessed(int64_t(s.iterations()) * int64_t(kBlocks * 256));
}

void BM_LibzfpDecode(benchmark::State& s)
{
    const Mode m = mode_of(s.range(0));
    std::vector<uint64_t> buf(kBlocks * 80);
    bitstream* bs = stream_open(buf.data(), buf.size() * 8);
    zfp_stream* zs = zfp_stream_open(bs);
    zfp_stream_set_params(zs, uint(m.minBits > 0 ? m.minBits : 1), uint(m.maxBits), 64, m.minExp);
    for (size_t b = 0; b < kBlocks; ++b)
        zfp_encode_block_float_3(zs, &blocks()[64 * b]);
    zfp_stream_flush(zs);
    std::vector<float> out(64 * kBlocks);
    for (auto _ : s) {
        // The encoder left the position at the end of the stream; the first rewind brings it back
        // to the first block, the later ones repeat the decode.
        zfp_stream_rewind(zs);
        for (size_t b = 0; b < kBlocks; ++b)
            zfp_decode_block_float_3(zs, &out[64 * b]);
        benchmark::DoNotOptimize(out.data());
    }
    zfp_stream_close(zs);
    stream_close(bs);
    s.SetBytesProcessed(int64_t(s.iterations()) * int64_t(kBlocks * 256));
}
BENCHMARK(BM_LibzfpEncode)->Arg(8)->Arg(16)->Arg(0);
BENCHMARK(BM_LibzfpDecode)->Arg(8)->Arg(16)->Arg(0);
#endif

} // namespace
