// The ZFP state's scalar fields and the bit writer and reader over the caller's stream buffer.
//
// The record needs no alignment, so its fields are copied in and out with memcpy; the block
// coders work on a local copy and store it back when they are done.
#pragma once

#include "core/bytes.hpp"
#include "keldc.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kel::zfp {

inline constexpr uint32_t kTag = KEL_ZFP_STATE_TAG;
inline constexpr int32_t kDefaultMinBits = 0;
inline constexpr int32_t kDefaultMaxBits = 4171;
inline constexpr int32_t kDefaultMaxPrec = 64;
inline constexpr int32_t kDefaultMinExp = -10740;

// The fields of KelZfpState before its work areas, in the same order.
struct Head {
    uint32_t tag;
    int32_t minBits;
    int32_t maxBits;
    int32_t maxPrec;
    int32_t minExp;
    int32_t bitCount;
    uint64_t bitBuffer;
    uint8_t* cursor;
    uint8_t* begin;
    uint8_t* end;
    void* reservedEnd;
};
static_assert(sizeof(Head) == offsetof(KelZfpState, blockValues));
static_assert(offsetof(Head, bitBuffer) == offsetof(KelZfpState, bitBuffer));
static_assert(offsetof(Head, cursor) == offsetof(KelZfpState, cursor));
static_assert(offsetof(Head, reservedEnd) == offsetof(KelZfpState, reservedEnd));
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(KelZfpState) == 560);
#endif

inline bool has_tag(const KelZfpState* s) noexcept
{
    uint32_t t;
    std::memcpy(&t, s, sizeof t);
    return t == kTag;
}
inline Head load_head(const KelZfpState* s) noexcept
{
    Head h;
    std::memcpy(&h, s, sizeof h);
    return h;
}
inline void store_head(KelZfpState* s, const Head& h) noexcept
{
    std::memcpy(s, &h, sizeof h);
}

// Bytes from `cursor` to `end`; 0 when `end` lies before `cursor` (a length that wrapped the
// address space), so such a buffer is simply full.
inline size_t room(const uint8_t* cursor, const uint8_t* end) noexcept
{
    const auto c = reinterpret_cast<uintptr_t>(cursor);
    const auto e = reinterpret_cast<uintptr_t>(end);
    return e > c ? size_t(e - c) : 0;
}

inline uint64_t low_bits(uint64_t v, uint32_t n) noexcept
{
    return n >= 64 ? v : v & ((uint64_t{1} << n) - 1);
}

using core::load_le64;
using core::store_le64;

// Appends bits least significant first; stores each completed 64-bit word if its 8 bytes fit
// before the end of the buffer, else marks the stream as failed (nothing more is stored).
struct Writer {
    uint64_t buf;
    uint32_t count; // pending bits in buf, below 64
    uint8_t* cur;
    size_t left; // bytes from cur to the end of the buffer
    bool failed;

    explicit Writer(const Head& h) noexcept
        : buf(h.bitBuffer), count(uint32_t(h.bitCount) & 63u), cur(h.cursor),
          left(room(h.cursor, h.end)), failed(false)
    {
    }
    void save(Head& h) const noexcept
    {
        h.bitBuffer = buf;
        h.bitCount = int32_t(count);
        h.cursor = cur;
    }

    void store_word(uint64_t w) noexcept
    {
        if (left < 8 || failed) {
            failed = true;
            return;
        }
        store_le64(cur, w);
        cur += 8;
        left -= 8;
    }

    // v holds no bits at or above n; n from 0 to 64.
    void put(uint64_t v, uint32_t n) noexcept
    {
        buf |= v << count;
        const uint32_t total = count + n;
        if (total < 64) {
            count = total;
            return;
        }
        store_word(buf);
        count = total - 64;
        buf = count ? v >> (n - count) : 0;
    }

    void put_zeros(uint64_t n) noexcept
    {
        if (n < 64) {
            put(0, uint32_t(n));
            return;
        }
        // Complete the pending word, store whole zero words, keep the remainder pending.
        n -= 64 - count;
        store_word(buf);
        buf = 0;
        count = 0;
        for (; n >= 64 && !failed; n -= 64)
            store_word(0);
        if (!failed) count = uint32_t(n);
    }
};

// Consumes bits least significant first. When no bit is left it loads 8 bytes if they lie
// before the end of the buffer, else one byte, else the stream has run out (failed; reads then
// give zero bits and never touch memory).
struct Reader {
    uint64_t buf;
    uint32_t count; // unconsumed bits in buf
    const uint8_t* cur;
    size_t left;
    bool failed;

    explicit Reader(const Head& h) noexcept
        : buf(h.bitBuffer), count(uint32_t(h.bitCount) > 64 ? 64u : uint32_t(h.bitCount)),
          cur(h.cursor), left(room(h.cursor, h.end)), failed(false)
    {
        if (count < 64) buf = low_bits(buf, count);
    }
    void save(Head& h) const noexcept
    {
        h.bitBuffer = buf;
        h.bitCount = int32_t(count);
        h.cursor = const_cast<uint8_t*>(cur);
    }

    bool refill() noexcept
    {
        if (left >= 8) {
            buf = load_le64(cur);
            cur += 8;
            left -= 8;
            count = 64;
            return true;
        }
        if (left > 0) {
            buf = *cur++;
            --left;
            count = 8;
            return true;
        }
        failed = true;
        return false;
    }

    void drop(uint32_t n) noexcept // n <= count
    {
        buf = n >= 64 ? 0 : buf >> n;
        count -= n;
    }

    uint32_t bit() noexcept
    {
        if (count == 0 && !refill()) return 0;
        const auto b = uint32_t(buf & 1u);
        buf >>= 1;
        --count;
        return b;
    }

    // n from 0 to 64.
    uint64_t get(uint32_t n) noexcept
    {
        if (n <= count) {
            const uint64_t v = low_bits(buf, n);
            drop(n);
            return v;
        }
        uint64_t v = buf;
        uint32_t got = count;
        buf = 0;
        count = 0;
        while (got < n) {
            if (!refill()) return v;
            const uint32_t t = n - got < count ? n - got : count;
            v |= low_bits(buf, t) << got;
            drop(t);
            got += t;
        }
        return v;
    }

    // Reads up to `limit` bits (at most 64) while they are 0, stopping after the first 1 bit,
    // which is consumed too. Returns the number of zeros read; `one` tells whether a 1 ended it.
    uint32_t zero_run(uint32_t limit, bool& one) noexcept
    {
        uint32_t zeros = 0;
        one = false;
        while (zeros < limit) {
            if (count == 0 && !refill()) return zeros;
            const uint32_t want = limit - zeros;
            const uint32_t avail = want < count ? want : count;
            const uint64_t w = low_bits(buf, avail);
            if (w != 0) {
                const auto t = uint32_t(__builtin_ctzll(w));
                drop(t + 1);
                one = true;
                return zeros + t;
            }
            drop(avail);
            zeros += avail;
        }
        return zeros;
    }

    // Passes over n bits; whole words beyond the loaded bits are stepped over without loading.
    void skip(uint64_t n) noexcept
    {
        if (n <= count) {
            drop(uint32_t(n));
            return;
        }
        n -= count;
        buf = 0;
        count = 0;
        uint64_t words = n / 64;
        if (words > left / 8) words = left / 8;
        cur += words * 8;
        left -= size_t(words * 8);
        n -= words * 64;
        while (n > 0) {
            if (!refill()) return;
            const uint32_t t = n < count ? uint32_t(n) : count;
            drop(t);
            n -= t;
        }
    }
};

} // namespace kel::zfp
