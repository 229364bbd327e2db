// LZ4 block decoder on arbitrary blocks: the result and the output must equal those of the plain
// byte-at-a-time model, and nothing is written outside the capacity. The first byte picks the
// capacity; the destination is one heap block of exactly the capacity, so a write past it is
// caught by the sanitizer.
#include "../tests/lz4/lz4_test_util.hpp"
#include "keldc.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > (1u << 20)) return 0;
    const size_t cap = data[0] < 200 ? 1 + data[0] * 37u : 1 + (size * (data[0] - 199u));
    const std::vector<uint8_t> block(data + 1, data + size); // exact size: overreads are caught
    std::vector<uint8_t> out(cap, 0xC3);
    int32_t len = static_cast<int32_t>(cap);
    const KelResult r =
        kelsDecodeLZ4_8u(block.data(), static_cast<int32_t>(block.size()), out.data(), &len);
    const auto want = kel::test::lz4::model_decode(block, cap);
    if (r != want.status) std::abort();
    if (r == kelOk) {
        if (static_cast<size_t>(len) != want.out.size()) std::abort();
        if (!want.out.empty() && std::memcmp(out.data(), want.out.data(), want.out.size()) != 0)
            std::abort();
        for (size_t k = want.out.size(); k < cap; ++k)
            if (out[k] != 0xC3) std::abort(); // nothing after the output on success
    } else if (r != kelErrSize && len != -1) {
        std::abort();
    }
    return 0;
}
