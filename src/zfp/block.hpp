// Pieces shared by the ZFP block encoder and decoder: the sequency order, the transforms, the
// conversion between the 64 coefficients and their 32 bit planes, and the coders' entries.
#pragma once

#include "keldc.h"
#include "zfp/stream.hpp"

#include <array>
#include <cstdint>

namespace kel::zfp {

// Coefficient n of a block is the transformed integer at index kSequency[n]
// (index = x + 4 y + 16 z): ordered by x + y + z, then by x^2 + y^2 + z^2.
inline constexpr std::array<uint8_t, 64> kSequency = {
    0,  1,  4,  16, 20, 17, 5,  2,  8,  32, 21, 6,  18, 24, 9,  33, 36, 3,  12, 48, 22, 25,
    37, 40, 34, 10, 7,  19, 28, 13, 49, 52, 41, 38, 26, 23, 29, 53, 11, 35, 44, 14, 50, 56,
    42, 27, 39, 45, 30, 54, 57, 60, 51, 15, 43, 46, 58, 61, 55, 31, 62, 59, 47, 63};

constexpr bool sequency_is_ordered()
{
    bool seen[64] = {};
    int prev_sum = 0, prev_sq = 0;
    for (auto i : kSequency) {
        if (i >= 64 || seen[i]) return false;
        seen[i] = true;
        const int x = i & 3, y = (i >> 2) & 3, z = i >> 4;
        const int sum = x + y + z, sq = x * x + y * y + z * z;
        if (sum < prev_sum || (sum == prev_sum && sq < prev_sq)) return false;
        prev_sum = sum;
        prev_sq = sq;
    }
    return true;
}
static_assert(sequency_is_ordered());

inline constexpr uint32_t kNegabinaryMask = 0xAAAAAAAAu;

// s / 2^k rounded to the nearest integer, ties to even.
constexpr int64_t round_shift(int64_t s, int k)
{
    return (s + ((s >> k) & 1) + (int64_t{1} << (k - 1)) - 1) >> k;
}

// The exact decorrelating transform of one row of four integers (|value| < 2^31).
inline void fwd_exact4(int32_t* q) noexcept
{
    const int64_t a = q[0], b = q[1], c = q[2], d = q[3];
    q[0] = int32_t(uint32_t(round_shift(a + b + c + d, 2)));
    q[1] = int32_t(uint32_t(round_shift(5 * a + b - c - 5 * d, 4)));
    q[2] = int32_t(uint32_t(round_shift(-a + b + c - d, 2)));
    q[3] = int32_t(uint32_t(round_shift(-a + 3 * b - 3 * c + d, 3)));
}

// Forward lifting of four integers at q[0], q[s], q[2 s], q[3 s], wrapping modulo 2^32.
inline void fwd_lift4(int32_t* q, int s) noexcept
{
    int32_t x = q[0], y = q[s], z = q[2 * s], w = q[3 * s];
    x = int32_t(uint32_t(x) + uint32_t(w)) >> 1;
    w = int32_t(uint32_t(w) - uint32_t(x));
    z = int32_t(uint32_t(z) + uint32_t(y)) >> 1;
    y = int32_t(uint32_t(y) - uint32_t(z));
    x = int32_t(uint32_t(x) + uint32_t(z)) >> 1;
    z = int32_t(uint32_t(z) - uint32_t(x));
    w = int32_t(uint32_t(w) + uint32_t(y)) >> 1;
    y = int32_t(uint32_t(y) - uint32_t(w));
    w = int32_t(uint32_t(w) + uint32_t(y >> 1));
    y = int32_t(uint32_t(y) - uint32_t(w >> 1));
    q[0] = x;
    q[s] = y;
    q[2 * s] = z;
    q[3 * s] = w;
}

// Inverse lifting of four integers at q[0], q[s], q[2 s], q[3 s], wrapping modulo 2^32.
inline void inv_lift4(int32_t* q, int s) noexcept
{
    uint32_t x = uint32_t(q[0]), y = uint32_t(q[s]), z = uint32_t(q[2 * s]), w = uint32_t(q[3 * s]);
    y += uint32_t(int32_t(w) >> 1);
    w -= uint32_t(int32_t(y) >> 1);
    y += w;
    w = 2 * w - y;
    z += x;
    x = 2 * x - z;
    y += z;
    z = 2 * z - y;
    w += x;
    x = 2 * x - w;
    q[0] = int32_t(x);
    q[s] = int32_t(y);
    q[2 * s] = int32_t(z);
    q[3 * s] = int32_t(w);
}

// The same lifting steps on four columns at once: q[i], q[i + s], q[i + 2 s], q[i + 3 s] for
// i from 0 to 3 (written so that the compiler keeps the four columns in one vector).
inline void fwd_lift_columns(int32_t* q, int s) noexcept
{
    int32_t x[4], y[4], z[4], w[4];
    for (int i = 0; i < 4; ++i) {
        x[i] = q[i];
        y[i] = q[i + s];
        z[i] = q[i + 2 * s];
        w[i] = q[i + 3 * s];
    }
    for (int i = 0; i < 4; ++i) {
        x[i] = int32_t(uint32_t(x[i]) + uint32_t(w[i])) >> 1;
        w[i] = int32_t(uint32_t(w[i]) - uint32_t(x[i]));
        z[i] = int32_t(uint32_t(z[i]) + uint32_t(y[i])) >> 1;
        y[i] = int32_t(uint32_t(y[i]) - uint32_t(z[i]));
        x[i] = int32_t(uint32_t(x[i]) + uint32_t(z[i])) >> 1;
        z[i] = int32_t(uint32_t(z[i]) - uint32_t(x[i]));
        w[i] = int32_t(uint32_t(w[i]) + uint32_t(y[i])) >> 1;
        y[i] = int32_t(uint32_t(y[i]) - uint32_t(w[i]));
        w[i] = int32_t(uint32_t(w[i]) + uint32_t(y[i] >> 1));
        y[i] = int32_t(uint32_t(y[i]) - uint32_t(w[i] >> 1));
    }
    for (int i = 0; i < 4; ++i) {
        q[i] = x[i];
        q[i + s] = y[i];
        q[i + 2 * s] = z[i];
        q[i + 3 * s] = w[i];
    }
}

inline void inv_lift_columns(int32_t* q, int s) noexcept
{
    uint32_t x[4], y[4], z[4], w[4];
    for (int i = 0; i < 4; ++i) {
        x[i] = uint32_t(q[i]);
        y[i] = uint32_t(q[i + s]);
        z[i] = uint32_t(q[i + 2 * s]);
        w[i] = uint32_t(q[i + 3 * s]);
    }
    for (int i = 0; i < 4; ++i) {
        y[i] += uint32_t(int32_t(w[i]) >> 1);
        w[i] -= uint32_t(int32_t(y[i]) >> 1);
        y[i] += w[i];
        w[i] = 2 * w[i] - y[i];
        z[i] += x[i];
        x[i] = 2 * x[i] - z[i];
        y[i] += z[i];
        z[i] = 2 * z[i] - y[i];
        w[i] += x[i];
        x[i] = 2 * x[i] - w[i];
    }
    for (int i = 0; i < 4; ++i) {
        q[i] = int32_t(x[i]);
        q[i + s] = int32_t(y[i]);
        q[i + 2 * s] = int32_t(z[i]);
        q[i + 3 * s] = int32_t(w[i]);
    }
}

// Block exponent: largest magnitude below 2^emax; -127 for a block of zeros. Non-finite values
// count as the largest finite exponent, 128.
inline int block_exponent(uint32_t max_magnitude_bits) noexcept
{
    if (max_magnitude_bits == 0) return -127;
    const int e = int(max_magnitude_bits >> 23) - 126;
    return e > 128 ? 128 : e;
}

// Number of bit planes coded for a block of exponent emax (0 or less: none).
inline int64_t block_precision(const Head& h, int emax) noexcept
{
    int64_t p = int64_t(emax) - h.minExp + 8;
    if (p < 0) p = 0;
    return p < h.maxPrec ? p : int64_t(h.maxPrec);
}

// Float to integer truncation toward zero with the result of the x86 conversion instructions
// for NaN and for values outside the 32-bit range (INT32_MIN).
inline int32_t truncate_to_int(double t) noexcept
{
    return (t < 2147483648.0 && t > -2147483649.0) ? int32_t(t) : INT32_MIN;
}
inline int32_t truncate_to_int(float t) noexcept
{
    return (t < 2147483648.0f && t >= -2147483648.0f) ? int32_t(t) : INT32_MIN;
}

// plane[k] bit t = bit k of u[t], for the planes k from kmin to 31 (the others are left alone).
using ToPlanesFn = void (*)(const uint32_t* u, uint64_t* plane, int kmin);
// u[t] = sum over k of bit t of plane[k], shifted to bit k, for the planes k from kmin to 31
// (the bits below kmin become 0).
using FromPlanesFn = void (*)(const uint64_t* plane, uint32_t* u, int kmin);

void to_planes_portable(const uint32_t* u, uint64_t* plane, int kmin) noexcept;
void from_planes_portable(const uint64_t* plane, uint32_t* u, int kmin) noexcept;
#if defined(__x86_64__) || defined(__i386__)
void to_planes_avx2(const uint32_t* u, uint64_t* plane, int kmin) noexcept;
void from_planes_avx2(const uint64_t* plane, uint32_t* u, int kmin) noexcept;
#endif

struct Kernels {
    ToPlanesFn to_planes;
    FromPlanesFn from_planes;
};
Kernels select_kernels() noexcept;

KelResult encode_block(KelZfpState* state, const uint8_t* src, int32_t src_step,
                       int32_t plane_step) noexcept;
KelResult decode_block(KelZfpState* state, uint8_t* dst, int32_t dst_step,
                       int32_t plane_step) noexcept;

} // namespace kel::zfp
