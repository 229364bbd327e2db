// The inverse Burrows-Wheeler transform on arbitrary columns and primary indices: an index
// outside the block is refused, anything else yields len bytes without leaving the buffers.
#include "keldc.h"

#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4) return 0;
    int32_t index;
    std::memcpy(&index, data, 4);
    std::vector<uint8_t> col(data + 4, data + size);
    const int32_t len = int32_t(col.size());
    if (len == 0) {
        uint8_t dummy[1];
        if (kelsBWTInv_8u(data, dummy, 0, index, dummy) != kelErrSize) std::abort();
        return 0;
    }
    // Small indices most of the time, so that the walk itself is exercised.
    if (index >= 0 && (index & 0x40000000)) index %= len + 1;
    uint32_t sz = 0;
    if (kelsBWTInvGetSize_8u(len, &sz) != kelOk) std::abort();
    std::vector<uint8_t> work(sz), out(col.size());
    const KelResult r = kelsBWTInv_8u(col.data(), out.data(), len, index, work.data());
    if ((index < 0 || index >= len) != (r == kelErrSize)) std::abort();
    if (r != kelOk && r != kelErrSize) std::abort();
    return 0;
}
