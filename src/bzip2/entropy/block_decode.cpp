// Whole-block decoding: symbols to move-to-front ranks (zero runs expanded), ranks to bytes over
// the block's dictionary, then the inverse Burrows-Wheeler transform through one 32-bit cell per
// position (byte in the low 8 bits, transition index in the upper 24).
#include "bzip2/bwt_walk.hpp"
#include "bzip2/entropy/entropy.hpp"
#include "bzip2/mtf.hpp"

#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kel::bzip2::entropy {
namespace {

// The work buffer has no alignment requirement: cells are read and written through memcpy,
// which compiles to plain 32-bit moves on x86.
inline uint32_t ld(const uint8_t* base, uint32_t i)
{
    uint32_t v;
    std::memcpy(&v, base + 4 * static_cast<size_t>(i), 4);
    return v;
}
inline void st(uint8_t* base, uint32_t i, uint32_t v)
{
    std::memcpy(base + 4 * static_cast<size_t>(i), &v, 4);
}

#if defined(__SSE2__)
// Byte j of the 16 bytes at kHeadMask + 15 - r is set for j <= r.
alignas(16) constexpr uint8_t kHeadMask[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                               0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
#endif

// Moves list[r] to the front of the move-to-front list and returns it. Ranks below 16 (most of
// them in text) are one 16-byte load, shift, blend and store, without a branch on the rank;
// the next symbol's load then reads exactly what this one stored.
inline uint8_t move_to_front(uint8_t* list, uint32_t r)
{
#if defined(__SSE2__)
    if (r < 16) {
        const __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i*>(list));
        const uint8_t v = list[r];
        const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kHeadMask + 15 - r));
        const __m128i up = _mm_or_si128(_mm_slli_si128(cur, 1), _mm_cvtsi32_si128(v));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(list),
                         _mm_or_si128(_mm_and_si128(m, up), _mm_andnot_si128(m, cur)));
        return v;
    }
#endif
    return bzip2::mtf_move(list, r);
}

} // namespace

KelResult decode_block(const uint16_t* src, int32_t srcLen, uint8_t* dst, uint32_t& dstLen,
                       int32_t index, uint32_t dictSize, const uint8_t* inUse,
                       uint8_t* cells) noexcept
{
    uint8_t dict[256];
    uint32_t used = 0;
    for (int v = 0; v < 256; ++v)
        if (static_cast<int8_t>(inUse[v]) > 0) dict[used++] = static_cast<uint8_t>(v);
    if (used != dictSize) return kelErrBadArg;

    const uint32_t cap = dstLen;
    // Move-to-front list holding the byte values themselves (dictionary applied up front).
    alignas(16) uint8_t list[256] = {};
    for (uint32_t k = 0; k < used; ++k)
        list[k] = dict[k];
    uint32_t counts[256] = {};
    uint32_t n = 0;
    int32_t i = 0;
    while (i < srcLen) {
        const uint16_t s = src[i];
        if (s < 2) {
            // Zero run: digits least significant first; saturates above any capacity.
            uint64_t z = 0;
            int shift = 0;
            while (i < srcLen && src[i] < 2) {
                if (shift < 40) z += static_cast<uint64_t>(src[i] + 1u) << shift++;
                ++i;
            }
            if (used == 0 || z > cap - n) return kelErrBadArg;
            const uint8_t b = list[0];
            counts[b] += static_cast<uint32_t>(z);
            const uint32_t zz = static_cast<uint32_t>(z);
            for (uint32_t k = 0; k < zz; ++k)
                st(cells, n + k, b);
            n += zz;
            continue;
        }
        const uint32_t r = s - 1u;
        if (r >= used || n >= cap) return kelErrBadArg;
        const uint8_t b = move_to_front(list, r);
        ++counts[b];
        st(cells, n++, b);
        ++i;
    }
    if (static_cast<uint32_t>(index) >= n) return kelErrBadArg;

    // Exclusive running sums give each byte's first row; row sum(c) follows position i.
    uint32_t sum = 0;
    for (int c = 0; c < 256; ++c) {
        const uint32_t k = counts[c];
        counts[c] = sum;
        sum += k;
    }
    for (uint32_t p = 0; p < n; ++p) {
        const uint32_t c = ld(cells, p) & 0xFFu;
        const uint32_t row = counts[c]++;
        st(cells, row, ld(cells, row) + (p << 8));
    }
    if (n >= bzip2::kWalkMinLen && n <= bzip2::kWalkMaxLen) {
        // counts[c] is now the end of byte c's rows.
        bzip2::walk_chains(cells, dst, n, static_cast<uint32_t>(index), counts);
        dstLen = n;
        return kelOk;
    }
    uint32_t p = static_cast<uint32_t>(index);
    uint32_t k = 0;
    for (; k + 4 <= n; k += 4) {
        uint32_t v = ld(cells, p);
        p = v >> 8;
        v = ld(cells, p);
        dst[k] = static_cast<uint8_t>(v);
        p = v >> 8;
        v = ld(cells, p);
        dst[k + 1] = static_cast<uint8_t>(v);
        p = v >> 8;
        v = ld(cells, p);
        dst[k + 2] = static_cast<uint8_t>(v);
        p = v >> 8;
        v = ld(cells, p);
        dst[k + 3] = static_cast<uint8_t>(v);
    }
    for (; k < n; ++k) {
        p = ld(cells, p) >> 8;
        dst[k] = static_cast<uint8_t>(ld(cells, p));
    }
    dstLen = n;
    return kelOk;
}

} // namespace kel::bzip2::entropy
