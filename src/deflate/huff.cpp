// The Huffman stage: literal codes, length codes with their extra bits and distance codes with
// theirs, appended least significant bit first and stored a 32-bit word at a time.
#include "deflate/huff.hpp"

#include "deflate/tables.hpp"

#include <cstring>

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
    for (uint32_t i = 0; i < count; ++i)
        worst = pairDist[i] > worst ? pairDist[i] : worst;
    return worst <= 32768;
}

namespace {

// Stores the accumulator as a 64-bit word and keeps only its unfinished byte. Used for every
// pair but the last: the caller's room of 48 bits per pair leaves at least 11 bytes ahead then.
inline void spill(uint64_t& acc, uint32_t& bits, uint8_t* dst, uint32_t& idx)
{
    std::memcpy(dst + idx, &acc, 8);
    idx += bits >> 3;
    acc >>= bits & 56;
    bits &= 7;
}

// Brings the pending bits below 8 by storing whole bytes (the incoming state may hold 16).
inline void settle(BitSink& s)
{
    while (s.bits >= 8) {
        s.dst[s.idx++] = static_cast<uint8_t>(s.acc);
        s.acc >>= 8;
        s.bits -= 8;
    }
}

} // namespace

void huff_encode_small(const uint8_t* pairLitLen, const uint16_t* pairDist, uint32_t count,
                       const KelHuffEntry* litLen, const KelHuffEntry* dist, BitSink& out) noexcept
{
    BitSink s = out;
    settle(s);
    uint64_t acc = s.acc;
    uint32_t bits = s.bits;
    uint32_t idx = s.idx;
    uint8_t* const dst = s.dst;
    uint32_t i = 0;
    for (; i + 1 < count; ++i) {
        const uint32_t v = pairLitLen[i];
        const uint32_t d = pairDist[i];
        if (d == 0) {
            acc |= uint64_t{litLen[v].freq} << bits;
            bits += litLen[v].len;
        } else {
            const uint32_t lc = kLengthCode[v];
            acc |= uint64_t{litLen[257 + lc].freq} << bits;
            bits += litLen[257 + lc].len;
            acc |= uint64_t{v - kLengthBase[lc]} << bits;
            bits += kLengthExtra[lc];
            const uint32_t t = (d - 1) & 0xFFFF;
            const uint32_t dc = dist_code(t);
            acc |= uint64_t{dist[dc].freq} << bits;
            bits += dist[dc].len;
            acc |= uint64_t{t - kDistBase[dc]} << bits;
            bits += kDistExtra[dc];
        }
        spill(acc, bits, dst, idx);
    }
    s.acc = acc;
    s.bits = bits;
    s.idx = idx;
    for (; i < count; ++i) {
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
    // First code word of a pair by its byte: the literal's code (symWord[0]) or the length
    // symbol's code with its extra bits (symWord[1]). The distance's code word follows from a
    // per-code record, so that a pair is coded without a branch on its kind or distance.
    Word symWord[2][256];
    for (uint32_t v = 0; v < 256; ++v) {
        symWord[0][v] = {litLen[v].freq, litLen[v].len};
        const uint32_t lc = kLengthCode[v];
        const KelHuffEntry& e = litLen[257 + lc];
        symWord[1][v] = {e.freq | ((v - kLengthBase[lc]) << e.len),
                         uint32_t{e.len} + kLengthExtra[lc]};
    }
    struct DistWord {
        uint32_t code;  // the code's bits
        uint32_t shift; // its length: where the extra bits go
        uint32_t len;   // code and extra bits
        uint32_t base;  // distance - 1 of the code's first distance
    };
    DistWord distWord[30];
    for (uint32_t c = 0; c < 30; ++c)
        distWord[c] = {dist[c].freq, dist[c].len, uint32_t{dist[c].len} + kDistExtra[c],
                       kDistBase[c]};
    BitSink s = out;
    settle(s);
    uint64_t acc = s.acc;
    uint32_t bits = s.bits;
    uint32_t idx = s.idx;
    uint8_t* const dst = s.dst;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t v = pairLitLen[i];
        const uint32_t d = pairDist[i];
        const uint32_t isMatch = d != 0;
        const Word& w = symWord[isMatch][v];
        // A literal's (d - 1) wraps to 0x7FFF under the mask, a valid index whose bits are
        // then dropped.
        const uint32_t t = (d - 1) & 0x7FFF;
        const DistWord& e = distWord[kDistCode[t < 256 ? t : 256 + (t >> 7)]];
        const uint64_t keep = uint64_t{0} - isMatch;
        const uint64_t dw = (e.code | (uint64_t{t - e.base} << e.shift)) & keep;
        const uint32_t dl = e.len & static_cast<uint32_t>(keep);
        const uint64_t word = w.bits | (dw << w.len);
        const uint32_t len = w.len + dl;
        if (i + 1 < count) {
            acc |= word << bits;
            bits += len;
            spill(acc, bits, dst, idx);
        } else {
            s.acc = acc;
            s.bits = bits;
            s.idx = idx;
            put(s, word & 0xFFFFFFFFu, len < 32 ? len : 32);
            if (len > 32) put(s, word >> 32, len - 32);
            acc = s.acc;
            bits = s.bits;
            idx = s.idx;
        }
    }
    s.acc = acc;
    s.bits = bits;
    s.idx = idx;
    out = s;
}

} // namespace kel::deflate
