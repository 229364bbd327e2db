// Whole deflate and gzip streams written with the fastest deflate path, on the public API only:
// one final block with the fixed codes, or with dynamic codes (statistics pass, code tables,
// header, encoding pass, end of block).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kel::gzfast {

struct Options {
    bool dynamic = true;
    size_t piece = 0;     // source bytes added per call (0: all at once)
    size_t dst_chunk = 0; // destination room per call (0: enough for everything)
    uint32_t window_size = 32768;
    uint32_t hash_size = 65536;
};

// A raw deflate stream (RFC 1951) of `in`; empty when a call fails.
std::vector<uint8_t> deflate_raw(std::span<const uint8_t> in, const Options& opt = {});
// The same wrapped as a gzip member (RFC 1952).
std::vector<uint8_t> gzip(std::span<const uint8_t> in, const Options& opt = {});

} // namespace kel::gzfast
