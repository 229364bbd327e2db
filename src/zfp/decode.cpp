// ZFP block decoder: reads one block's header and bit planes from the state's stream and
// reconstructs its 64 floats with the inverse lifting transform.
#include "zfp/block.hpp"

#include <cmath>
#include <cstring>

namespace kel::zfp {
namespace {

// Mirror of the encoder's plane coder: fills plane[31] down to plane[kmin] (the words must
// start at 0) and returns what is left of the budget.
int64_t decode_planes(Reader& r, uint64_t* plane, int kmin, int64_t budget) noexcept
{
    uint32_t n = 0;
    for (int k = 31; k >= kmin && budget > 0; --k) {
        const uint32_t c = int64_t(n) < budget ? n : uint32_t(budget);
        budget -= c;
        uint64_t x = r.get(c);
        while (n < 64 && budget > 0) {
            --budget;
            // Zeros up to the next 1 bit, at most up to coefficient 63 (whose 1 is implied)
            // and at most the budget; when the budget ends first, the bit at n is set anyway.
            const uint32_t lim = 63 - n;
            const uint32_t limit = int64_t(lim) < budget ? lim : uint32_t(budget);
            if (r.count >= 2) {
                // Fast path: the group bit and a run that ends within the loaded bits.
                if ((r.buf & 1u) == 0) {
                    r.drop(1);
                    break;
                }
                const uint32_t window = limit < r.count - 1 ? limit : r.count - 1;
                const uint64_t w = low_bits(r.buf >> 1, window);
                if (w != 0) {
                    const auto t = uint32_t(__builtin_ctzll(w));
                    r.drop(t + 2);
                    budget -= t + 1;
                    n += t;
                    x |= uint64_t{1} << n;
                    ++n;
                    continue;
                }
            }
            if (!r.bit()) break;
            bool one = false;
            const uint32_t zeros = r.zero_run(limit, one);
            budget -= zeros + (one ? 1 : 0);
            n += zeros;
            x |= uint64_t{1} << n;
            ++n;
        }
        plane[k] = x;
        if (r.failed) break;
    }
    return budget;
}

} // namespace

KelResult decode_block(KelZfpState* state, uint8_t* dst, int32_t dst_step,
                       int32_t plane_step) noexcept
{
    Head h = load_head(state);
    Reader r(h);
    const Kernels kern = select_kernels();

    alignas(32) float v[64];
    bool write = true;
    if (!r.bit()) {
        for (auto& f : v)
            f = 0.0f;
        write = !r.failed;
        if (!r.failed && h.minBits >= 2) r.skip(uint64_t(h.minBits) - 1);
    } else {
        const int emax = int(r.get(8)) - 127;
        int64_t p = int64_t(h.maxPrec);
        const int64_t pe = int64_t(emax) - h.minExp + 8;
        if (pe < p) p = pe;
        const int kmin = p >= 32 ? 0 : p <= 0 ? 32 : int(32 - p);

        alignas(32) uint64_t plane[32] = {};
        const int64_t budget0 = int64_t(h.maxBits) - 9;
        const int64_t left = decode_planes(r, plane, kmin, budget0);
        const int64_t used = budget0 - left;
        const int64_t pad = int64_t(h.minBits) - 9 - used;
        if (pad > 0 && !r.failed) r.skip(uint64_t(pad));

        alignas(32) uint32_t u[64];
        if (kmin < 32)
            kern.from_planes(plane, u, kmin);
        else
            for (auto& c : u)
                c = 0;

        alignas(32) int32_t q[64];
        for (size_t n = 0; n < 64; ++n)
            q[kSequency[n]] = int32_t((u[n] ^ kNegabinaryMask) - kNegabinaryMask);

        for (int y = 0; y < 4; ++y)
            inv_lift_columns(q + 4 * y, 16);
        for (int z = 0; z < 4; ++z)
            inv_lift_columns(q + 16 * z, 4);
        for (int row = 0; row < 16; ++row)
            inv_lift4(q + 4 * row, 1);

        // Each integer rounds to the nearest float, then the exact power-of-two scale applies
        // with one more rounding: a float product where the scale is a normal float (the
        // exact product rounds once either way), else in double.
        if (emax >= -96) {
            const float scale = std::ldexp(1.0f, emax - 30);
            for (int i = 0; i < 64; ++i)
                v[i] = float(q[i]) * scale;
        } else {
            const double scale = std::ldexp(1.0, emax - 30);
            for (int i = 0; i < 64; ++i)
                v[i] = float(double(float(q[i])) * scale);
        }
        write = !r.failed;
    }

    if (write)
        for (int z = 0; z < 4; ++z)
            for (int y = 0; y < 4; ++y)
                std::memcpy(dst + ptrdiff_t(y) * dst_step + ptrdiff_t(z) * plane_step,
                            v + 4 * y + 16 * z, 16);

    r.save(h);
    store_head(state, h);
    return r.failed ? kelErrOutOfRange : kelOk;
}

} // namespace kel::zfp
