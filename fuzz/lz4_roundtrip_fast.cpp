// Fast LZ4 encoder round trip, unbounded and bounded (the first byte picks the capacity): every
// block decodes to the bytes it covers, the bounded block stays within its capacity and equals
// the unbounded one when everything fits. Aborts on any mismatch.
#include "keldc.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > (1u << 20)) return 0;
    const std::vector<uint8_t> in(data + 1, data + size);
    const int32_t n = static_cast<int32_t>(in.size());
    static const size_t kTable = [] {
        int32_t n = 0;
        kelsEncodeLZ4HashTableGetSize_8u(&n);
        return static_cast<size_t>(n);
    }();
    static std::vector<uint8_t> table(kTable); // exactly the reported size, kept across inputs
    std::vector<uint8_t> block(in.size() + in.size() / 255 + 16);
    int32_t len = 0;
    if (kelsEncodeLZ4_8u(in.data(), n, block.data(), &len, table.data()) != kelOk) std::abort();
    std::vector<uint8_t> back(in.size());
    int32_t cap = n;
    if (kelsDecodeLZ4_8u(block.data(), len, back.data(), &cap) != kelOk || cap != n) std::abort();
    if (back != in) std::abort();

    const int32_t bcap = data[0] == 255
                             ? len + 9
                             : 1 + static_cast<int32_t>(data[0] * static_cast<size_t>(len) / 255);
    std::vector<uint8_t> small(static_cast<size_t>(bcap) + 16, 0xC3);
    int32_t covered = n, blen = bcap;
    const KelResult r =
        kelsEncodeLZ4Safe_8u(in.data(), &covered, small.data(), &blen, table.data());
    if (r != (covered == n ? kelOk : kelWarnDstFull) || blen > bcap) std::abort();
    for (size_t k = static_cast<size_t>(bcap); k < small.size(); ++k)
        if (small[k] != 0xC3) std::abort();
    if (covered == n && bcap >= len + 9 &&
        (blen != len || std::memcmp(small.data(), block.data(), static_cast<size_t>(len)) != 0))
        std::abort();
    std::vector<uint8_t> part(static_cast<size_t>(covered) + 1);
    cap = covered > 0 ? covered : 1;
    if (kelsDecodeLZ4_8u(small.data(), blen, part.data(), &cap) != kelOk || cap != covered)
        std::abort();
    if (std::memcmp(part.data(), in.data(), static_cast<size_t>(covered)) != 0) std::abort();
    return 0;
}
