// Forward transform with the method named by the first byte, in a work buffer of exactly the
// queried size, then the inverse: the block must come back (or, for the budgeted method, the
// warning leaves the destination untouched).
#include "keldc.h"

#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    const uint32_t method = data[0] % 5; // 4: kelsBWTFwd_8u
    std::vector<uint8_t> block(data + 1, data + size);
    const int32_t len = int32_t(block.size());
    uint32_t sz = 0;
    if (method == 4) {
        if (kelsBWTFwdGetSize_8u(len, &sz) != kelOk) std::abort();
    } else if (kelsBWTFwdGetBufSize_SelectSort_8u(uint32_t(len), &sz, KelBwtSortMethod(method)) !=
               kelOk) {
        std::abort();
    }
    std::vector<uint8_t> work(sz), last(block.size(), 0x5A);
    int32_t index = -1;
    const KelResult r =
        method == 4 ? kelsBWTFwd_8u(block.data(), last.data(), len, &index, work.data())
                    : kelsBWTFwd_SelectSort_8u(block.data(), last.data(), uint32_t(len), &index,
                                               work.data(), KelBwtSortMethod(method));
    if (r == kelWarnBudgetExhausted && method == 0) {
        for (uint8_t b : last)
            if (b != 0x5A) std::abort();
        if (index != -1) std::abort();
        return 0;
    }
    if (r != kelOk) std::abort();
    if (kelsBWTInvGetSize_8u(len, &sz) != kelOk) std::abort();
    std::vector<uint8_t> inv(sz), back(block.size());
    if (kelsBWTInv_8u(last.data(), back.data(), len, index, inv.data()) != kelOk) std::abort();
    if (back != block) std::abort();
    return 0;
}
