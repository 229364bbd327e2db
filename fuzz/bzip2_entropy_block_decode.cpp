// Whole-block decoder on arbitrary symbols: the first 32 bytes are the in-use bitmap, the next
// four the primary index and the capacity (small, or up to the largest block of 2^24 - 1 bytes),
// the rest the 16-bit symbols (any value). The work buffer is one heap block of exactly the size
// kelsDecodeBlockGetSize_BZ2_8u reports for the capacity, and the destination exactly the
// capacity, so the first byte past either is caught.
#include "keldc.h"

#include <cstdint>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 38) return 0;
    uint8_t inUse[256];
    uint32_t dict = 0;
    for (int v = 0; v < 256; ++v) {
        inUse[v] = (data[v / 8] >> (v % 8)) & 1u;
        dict += inUse[v];
    }
    const int32_t index = data[32] | (data[33] << 8);
    const uint32_t c16 = static_cast<uint32_t>(data[34]) | (static_cast<uint32_t>(data[35]) << 8);
    uint32_t cap = (c16 & 0x8000u) ? (c16 & 0x7FFFu) * 512u + 511u : 1 + (c16 & 0x7FFFu) * 4;
    if (cap >= (1u << 24)) cap = (1u << 24) - 1;
    const size_t n = (size - 36) / 2;
    std::unique_ptr<uint16_t[]> syms(new uint16_t[n]);
    std::memcpy(syms.get(), data + 36, n * 2);
    uint32_t workSize = 0;
    if (kelsDecodeBlockGetSize_BZ2_8u(cap, &workSize) != kelOk) __builtin_trap();
    std::unique_ptr<uint8_t[]> out(new uint8_t[cap]), work(new uint8_t[workSize]);
    uint32_t len = cap;
    const KelResult r =
        kelsDecodeBlock_BZ2_16u8u(syms.get(), static_cast<int32_t>(n), out.get(), &len,
                                  index % static_cast<int32_t>(cap), dict, inUse, work.get());
    if (r == kelOk && len > cap) __builtin_trap();
    // The zero-run decoder on the same symbols must stay inside its room too.
    const uint16_t* sp = syms.get();
    int32_t sl = static_cast<int32_t>(n);
    int32_t dl = static_cast<int32_t>(cap);
    kelsDecodeZ1Z2_BZ2_16u8u(&sp, &sl, out.get(), &dl);
    if (dl < 0 || dl > static_cast<int32_t>(cap)) __builtin_trap();
    return 0;
}
