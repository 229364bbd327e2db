// The checked LZO decoder on arbitrary input (plain streams, concatenations and containers):
// it must stay inside the source and the capacity; the trusting decoder must agree with it.
#include "keldc.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20)) return 0;
    std::vector<uint8_t> in(data, data + size); // exact size: overreads hit the redzone
    // The capacity comes from the last byte, so that small and large destinations both occur.
    size_t cap = size == 0 ? 0 : size_t(data[size - 1]) * (size_t(data[size - 1]) + 1) * 4;
    std::vector<uint8_t> a(cap), b(cap);
    static uint8_t none;
    const uint8_t* src = size ? in.data() : &none;
    uint32_t la = uint32_t(cap), lb = uint32_t(cap);
    KelResult ra = kelsDecodeLZOSafe_8u(src, uint32_t(size), cap ? a.data() : &none, &la);
    KelResult rb = kelsDecodeLZO_8u(src, uint32_t(size), cap ? b.data() : &none, &lb);
    if (ra != kelOk && ra != kelErrBrokenStream) std::abort();
    if (ra != rb || la != lb) std::abort();
    if (ra == kelOk && (la > cap || a != b)) std::abort();
    return 0;
}
