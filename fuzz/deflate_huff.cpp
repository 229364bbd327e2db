// The Huffman stage on arbitrary pairs: distances above 32768 must be refused without a write,
// and valid pairs must stay within the room of 48 bits per pair that the header asks for (no
// write past it, checked by ASan).
#include "keldc.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const size_t n = size / 3;
    std::vector<uint8_t> lit(n + 1); // never empty: the pair pointers must not be null
    std::vector<uint16_t> dist(n + 1);
    bool bad = false;
    for (size_t i = 0; i < n; ++i) {
        lit[i] = data[3 * i];
        dist[i] = uint16_t(data[3 * i + 1] | data[3 * i + 2] << 8);
        bad |= dist[i] > 32768;
    }
    KelHuffEntry lc[286], dc[30];
    for (int i = 0; i < 286; ++i)
        lc[i] = {uint16_t(i & 0x7FFF), uint16_t(1 + i % 15)};
    for (int i = 0; i < 30; ++i)
        dc[i] = {uint16_t(i), uint16_t(1 + i % 15)};
    uint16_t code = size ? data[0] : 0;
    uint32_t bits = size ? data[0] % 17 : 0;
    std::vector<uint8_t> out((bits + 48 * n) / 8 + 1); // the room the header asks for, never empty
    uint32_t idx = 0;
    const KelResult r = kelsDeflateHuff_8u(lit.data(), dist.data(), uint32_t(n), &code, &bits, lc,
                                           dc, out.data(), &idx);
    if (bad && (r != kelErrBadArg || idx != 0)) std::abort();
    if (!bad && (r != kelOk || idx > out.size() - 1 || bits > 7)) std::abort();
    return 0;
}
