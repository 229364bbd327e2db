// CRC-32C with the SSE4.2 CRC-32C instruction: three interleaved streams per chunk, merged by
// advancing the first two registers over the bytes that follow them with zero-shift tables.
#include "checksum/checksum.hpp"

#ifdef KELDC_CHECKSUM_X86

#include "checksum/crc_tables.hpp"
#include "core/crc32c_hash.hpp"

#include <cstring>
#include <immintrin.h>

namespace kel::checksum {
namespace {

// Stream lengths: long chunks (3 x 576 bytes) for the bulk, short ones (3 x 64) for the rest.
constexpr size_t kLong = 576;
constexpr size_t kShort = 64;

constexpr auto kShiftLong1 = make_zero_shift_tables(kPolyCrc32c, kLong);
constexpr auto kShiftLong2 = make_zero_shift_tables(kPolyCrc32c, 2 * kLong);
constexpr auto kShiftShort1 = make_zero_shift_tables(kPolyCrc32c, kShort);
constexpr auto kShiftShort2 = make_zero_shift_tables(kPolyCrc32c, 2 * kShort);

[[gnu::target("sse4.2")]] inline uint32_t word(uint32_t r, const uint8_t* p)
{
    return core::Crc32cHashSse42::step8(r, p);
}

template <size_t L>
[[gnu::target("sse4.2")]] inline void three_streams(uint32_t& a, uint32_t& b, uint32_t& c,
                                                    const uint8_t* p)
{
    for (size_t i = 0; i < L; i += 8) {
        a = word(a, p + i);
        b = word(b, p + L + i);
        c = word(c, p + 2 * L + i);
    }
}

} // namespace

[[gnu::target("sse4.2")]] uint32_t crc32c_sse42(uint32_t r, const uint8_t* p, size_t n) noexcept
{
    if (n >= 8) {
        for (; (reinterpret_cast<uintptr_t>(p) & 7u) != 0; --n)
            r = _mm_crc32_u8(r, *p++);
    }
    for (; n >= 3 * kLong; n -= 3 * kLong, p += 3 * kLong) {
        uint32_t b = 0, c = 0;
        three_streams<kLong>(r, b, c, p);
        r = apply_shift(kShiftLong2, r) ^ apply_shift(kShiftLong1, b) ^ c;
    }
    for (; n >= 3 * kShort; n -= 3 * kShort, p += 3 * kShort) {
        uint32_t b = 0, c = 0;
        three_streams<kShort>(r, b, c, p);
        r = apply_shift(kShiftShort2, r) ^ apply_shift(kShiftShort1, b) ^ c;
    }
    for (; n >= 8; n -= 8, p += 8)
        r = word(r, p);
    for (; n > 0; --n)
        r = _mm_crc32_u8(r, *p++);
    return r;
}

} // namespace kel::checksum

#endif
