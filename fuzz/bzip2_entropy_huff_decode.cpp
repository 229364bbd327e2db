// Table-section reader and symbol decoder on arbitrary bytes: the first byte picks the alphabet
// size, the second the source piece size, the third the symbol capacity per call, the fourth the
// symbol count the record is sized for (from 1 to more than a level-9 block: a record of the
// reported size must hold whatever the table section announces) and whether the caller lowers
// the selector capacity to that count; the top two bits of the second byte place the record 0, 1,
// 4 or 7 bytes into its block (records need no alignment). The record, the source and each
// destination end where their heap block ends, so the first byte past any of them is caught.
#include "keldc.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5) return 0;
    const int32_t alpha = 3 + data[0]; // 3 to 258
    const int32_t piece = 1 + (data[1] & 0x3F);
    const int32_t room = 1 + data[2] * 4;
    const uint8_t s = data[3] & 0x7F;
    const int32_t maxSyms = s < 100 ? 1 + s * s * 9 : 900001 + (s - 100) * 40000;
    const bool lower = (data[3] & 0x80) != 0;
    const size_t n = size - 4;
    std::unique_ptr<uint8_t[]> in(new uint8_t[n]);
    std::memcpy(in.get(), data + 4, n);
    int32_t stSize = 0;
    if (kelsDecodeHuffGetSize_BZ2_8u16u(maxSyms, &stSize) != kelOk) __builtin_trap();
    static constexpr size_t kShifts[4] = {0, 1, 4, 7};
    const size_t shift = kShifts[data[1] >> 6];
    std::unique_ptr<uint8_t[]> mem(new uint8_t[static_cast<size_t>(stSize) + shift]);
    uint8_t* const rec = mem.get() + shift;
    auto* st = reinterpret_cast<KelBz2HuffDecState*>(rec);
    // The fields are read and written as bytes: the record may lie at any address.
    auto field = [rec](size_t offset) {
        int32_t v;
        std::memcpy(&v, rec + offset, sizeof v);
        return v;
    };
    kelsDecodeHuffInit_BZ2_8u16u(alpha, st);
    if (lower) {
        const int32_t capacity = (maxSyms + 49) / 50;
        std::memcpy(rec + offsetof(KelBz2HuffDecState, lenCount), &capacity, sizeof capacity);
    }
    uint32_t code = 0;
    int32_t bits = 0;
    const uint8_t* p = in.get();
    const uint8_t* end = in.get() + n;
    KelResult r;
    do {
        if (p == end) return 0;
        int32_t give =
            static_cast<int32_t>(end - p) < piece ? static_cast<int32_t>(end - p) : piece;
        r = kelsUnpackHuffContext_BZ2_8u16u(&code, &bits, &p, &give, st);
    } while (r == kelWarnSrcExhausted);
    if (r != kelOk) return 0;
    const int32_t cap = lower ? field(offsetof(KelBz2HuffDecState, lenCount)) : 18002;
    const int32_t numSelectors = field(offsetof(KelBz2HuffDecState, numSelectors));
    if (numSelectors < 1 || numSelectors > cap) __builtin_trap();
    int32_t total = 0;
    do {
        if (p == end || total > 1000000) return 0;
        int32_t give =
            static_cast<int32_t>(end - p) < piece ? static_cast<int32_t>(end - p) : piece;
        std::unique_ptr<uint16_t[]> out(new uint16_t[static_cast<size_t>(room)]);
        int32_t got = room;
        r = kelsDecodeHuff_BZ2_8u16u(&code, &bits, &p, &give, out.get(), &got, st);
        if (got < 0 || got > room || bits < 0 || bits > 32) __builtin_trap();
        total += got;
    } while (r == kelWarnSrcExhausted || r == kelWarnDstFull);
    return 0;
}
