// Corpus rows for ZFP: whole float fields at fixed rate 8 and 16 bits per value and at fixed
// accuracy 1e-3, compressed and decompressed by our array walker and by libzfp's serial
// zfp_compress / zfp_decompress. The maximum absolute error of each is printed to stderr.
#include "rows.hpp"
#include "zfp/array.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#if KELDC_HAVE_PEER_ZFP
#include <zfp.h>
#endif

namespace {

using kel::formats::zfp::Mode;
using kel::formats::zfp::Params;

// A float field with x varying fastest. When a layout was found, v.size() equals nx * ny * nz; nx
// == 0 means that none fits, and the callers then return an empty job.
struct Field {
    std::vector<float> v;
    size_t nx = 0, ny = 0, nz = 0;
};

// The rows see only the bytes, so the layout is found from the data: of the corpus fields'
// row lengths, the one whose y neighbours are closest (the field is smooth along y).
Field as_field(std::span<const uint8_t> in)
{
    Field f;
    // The division drops up to three trailing bytes that do not make a whole float.
    f.v.resize(in.size() / 4);
    std::memcpy(f.v.data(), in.data(), 4 * f.v.size());
    double best = -1;
    for (size_t nx : {128u, 256u}) {
        const size_t ny = 128;
        // The factor 4 makes nz a multiple of 4, so the field splits into whole 4x4x4 ZFP blocks.
        // The smallest field accepted is 128 * 128 * 4 = 65536 floats.
        if (f.v.size() % (nx * ny * 4) != 0) continue;
        double d = 0;
        // Sums the distance between a value and the one a row later, taking every seventh value
        // among the first 2^20 to keep the search short.
        for (size_t i = 0; i + nx < f.v.size() && i < 1u << 20; i += 7)
            d += std::fabs(double(f.v[i + nx]) - f.v[i]);
        // best starts at -1, so the first fitting length is taken. A tie keeps 128: a constant
        // field sums to 0 for both lengths.
        if (best < 0 || d < best) {
            best = d;
            f.nx = nx;
            f.ny = ny;
            f.nz = f.v.size() / (nx * ny);
        }
    }
    return f;
}

// b must be at least as long as a. fmax returns its other operand when one is NaN, so a NaN
// difference leaves the maximum as it was.
double max_error(const std::vector<float>& a, const std::vector<float>& b)
{
    double e = 0;
    for (size_t i = 0; i < a.size(); ++i)
        e = std::fmax(e, std::fabs(double(a[i]) - b[i]));
    return e;
}

const char* mode_name(const Params& p)
{
    // One shared buffer: the text holds only until the next call, so it has to be printed at once.
    // A tolerance of 1e-3 reads "accuracy 0.001".
    static char buf[64];
    if (p.mode == Mode::kRate)
        std::snprintf(buf, sizeof buf, "rate %g", p.value);
    else
        std::snprintf(buf, sizeof buf, "accuracy %g", p.value);
    return buf;
}

kel::bench::Job ours(std::span<const uint8_t> in, Params p, bool decode)
{
    auto f = std::make_shared<Field>(as_field(in));
    if (f->nx == 0) return {};
    auto stream = std::make_shared<std::vector<uint8_t>>();
    if (kel::formats::zfp::compress(f->v.data(), f->nx, f->ny, f->nz, p, *stream) != kelOk)
        return {};
    auto out = std::make_shared<std::vector<float>>(f->v.size());
    kel::formats::zfp::decompress(stream->data(), stream->size(), f->nx, f->ny, f->nz, p,
                                  out->data());
    std::fprintf(stderr, "ZFP %s kelDC: %zu bytes, max error %.6g\n", mode_name(p), stream->size(),
                 max_error(f->v, *out));
    if (decode)
        return [=]() {
            kel::formats::zfp::decompress(stream->data(), stream->size(), f->nx, f->ny, f->nz, p,
                                          out->data());
            kel::bench::keep(out->data());
            return stream->size();
        };
    return [=]() {
        kel::formats::zfp::compress(f->v.data(), f->nx, f->ny, f->nz, p, *stream);
        return stream->size();
    };
}

#if KELDC_HAVE_PEER_ZFP
// One libzfp compression or decompression of the whole field into `buf`.
size_t peer_run(Field& f, const Params& p, std::vector<uint8_t>& buf, float* out)
{
    zfp_field* field = zfp_field_3d(out ? out : f.v.data(), zfp_type_float, f.nx, f.ny, f.nz);
    zfp_stream* zs = zfp_stream_open(nullptr);
    if (p.mode == Mode::kRate)
        zfp_stream_set_rate(zs, p.value, zfp_type_float, 3, zfp_false);
    else
        zfp_stream_set_accuracy(zs, p.value);
    if (buf.empty()) buf.resize(zfp_stream_maximum_size(zs, field));
    bitstream* bs = stream_open(buf.data(), buf.size());
    zfp_stream_set_bit_stream(zs, bs);
    zfp_stream_rewind(zs);
    const size_t n = out ? zfp_decompress(zs, field) : zfp_compress(zs, field);
    zfp_stream_close(zs);
    stream_close(bs);
    zfp_field_free(field);
    return n;
}

kel::bench::Job peer(std::span<const uint8_t> in, Params p, bool decode)
{
    auto f = std::make_shared<Field>(as_field(in));
    if (f->nx == 0) return {};
    auto buf = std::make_shared<std::vector<uint8_t>>();
    // This first run allocates and fills buf, so it must come before the decompression below.
    const size_t n = peer_run(*f, p, *buf, nullptr);
    auto out = std::make_shared<std::vector<float>>(f->v.size());
    peer_run(*f, p, *buf, out->data());
    std::fprintf(stderr, "ZFP %s libzfp: %zu bytes, max error %.6g\n", mode_name(p), n,
                 max_error(f->v, *out));
    if (decode)
        return [=]() {
            peer_run(*f, p, *buf, out->data());
            kel::bench::keep(out->data());
            return n;
        };
    return [=]() { return peer_run(*f, p, *buf, nullptr); };
}
#endif

// The final true marks the row as float-only, so main runs it just on .f32 files. Params arguments
// need their own parentheses, as the comma inside the braces would otherwise split the macro
// argument.
#define ZFP_ROWS(group, params, decode)                                                            \
    KELDC_CORPUS_ROW(                                                                              \
        group, "kelDC", [](std::span<const uint8_t> in) { return ours(in, params, decode); },      \
        true)

// 8 bits for each 32-bit float should give a ratio of about 4, and rate 16 about 2; with fixed
// accuracy the ratio depends on the data.
ZFP_ROWS("ZFP rate 8 encode", (Params{Mode::kRate, 8}), false);
ZFP_ROWS("ZFP rate 8 decode", (Params{Mode::kRate, 8}), true);
ZFP_ROWS("ZFP rate 16 encode", (Params{Mode::kRate, 16}), false);
ZFP_ROWS("ZFP rate 16 decode", (Params{Mode::kRate, 16}), true);
ZFP_ROWS("ZFP accuracy 1e-3 encode", (Params{Mode::kAccuracy, 1e-3}), false);
ZFP_ROWS("ZFP accuracy 1e-3 decode", (Params{Mode::kAccuracy, 1e-3}), true);

#if KELDC_HAVE_PEER_ZFP
#define ZFP_PEER_ROWS(group, params, decode)                                                       \
    KELDC_CORPUS_ROW(                                                                              \
        group, "libzfp", [](std::span<const uint8_t> in) { return peer(in, params, decode); },     \
        true)
ZFP_PEER_ROWS("ZFP rate 8 encode", (Params{Mode::kRate, 8}), false);
ZFP_PEER_ROWS("ZFP rate 8 decode", (Params{Mode::kRate, 8}), true);
ZFP_PEER_ROWS("ZFP rate 16 encode", (Params{Mode::kRate, 16}), false);
ZFP_PEER_ROWS("ZFP rate 16 decode", (Params{Mode::kRate, 16}), true);
ZFP_PEER_ROWS("ZFP accuracy 1e-3 encode", (Params{Mode::kAccuracy, 1e-3}), false);
ZFP_PEER_ROWS("ZFP accuracy 1e-3 decode", (Params{Mode::kAccuracy, 1e-3}), true);
#endif

} // namespace
