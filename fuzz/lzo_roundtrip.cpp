// LZO encoder round trip: both methods, a table left by the previous input (method 0), and a
// capacity that may be too small. Aborts on any mismatch.
#include "keldc.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > (1u << 20)) return 0;
    const uint8_t ctl = data[0];
    std::vector<uint8_t> in(data + 1, data + size);
    static std::vector<uint8_t> state_mem = [] { // exactly the reported size, kept across inputs
        uint32_t n = 0;
        kelsEncodeLZOGetSize(0, 0, &n);
        return std::vector<uint8_t>(n);
    }();
    auto* st = reinterpret_cast<KelLzoEncodeState*>(state_mem.data());
    const int32_t method = ctl & 1 ? 2 : 0;
    if (ctl & 2) std::memset(st->hashTable, 0, sizeof st->hashTable);
    if (kelsEncodeLZOInit_8u(method, 0, st) != kelOk) std::abort();
    std::vector<uint8_t> before(state_mem); // the same table for the small-capacity run

    const size_t full = in.size() + in.size() / 128 + 16;
    std::vector<uint8_t> stream(full);
    uint32_t len = uint32_t(full);
    if (kelsEncodeLZO_8u(in.data(), uint32_t(in.size()), stream.data(), &len, st) != kelOk)
        std::abort();
    stream.resize(len);
    std::vector<uint8_t> back(in.size());
    uint32_t blen = uint32_t(back.size());
    if (kelsDecodeLZOSafe_8u(stream.data(), uint32_t(stream.size()), back.data(), &blen) != kelOk)
        std::abort();
    if (blen != in.size() || back != in) std::abort();

    // A smaller capacity: a warning and nothing past the capacity, or the same stream.
    if (ctl & 4 && len > 0) {
        size_t cap = len - 1 - (size_t(ctl >> 3) % len);
        std::vector<uint8_t> small(cap);
        uint32_t slen = uint32_t(cap);
        auto* st2 = reinterpret_cast<KelLzoEncodeState*>(before.data());
        static uint8_t none;
        KelResult r = kelsEncodeLZO_8u(in.data(), uint32_t(in.size()), cap ? small.data() : &none,
                                       &slen, st2);
        if (r != kelWarnDstFull || slen > cap) std::abort();
    }
    return 0;
}
