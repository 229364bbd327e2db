// Unaligned loads and stores and byte-order helpers, shared by every family.
//
// loadN/storeN read and write N-bit words at any address in the processor's order, which is
// little-endian on every target this library builds for; load_leN/store_leN name the stream's
// byte order where a format fixes it, load_beN the big-endian order. All of them are one move
// after inlining (the memcpy of a constant size is not a call).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace kel::core {

static_assert(std::endian::native == std::endian::little, "the kernels assume little-endian words");

constexpr uint16_t bswap16(uint16_t v) noexcept
{
    return __builtin_bswap16(v);
}
constexpr uint32_t bswap32(uint32_t v) noexcept
{
    return __builtin_bswap32(v);
}
constexpr uint64_t bswap64(uint64_t v) noexcept
{
    return __builtin_bswap64(v);
}

[[gnu::always_inline]] inline uint16_t load16(const void* p) noexcept
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
[[gnu::always_inline]] inline uint32_t load32(const void* p) noexcept
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
[[gnu::always_inline]] inline uint64_t load64(const void* p) noexcept
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

[[gnu::always_inline]] inline void store16(void* p, uint16_t v) noexcept
{
    std::memcpy(p, &v, 2);
}
[[gnu::always_inline]] inline void store32(void* p, uint32_t v) noexcept
{
    std::memcpy(p, &v, 4);
}
[[gnu::always_inline]] inline void store64(void* p, uint64_t v) noexcept
{
    std::memcpy(p, &v, 8);
}

// Little-endian stream order: the native order here, named for the reader.
[[gnu::always_inline]] inline uint16_t load_le16(const void* p) noexcept
{
    return load16(p);
}
[[gnu::always_inline]] inline uint32_t load_le32(const void* p) noexcept
{
    return load32(p);
}
[[gnu::always_inline]] inline uint64_t load_le64(const void* p) noexcept
{
    return load64(p);
}
[[gnu::always_inline]] inline void store_le16(void* p, uint16_t v) noexcept
{
    store16(p, v);
}
[[gnu::always_inline]] inline void store_le32(void* p, uint32_t v) noexcept
{
    store32(p, v);
}
[[gnu::always_inline]] inline void store_le64(void* p, uint64_t v) noexcept
{
    store64(p, v);
}

// Big-endian stream order.
[[gnu::always_inline]] inline uint32_t load_be32(const void* p) noexcept
{
    return bswap32(load32(p));
}
[[gnu::always_inline]] inline uint64_t load_be64(const void* p) noexcept
{
    return bswap64(load64(p));
}
[[gnu::always_inline]] inline void store_be32(void* p, uint32_t v) noexcept
{
    store32(p, bswap32(v));
}
[[gnu::always_inline]] inline void store_be64(void* p, uint64_t v) noexcept
{
    store64(p, bswap64(v));
}

// Number of equal leading bytes of a and b, at most n; reads nothing at or past a + n, b + n.
// Eight bytes a step, the first difference found with a count of trailing zeros (little-endian
// words), then byte by byte. N is the caller's length type (signed or unsigned).
template <class N> inline N common_prefix(const uint8_t* a, const uint8_t* b, N n) noexcept
{
    N k = 0;
    while (k + 8 <= n) {
        const uint64_t x = load64(a + k) ^ load64(b + k);
        if (x != 0) return static_cast<N>(k + static_cast<N>(__builtin_ctzll(x) >> 3));
        k += 8;
    }
    while (k < n && a[k] == b[k])
        ++k;
    return k;
}

} // namespace kel::core
