// Block walk of a 3-D float array through the ZFP block coders of the public API.
#include "zfp/array.hpp"

#include <algorithm>
#include <cmath>

namespace kel::formats::zfp {
namespace {

struct StateBuf {
    std::vector<uint64_t> words; // 8-byte aligned storage for the caller-allocated record
    KelZfpState* get() { return reinterpret_cast<KelZfpState*>(words.data()); }
    StateBuf()
    {
        int32_t size = 0;
        kelsEncodeZfpGetStateSize_32f(&size);
        words.resize((size_t(size) + 7) / 8);
    }
};

// The 16 rows of a block lie on 16 cache lines that serve four blocks along x; fetching the
// next lines while the current ones are coded hides most of the strided loads.
void prefetch_rows(const float* p, size_t x, size_t nx, size_t plane_floats)
{
    if (x % 16 != 0 || x + 16 >= nx) return;
    for (size_t k = 0; k < 4; ++k)
        for (size_t j = 0; j < 4; ++j)
            __builtin_prefetch(p + 16 + j * nx + k * plane_floats);
}

// Visits the 4x4x4 blocks of an nx * ny * nz array in the coders' order (x fastest, then y,
// then z) with each block's first value and its extent along each axis (1 to 4; less than 4 at
// the array's far edges). Stops at the first result that is not kelOk.
template <class T, class F>
KelResult for_each_block(T* data, size_t nx, size_t ny, size_t nz, F&& block)
{
    for (size_t z = 0; z < nz; z += 4)
        for (size_t y = 0; y < ny; y += 4)
            for (size_t x = 0; x < nx; x += 4) {
                T* p = data + x + nx * (y + ny * z);
                prefetch_rows(p, x, nx, nx * ny);
                const size_t mx = std::min<size_t>(4, nx - x), my = std::min<size_t>(4, ny - y),
                             mz = std::min<size_t>(4, nz - z);
                const KelResult r = block(p, mx, my, mz);
                if (r != kelOk) return r;
            }
    return kelOk;
}

int32_t rate_bits(double rate)
{
    const double bits = std::floor(64.0 * rate + 0.5);
    return bits < 9 ? 9 : bits > 1e9 ? 1000000000 : int32_t(bits);
}

} // namespace

size_t block_count(size_t nx, size_t ny, size_t nz)
{
    return ((nx + 3) / 4) * ((ny + 3) / 4) * ((nz + 3) / 4);
}

size_t max_stream_bytes(size_t nx, size_t ny, size_t nz, const Params& params)
{
    const size_t bits_per_block =
        params.mode == Mode::kRate ? size_t(rate_bits(params.value)) : size_t(4171);
    return (block_count(nx, ny, nz) * bits_per_block + 7) / 8 + 8;
}

KelResult apply_params(KelZfpState* state, const Params& params, bool decoder)
{
    auto set = decoder ? kelsDecodeZfpSet_32f : kelsEncodeZfpSet_32f;
    switch (params.mode) {
    case Mode::kRate: {
        const int32_t bits = rate_bits(params.value);
        return set(bits, bits, 64, -10740, state);
    }
    case Mode::kPrecision:
        return set(0, 4171, int32_t(params.value), -10740, state);
    case Mode::kAccuracy:
        return decoder ? kelsDecodeZfpSetAccuracy_32f(params.value, state)
                       : kelsEncodeZfpSetAccuracy_32f(params.value, state);
    }
    return kelErrBadMode;
}

KelResult compress(const float* data, size_t nx, size_t ny, size_t nz, const Params& params,
                   std::vector<uint8_t>& out)
{
    out.assign(max_stream_bytes(nx, ny, nz, params), 0);
    StateBuf sb;
    KelZfpState* st = sb.get();
    KelResult r = kelsEncodeZfpInitLong_32f(out.data(), out.size(), st);
    if (r == kelOk) r = apply_params(st, params, false);
    if (r != kelOk) return r;
    const auto row = int32_t(4 * nx);
    const auto plane = int32_t(4 * nx * ny);
    float tmp[64];
    r = for_each_block(data, nx, ny, nz,
                       [&](const float* p, size_t mx, size_t my, size_t mz) -> KelResult {
                           if (mx == 4 && my == 4 && mz == 4)
                               return kelsEncodeZfp444_32f(p, row, plane, st);
                           // A partial block repeats its last value along each short axis.
                           for (size_t k = 0; k < 4; ++k)
                               for (size_t j = 0; j < 4; ++j)
                                   for (size_t i = 0; i < 4; ++i)
                                       tmp[i + 4 * j + 16 * k] =
                                           p[std::min(i, mx - 1) +
                                             nx * (std::min(j, my - 1) + ny * std::min(k, mz - 1))];
                           return kelsEncodeZfp444_32f(tmp, 16, 64, st);
                       });
    if (r != kelOk) return r;
    r = kelsEncodeZfpFlush_32f(st);
    int64_t len = 0;
    if (r == kelOk) r = kelsEncodeZfpGetCompressedSizeLong_32f(st, &len);
    if (r != kelOk) return r;
    out.resize(size_t(len));
    return kelOk;
}

KelResult decompress(const uint8_t* stream, size_t len, size_t nx, size_t ny, size_t nz,
                     const Params& params, float* data)
{
    StateBuf sb;
    KelZfpState* st = sb.get();
    KelResult r = kelsDecodeZfpInitLong_32f(stream, len, st);
    if (r == kelOk) r = apply_params(st, params, true);
    if (r != kelOk) return r;
    const auto row = int32_t(4 * nx);
    const auto plane = int32_t(4 * nx * ny);
    float tmp[64];
    return for_each_block(data, nx, ny, nz,
                          [&](float* p, size_t mx, size_t my, size_t mz) -> KelResult {
                              if (mx == 4 && my == 4 && mz == 4)
                                  return kelsDecodeZfp444_32f(st, p, row, plane);
                              const KelResult b = kelsDecodeZfp444_32f(st, tmp, 16, 64);
                              if (b != kelOk) return b;
                              for (size_t k = 0; k < mz; ++k)
                                  for (size_t j = 0; j < my; ++j)
                                      for (size_t i = 0; i < mx; ++i)
                                          p[i + nx * (j + ny * k)] = tmp[i + 4 * j + 16 * k];
                              return kelOk;
                          });
}

} // namespace kel::formats::zfp
