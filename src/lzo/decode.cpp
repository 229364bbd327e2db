// LZO1X decoder: checks every instruction against the source, the capacity and the output
// produced so far, and copies in 8- or 16-byte pieces wherever the remaining room allows.
#include "lzo/decode.hpp"

#include "core/bytes.hpp"

#include <cstring>

namespace kel::lzo {
namespace {

inline void copy8(uint8_t* d, const uint8_t* s) noexcept
{
    std::memcpy(d, s, 8);
}
inline void copy16(uint8_t* d, const uint8_t* s) noexcept
{
    std::memcpy(d, s, 16);
}

inline uint32_t load16le(const uint8_t* p) noexcept
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8);
}

// Number of zero bytes at the start of p[0..n).
inline size_t count_zeros(const uint8_t* p, size_t n) noexcept
{
    size_t z = 0;
    while (n - z >= 16) {
        const uint64_t a = core::load64(p + z);
        const uint64_t b = core::load64(p + z + 8);
        if (a != 0) return z + size_t(__builtin_ctzll(a) >> 3);
        if (b != 0) return z + 8 + size_t(__builtin_ctzll(b) >> 3);
        z += 16;
    }
    while (z < n && p[z] == 0)
        ++z;
    return z;
}

// Reads the continuation of a long length: a zero byte per 255, then one non-zero byte. Returns
// false when the source ends first or the length cannot be represented.
inline bool read_long_length(const uint8_t*& ip, const uint8_t* ip_end, size_t& len) noexcept
{
    size_t z = count_zeros(ip, size_t(ip_end - ip));
    if (z == size_t(ip_end - ip)) return false;
    // Guards z * 255 on 32-bit builds; such a length exceeds any capacity anyway.
    if (z > (SIZE_MAX / 2) / 255) return false;
    len = z * 255 + ip[z];
    ip += z + 1;
    return true;
}

// Copies `len` bytes from `dist` bytes back; the areas may overlap (the pattern repeats).
// The caller has checked 1 <= dist <= op - start and len <= op_end - op.
inline uint8_t* copy_match(uint8_t* op, uint8_t* op_end, size_t dist, size_t len) noexcept
{
    const uint8_t* m = op - dist;
    if (size_t(op_end - op) >= len + 16) {
        if (dist >= 16) {
            for (size_t i = 0; i < len; i += 16)
                copy16(op + i, m + i);
            return op + len;
        }
        if (dist >= 8) {
            for (size_t i = 0; i < len; i += 8)
                copy8(op + i, m + i);
            return op + len;
        }
        if (dist == 1) {
            std::memset(op, *m, len);
            return op + len;
        }
        // Widen the distance to a multiple of the pattern of at least 8: once the first
        // `wide - dist` bytes are out, the byte `wide` back repeats the pattern too.
        size_t wide = dist * ((8 + dist - 1) / dist);
        size_t head = wide - dist;
        if (head < len) {
            for (size_t i = 0; i < head; ++i)
                op[i] = m[i];
            uint8_t* o = op + head;
            const uint8_t* w = o - wide;
            for (size_t i = 0; i < len - head; i += 8)
                copy8(o + i, w + i);
            return op + len;
        }
    }
    for (size_t i = 0; i < len; ++i)
        op[i] = m[i];
    return op + len;
}

// Copies `len` literals; the caller has checked that source and room hold them.
inline void copy_literals(uint8_t* op, const uint8_t* ip, size_t len, size_t room,
                          size_t avail) noexcept
{
    if (room >= len + 16 && avail >= len + 16) {
        for (size_t i = 0; i < len; i += 16)
            copy16(op + i, ip + i);
    } else {
        std::memcpy(op, ip, len);
    }
}

} // namespace

KelResult decode_streams(const uint8_t* src, size_t src_len, uint8_t* dst, size_t cap,
                         size_t& produced) noexcept
{
    const uint8_t* ip = src;
    const uint8_t* const ip_end = src + src_len;
    uint8_t* op = dst;
    uint8_t* const op_end = dst + cap;
    // What the previous instruction left: 0 after a match without trailing literals (or at the
    // start of a stream), 1-3 after that many trailing literals, 4 after a literal run. It
    // decides what an instruction byte below 16 means.
    size_t state = 0;
    size_t t, len, dist, lits;
    KelResult result = kelErrBrokenStream;

    if (src_len == 0) goto done;

new_stream:
    // ip < ip_end. A first byte of 18 or more is a literal run of (byte - 17); 16 and 17 are
    // ordinary instructions, as every byte below 18.
    if (*ip >= 18) {
        t = size_t(*ip++) - 17;
        if (t > size_t(ip_end - ip) || t > size_t(op_end - op)) goto done;
        copy_literals(op, ip, t, size_t(op_end - op), size_t(ip_end - ip));
        op += t;
        ip += t;
        state = t < 4 ? t : 4;
        goto boundary;
    }
    state = 0;
    goto instruction;

boundary:
    // Between two instructions of a stream: the source must hold the next instruction. A lone
    // last byte is not executed; decoding stops before it.
    if (ip_end - ip <= 1) {
        if (ip_end - ip == 1) result = kelOk;
        goto done;
    }

instruction:
    t = *ip++;
    if (t >= 64) {
        // Two-byte match: 3 to 8 bytes, up to 2048 back.
        if (ip == ip_end) goto done;
        len = (t >> 5) + 1;
        dist = 1 + ((t >> 2) & 7) + (size_t(*ip++) << 3);
        lits = t & 3;
    } else if (t >= 32) {
        // Match up to 16384 back.
        len = t & 31;
        if (len == 0) {
            if (!read_long_length(ip, ip_end, len)) goto done;
            len += 31;
        }
        len += 2;
        if (ip_end - ip < 2) goto done;
        uint32_t w = load16le(ip);
        ip += 2;
        dist = 1 + (w >> 2);
        lits = w & 3;
    } else if (t >= 16) {
        // Match 16385 to 49151 back; a distance field of zero is the end of the stream.
        len = t & 7;
        if (len == 0) {
            if (!read_long_length(ip, ip_end, len)) goto done;
            len += 7;
        }
        len += 2;
        if (ip_end - ip < 2) goto done;
        uint32_t w = load16le(ip);
        ip += 2;
        dist = (size_t(t & 8) << 11) + (w >> 2);
        if (dist == 0) {
            if (ip == ip_end) {
                result = kelOk;
                goto done;
            }
            goto new_stream;
        }
        dist += 16384;
        lits = w & 3;
    } else if (state == 0) {
        // Literal run of 3 + t bytes, or 18 + a long length when t is 0.
        len = t;
        if (len == 0) {
            if (!read_long_length(ip, ip_end, len)) goto done;
            len += 15;
        }
        len += 3;
        if (len > size_t(ip_end - ip) || len > size_t(op_end - op)) goto done;
        copy_literals(op, ip, len, size_t(op_end - op), size_t(ip_end - ip));
        op += len;
        ip += len;
        state = 4;
        goto boundary;
    } else {
        // Short match: 3 bytes 2049 to 3072 back after a literal run, else 2 bytes up to 1024.
        if (ip == ip_end) goto done;
        dist = 1 + (t >> 2) + (size_t(*ip++) << 2);
        len = 2;
        if (state == 4) {
            dist += 2048;
            len = 3;
        }
        lits = t & 3;
    }

    if (dist > size_t(op - dst) || len > size_t(op_end - op)) goto done;
    op = copy_match(op, op_end, dist, len);
    if (lits != 0) {
        if (lits > size_t(ip_end - ip) || lits > size_t(op_end - op)) goto done;
        if (size_t(ip_end - ip) >= 4 && size_t(op_end - op) >= 4) {
            std::memcpy(op, ip, 4);
        } else {
            for (size_t i = 0; i < lits; ++i)
                op[i] = ip[i];
        }
        op += lits;
        ip += lits;
    }
    state = lits;
    goto boundary;

done:
    produced = size_t(op - dst);
    return result;
}

namespace {

inline uint32_t load32le(const uint8_t* p) noexcept
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

constexpr uint8_t kContainerSignature = 0x55;
constexpr uint32_t kMaxParts = 32;

inline bool is_end_marker(const uint8_t* p) noexcept
{
    return p[0] == 0x11 && p[1] == 0 && p[2] == 0;
}

// The container test: signature, part count and its check byte, and a first part that lies
// inside the source and ends with an end marker. With one part, the part is the rest of the
// source.
bool is_container(const uint8_t* src, uint32_t src_len) noexcept
{
    if (src_len <= 3 || src[0] != kContainerSignature) return false;
    uint32_t n = src[1];
    if (n < 1 || n > kMaxParts || src[2] != (n ^ kContainerSignature)) return false;
    uint64_t header = 3 + 4 * uint64_t(n);
    if (src_len < header) return false;
    uint64_t first = n == 1 ? src_len - header : load32le(src + 7);
    if (first < 3 || header + first > src_len) return false;
    return is_end_marker(src + header + first - 3);
}

KelResult decode_container(const uint8_t* src, uint32_t src_len, uint8_t* dst,
                           uint32_t* dst_len) noexcept
{
    const uint32_t n = src[1];
    const uint32_t total = load32le(src + 3);
    const uint64_t header = 3 + 4 * uint64_t(n);
    // The header is not trusted: the parts must lie inside the source and their slices inside
    // the caller's capacity, checked before anything is written.
    if (total > *dst_len) return kelErrBrokenStream;
    uint64_t sizes[kMaxParts];
    uint64_t sum = 0;
    for (uint32_t k = 0; k + 1 < n; ++k) {
        sizes[k] = load32le(src + 7 + 4 * k);
        sum += sizes[k];
    }
    if (header + sum > src_len) return kelErrBrokenStream;
    sizes[n - 1] = src_len - header - sum;

    const uint32_t slice = total / n;
    KelResult result = kelOk;
    uint64_t pos = header;
    uint64_t out = 0;
    for (uint32_t k = 0; k < n; ++k) {
        size_t cap = k + 1 < n ? slice : slice + total % n;
        size_t produced = 0;
        KelResult r =
            decode_streams(src + pos, size_t(sizes[k]), dst + size_t(k) * slice, cap, produced);
        if (r != kelOk) result = r;
        out += produced;
        pos += sizes[k];
    }
    if (result != kelOk) return result;
    *dst_len = uint32_t(out);
    return kelOk;
}

} // namespace

// Starts on a cache line, so that the loop's alignment does not move with unrelated code
// elsewhere in the library (one move cost a quarter of the speed on one file).
[[gnu::aligned(64)]] KelResult decode(const uint8_t* src, uint32_t src_len, uint8_t* dst,
                                      uint32_t* dst_len) noexcept
{
    if (src_len == 0 || (src_len >= 3 && is_end_marker(src))) {
        *dst_len = 0;
        return kelOk;
    }
    if (is_container(src, src_len)) return decode_container(src, src_len, dst, dst_len);
    size_t produced = 0;
    KelResult r = decode_streams(src, src_len, dst, *dst_len, produced);
    if (r == kelOk) *dst_len = uint32_t(produced);
    return r;
}

} // namespace kel::lzo
