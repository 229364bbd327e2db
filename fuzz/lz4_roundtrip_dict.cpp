// Dictionary encoder round trip: the input is split into a first piece and a second one (the
// first byte picks the split and the path); the second piece is encoded with the first as history,
// in the same buffer or as a separate dictionary, bounded or not, and must decode with the same
// history. Aborts on any mismatch.
#include "keldc.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3 || size > (1u << 20)) return 0;
    const uint8_t ctl = data[0];
    const std::vector<uint8_t> in(data + 1, data + size);
    const int32_t total = static_cast<int32_t>(in.size());
    const int32_t first = static_cast<int32_t>(static_cast<size_t>(data[1]) * in.size() / 256);
    const int32_t n = total - first;
    const bool separate = ctl & 1, bounded = ctl & 2;
    int32_t tableSize = 0;
    kelsEncodeLZ4HashTableGetSize_8u(&tableSize);
    std::vector<uint8_t> table(static_cast<size_t>(tableSize)); // exactly the reported size
    std::vector<uint8_t> block(in.size() + in.size() / 255 + 16);
    int32_t len = 0;
    if (first > 0 && kelsEncodeLZ4Dict_8u(in.data(), 0, first, block.data(), &len, table.data(),
                                          nullptr, 0) != kelOk)
        std::abort();
    const std::vector<uint8_t> dict(in.begin(), in.begin() + first);
    const uint8_t* d = first == 0 ? nullptr : separate ? dict.data() : in.data();
    int32_t covered = n;
    len = bounded ? 1 + static_cast<int32_t>((ctl >> 2) * static_cast<size_t>(n) / 63) : 0;
    const int32_t cap = len;
    KelResult r = bounded ? kelsEncodeLZ4DictSafe_8u(in.data() + first, first, &covered,
                                                     block.data(), &len, table.data(), d, first)
                          : kelsEncodeLZ4Dict_8u(in.data() + first, first, n, block.data(), &len,
                                                 table.data(), d, first);
    if (r != (covered == n ? kelOk : kelWarnDstFull)) std::abort();
    if (bounded && len > cap) std::abort();
    // Decode behind the first piece (same buffer) or behind the dictionary in coordinates.
    std::vector<uint8_t> dest(in.begin(), in.begin() + first);
    dest.resize(static_cast<size_t>(first + covered) + 1);
    int32_t slen = len, dlen = covered > 0 ? covered : 1;
    r = kelsDecodeLZ4Dict_8u(block.data(), &slen, dest.data(), first, &dlen, separate ? d : nullptr,
                             separate ? first : 0);
    if (r != kelOk || dlen != covered) std::abort();
    if (std::memcmp(dest.data() + first, in.data() + first, static_cast<size_t>(covered)) != 0)
        std::abort();
    return 0;
}
