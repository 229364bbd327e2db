// Move-to-front transform in both directions. Both work on the list of values by position
// (the forward state's ranks are turned into the list at the start of a call and back at the
// end), so that one step is a short search from the front and a move of the entries before it;
// after a Burrows-Wheeler transform most ranks are small.
#include "bzip2/mtf.hpp"

#include "core/cpu.hpp"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kel::bzip2 {
namespace {

#if defined(__SSE2__)
// The list's first 32 entries stay in two registers for the whole block (most ranks fall
// there); the rest is in memory and taken 16 entries a step. A step finds s by comparing
// whole chunks, shifts every chunk before it up by one entry (the last entry of the one before
// carried in) and, in the chunk holding s, only the entries up to s.
inline __m128i shift_in(__m128i x, __m128i carry)
{
    return _mm_or_si128(_mm_slli_si128(x, 1), carry);
}
inline __m128i last_entry(__m128i x)
{
    return _mm_srli_si128(x, 15);
}

// x with its entries 0..j replaced by those of y.
inline __m128i merge_upto(__m128i x, __m128i y, int32_t j)
{
    const __m128i lane = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i take = _mm_cmplt_epi8(lane, _mm_set1_epi8(char(j + 1)));
    return _mm_or_si128(_mm_and_si128(take, y), _mm_andnot_si128(take, x));
}

void mtf_list_forward(const uint8_t* src, uint8_t* dst, size_t len, uint8_t* list)
{
    __m128i h0 = _mm_load_si128(reinterpret_cast<const __m128i*>(list));
    __m128i h1 = _mm_load_si128(reinterpret_cast<const __m128i*>(list + 16));
    for (size_t i = 0; i < len; ++i) {
        const uint8_t s = src[i];
        if (uint8_t(_mm_cvtsi128_si32(h0)) == s) {
            dst[i] = 0;
            continue;
        }
        const __m128i key = _mm_set1_epi8(char(s));
        const __m128i front = _mm_cvtsi32_si128(s);
        uint32_t hit = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(h0, key)));
        if (hit != 0) {
            const int32_t j = __builtin_ctz(hit);
            h0 = merge_upto(h0, shift_in(h0, front), j);
            dst[i] = uint8_t(j);
            continue;
        }
        hit = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(h1, key)));
        if (hit != 0) {
            const int32_t j = __builtin_ctz(hit);
            h1 = merge_upto(h1, shift_in(h1, last_entry(h0)), j);
            h0 = shift_in(h0, front);
            dst[i] = uint8_t(16 + j);
            continue;
        }
        __m128i carry = last_entry(h1);
        h1 = shift_in(h1, last_entry(h0));
        h0 = shift_in(h0, front);
        for (uint32_t at = 32;; at += 16) {
            const __m128i x = _mm_load_si128(reinterpret_cast<const __m128i*>(list + at));
            hit = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(x, key)));
            if (hit != 0) {
                const uint32_t j = uint32_t(__builtin_ctz(hit));
                _mm_store_si128(reinterpret_cast<__m128i*>(list + at),
                                merge_upto(x, shift_in(x, carry), int32_t(j)));
                dst[i] = uint8_t(at + j);
                break;
            }
            _mm_store_si128(reinterpret_cast<__m128i*>(list + at), shift_in(x, carry));
            carry = last_entry(x);
        }
    }
    _mm_store_si128(reinterpret_cast<__m128i*>(list), h0);
    _mm_store_si128(reinterpret_cast<__m128i*>(list + 16), h1);
}
#else
void mtf_list_forward(const uint8_t* src, uint8_t* dst, size_t len, uint8_t* list)
{
    for (size_t i = 0; i < len; ++i) {
        const uint8_t s = src[i];
        uint32_t r = 0;
        if (list[0] != s) {
            r = mtf_find(list, s);
            mtf_move(list, r);
        }
        dst[i] = uint8_t(r);
    }
}
#endif

} // namespace

void mtf_init(uint8_t* state) noexcept
{
    for (uint32_t i = 0; i < 256; ++i)
        state[i] = uint8_t(i);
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
            for (uint32_t v = 0; v < 256; ++v)
                ranks[v] = uint8_t(ranks[v] + (ranks[v] < r));
            ranks[src[i]] = 0;
            dst[i] = r;
        }
        return;
    }
#ifdef KELDC_BZIP2_MTF_X86
    if (core::cpu_has(core::kAvx512))
        mtf_list_forward_avx512(src, dst, len, list);
    else
#endif
        mtf_list_forward(src, dst, len, list);
    for (uint32_t r = 0; r < 256; ++r)
        ranks[list[r]] = uint8_t(r);
}

void mtf_inverse(const uint8_t* src, uint8_t* dst, size_t len, uint8_t* list) noexcept
{
    uint8_t work[256];
    std::memcpy(work, list, 256);
    for (size_t i = 0; i < len; ++i)
        dst[i] = mtf_move(work, src[i]);
    std::memcpy(list, work, 256);
}

} // namespace kel::bzip2
