// Small helpers shared by the ZFP tests.
#pragma once

#include "keldc.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace kel::test {

// A caller-allocated ZFP state of the size the library reports.
struct ZfpState {
    std::vector<uint64_t> mem;
    ZfpState()
    {
        int32_t size = 0;
        kelsEncodeZfpGetStateSize_32f(&size);
        mem.assign((size_t(size) + 7) / 8, 0);
    }
    KelZfpState* get() { return reinterpret_cast<KelZfpState*>(mem.data()); }
    KelZfpState* operator->() { return get(); }
};

inline uint32_t float_bits(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// Encodes contiguous 64-value blocks with the given parameters into a buffer of `cap` bytes,
// flushes, and returns the stream (empty on any error).
inline std::vector<uint8_t> zfp_encode_blocks(const std::vector<float>& values, int32_t minBits,
                                              int32_t maxBits, int32_t maxPrec, int32_t minExp,
                                              size_t cap = 0)
{
    if (cap == 0) cap = values.size() / 64 * 600 + 64;
    std::vector<uint8_t> buf(cap);
    ZfpState st;
    if (kelsEncodeZfpInit_32f(buf.data(), int32_t(buf.size()), st.get()) != kelOk) return {};
    kelsEncodeZfpSet_32f(minBits, maxBits, maxPrec, minExp, st.get());
    for (size_t b = 0; b + 64 <= values.size(); b += 64)
        if (kelsEncodeZfp444_32f(values.data() + b, 16, 64, st.get()) != kelOk) return {};
    if (kelsEncodeZfpFlush_32f(st.get()) != kelOk) return {};
    int32_t len = 0;
    kelsEncodeZfpGetCompressedSize_32f(st.get(), &len);
    buf.resize(size_t(len));
    return buf;
}

inline std::vector<float> zfp_decode_blocks(const std::vector<uint8_t>& stream, size_t blocks,
                                            int32_t minBits, int32_t maxBits, int32_t maxPrec,
                                            int32_t minExp)
{
    std::vector<float> out(blocks * 64);
    ZfpState st;
    if (kelsDecodeZfpInit_32f(stream.data(), int32_t(stream.size()), st.get()) != kelOk) return {};
    kelsDecodeZfpSet_32f(minBits, maxBits, maxPrec, minExp, st.get());
    for (size_t b = 0; b < blocks; ++b)
        if (kelsDecodeZfp444_32f(st.get(), out.data() + 64 * b, 16, 64) != kelOk) return {};
    return out;
}

} // namespace kel::test
