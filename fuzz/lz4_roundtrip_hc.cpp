// HC encoder round trip: the first byte picks the level, the split into two pieces of one stream
// and the path of the second piece (same buffer or separate dictionary); every block decodes with
// its history, and a capacity one byte short is reported. Aborts on any mismatch.
#include "keldc.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3 || size > (1u << 18)) return 0;
    const uint8_t ctl = data[0];
    const std::vector<uint8_t> in(data + 2, data + size);
    const int32_t total = static_cast<int32_t>(in.size());
    const int32_t first = static_cast<int32_t>(static_cast<size_t>(data[1]) * in.size() / 256);
    const int32_t level = ctl & 15;
    const bool separate = ctl & 16;
    int32_t headSize = 0, chainSize = 0;
    kelsEncodeLZ4HCHashTableGetSize_8u(&headSize, &chainSize);
    // Exactly the reported sizes: a write past either table hits the red zone.
    std::vector<uint8_t> head(static_cast<size_t>(headSize)), chain(static_cast<size_t>(chainSize));
    uint8_t* tables[2] = {head.data(), chain.data()};
    if (kelsEncodeLZ4HCHashTableInit_8u(tables) != kelOk) std::abort();
    const std::vector<uint8_t> dict(in.begin(), in.begin() + first);
    int32_t at = 0;
    for (int32_t piece : {first, total - first}) {
        if (piece == 0) continue;
        std::vector<uint8_t> block(static_cast<size_t>(piece) + static_cast<size_t>(piece) / 255 +
                                   16);
        int32_t n = piece, len = static_cast<int32_t>(block.size());
        const bool sep = separate && at > 0;
        const uint8_t* d = at == 0 ? nullptr : sep ? dict.data() : in.data();
        if (kelsEncodeLZ4HC_8u(in.data() + at, at, &n, block.data(), &len, tables, d, at, level) !=
            kelOk)
            std::abort();
        std::vector<uint8_t> dest(in.begin(), in.begin() + at);
        dest.resize(static_cast<size_t>(at + piece));
        int32_t slen = len, dlen = piece;
        if (kelsDecodeLZ4Dict_8u(block.data(), &slen, dest.data(), at, &dlen, sep ? d : nullptr,
                                 sep ? at : 0) != kelOk ||
            dlen != piece)
            std::abort();
        if (std::memcmp(dest.data() + at, in.data() + at, static_cast<size_t>(piece)) != 0)
            std::abort();
        at += piece;
    }
    // A fresh stream with one byte less than the block needs.
    if (kelsEncodeLZ4HCHashTableInit_8u(tables) != kelOk) std::abort();
    std::vector<uint8_t> block(in.size() + in.size() / 255 + 16);
    int32_t n = total, len = static_cast<int32_t>(block.size());
    if (kelsEncodeLZ4HC_8u(in.data(), 0, &n, block.data(), &len, tables, nullptr, 0, level) !=
        kelOk)
        std::abort();
    kelsEncodeLZ4HCHashTableInit_8u(tables);
    int32_t short_len = len - 1;
    if (kelsEncodeLZ4HC_8u(in.data(), 0, &n, block.data(), &short_len, tables, nullptr, 0, level) !=
            kelWarnDstFull ||
        short_len != len - 1)
        std::abort();
    return 0;
}
