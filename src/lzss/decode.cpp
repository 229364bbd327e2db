// LZSS decoder: a 64-bit bit buffer refilled eight bytes at a time where the source allows,
// matches copied from this call's output or from the 32 KB history in the state.
#include "core/bytes.hpp"
#include "lzss/lzss.hpp"

#include <algorithm>
#include <cstring>

namespace kel::lzss {
namespace {

using core::load_be64;

// Copies `take` bytes of a match `dist` back (1..32768) to op. Bytes before this call's output
// come from the history, whose last byte is the one just before dst.
inline uint8_t* copy_match(uint8_t* op, const uint8_t* dst, const uint8_t* out_end,
                           const uint8_t* hist, size_t dist, size_t take) noexcept
{
    const size_t produced = size_t(op - dst);
    if (dist > produced) {
        const size_t back = dist - produced;
        const size_t k = std::min(take, back);
        std::memcpy(op, hist + kWindow - back, k);
        op += k;
        take -= k;
        if (take == 0) return op;
    }
    const uint8_t* m = op - dist;
    if (dist >= take) {
        std::memcpy(op, m, take);
    } else if (dist >= 8 && size_t(out_end - op) >= take + 8) {
        for (size_t i = 0; i < take; i += 8)
            std::memcpy(op + i, m + i, 8);
    } else {
        for (size_t i = 0; i < take; ++i)
            op[i] = m[i];
    }
    return op + take;
}

} // namespace

void decode_init(DecodeState& s) noexcept
{
    s.history = s.historyArea;
    s.pendingCount = 0;
    s.pendingBits = 0;
    s.distance = 0;
    s.remaining = 0;
    std::memset(s.historyArea, 0, kWindow);
}

// Starts on a cache line, so that the loop's alignment does not move with unrelated code
// elsewhere in the library (one move cost a quarter of the speed on one file).
[[gnu::aligned(64)]] KelResult decode(DecodeState& s, const uint8_t* src, size_t src_len,
                                      uint8_t* dst, size_t dst_len, size_t& consumed,
                                      size_t& written) noexcept
{
    const uint8_t* ip = src;
    const uint8_t* const ip_end = src + src_len;
    uint8_t* op = dst;
    uint8_t* const op_end = dst + dst_len;
    uint8_t* const hist = s.historyArea;
    // Left-aligned; the bits below `n` may hold the next source bits, which a refill ORs in
    // again unchanged.
    uint32_t n = std::min<uint32_t>(uint32_t(std::max(s.pendingCount, 0)), 32);
    uint64_t bits = n == 0 ? 0 : (uint64_t(s.pendingBits) << 32) & ~(~uint64_t(0) >> n);
    size_t dist = (size_t(uint32_t(s.distance) - 1) & (kWindow - 1)) + 1;
    size_t rem = size_t(std::max(s.remaining, 0));
    KelResult result = kelOk;

    if (rem != 0) {
        size_t take = std::min(rem, dst_len);
        op = copy_match(op, dst, op_end, hist, dist, take);
        rem -= take;
    }
    // While the source holds a full refill and the room two longest matches, tokens go without
    // per-token checks: a refill leaves at least 56 bits, enough for any two tokens.
    while (ip_end - ip >= 8 && size_t(op_end - op) >= 2 * kMaxMatch + 16 && rem == 0) {
        bits |= load_be64(ip) >> n;
        ip += (63 - n) >> 3;
        n |= 56;
        do {
            if (bits >> 63) {
                *op++ = uint8_t(bits >> 55);
                bits <<= 9;
                n -= 9;
                continue;
            }
            size_t d = size_t(bits >> 48) & (kWindow - 1);
            size_t len = (size_t(bits >> 40) & 0xFF) + kMinMatch;
            bits <<= 24;
            n -= 24;
            if (d == 0) d = kWindow;
            if (d >= 16 && d <= size_t(op - dst)) {
                const uint8_t* m = op - d;
                for (size_t i = 0; i < len; i += 16)
                    std::memcpy(op + i, m + i, 16);
                op += len;
            } else {
                op = copy_match(op, dst, op_end, hist, d, len);
            }
        } while (n >= 24);
    }
    for (;;) {
        if (op == op_end) {
            result = kelWarnDstFull;
            break;
        }
        if (ip_end - ip >= 8) {
            bits |= load_be64(ip) >> n;
            ip += (63 - n) >> 3;
            n |= 56;
        } else {
            while (n <= 56 && ip != ip_end) {
                bits |= uint64_t(*ip++) << (56 - n);
                n += 8;
            }
        }
        if (n == 0) break;
        if (bits >> 63) {
            if (n < 9) break;
            *op++ = uint8_t(bits >> 55);
            bits <<= 9;
            n -= 9;
            continue;
        }
        if (n < 24) break;
        size_t d = size_t(bits >> 48) & (kWindow - 1);
        size_t len = (size_t(bits >> 40) & 0xFF) + kMinMatch;
        bits <<= 24;
        n -= 24;
        if (d == 0) d = kWindow; // the byte a full window back
        size_t take = std::min(len, size_t(op_end - op));
        op = copy_match(op, dst, op_end, hist, d, take);
        if (take < len) {
            dist = d;
            rem = len - take;
        }
    }
    // Whole bytes that no token has used yet go back to the source.
    if (result == kelWarnDstFull) {
        while (n >= 8 && ip != src) {
            --ip;
            n -= 8;
        }
    }
    n = std::min<uint32_t>(n, 31);
    s.pendingCount = int32_t(n);
    s.pendingBits = n == 0 ? 0 : uint32_t(bits >> 32) & ~(0xFFFFFFFFu >> n);
    s.distance = int32_t(dist);
    s.remaining = int32_t(rem);

    // The history becomes the last 32768 bytes of all output.
    const size_t t = size_t(op - dst);
    if (t >= kWindow) {
        std::memcpy(hist, op - kWindow, kWindow);
    } else if (t != 0) {
        std::memmove(hist, hist + t, kWindow - t);
        std::memcpy(hist + kWindow - t, dst, t);
    }
    consumed = size_t(ip - src);
    written = t;
    return result;
}

} // namespace kel::lzss
