// .zfp files: a 32-byte header of our own, then the ZFP bit stream of a float32 array exactly
// as the zfp command writes it without a header (`zfp -z` on the bytes from offset 32, with the
// same dimensions and mode). Header, little-endian:
//   0  "KZFP"          4  version 1          5  mode (0 rate, 1 precision, 2 accuracy)
//   8  nx, ny, nz (32 bits each)             20 the mode's parameter (IEEE double)
//   28 zero
// The input of the compressor and the output of the decompressor are the raw values: nx*ny*nz
// float32 in the machine's byte order, x fastest.
#pragma once

#include "stream.hpp"
#include "zfp/array.hpp"

#include <cstddef>
#include <cstdint>

namespace kel::formats::zfp {

constexpr uint8_t kFileMagic[4] = {'K', 'Z', 'F', 'P'};
constexpr size_t kFileHeaderSize = 32;

// True when the bytes start like a .zfp file.
bool detect_file(const uint8_t* p, size_t n);

struct Options {
    uint32_t nx = 0, ny = 0, nz = 0; // all needed, none zero
    Params params{Mode::kAccuracy, 1e-3};
};

// Reads the whole array (its size must match the dimensions), writes one .zfp file.
class Compressor {
  public:
    explicit Compressor(const Options& options) : opt_(options) {}
    Status run(Source& in, Sink& out) const;

  private:
    Options opt_;
};

struct DecompressOptions {
    uint64_t max_values = uint64_t(1) << 32; // larger arrays are refused as corrupt headers
};

// Reads one .zfp file, writes its values.
class Decompressor {
  public:
    explicit Decompressor(const DecompressOptions& options = {}) : opt_(options) {}
    Status run(Source& in, Sink& out) const;

  private:
    DecompressOptions opt_;
};

} // namespace kel::formats::zfp
