// Forward move-to-front with the whole 256-entry list in four 64-byte registers (AVX-512 BW).
//
// A step compares the value with the first register; where it is found there (most ranks after
// a Burrows-Wheeler transform are small), the register shifted up by one entry, with the value
// coming in at entry 0, replaces the entries up to and including the one found, chosen by the
// mask of all bits up to the match's (worked out in the mask registers, which keeps the step's
// chain short). No step branches on the rank within the first 64 entries; only a repeat of the
// byte before (rank 0, the list unchanged) skips the registers. A value further back shifts
// the first register whole and the others up to the one that holds it.
#include "bzip2/mtf.hpp"

#ifdef KELDC_BZIP2_MTF_X86

#include <immintrin.h>

#define KELDC_MTF512_TARGET [[gnu::target("avx512f,avx512bw")]]

namespace kel::bzip2 {
namespace {

// x shifted up by one entry across the whole register, the last entry of prev coming in at
// entry 0: the 16-byte lanes moved up by one (prev's last lane entering), then each lane's
// bytes shifted up by one with the byte before it taken from the lane below.
KELDC_MTF512_TARGET inline __m512i shift_in(__m512i x, __m512i prev)
{
    const __m512i lanes = _mm512_maskz_alignr_epi32(0xFFFF, x, prev, 12);
    return _mm512_alignr_epi8(x, lanes, 15);
}

// Entries up to and including the single set bit of m, computed in the mask registers.
KELDC_MTF512_TARGET inline __mmask64 up_to(__mmask64 m)
{
    return _kxor_mask64(m, _kadd_mask64(m, _cvtu64_mask64(~uint64_t{0})));
}

} // namespace

KELDC_MTF512_TARGET void mtf_list_forward_avx512(const uint8_t* src, uint8_t* dst, size_t len,
                                                 uint8_t* list) noexcept
{
    __m512i l0 = _mm512_loadu_si512(list);
    __m512i l1 = _mm512_loadu_si512(list + 64);
    __m512i l2 = _mm512_loadu_si512(list + 128);
    __m512i l3 = _mm512_loadu_si512(list + 192);
    uint32_t prev = list[0];
    for (size_t i = 0; i < len; ++i) {
        const uint32_t s = src[i];
        if (s == prev) {
            dst[i] = 0;
            continue;
        }
        prev = s;
        const __m512i key = _mm512_set1_epi8(char(s));
        const __mmask64 k0 = _mm512_cmpeq_epi8_mask(l0, key);
        const __m512i up0 = shift_in(l0, key);
        if (!_kortestz_mask64_u8(k0, k0)) [[likely]] {
            l0 = _mm512_mask_blend_epi8(up_to(k0), l0, up0);
            dst[i] = uint8_t(__builtin_ctzll(_cvtmask64_u64(k0)));
            continue;
        }
        // Further back: the first register shifts whole, the one holding the value up to it,
        // those between whole. The list is a permutation, so one of the three has it.
        const __m512i up1 = shift_in(l1, l0);
        l0 = up0;
        const __mmask64 k1 = _mm512_cmpeq_epi8_mask(l1, key);
        if (!_kortestz_mask64_u8(k1, k1)) {
            l1 = _mm512_mask_blend_epi8(up_to(k1), l1, up1);
            dst[i] = uint8_t(64 + __builtin_ctzll(_cvtmask64_u64(k1)));
            continue;
        }
        const __m512i up2 = shift_in(l2, l1);
        l1 = up1;
        const __mmask64 k2 = _mm512_cmpeq_epi8_mask(l2, key);
        if (!_kortestz_mask64_u8(k2, k2)) {
            l2 = _mm512_mask_blend_epi8(up_to(k2), l2, up2);
            dst[i] = uint8_t(128 + __builtin_ctzll(_cvtmask64_u64(k2)));
            continue;
        }
        const __m512i up3 = shift_in(l3, l2);
        l2 = up2;
        const __mmask64 k3 = _mm512_cmpeq_epi8_mask(l3, key);
        l3 = _mm512_mask_blend_epi8(up_to(k3), l3, up3);
        dst[i] = uint8_t(192 + __builtin_ctzll(_cvtmask64_u64(k3) | (uint64_t{1} << 63)));
    }
    _mm512_storeu_si512(list, l0);
    _mm512_storeu_si512(list + 64, l1);
    _mm512_storeu_si512(list + 128, l2);
    _mm512_storeu_si512(list + 192, l3);
}

} // namespace kel::bzip2

#endif
