// family: bzip2/entropy
// Whole-block decoder on arbitrary symbols: the first 32 bytes are the in-use bitmap, the next
// three the primary index and capacity, the rest the 16-bit symbols (any value).
#include <cstdint>
#include <cstring>
#include <vector>

#include "keldc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 37) return 0;
    uint8_t inUse[256];
    uint32_t dict = 0;
    for (int v = 0; v < 256; ++v) {
        inUse[v] = (data[v / 8] >> (v % 8)) & 1u;
        dict += inUse[v];
    }
    const int32_t index = data[32] | (data[33] << 8);
    const uint32_t cap = 1 + (static_cast<uint32_t>(data[34]) | (static_cast<uint32_t>(data[35]) << 8)) * 4;
    const size_t n = (size - 36) / 2;
    if (n == 0) return 0;
    std::vector<uint16_t> syms(n);
    std::memcpy(syms.data(), data + 36, n * 2);
    std::vector<uint8_t> out(cap), work(4 * static_cast<size_t>(cap));
    uint32_t len = cap;
    const KelResult r = kelsDecodeBlock_BZ2_16u8u(syms.data(), static_cast<int32_t>(n), out.data(),
                                                  &len, index % static_cast<int32_t>(cap), dict,
                                                  inUse, work.data());
    if (r == kelOk && len > cap) __builtin_trap();
    // The zero-run decoder on the same symbols must stay inside its room too.
    const uint16_t* sp = syms.data();
    int32_t sl = static_cast<int32_t>(n);
    int32_t dl = static_cast<int32_t>(cap);
    kelsDecodeZ1Z2_BZ2_16u8u(&sp, &sl, out.data(), &dl);
    if (dl < 0 || dl > static_cast<int32_t>(cap)) __builtin_trap();
    return 0;
}
