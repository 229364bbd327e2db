// Encoder and decoder on arbitrary floats: the first 8 bytes pick the parameters, the rest are
// float values (repeated to fill whole blocks). The encoder must stay inside a tight buffer;
// at full precision the round trip must stay within the format's precision of finite blocks,
// and at a fixed rate every block must take exactly maxBits bits.
#include "keldc.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 12) return 0;
    const int mode = data[0] % 3;
    const int32_t rate = 9 + int32_t(data[1] | (data[2] << 8)) % 2100;
    const int32_t cap_extra = data[3];
    const size_t nvals = (size - 8) / 4;
    const size_t blocks = (nvals + 63) / 64;
    std::vector<float> v(blocks * 64);
    for (size_t i = 0; i < v.size(); ++i)
        std::memcpy(&v[i], data + 8 + 4 * (i % nvals), 4);

    int32_t minBits = 0, maxBits = 4171;
    if (mode == 1) minBits = maxBits = rate;
    const size_t need = blocks * size_t(maxBits > 2300 ? 2300 : maxBits) / 8 + 8;
    std::vector<uint8_t> buf(mode == 2 ? size_t(cap_extra) + 1 : need);
    int32_t stSize = 0;
    kelsEncodeZfpGetStateSize_32f(&stSize);
    std::vector<uint8_t> mem(static_cast<size_t>(stSize)); // exactly the reported size
    auto* st = reinterpret_cast<KelZfpState*>(mem.data());
    kelsEncodeZfpInit_32f(buf.data(), int32_t(buf.size()), st);
    kelsEncodeZfpSet_32f(minBits, maxBits, 64, -10740, st);
    KelResult r = kelOk;
    for (size_t b = 0; b < blocks && r == kelOk; ++b) {
        r = kelsEncodeZfp444_32f(v.data() + 64 * b, 16, 64, st);
        int64_t bits = 0;
        kelsEncodeZfpGetCompressedBitSize_32f(st, &bits);
        if (r == kelOk && mode == 1 && bits != int64_t(rate) * int64_t(b + 1)) abort();
    }
    if (r == kelOk) r = kelsEncodeZfpFlush_32f(st);
    if (mode == 2) return 0; // tight buffer: only bounds matter
    if (r != kelOk) abort();
    int32_t len = 0;
    kelsEncodeZfpGetCompressedSize_32f(st, &len);
    buf.resize(size_t(len));

    std::vector<float> out(v.size());
    kelsDecodeZfpInit_32f(buf.data(), len, st);
    kelsDecodeZfpSet_32f(minBits, maxBits, 64, -10740, st);
    for (size_t b = 0; b < blocks; ++b)
        if (kelsDecodeZfp444_32f(st, out.data() + 64 * b, 16, 64) != kelOk) abort();
    if (mode != 0) return 0;
    for (size_t b = 0; b < blocks; ++b) {
        float m = 0;
        bool finite = true;
        for (size_t i = 64 * b; i < 64 * b + 64; ++i) {
            finite = finite && std::isfinite(v[i]);
            if (finite) m = std::fmax(m, std::fabs(v[i]));
        }
        if (!finite || m >= 1e38f) continue;
        int e;
        std::frexp(m, &e);
        const double tol = std::ldexp(1.0, e - 23) + 1e-45;
        for (size_t i = 64 * b; i < 64 * b + 64; ++i)
            if (std::fabs(double(out[i]) - double(v[i])) > tol) abort();
    }
    return 0;
}
