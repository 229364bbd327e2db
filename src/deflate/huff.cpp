// The Huffman stage: literal codes, length codes with their extra bits and distance codes with
// theirs, appended least significant bit first and stored a 32-bit word at a time.
#include "deflate/huff.hpp"

#include <cstring>

#include "deflate/tables.hpp"

namespace kel::deflate {
namespace {

inline void put(BitSink& s, uint64_t x, uint32_t n)
{
    s.acc |= x << s.bits;
    s.bits += n;
    if (s.bits >= 32) {
        const uint32_t w = static_cast<uint32_t>(s.acc);
        std::memcpy(s.dst + s.idx, &w, 4);
        s.idx += 4;
        s.acc >>= 32;
        s.bits -= 32;
    }
}

struct Word {
    uint32_t bits;
    uint32_t len;
};

} // namespace

bool distances_codable(const uint16_t* pairDist, uint32_t count) noexcept
{
    uint16_t worst = 0;
    for (uint32_t i = 0; i < count; ++i) worst = pairDist[i] > worst ? pairDist[i] : worst;
    return worst <= 32768;
}

void huff_encode_small(const uint8_t* pairLitLen, const uint16_t* pairDist, uint32_t count,
                       const KelHuffEntry* litLen, const KelHuffEntry* dist, BitSink& out) noexcept
{
    BitSink s = out;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t v = pairLitLen[i];
        const uint32_t d = pairDist[i];
        if (d == 0) {
            put(s, litLen[v].freq, litLen[v].len);
            continue;
        }
        const uint32_t lc = kLengthCode[v];
        put(s, litLen[257 + lc].freq, litLen[257 + lc].len);
        put(s, v - kLengthBase[lc], kLengthExtra[lc]);
        const uint32_t t = (d - 1) & 0xFFFF;
        const uint32_t dc = dist_code(t);
        put(s, dist[dc].freq, dist[dc].len);
        put(s, t - kDistBase[dc], kDistExtra[dc]);
    }
    out = s;
}

void huff_encode_bulk(const uint8_t* pairLitLen, const uint16_t* pairDist, uint32_t count,
                      const KelHuffEntry* litLen, const KelHuffEntry* dist, BitSink& out) noexcept
{
    // Code word of every length (symbol code, then extra bits) and of the 256 nearest distances.
    Word lenWord[256];
    Word nearWord[256];
    for (uint32_t v = 0; v < 256; ++v) {
        const uint32_t lc = kLengthCode[v];
        const KelHuffEntry& e = litLen[257 + lc];
        lenWord[v] = {e.freq | ((v - kLengthBase[lc]) << e.len), uint32_t{e.len} + kLengthExtra[lc]};
        const uint32_t dc = kDistCode[v];
        const KelHuffEntry& f = dist[dc];
        nearWord[v] = {f.freq | ((v - kDistBase[dc]) << f.len), uint32_t{f.len} + kDistExtra[dc]};
    }
    BitSink s = out;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t v = pairLitLen[i];
        const uint32_t d = pairDist[i];
        if (d == 0) {
            put(s, litLen[v].freq, litLen[v].len);
            continue;
        }
        put(s, lenWord[v].bits, lenWord[v].len);
        const uint32_t t = (d - 1) & 0xFFFF;
        if (t < 256) {
            put(s, nearWord[t].bits, nearWord[t].len);
        } else {
            const uint32_t dc = kDistCode[256 + (t >> 7)];
            const KelHuffEntry& f = dist[dc];
            put(s, f.freq | (static_cast<uint64_t>(t - kDistBase[dc]) << f.len),
                f.len + kDistExtra[dc]);
        }
    }
    out = s;
}

} // namespace kel::deflate
