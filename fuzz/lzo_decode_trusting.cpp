// The trusting LZO decoder on arbitrary input with a destination of exactly the capacity: it
// must never read outside the source nor write outside the capacity.
#include "keldc.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > (1u << 20)) return 0;
    // The first two bytes give the capacity; the rest is the source.
    size_t cap = size_t(data[0]) | (size_t(data[1]) << 8);
    std::vector<uint8_t> in(data + 2, data + size);
    std::vector<uint8_t> out(cap);
    uint32_t len = uint32_t(cap);
    static uint8_t none;
    KelResult r = kelsDecodeLZO_8u(in.empty() ? &none : in.data(), uint32_t(in.size()),
                                   cap ? out.data() : &none, &len);
    if (r == kelOk && len > cap) std::abort();
    if (r != kelOk && (r != kelErrBrokenStream || len != cap)) std::abort();
    return 0;
}
