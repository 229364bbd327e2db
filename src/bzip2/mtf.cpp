// Move-to-front transform in both directions. Both work on the list of values by position
// (the forward state's ranks are turned into the list at the start of a call and back at the
// end), so that one step is a short search from the front and a move of the entries before it;
// after a Burrows-Wheeler transform most ranks are small.
#include "bzip2/mtf.hpp"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kel::bzip2 {
namespace {

#if defined(__SSE2__)
// Rank of s in the list, which then moves s to the front: one pass over 16-entry chunks, each
// stored back shifted up by one entry (the last entry of the one before carried in) until the
// chunk holding s, of which only the entries up to s change.
inline uint32_t mtf_step(uint8_t* list, uint8_t s)
{
    const __m128i key = _mm_set1_epi8(char(s));
    __m128i carry = _mm_cvtsi32_si128(s);
    for (uint32_t at = 0;; at += 16) {
        const __m128i x = _mm_load_si128(reinterpret_cast<const __m128i*>(list + at));
        const __m128i moved = _mm_or_si128(_mm_slli_si128(x, 1), carry);
        const uint32_t hit = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(x, key)));
        if (hit != 0) {
            const uint32_t j = uint32_t(__builtin_ctz(hit));
            const __m128i lane = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
            const __m128i take = _mm_cmplt_epi8(lane, _mm_set1_epi8(char(j + 1)));
            _mm_store_si128(reinterpret_cast<__m128i*>(list + at),
                            _mm_or_si128(_mm_and_si128(take, moved), _mm_andnot_si128(take, x)));
            return at + j;
        }
        _mm_store_si128(reinterpret_cast<__m128i*>(list + at), moved);
        carry = _mm_srli_si128(x, 15);
    }
}
#else
inline uint32_t mtf_step(uint8_t* list, uint8_t s)
{
    const uint32_t r = mtf_find(list, s);
    mtf_move(list, r);
    return r;
}
#endif

} // namespace

void mtf_init(uint8_t* state) noexcept
{
    for (uint32_t i = 0; i < 256; ++i) state[i] = uint8_t(i);
}

void mtf_forward(const uint8_t* src, uint8_t* dst, size_t len, uint8_t* ranks) noexcept
{
    alignas(16) uint8_t list[256];
    bool seen[256] = {};
    for (uint32_t v = 0; v < 256; ++v) {
        list[ranks[v]] = uint8_t(v);
        seen[ranks[v]] = true;
    }
    if (std::memchr(seen, 0, sizeof seen) != nullptr) {
        // Not a permutation (a state never initialised): the rank update itself, which needs
        // no search and stays within the table whatever it holds.
        for (size_t i = 0; i < len; ++i) {
            const uint8_t r = ranks[src[i]];
            for (uint32_t v = 0; v < 256; ++v) ranks[v] = uint8_t(ranks[v] + (ranks[v] < r));
            ranks[src[i]] = 0;
            dst[i] = r;
        }
        return;
    }
    for (size_t i = 0; i < len; ++i) {
        const uint8_t s = src[i];
        dst[i] = list[0] == s ? uint8_t(0) : uint8_t(mtf_step(list, s));
    }
    for (uint32_t r = 0; r < 256; ++r) ranks[list[r]] = uint8_t(r);
}

void mtf_inverse(const uint8_t* src, uint8_t* dst, size_t len, uint8_t* list) noexcept
{
    uint8_t work[256];
    std::memcpy(work, list, 256);
    for (size_t i = 0; i < len; ++i) dst[i] = mtf_move(work, src[i]);
    std::memcpy(list, work, 256);
}

} // namespace kel::bzip2
