// LZO1X encoder: the greedy finder (method 0) and the block-wise finder (method 2) with the
// instruction writer, written once as templates over the matchers' CRC-32C hash. Each finder is
// built twice: with the table form of the hash, and on x86 with the CRC-32C instruction, inside
// one SSE4.2 wrapper per finder that flattens the whole search into itself so the instruction
// inlines in the loop. Both builds find the same matches. The choice is made once per call.
#include "lzo/encode.hpp"

#include "core/bytes.hpp"
#include "core/cpu.hpp"
#include "core/crc32c_hash.hpp"

#include <cstring>

namespace kel::lzo {
namespace {

using core::load32;
using core::load64;

// Bytes of a run-length continuation for x >= 1: a zero byte per further 255, then the rest.
inline size_t run_length_cost(size_t x) noexcept
{
    return (x - 1) / 255 + 1;
}

inline uint8_t* put_run_length(uint8_t* op, size_t x) noexcept
{
    while (x > 255) {
        *op++ = 0;
        x -= 255;
    }
    *op++ = uint8_t(x);
    return op;
}

// Bytes of a literal run of t inside the stream, its instruction included.
inline size_t literal_cost(size_t t) noexcept
{
    if (t <= 3) return t;
    if (t <= 18) return 1 + t;
    return 1 + run_length_cost(t - 18) + t;
}

inline size_t match_cost(size_t len, size_t dist) noexcept
{
    if (len <= 8 && dist <= 2048) return 2;
    size_t base = dist <= 16384 ? 33 : 9;
    return len <= base ? 3 : 3 + run_length_cost(len - base);
}

// Copies t literals: short runs in 16-byte pieces when both sides have slack for the last
// piece, long ones with the library copy.
inline uint8_t* put_bytes(uint8_t* op, const uint8_t* op_end, const uint8_t* ip,
                          const uint8_t* ip_end, size_t t) noexcept
{
    if (t <= 48 && size_t(op_end - op) >= t + 16 && size_t(ip_end - ip) >= t + 16) {
        for (size_t i = 0; i < t; i += 16)
            std::memcpy(op + i, ip + i, 16);
    } else {
        std::memcpy(op, ip, t);
    }
    return op + t;
}

// A literal run inside the stream. Runs of 1 to 3 go into the low bits of the byte two back
// (the previous match's instruction); there is always such a match, since the first run of a
// stream has at least 4 bytes.
inline uint8_t* put_literals(uint8_t* op, const uint8_t* op_end, const uint8_t* ip,
                             const uint8_t* ip_end, size_t t) noexcept
{
    if (t == 0) return op;
    if (t <= 3) {
        op[-2] = uint8_t(op[-2] | t);
    } else if (t <= 18) {
        *op++ = uint8_t(t - 3);
    } else {
        *op++ = 0;
        op = put_run_length(op, t - 18);
    }
    return put_bytes(op, op_end, ip, ip_end, t);
}

inline uint8_t* put_match(uint8_t* op, size_t len, size_t dist) noexcept
{
    if (len <= 8 && dist <= 2048) {
        size_t d = dist - 1;
        *op++ = uint8_t(((len - 1) << 5) | ((d & 7) << 2));
        *op++ = uint8_t(d >> 3);
        return op;
    }
    size_t d;
    if (dist <= 16384) {
        d = dist - 1;
        if (len <= 33) {
            *op++ = uint8_t(32 | (len - 2));
        } else {
            *op++ = 32;
            op = put_run_length(op, len - 33);
        }
    } else {
        d = dist - 16384;
        uint8_t high = uint8_t((d >> 11) & 8);
        if (len <= 9) {
            *op++ = uint8_t(16 | high | (len - 2));
        } else {
            *op++ = uint8_t(16 | high);
            op = put_run_length(op, len - 9);
        }
    }
    *op++ = uint8_t(d << 2);
    *op++ = uint8_t(d >> 6);
    return op;
}

// Writes the literal run ip[0..t) and the match after it, if they fit into [op, op_end).
inline bool put_sequence(uint8_t*& op, const uint8_t* op_end, const uint8_t* ip,
                         const uint8_t* ip_end, size_t t, size_t len, size_t dist) noexcept
{
    // Upper bound of the exact cost; the exact one only when the bound does not fit. A run
    // longer than the room never fits (and would overflow the sums on 32-bit builds).
    size_t room = size_t(op_end - op);
    if (t >= room) return false;
    if (room < t + (t >> 7) + (len >> 7) + 16 && room < literal_cost(t) + match_cost(len, dist))
        return false;
    op = put_literals(op, op_end, ip, ip_end, t);
    op = put_match(op, len, dist);
    return true;
}

// The final literal run and the end marker, checked against the room as a whole.
inline bool put_tail(uint8_t*& op, uint8_t* dst, const uint8_t* op_end, const uint8_t* ip,
                     const uint8_t* ip_end) noexcept
{
    size_t t = size_t(ip_end - ip);
    if (t >= size_t(op_end - op)) return false;
    bool first = op == dst && t <= 238;
    size_t cost = (first ? 1 + t : literal_cost(t)) + 3;
    if (size_t(op_end - op) < cost) return false;
    if (first) {
        *op++ = uint8_t(t + 17);
        std::memcpy(op, ip, t);
        op += t;
    } else {
        op = put_literals(op, op_end, ip, ip_end, t);
    }
    *op++ = 0x11;
    *op++ = 0;
    *op++ = 0;
    return true;
}

// Method 0: every position from 4 is hashed (15 bits) into a table of positions that is never
// cleared; a candidate counts when it is earlier, within 49151 bytes and its four bytes agree.
// Matches end 13 bytes before the end of the source at the latest.
template <class Hash>
EncodeOutcome greedy(const uint8_t* src, size_t n, uint8_t* dst, size_t cap,
                     uint8_t* table) noexcept
{
    uint8_t* op = dst;
    const uint8_t* const op_end = dst + cap;
    const uint8_t* const src_end = src + n;
    size_t lit = 0;
    if (n > 13) {
        const size_t end = n - 13;
        size_t p = 4;
        while (p < end) {
            uint32_t v = load32(src + p);
            uint8_t* slot = table + 4 * (Hash::word(v) & 0x7FFF);
            uint32_t c;
            std::memcpy(&c, slot, 4);
            uint32_t pos = uint32_t(p);
            std::memcpy(slot, &pos, 4);
            if (c == 0 || c >= p || p - c > kMaxDistance || p + 4 > end || load32(src + c) != v) {
                ++p;
                continue;
            }
            const size_t max = end - p;
            size_t len = 4;
            while (len + 8 <= max) {
                uint64_t x = load64(src + p + len) ^ load64(src + c + len);
                if (x != 0) {
                    len += size_t(__builtin_ctzll(x) >> 3);
                    goto extended;
                }
                len += 8;
            }
            while (len < max && src[p + len] == src[c + len])
                ++len;
        extended:
            if (!put_sequence(op, op_end, src + lit, src_end, p - lit, len, p - c))
                return {kelWarnDstFull, size_t(op - dst), false};
            p += len;
            lit = p;
        }
    }
    if (!put_tail(op, dst, op_end, src + lit, src_end))
        return {kelWarnDstFull, size_t(op - dst), true};
    return {kelOk, size_t(op - dst), true};
}

// The writers store the low 16 or 32 bits of a size.
inline void store16(uint8_t* p, size_t v) noexcept
{
    core::store16(p, uint16_t(v));
}
inline void store32(uint8_t* p, size_t v) noexcept
{
    core::store32(p, uint32_t(v));
}

// The instruction writers of method 2 for a destination that has room for the block's worst
// case plus 16 bytes: pieces of literals and word stores may run up to 16 bytes past the
// instruction, into bytes that later instructions overwrite. On the source side the pieces
// stay inside the run or end at most 15 bytes past it, which is still inside the block (runs
// end at the limit, 20 bytes before the block's end, at the latest).

// A run-length continuation with the zero bytes written as one block.
inline uint8_t* put_run_length_unchecked(uint8_t* op, size_t x) noexcept
{
    if (x > 255) {
        const size_t zeros = (x - 1) / 255;
        std::memset(op, 0, zeros);
        op += zeros;
        x -= 255 * zeros;
    }
    *op = uint8_t(x);
    return op + 1;
}

[[gnu::noinline]] inline void copy_long(uint8_t* op, const uint8_t* ip, size_t t) noexcept
{
    std::memcpy(op, ip, t);
}

inline uint8_t* put_literals_unchecked(uint8_t* op, const uint8_t* ip, size_t t) noexcept
{
    if (t <= 16) {
        // Up to 3 go into the byte two back, which then exists (a match came before); from 4
        // the byte t - 3 comes first. Both forms write that byte, OR a byte and copy 16.
        if (t <= 3)
            op[-2] = uint8_t(op[-2] | t);
        else
            *op++ = uint8_t(t - 3);
        std::memcpy(op, ip, 16);
        return op + t;
    }
    if (t <= 18) {
        *op++ = uint8_t(t - 3);
    } else {
        *op++ = 0;
        op = put_run_length_unchecked(op, t - 18);
    }
    if (t <= 32) {
        std::memcpy(op, ip, 16);
        std::memcpy(op + 16, ip + 16, 16);
    } else if (t > 256) [[unlikely]] {
        // Long runs (incompressible stretches) go to the library copy, which moves them in the
        // widest pieces the processor has; out of line, so that the scan loop keeps its code.
        copy_long(op, ip, t);
    } else {
        // Pieces of 32, the last one ending with the run.
        for (size_t i = 0; i + 32 < t; i += 32)
            std::memcpy(op + i, ip + i, 32);
        std::memcpy(op + t - 32, ip + t - 32, 32);
    }
    return op + t;
}

inline uint8_t* put_match_unchecked(uint8_t* op, size_t len, size_t dist) noexcept
{
    size_t d = dist - 1;
    const bool near = d < 16384;
    // One test for both distance classes, so that the near or far choice below stays a mask.
    if (int(len <= 9) | (int(near) & int(len <= 33))) {
        // The two-byte form, or the three-byte forms: a first byte and the 16 low bits of
        // d << 2 (for long distances bit 14 of d goes into the first byte). Both are stored as
        // one word, the unused byte to be overwritten.
        // The choices between the forms are made with masks, not branches: which form a
        // match takes follows no pattern that a predictor could learn.
        // The distance field dd is d, or d - 16383 for long distances; its bit 14 (always 0
        // for near ones) goes into the first byte as 8, beside 32 (near) or 16 (far).
        const size_t two = ((len - 1) << 5) | ((d & 7) << 2) | ((d >> 3) << 8);
        const size_t dd = d - (16383 & (size_t(near) - 1));
        const size_t three =
            (len - 2) | (size_t(16) << int(near)) | ((dd >> 11) & 8) | ((dd << 10) & 0xFFFF00);
        const size_t short_form = size_t((((len - 1) >> 3) | (d >> 11)) == 0);
        store32(op, three ^ ((two ^ three) & (0 - short_form)));
        return op + 3 - short_form;
    }
    if (near) {
        *op++ = 32;
        op = put_run_length_unchecked(op, len - 33);
    } else {
        d -= 16383;
        *op++ = uint8_t(16 | ((d >> 11) & 8));
        op = put_run_length_unchecked(op, len - 9);
    }
    store16(op, d << 2);
    return op + 2;
}

// 16-bit table entries that may sit at any address and alias the state's bytes; indexing them
// lets the compiler scale the hash in the address instead of computing it.
typedef uint16_t __attribute__((may_alias, aligned(1))) Slot16;

// Looks up the word at offset i of the block and enters i in its slot; returns the offset that
// the slot held.
template <class Hash> inline size_t probe(uint8_t* table, size_t i, uint32_t v) noexcept
{
    Slot16* slot = reinterpret_cast<Slot16*>(table) + (Hash::word(v) & 0x3FFF);
    const size_t c = *slot;
    *slot = uint16_t(i);
    return c;
}

// One position: true when its candidate's four bytes agree. The candidate's first eight bytes
// XOR the position's go to x: the low four decide the match, the rest gives its length without
// loading them again.
template <class Hash>
inline bool probe_one(const uint8_t* b, uint8_t* table, size_t i, size_t& at, size_t& cand,
                      uint64_t& x) noexcept
{
    const uint64_t w = load64(b + i);
    const size_t c = probe<Hash>(table, i, uint32_t(w));
    x = load64(b + c) ^ w;
    at = i;
    cand = c;
    return uint32_t(x) == 0;
}

// Two positions, both entered into the table before either candidate is compared.
template <class Hash>
inline bool probe_pair(const uint8_t* b, uint8_t* table, size_t i, size_t& at, size_t& cand,
                       uint64_t& x) noexcept
{
    const uint64_t w0 = load64(b + i);
    const uint64_t w1 = load64(b + i + 1);
    const size_t c0 = probe<Hash>(table, i, uint32_t(w0));
    const size_t c1 = probe<Hash>(table, i + 1, uint32_t(w1));
    x = load64(b + c0) ^ w0;
    at = i;
    cand = c0;
    if (uint32_t(x) == 0) return true;
    x = load64(b + c1) ^ w1;
    at = i + 1;
    cand = c1;
    return uint32_t(x) == 0;
}

// Scans one block of method 2 from offset i to the offset `lim` of the limit. After a match (and
// at the start) come 16 steps of two positions (`kPairs`) or 32 steps of one, then the skip-ahead
// by 1 + misses / 32 positions, with the misses counted from 32. `kChecked` checks every
// sequence against the room; without it the room holds the block's worst case plus 16 bytes.
// Returns false when the destination is full.
template <class Hash, bool kPairs, bool kChecked>
inline bool scan_block(const uint8_t* b, size_t i, const size_t lim, uint8_t* table, uint8_t*& op,
                       const uint8_t* op_end, const uint8_t*& lit, const uint8_t* src_end) noexcept
{
    while (i < lim) {
        size_t at, cand;
        uint64_t x;
        if (kPairs) {
            if (lim - i >= 32) {
                // The first steps are unrolled, so that each one's branch is predicted on its
                // own: the first steps after a match find one far more often than the later
                // ones. Unrolling all of them makes the code too large to gain.
#pragma GCC unroll 4
                for (int k = 0; k < 4; ++k) {
                    if (probe_pair<Hash>(b, table, i, at, cand, x)) goto found;
                    i += 2;
                }
                for (int k = 4; k < 16; ++k) {
                    if (probe_pair<Hash>(b, table, i, at, cand, x)) goto found;
                    i += 2;
                }
            } else {
                do {
                    if (probe_pair<Hash>(b, table, i, at, cand, x)) goto found;
                    i += 2;
                } while (i < lim);
            }
        } else {
            if (lim - i >= 32) {
#pragma GCC unroll 16
                for (int k = 0; k < 16; ++k) {
                    if (probe_one<Hash>(b, table, i, at, cand, x)) goto found;
                    i += 1;
                }
                for (int k = 16; k < 32; ++k) {
                    if (probe_one<Hash>(b, table, i, at, cand, x)) goto found;
                    i += 1;
                }
            } else {
                do {
                    if (probe_one<Hash>(b, table, i, at, cand, x)) goto found;
                    i += 1;
                } while (i < lim);
            }
        }
        {
            size_t misses = 32;
            while (i < lim) {
                if (probe_one<Hash>(b, table, i, at, cand, x)) goto found;
                const size_t step = misses >> 5;
                i += 1 + step;
                misses += step;
            }
        }
        return true;
    found:
        // The first difference among the next four bytes ends the match; past those, 16 bytes
        // at a time while the match ends before the limit.
        size_t len;
        if (x != 0) {
            len = size_t(unsigned(__builtin_ctzll(x)) >> 3);
        } else {
            const uint8_t* p = b + at;
            const uint8_t* c = b + cand;
            len = 8;
            while (at + len < lim) {
                const uint64_t lo = load64(p + len) ^ load64(c + len);
                if (lo != 0) {
                    len += size_t(unsigned(__builtin_ctzll(lo)) >> 3);
                    break;
                }
                const uint64_t hi = load64(p + len + 8) ^ load64(c + len + 8);
                if (hi != 0) {
                    len += 8 + size_t(unsigned(__builtin_ctzll(hi)) >> 3);
                    break;
                }
                len += 16;
            }
        }
        const size_t t = size_t(b + at - lit);
        if (kChecked) {
            if (!put_sequence(op, op_end, lit, src_end, t, len, at - cand)) return false;
        } else {
            op = put_literals_unchecked(op, lit, t);
            op = put_match_unchecked(op, len, at - cand);
        }
        i = at + len;
        lit = b + i;
    }
    return true;
}

// Method 2: blocks of 49152 bytes, a 14-bit hash into 16-bit offsets from the block start
// (cleared per block), two positions per step unless the previous block wrote more than 45056
// bytes, and a skip-ahead that grows with the misses since the last match.
template <class Hash>
EncodeOutcome fast(const uint8_t* src, size_t n, uint8_t* dst, size_t cap, uint8_t* table) noexcept
{
    uint8_t* op = dst;
    const uint8_t* const op_end = dst + cap;
    const uint8_t* const src_end = src + n;
    const uint8_t* lit = src;
    size_t previous_output = 0;
    for (size_t base = 0; base < n; base += kBlockSize) {
        const size_t block = n - base > kBlockSize ? kBlockSize : n - base;
        const size_t output_before = size_t(op - dst);
        std::memset(table, 0, 2 * kFastEntries);
        if (block > 20) {
            const uint8_t* const b = src + base;
            const size_t lim = block - 20;
            const size_t open = size_t(b - lit);
            const size_t i = (open < 4 ? 4 - open : 0) + 1;
            // Unchecked writing needs the worst case of the block and its open literals, with
            // 16 bytes for the pieces that run past the end.
            const size_t room = size_t(op_end - op);
            const bool checked = room < open || room - open < block + (open + block) / 128 + 20;
            bool ok;
            if (previous_output <= 45056) {
                ok =
                    checked
                        ? scan_block<Hash, true, true>(b, i, lim, table, op, op_end, lit, src_end)
                        : scan_block<Hash, true, false>(b, i, lim, table, op, op_end, lit, src_end);
            } else {
                ok = checked
                         ? scan_block<Hash, false, true>(b, i, lim, table, op, op_end, lit, src_end)
                         : scan_block<Hash, false, false>(b, i, lim, table, op, op_end, lit,
                                                          src_end);
            }
            if (!ok) return {kelWarnDstFull, size_t(op - dst), true};
        }
        previous_output = size_t(op - dst) - output_before;
    }
    if (!put_tail(op, dst, op_end, lit, src_end)) return {kelWarnDstFull, size_t(op - dst), true};
    return {kelOk, size_t(op - dst), true};
}

} // namespace

uint32_t crc32c_word_portable(uint32_t v) noexcept
{
    return core::Crc32cHashTable::word(v);
}

EncodeOutcome encode_greedy_portable(const uint8_t* src, size_t n, uint8_t* dst, size_t cap,
                                     uint8_t* table) noexcept
{
    return greedy<core::Crc32cHashTable>(src, n, dst, cap, table);
}

EncodeOutcome encode_fast_portable(const uint8_t* src, size_t n, uint8_t* dst, size_t cap,
                                   uint8_t* table) noexcept
{
    return fast<core::Crc32cHashTable>(src, n, dst, cap, table);
}

#if defined(__i386__) || defined(__x86_64__)
[[gnu::target("sse4.2")]] uint32_t crc32c_word_sse42(uint32_t v) noexcept
{
    return core::Crc32cHashSse42::word(v);
}

[[gnu::target("sse4.2"), gnu::flatten]] EncodeOutcome
encode_greedy_sse42(const uint8_t* src, size_t n, uint8_t* dst, size_t cap, uint8_t* table) noexcept
{
    return greedy<core::Crc32cHashSse42>(src, n, dst, cap, table);
}

[[gnu::target("sse4.2"), gnu::flatten]] EncodeOutcome
encode_fast_sse42(const uint8_t* src, size_t n, uint8_t* dst, size_t cap, uint8_t* table) noexcept
{
    return fast<core::Crc32cHashSse42>(src, n, dst, cap, table);
}
#endif

EncodeOutcome encode(int32_t method, const uint8_t* src, size_t n, uint8_t* dst, size_t cap,
                     uint8_t* table) noexcept
{
#if defined(__i386__) || defined(__x86_64__)
    if (core::has_crc32c_instruction()) {
        return method == 0 ? encode_greedy_sse42(src, n, dst, cap, table)
                           : encode_fast_sse42(src, n, dst, cap, table);
    }
#endif
    return method == 0 ? encode_greedy_portable(src, n, dst, cap, table)
                       : encode_fast_portable(src, n, dst, cap, table);
}

} // namespace kel::lzo
