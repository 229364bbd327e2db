// Huffman encoder and decoder round trip: the first byte picks the alphabet size, the second how
// many more symbols than the block has the encoder record is sized for, the third the symbol
// count the decoder record is sized for (small or large); the rest are the block's symbols
// (two bytes each, taken modulo the alphabet, end-of-block symbol appended). Each record and
// buffer is one heap block of exactly the size its query or the header's bound gives.
#include "keldc.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

template <class T> std::unique_ptr<T[]> exact(size_t n)
{
    return std::unique_ptr<T[]>(new T[n == 0 ? 1 : n]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3 || size > (1u << 20)) return 0;
    const int32_t alpha = 3 + data[0]; // 3 to 258
    const int32_t extra = data[1] < 128 ? data[1] : (data[1] - 127) * 7919;
    const int32_t decSyms = data[2] < 200 ? 1 + data[2] * 11 : 900001 + (data[2] - 200) * 30000;
    const size_t nIn = (size - 3) / 2;
    const int32_t len = static_cast<int32_t>(nIn) + 1;
    auto syms = exact<uint16_t>(static_cast<size_t>(len));
    auto freq = exact<uint32_t>(static_cast<size_t>(alpha));
    std::memset(freq.get(), 0, sizeof(uint32_t) * static_cast<size_t>(alpha));
    for (size_t i = 0; i < nIn; ++i) {
        const uint16_t v = static_cast<uint16_t>(data[3 + 2 * i] | (data[4 + 2 * i] << 8));
        syms[i] = static_cast<uint16_t>(v % (alpha - 1));
        ++freq[syms[i]];
    }
    syms[nIn] = static_cast<uint16_t>(alpha - 1);
    ++freq[static_cast<size_t>(alpha - 1)];

    int32_t encSize = 0;
    if (kelsEncodeHuffGetSize_BZ2_16u8u(len + extra, &encSize) != kelOk) std::abort();
    auto encMem = exact<uint8_t>(static_cast<size_t>(encSize));
    auto* enc = reinterpret_cast<KelBz2HuffEncState*>(encMem.get());
    if (kelsEncodeHuffInit_BZ2_16u8u(alpha, freq.get(), syms.get(), len, enc) != kelOk)
        std::abort();
    // The header's bounds: 18 + 7 per selector + (5 + 33 x 258) per table bits for the table
    // section, 17 bits per symbol plus 4 bytes for the symbols.
    const int32_t sel = (len + 49) / 50;
    const int32_t ctxBytes = (18 + 7 * sel + enc->numTables * (5 + 33 * 258) + 7) / 8;
    const int32_t symBytes = (17 * len + 7) / 8 + 4;
    auto stream = exact<uint8_t>(static_cast<size_t>(ctxBytes + symBytes + 8));
    uint32_t code = 0;
    int32_t bits = 0;
    int32_t cap = ctxBytes;
    if (kelsPackHuffContext_BZ2_16u8u(&code, &bits, stream.get(), &cap, enc) != kelOk) std::abort();
    int32_t used = cap;
    const uint16_t* sp = syms.get();
    int32_t sl = len;
    cap = symBytes + (ctxBytes - used);
    if (kelsEncodeHuff_BZ2_16u8u(&code, &bits, &sp, &sl, stream.get() + used, &cap, enc) != kelOk ||
        sl != 0)
        std::abort();
    used += cap;
    while (bits > 0) { // the pending bits, then the 20 bits a stream always has after a block
        stream[static_cast<size_t>(used++)] = static_cast<uint8_t>(code >> 24);
        code <<= 8;
        bits -= 8;
    }
    for (int i = 0; i < 3; ++i)
        stream[static_cast<size_t>(used++)] = 0;

    int32_t decSize = 0;
    if (kelsDecodeHuffGetSize_BZ2_8u16u(decSyms, &decSize) != kelOk) std::abort();
    auto decMem = exact<uint8_t>(static_cast<size_t>(decSize));
    auto* dec = reinterpret_cast<KelBz2HuffDecState*>(decMem.get());
    kelsDecodeHuffInit_BZ2_8u16u(alpha, dec);
    code = 0;
    bits = 0;
    const uint8_t* p = stream.get();
    int32_t n = used;
    if (kelsUnpackHuffContext_BZ2_8u16u(&code, &bits, &p, &n, dec) != kelOk) std::abort();
    auto back = exact<uint16_t>(static_cast<size_t>(len));
    int32_t got = len;
    if (kelsDecodeHuff_BZ2_8u16u(&code, &bits, &p, &n, back.get(), &got, dec) != kelOk ||
        got != len - 1)
        std::abort();
    if (std::memcmp(back.get(), syms.get(), sizeof(uint16_t) * static_cast<size_t>(len)) != 0)
        std::abort();
    return 0;
}
