// Whole-array ZFP coding on the public API: a float array of nx x ny x nz values (x fastest)
// is walked in 4 x 4 x 4 blocks (x fastest, then y, then z) into one ZFP bit stream. Blocks cut
// by the array's edges are padded by repeating the last value along the cut axis; decoding
// writes back only the array's own values.
#pragma once

#include "keldc.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kel::formats::zfp {

enum class Mode {
    kRate,      // value: bits per value; every block takes floor(64 value + 0.5) bits (9 at least)
    kPrecision, // value: bit planes per block
    kAccuracy,  // value: absolute error tolerance
};

struct Params {
    Mode mode;
    double value;
};

// Number of blocks and an upper bound of the stream's bytes for an array.
size_t block_count(size_t nx, size_t ny, size_t nz);
size_t max_stream_bytes(size_t nx, size_t ny, size_t nz, const Params& params);

// Sets the coding parameters of an initialised encoder or decoder state.
KelResult apply_params(KelZfpState* state, const Params& params, bool decoder);

// Compresses the array into `out` (resized to the stream's length). Returns the first error of
// the library calls, kelOk on success.
KelResult compress(const float* data, size_t nx, size_t ny, size_t nz, const Params& params,
                   std::vector<uint8_t>& out);

// Decompresses a stream made by compress with the same dimensions and parameters into
// `data` (nx * ny * nz floats).
KelResult decompress(const uint8_t* stream, size_t len, size_t nx, size_t ny, size_t nz,
                     const Params& params, float* data);

} // namespace kel::formats::zfp
