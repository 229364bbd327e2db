// The run-length decoder on arbitrary coded bytes, with destinations of every size: it must
// stay inside its buffers, and the bytes written must not depend on the capacities.
#include "keldc.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

std::vector<uint8_t> decode(const std::vector<uint8_t>& coded, size_t room, size_t step_seed)
{
    int32_t stSize = 0;
    kelsRLEGetSize_BZ2_8u(&stSize);
    std::vector<uint8_t> mem(static_cast<size_t>(stSize)); // exactly the reported size
    auto* st = reinterpret_cast<KelBz2RleState*>(mem.data());
    kelsDecodeRLEStateInit_BZ2_8u(st);
    std::vector<uint8_t> out;
    const uint8_t* src = coded.data();
    int32_t left = int32_t(coded.size());
    size_t turn = step_seed;
    auto next_room = [&]() { return 1 + (room == 0 ? (turn++ * 7919) % 300 : room - 1); };
    while (left > 0) {
        std::vector<uint8_t> dst(next_room()); // exact size: any overrun hits the redzone
        uint8_t* d = dst.data();
        int32_t cap = int32_t(dst.size());
        const KelResult r = kelsDecodeRLEState_BZ2_8u(&src, &left, &d, &cap, st);
        if (r != kelOk && r != kelWarnDstFull) std::abort();
        if (d - dst.data() != int32_t(dst.size()) - cap) std::abort();
        out.insert(out.end(), dst.data(), d);
    }
    for (;;) {
        std::vector<uint8_t> dst(next_room());
        uint8_t* d = dst.data();
        int32_t cap = int32_t(dst.size());
        const KelResult r = kelsDecodeRLEStateFlush_BZ2_8u(st, &d, &cap);
        out.insert(out.end(), dst.data(), d);
        if (r == kelOk) break;
        if (r != kelWarnDstFull) std::abort();
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    const size_t room = data[0];
    std::vector<uint8_t> coded(data + 1, data + size);
    const std::vector<uint8_t> whole = decode(coded, 1 << 16, 0);
    const std::vector<uint8_t> pieces = decode(coded, room, data[0]);
    if (whole != pieces) std::abort();
    return 0;
}
