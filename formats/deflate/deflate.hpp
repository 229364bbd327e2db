// Raw deflate streams (RFC 1951) in the shape of the other containers: a compressor over the
// deflate encoder and a decompressor of one stream with nothing after it, both with an
// optional preset dictionary (the history before the first byte).
#pragma once

#include "deflate/encoder.hpp"
#include "stream.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace kel::formats::deflate {

struct Options {
    int level = 6; // 0 (stored) .. 9
    std::span<const uint8_t> dictionary;
};

// Streams the input through the encoder in chunks of `chunk` bytes.
Status encode_stream(Source& in, Sink& out, const DeflateOptions& options, size_t chunk = 1u << 20);

class Compressor {
  public:
    explicit Compressor(const Options& options = {}) : opt_(options) {}
    Status run(Source& in, Sink& out) const;

  private:
    Options opt_;
};

struct DecompressOptions {
    std::span<const uint8_t> dictionary;
    size_t buffer_size = 1u << 20;
};

class Decompressor {
  public:
    explicit Decompressor(const DecompressOptions& options = {}) : opt_(options) {}
    Status run(Source& in, Sink& out) const;

  private:
    DecompressOptions opt_;
};

} // namespace kel::formats::deflate
