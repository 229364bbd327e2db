// ZFP block encoder: one 4 x 4 x 4 block of floats to a 9-bit header (flag and exponent) and the
// embedded bit-plane code of its 64 transformed coefficients, appended to the state's stream.
#include "zfp/block.hpp"

#include <cmath>
#include <cstring>

namespace kel::zfp {
namespace {

// Codes the bit planes from 31 down to kmin with budget `budget` bits; returns what is left of
// the budget. Within a plane the first n bits (coefficients already significant) go verbatim;
// the rest is a group test ("any more 1 bits?") followed by the run of zeros up to the next 1.
int64_t encode_planes(Writer& w, const uint64_t* plane, int kmin, int64_t budget) noexcept
{
    uint32_t n = 0;
    for (int k = 31; k >= kmin && budget > 0; --k) {
        uint64_t x = plane[k];
        const uint32_t c = int64_t(n) < budget ? n : uint32_t(budget);
        budget -= c;
        w.put(low_bits(x, c), c);
        x = c >= 64 ? 0 : x >> c;
        while (n < 64 && budget > 0) {
            --budget;
            if (x == 0) {
                w.put(0, 1);
                break;
            }
            w.put(1, 1);
            const auto t = uint32_t(__builtin_ctzll(x));
            const uint32_t lim = 63 - n; // coefficient 63 needs no bit of its own
            if (t < lim) {
                if (budget <= t) { // the budget ends inside the run of zeros
                    w.put_zeros(uint64_t(budget));
                    return 0;
                }
                w.put(uint64_t{1} << t, t + 1);
                budget -= t + 1;
                x >>= t + 1;
                n += t + 1;
            } else {
                if (budget <= lim) {
                    w.put_zeros(uint64_t(budget));
                    return 0;
                }
                w.put_zeros(lim);
                budget -= lim;
                x = 0;
                n = 64;
            }
        }
        if (w.failed) break;
    }
    return budget;
}

} // namespace

KelResult encode_block(KelZfpState* state, const uint8_t* src, int32_t src_step,
                       int32_t plane_step) noexcept
{
    Head h = load_head(state);
    Writer w(h);
    const Kernels kern = select_kernels();

    alignas(32) float v[64];
    for (int z = 0; z < 4; ++z)
        for (int y = 0; y < 4; ++y)
            std::memcpy(v + 4 * y + 16 * z,
                        src + ptrdiff_t(y) * src_step + ptrdiff_t(z) * plane_step, 16);

    uint32_t maxbits = 0;
    for (int i = 0; i < 64; ++i) {
        uint32_t b;
        std::memcpy(&b, v + i, 4);
        b &= 0x7FFFFFFFu;
        maxbits = b > maxbits ? b : maxbits;
    }
    const int emax = block_exponent(maxbits);
    const int64_t p = block_precision(h, emax);

    if (p <= 0 || emax == -127) {
        w.put(0, 1);
        if (h.minBits >= 2) w.put_zeros(uint64_t(h.minBits) - 1);
    } else {
        w.put(uint64_t(2 * (emax + 127) + 1), 9);

        // Fixed point relative to 2^emax: an exact power-of-two scale, truncated toward zero.
        // The float product is exact wherever it can reach 1; below emax -97 the scale leaves
        // the float range and the product is formed in double.
        alignas(32) int32_t q[64];
        if (emax >= -97) {
            const float scale = std::ldexp(1.0f, 30 - emax);
            for (int i = 0; i < 64; ++i)
                q[i] = truncate_to_int(v[i] * scale);
        } else {
            const double scale = std::ldexp(1.0, 30 - emax);
            for (int i = 0; i < 64; ++i)
                q[i] = truncate_to_int(double(v[i]) * scale);
        }

        for (int r = 0; r < 16; ++r)
            fwd_exact4(q + 4 * r);
        for (int z = 0; z < 4; ++z)
            fwd_lift_columns(q + 16 * z, 4);
        for (int y = 0; y < 4; ++y)
            fwd_lift_columns(q + 4 * y, 16);

        alignas(32) uint32_t u[64];
        for (size_t n = 0; n < 64; ++n)
            u[n] = (uint32_t(q[kSequency[n]]) + kNegabinaryMask) ^ kNegabinaryMask;

        const int kmin = p >= 32 ? 0 : int(32 - p);
        alignas(32) uint64_t plane[32];
        kern.to_planes(u, plane, kmin);

        const int64_t budget0 = int64_t(h.maxBits) - 9;
        const int64_t left = encode_planes(w, plane, kmin, budget0);
        const int64_t used = budget0 - left;
        const int64_t pad = int64_t(h.minBits) - 9 - used;
        if (pad > 0) w.put_zeros(uint64_t(pad));
    }

    w.save(h);
    store_head(state, h);
    return w.failed ? kelErrOutOfRange : kelOk;
}

} // namespace kel::zfp
