// Inverse Burrows-Wheeler transform: rebuilds a block from its last column and primary index.
#include "bzip2/bwt.hpp"
#include "bzip2/bwt_walk.hpp"
#include "core/vector.hpp"

#include <cstring>

namespace kel::bzip2 {
namespace {

// Blocks below 2^24 bytes keep the byte beside its successor's row in one 32-bit entry, so the
// walk is one dependent load per output byte.
constexpr uint32_t kPackedLimit = 1u << 24;

// The caller's buffer has no alignment guarantee: its 32-bit entries go through memcpy, which
// compiles to plain loads and stores on x86.
uint32_t ld(const uint8_t* v, uint32_t i)
{
    uint32_t x;
    std::memcpy(&x, v + 4 * size_t(i), 4);
    return x;
}
void st(uint8_t* v, uint32_t i, uint32_t x)
{
    std::memcpy(v + 4 * size_t(i), &x, 4);
}

void counts_to_starts(const uint8_t* src, uint32_t len, uint32_t* count)
{
    core::ownZeroBytes(count, 256 * sizeof(uint32_t));
    for (uint32_t i = 0; i < len; ++i)
        ++count[src[i]];
    uint32_t sum = 0;
    for (uint32_t c = 0; c < 256; ++c) {
        const uint32_t n = count[c];
        count[c] = sum;
        sum += n;
    }
}

} // namespace

void bwt_inverse(const uint8_t* src, uint8_t* dst, uint32_t len, uint32_t index,
                 uint8_t* buffer) noexcept
{
    if (len == 1) {
        dst[0] = src[0];
        return;
    }
    // The first 1,024 bytes of the buffer are for the counters; they live on the stack instead,
    // where they are aligned. The transition vector follows.
    uint32_t count[256];
    uint8_t* next = buffer + 1024;
    counts_to_starts(src, len, count);
    if (len < kPackedLimit) {
        // Entry of row r: (row of the rotation one position on) << 8 | its last-column byte.
        for (uint32_t i = 0; i < len; ++i)
            st(next, count[src[i]]++, (i << 8) | src[i]);
        if (len >= kWalkMinLen && len <= kWalkMaxLen) {
            walk_chains(next, dst, len, index, count); // count[c] is now bucket c's end
            return;
        }
        uint32_t e = ld(next, index);
        uint32_t k = 0;
        for (; k + 4 <= len; k += 4) {
            dst[k] = uint8_t(e);
            e = ld(next, e >> 8);
            dst[k + 1] = uint8_t(e);
            e = ld(next, e >> 8);
            dst[k + 2] = uint8_t(e);
            e = ld(next, e >> 8);
            dst[k + 3] = uint8_t(e);
            e = ld(next, e >> 8);
        }
        for (; k < len; ++k) {
            dst[k] = uint8_t(e);
            e = ld(next, e >> 8);
        }
        return;
    }
    for (uint32_t i = 0; i < len; ++i)
        st(next, count[src[i]]++, i);
    uint32_t p = index;
    for (uint32_t k = 0; k < len; ++k) {
        p = ld(next, p);
        dst[k] = src[p];
    }
}

} // namespace kel::bzip2
