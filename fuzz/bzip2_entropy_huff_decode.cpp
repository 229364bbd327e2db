// family: bzip2/entropy
// Table-section reader and symbol decoder on arbitrary bytes: the first byte picks the alphabet
// size, the second the source piece size, the third the symbol capacity per call.
#include <cstdint>
#include <vector>

#include "keldc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3) return 0;
    const int32_t alpha = 3 + data[0];           // 3 to 258
    const int32_t piece = 1 + (data[1] & 0x3F);
    const int32_t room = 1 + data[2] * 4;
    std::vector<uint8_t> in(data + 3, data + size); // exact size: overreads hit the redzone
    if (in.empty()) return 0;
    const int32_t maxSyms = 5000;
    int32_t stSize = 0;
    kelsDecodeHuffGetSize_BZ2_8u16u(maxSyms, &stSize);
    std::vector<uint8_t> mem(static_cast<size_t>(stSize));
    auto* st = reinterpret_cast<KelBz2HuffDecState*>(mem.data());
    kelsDecodeHuffInit_BZ2_8u16u(alpha, st);
    st->lenCount[0] = (maxSyms + 49) / 50;
    uint32_t code = 0;
    int32_t bits = 0;
    const uint8_t* p = in.data();
    const uint8_t* end = in.data() + in.size();
    KelResult r;
    do {
        if (p == end) return 0;
        int32_t give = static_cast<int32_t>(end - p) < piece ? static_cast<int32_t>(end - p) : piece;
        r = kelsUnpackHuffContext_BZ2_8u16u(&code, &bits, &p, &give, st);
    } while (r == kelWarnSrcExhausted);
    if (r != kelOk) return 0;
    std::vector<uint16_t> out(static_cast<size_t>(room));
    int32_t total = 0;
    do {
        if (p == end || total > 200000) return 0;
        int32_t give = static_cast<int32_t>(end - p) < piece ? static_cast<int32_t>(end - p) : piece;
        int32_t cap = room;
        r = kelsDecodeHuff_BZ2_8u16u(&code, &bits, &p, &give, out.data(), &cap, st);
        if (cap < 0 || cap > room || bits < 0 || bits > 32) __builtin_trap();
        total += cap;
    } while (r == kelWarnSrcExhausted || r == kelWarnDstFull);
    return 0;
}
