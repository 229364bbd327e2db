// CRC-32C with the CRC-32C instruction on three interleaved streams per chunk, the partial
// registers merged with carry-less multiplication: advancing a register r over N zero bytes is
// r * x^(8N) mod P; one multiplication by a constant gives a 64-bit product that the instruction
// itself reduces back to 32 bits (its step over 8 bytes multiplies by x^32, which the constant
// x^(8N - 33) absorbs together with the one-place offset of reflected products).
#include "checksum/checksum.hpp"

#ifdef KELDC_CHECKSUM_X86

#include "checksum/crc_tables.hpp"
#include "core/crc32c_hash.hpp"

#include <cstring>
#include <immintrin.h>

namespace kel::checksum {
namespace {

// Stream lengths: 1024 bytes for the bulk, then 256 and 64 for what remains.
constexpr size_t kStreams[] = {1024, 256, 64};

constexpr size_t kFoldFrom = 512;

struct Merge {
    uint64_t by1, by2; // x^(8N - 33) and x^(16N - 33) in the reflected form
};

constexpr Merge merge_for(size_t len)
{
    return {xpow_reflected(8 * len - 33, kPolyCrc32c), xpow_reflected(16 * len - 33, kPolyCrc32c)};
}

constexpr Merge kMerge[] = {merge_for(kStreams[0]), merge_for(kStreams[1]), merge_for(kStreams[2])};

[[gnu::target("sse4.2,pclmul")]] inline uint32_t word(uint32_t r, const uint8_t* p)
{
    return core::Crc32cHashSse42::step8(r, p);
}

// r * x^(8N) mod P, given k = x^(8N - 33) mod P.
[[gnu::target("sse4.2,pclmul")]] inline uint32_t shift(uint32_t r, uint64_t k)
{
    const __m128i prod = _mm_clmulepi64_si128(_mm_cvtsi32_si128(static_cast<int>(r)),
                                              _mm_cvtsi32_si128(static_cast<int>(k)), 0x00);
    alignas(16) uint8_t bytes[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(bytes), prod);
    return word(0, bytes);
}

template <size_t L>
[[gnu::target("sse4.2,pclmul")]] inline uint32_t chunk(uint32_t a, const uint8_t* p, const Merge& m)
{
    uint32_t b = 0, c = 0;
    for (size_t i = 0; i < L; i += 8) {
        a = word(a, p + i);
        b = word(b, p + L + i);
        c = word(c, p + 2 * L + i);
    }
    return shift(a, m.by2) ^ shift(b, m.by1) ^ c;
}

// The three-stream chunks, then words and bytes.
[[gnu::target("sse4.2,pclmul")]] inline uint32_t streams(uint32_t r, const uint8_t* p, size_t n)
{
    if (n >= 8) {
        for (; (reinterpret_cast<uintptr_t>(p) & 7u) != 0; --n)
            r = _mm_crc32_u8(r, *p++);
    }
    for (; n >= 3 * kStreams[0]; n -= 3 * kStreams[0], p += 3 * kStreams[0])
        r = chunk<kStreams[0]>(r, p, kMerge[0]);
    for (; n >= 3 * kStreams[1]; n -= 3 * kStreams[1], p += 3 * kStreams[1])
        r = chunk<kStreams[1]>(r, p, kMerge[1]);
    for (; n >= 3 * kStreams[2]; n -= 3 * kStreams[2], p += 3 * kStreams[2])
        r = chunk<kStreams[2]>(r, p, kMerge[2]);
    for (; n >= 8; n -= 8, p += 8)
        r = word(r, p);
    for (; n > 0; --n)
        r = _mm_crc32_u8(r, *p++);
    return r;
}

} // namespace

[[gnu::target("sse4.2,pclmul")]] uint32_t crc32c_sse42_pclmul(uint32_t r, const uint8_t* p,
                                                              size_t n) noexcept
{
    // Where the CRC-32C instruction is slower than folding (some processors run it once per three
    // cycles, which interleaving cannot hide), long inputs are folded and only the rest streamed.
    if (n >= kFoldFrom) {
        const size_t bulk = n & ~size_t(15);
        r = crc32c_pclmul(r, p, bulk);
        p += bulk;
        n -= bulk;
        if (n == 0) return r;
    }
    return streams(r, p, n);
}

[[gnu::target("sse4.2,pclmul")]] uint32_t crc32c_sse42_streams(uint32_t r, const uint8_t* p,
                                                               size_t n) noexcept
{
    return streams(r, p, n);
}

} // namespace kel::checksum

#endif
