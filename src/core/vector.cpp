// Copy, fill, clear and clamp kernels. Small and medium sizes use the compiler's inline
// expansions of memcpy/memset (vector loads and stores); very large operations use streaming
// stores so that they do not evict the caller's working set.
#include "core/vector.hpp"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <emmintrin.h>
#define KELDC_HAVE_SSE2_STREAM 1
#endif

namespace kel::core {
namespace {

constexpr size_t kCopyBypassMin = 1u << 20; // copies of at least 1 MiB
constexpr size_t kSetBypassMin = 1u << 19;  // sets of more than 512 KiB
constexpr size_t kChunk = 256u << 10;

#if KELDC_HAVE_SSE2_STREAM
// Largest cache reported by the deterministic cache-parameter leaves (Intel leaf 4, AMD leaf
// 0x8000001D), falling back to AMD's extended leaf 0x80000006.
size_t probe_cache_size() noexcept
{
    unsigned a, b, c, d;
    if (!__get_cpuid(0, &a, &b, &c, &d)) return 0;
    const unsigned max_leaf = a;
    const bool amd = b == 0x68747541u; // "Auth"
    size_t best = 0;
    auto walk = [&](unsigned leaf) {
        for (unsigned i = 0; i < 16; ++i) {
            __cpuid_count(leaf, i, a, b, c, d);
            const unsigned type = a & 0x1F;
            if (type == 0) break;
            if (type == 2) continue; // instruction cache
            const size_t ways = ((b >> 22) & 0x3FF) + 1;
            const size_t parts = ((b >> 12) & 0x3FF) + 1;
            const size_t line = (b & 0xFFF) + 1;
            const size_t sets = size_t(c) + 1;
            const size_t size = ways * parts * line * sets;
            if (size > best) best = size;
        }
    };
    if (!amd && max_leaf >= 4) walk(4);
    const auto max_ext = static_cast<unsigned>(__get_cpuid_max(0x80000000u, nullptr));
    if (best == 0 && amd && max_ext >= 0x8000001Du) walk(0x8000001Du);
    if (best == 0 && max_ext >= 0x80000006u) {
        __cpuid(0x80000006u, a, b, c, d);
        const size_t l2 = size_t(c >> 16) << 10;
        const size_t l3 = size_t(d >> 18) << 19;
        best = l3 > l2 ? l3 : l2;
    }
    return best;
}

void stream_copy(const uint8_t* src, uint8_t* dst, size_t n) noexcept
{
    // Align the destination to 16 bytes, then copy chunk by chunk: touch every line of the
    // chunk first so the loads come from cache, then write it with non-temporal stores.
    size_t head = (16 - (reinterpret_cast<uintptr_t>(dst) & 15)) & 15;
    std::memcpy(dst, src, head);
    src += head;
    dst += head;
    n -= head;
    while (n >= 16) {
        size_t chunk = n < kChunk ? n & ~size_t(15) : kChunk;
        volatile uint8_t sink = 0;
        for (size_t i = 0; i < chunk; i += 64)
            sink = static_cast<uint8_t>(sink ^ src[i]);
        for (size_t i = 0; i < chunk; i += 16) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
            _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i), v);
        }
        src += chunk;
        dst += chunk;
        n -= chunk;
    }
    _mm_sfence();
    std::memcpy(dst, src, n);
}

void stream_set(uint8_t value, uint8_t* dst, size_t n) noexcept
{
    size_t head = (16 - (reinterpret_cast<uintptr_t>(dst) & 15)) & 15;
    std::memset(dst, value, head);
    dst += head;
    n -= head;
    const __m128i v = _mm_set1_epi8(static_cast<char>(value));
    size_t body = n & ~size_t(15);
    for (size_t i = 0; i < body; i += 16)
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i), v);
    _mm_sfence();
    std::memset(dst + body, value, n - body);
}
#endif

} // namespace

size_t cache_size_bytes() noexcept
{
#if KELDC_HAVE_SSE2_STREAM
    static const size_t size = probe_cache_size();
    return size;
#else
    return 0;
#endif
}

void ownCopyBytes(const uint8_t* src, uint8_t* dst, size_t n) noexcept
{
#if KELDC_HAVE_SSE2_STREAM
    if (n >= kCopyBypassMin) {
        const size_t cache = cache_size_bytes();
        if (cache != 0 && n >= cache / 2) return stream_copy(src, dst, n);
    }
#endif
    std::memcpy(dst, src, n);
}

void ownSetBytes(uint8_t value, uint8_t* dst, size_t n) noexcept
{
#if KELDC_HAVE_SSE2_STREAM
    if (n > kSetBypassMin) {
        const size_t cache = cache_size_bytes();
        if (cache != 0 && n >= cache) return stream_set(value, dst, n);
    }
#endif
    std::memset(dst, value, n);
}

void ownZeroBytes(void* dst, size_t n) noexcept
{
    ownSetBytes(0, static_cast<uint8_t*>(dst), n);
}

KelResult ownCopy_8u(const uint8_t* src, uint8_t* dst, int32_t len) noexcept
{
    if (src == nullptr || dst == nullptr) return kelErrNullPointer;
    if (len < 1) return kelErrSize;
    ownCopyBytes(src, dst, static_cast<size_t>(len));
    return kelOk;
}

KelResult ownSet_8u(uint8_t value, uint8_t* dst, int32_t len) noexcept
{
    if (dst == nullptr) return kelErrNullPointer;
    if (len < 1) return kelErrSize;
    ownSetBytes(value, dst, static_cast<size_t>(len));
    return kelOk;
}

namespace {

// The checked zeroing of len elements of T.
template <class T> KelResult zero_elements(T* dst, int32_t len) noexcept
{
    if (dst == nullptr) return kelErrNullPointer;
    if (len < 1) return kelErrSize;
    ownZeroBytes(dst, sizeof(T) * static_cast<size_t>(len));
    return kelOk;
}

} // namespace

KelResult ownZero_16u(uint16_t* dst, int32_t len) noexcept
{
    return zero_elements(dst, len);
}

KelResult ownZero_32u(uint32_t* dst, int32_t len) noexcept
{
    return zero_elements(dst, len);
}

KelResult ownThresholdGT_32s_I(int32_t* srcDst, int32_t len, int32_t level) noexcept
{
    if (srcDst == nullptr) return kelErrNullPointer;
    if (len < 1) return kelErrSize;
    // Written as a select so that the compiler vectorises it; elements at or below the level
    // are stored back unchanged.
    for (int32_t i = 0; i < len; ++i)
        srcDst[i] = srcDst[i] > level ? level : srcDst[i];
    return kelOk;
}

} // namespace kel::core
