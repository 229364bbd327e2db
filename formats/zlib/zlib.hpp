// zlib streams (RFC 1950): the deflate encoder with the zlib wrapper, and the reader of one
// stream with nothing after it. Both take an optional preset dictionary.
#pragma once

#include "stream.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace kel::formats::zlib {

// True when the two bytes are a valid zlib header: the weakest signature of the containers,
// so callers try it last.
bool detect(const uint8_t* p, size_t n);

struct Options {
    int level = 6;                       // 0 (stored) .. 9
    std::span<const uint8_t> dictionary; // must stay valid while the compressor runs
};

class Compressor {
  public:
    explicit Compressor(const Options& options = {}) : opt_(options) {}
    Status run(Source& in, Sink& out) const;

  private:
    Options opt_;
};

struct DecompressOptions {
    std::span<const uint8_t> dictionary; // for streams that ask for one
    size_t buffer_size = 1u << 20;
};

class Decompressor {
  public:
    explicit Decompressor(const DecompressOptions& options = {}) : opt_(options) {}
    Status run(Source& in, Sink& out) const;

  private:
    DecompressOptions opt_;
};

} // namespace kel::formats::zlib
