// Whole deflate and gzip streams written with the fastest deflate path, on the public API only:
// one final block with the fixed codes, or blocks with dynamic codes of their own (statistics
// of a sample of the block, code tables, header, encoding pass, end of block).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kel::formats::deflate::fastest {

struct Options {
    bool dynamic = true;
    size_t piece = 0;     // source bytes added per call (0: all at once)
    size_t dst_chunk = 0; // destination room per call (0: enough for everything)
    uint32_t window_size = 32768;
    uint32_t hash_size = 65536;
    // Dynamic codes: a new block with codes of its own about every block_size source bytes
    // (0: one block for everything). The last block takes up to one and a half times that.
    size_t block_size = size_t(1) << 20;
    // The statistics of a block come from pieces of sample_piece bytes at the start of every
    // sample_stride bytes (sample_stride 0, or a piece at least the stride: the whole block).
    size_t sample_piece = 65536;
    size_t sample_stride = 524288;
};

// The options of one final block whose codes come from the statistics of the whole source.
inline Options whole_block_options()
{
    Options o;
    o.block_size = 0;
    o.sample_stride = 0;
    return o;
}

// A raw deflate stream (RFC 1951) of `in`; empty when a call fails.
std::vector<uint8_t> deflate_raw(std::span<const uint8_t> in, const Options& opt = {});
// The same wrapped as a gzip member (RFC 1952).
std::vector<uint8_t> gzip(std::span<const uint8_t> in, const Options& opt = {});

} // namespace kel::formats::deflate::fastest
