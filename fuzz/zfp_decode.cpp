// Block decoder on arbitrary streams: the first 8 bytes pick the four coding parameters, the
// rest is the stream (an exact-size copy, so reads past it hit the redzone). Blocks go to a
// strided destination with guard values that must stay untouched.
#include "keldc.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 9) return 0;
    const int32_t minBits = int32_t(data[0]) * 17 - 200;
    const int32_t maxBits = int32_t(data[1] | (data[2] << 8)) % 5000 - 100;
    const int32_t maxPrec = int32_t(data[3] % 70) - 3;
    const int32_t minExp = int32_t(int8_t(data[4])) * 3;
    const int mode = data[5] % 4;
    std::vector<uint8_t> stream(data + 8, data + size);

    int32_t stSize = 0;
    kelsDecodeZfpGetStateSize_32f(&stSize);
    std::vector<uint8_t> mem(static_cast<size_t>(stSize)); // exactly the reported size
    auto* st = reinterpret_cast<KelZfpState*>(mem.data());
    if (kelsDecodeZfpInit_32f(stream.data(), int32_t(stream.size()), st) != kelOk) abort();
    if (mode == 3)
        kelsDecodeZfpSetAccuracy_32f(double(data[6]) * 1e-3, st);
    else
        kelsDecodeZfpSet_32f(minBits, maxBits, maxPrec, minExp, st);

    // Rows 8 floats apart, planes 40 apart: 4 guard floats after each row.
    std::vector<float> dst(4 * 40 + 8, -9.0f);
    for (int b = 0; b < 64; ++b) {
        if (kelsDecodeZfp444_32f(st, dst.data() + 4, 32, 160) != kelOk) break;
    }
    for (size_t i = 0; i < dst.size(); ++i) {
        const size_t rel = i - 4;
        const bool inside = i >= 4 && rel < 160 && rel % 8 < 4 && (rel % 40) < 32;
        if (!inside && dst[i] != -9.0f) abort();
    }
    int64_t loaded = 0;
    kelsDecodeZfpGetDecompressedSizeLong_32f(st, &loaded);
    if (loaded < 0 || uint64_t(loaded) > stream.size()) abort();
    return 0;
}
