// Zero-run (RUNA/RUNB) coding between move-to-front ranks and Huffman symbols: runs of rank 0 are
// written as their length in bijective base 2, every other rank r as r + 1.
#include "bzip2/entropy/entropy.hpp"
#include "core/vector.hpp"

#include <cstdint>

namespace kel::bzip2::entropy {
namespace {

// Zeros that m digits can code at most: 2^(m+1) - 2 (saturating).
constexpr uint64_t run_bound(int32_t m)
{
    return m >= 40 ? (uint64_t{1} << 41) : (uint64_t{1} << (m + 1)) - 2;
}

// Writes the digits of a run of z >= 1 zeros; returns the number of symbols written.
inline int32_t put_run(uint64_t z, uint16_t* out, uint32_t* freq)
{
    int32_t k = 0;
    while (z != 0) {
        --z;
        const uint16_t d = static_cast<uint16_t>(z & 1u);
        out[k++] = d;
        ++freq[d];
        z >>= 1;
    }
    return k;
}

} // namespace

KelResult encode_zero_runs(const uint8_t*& src, int32_t& srcLen, uint16_t* dst, int32_t& dstLen,
                           uint32_t* freq) noexcept
{
    const uint8_t* in = src;
    const int32_t n = srcLen;
    const int32_t cap = dstLen;
    int32_t i = 0;
    int32_t o = 0;
    KelResult res = kelOk;
    while (i < n) {
        if (in[i] != 0) {
            if (o == cap) {
                res = kelWarnDstFull;
                break;
            }
            const uint16_t s = static_cast<uint16_t>(in[i] + 1u);
            dst[o++] = s;
            ++freq[s];
            ++i;
            continue;
        }
        int32_t j = i + 1;
        while (j < n && in[j] == 0)
            ++j;
        uint64_t z = static_cast<uint64_t>(j - i);
        const uint64_t bound = run_bound(cap - o);
        if (z > bound) {
            // Only as many zeros as the remaining room can code; the rest stays in the source.
            z = bound;
            if (z != 0) o += put_run(z, dst + o, freq);
            i += static_cast<int32_t>(z);
            res = kelWarnDstFull;
            break;
        }
        o += put_run(z, dst + o, freq);
        i = j;
    }
    src = in + i;
    srcLen = n - i;
    dstLen = o;
    return res;
}

KelResult decode_zero_runs(const uint16_t*& src, int32_t& srcLen, uint8_t* dst,
                           int32_t& dstLen) noexcept
{
    const uint16_t* in = src;
    const int32_t n = srcLen;
    const int32_t cap = dstLen;
    int32_t i = 0;
    int32_t o = 0;
    KelResult res = kelOk;
    while (i < n) {
        const uint16_t s = in[i];
        if (s >= 2) {
            if (o == cap) {
                res = kelWarnDstFull;
                break;
            }
            dst[o++] = static_cast<uint8_t>(s - 1u);
            ++i;
            continue;
        }
        int32_t j = i;
        while (j < n && in[j] < 2)
            ++j;
        // Length from the last digit backwards; saturates far above any capacity.
        uint64_t z = 0;
        for (int32_t k = j - 1; k >= i; --k) {
            z = 2 * z + in[k] + 1;
            if (z > (uint64_t{1} << 40)) z = uint64_t{1} << 40;
        }
        if (z > static_cast<uint64_t>(cap - o)) {
            res = kelWarnDstFull;
            break;
        }
        core::ownSetBytes(0, dst + o, static_cast<size_t>(z));
        o += static_cast<int32_t>(z);
        i = j;
    }
    src = in + i;
    srcLen = n - i;
    dstLen = o;
    return res;
}

} // namespace kel::bzip2::entropy
