// The LZ4 frame format (magic 0x184D2204): frame descriptor with its header checksum,
// independent or linked blocks, optional block and content checksums (XXH32), written with the
// library's LZ4 block encoders and read with its block decoder.
#pragma once

#include "stream.hpp"

#include <cstdint>
#include <vector>

namespace kel::formats::lz4_frame {

struct Options {
    int level = 1;         // 1: fast encoder; 2..12: high-compression encoder (capped at 9)
    int block_size_id = 7; // 4: 64 KiB, 5: 256 KiB, 6: 1 MiB, 7: 4 MiB
    bool content_checksum = true;
    bool block_checksum = false;
};

bool available(); // false when the build has no XXH32
bool detect(const uint8_t* p, size_t n);
size_t block_max(int block_size_id);

// Frame pieces, so that a caller can encode blocks in parallel: the blocks are independent and
// encode_block is safe to call from several threads at once.
class BlockWriter {
  public:
    explicit BlockWriter(const Options& opt) : opt_(opt) {}
    std::vector<uint8_t> header() const;
    // One block of at most block_max() bytes, with its size word and optional checksum.
    Status encode_block(const uint8_t* data, size_t n, std::vector<uint8_t>& out) const;
    // End mark and content checksum (of every byte given to the blocks, in order).
    std::vector<uint8_t> trailer(uint32_t content_xxh32) const;
    const Options& options() const { return opt_; }

  private:
    Options opt_;
};

// Whole-stream helpers (one thread).
Status compress(Source& in, Sink& out, const Options& opt);
// Reads concatenated frames, skipping skippable frames; verifies every checksum present.
// Frames of independent blocks decode `threads` blocks at a time in parallel.
Status decompress(Source& in, Sink& out, int threads = 1);

class Compressor {
  public:
    explicit Compressor(const Options& options = {}) : opt_(options) {}
    Status run(Source& in, Sink& out) const { return compress(in, out, opt_); }

  private:
    Options opt_;
};

struct DecompressOptions {
    int threads = 1; // blocks decoded at a time in frames of independent blocks
};

class Decompressor {
  public:
    explicit Decompressor(const DecompressOptions& options = {}) : opt_(options) {}
    Status run(Source& in, Sink& out) const { return decompress(in, out, opt_.threads); }

  private:
    DecompressOptions opt_;
};

// Running XXH32 over a sequence of pieces.
class Xxh32 {
  public:
    Xxh32();
    ~Xxh32();
    Xxh32(const Xxh32&) = delete;
    Xxh32& operator=(const Xxh32&) = delete;
    void update(const uint8_t* p, size_t n);
    uint32_t digest() const;
    static uint32_t of(const uint8_t* p, size_t n);

  private:
    void* state_;
};

} // namespace kel::formats::lz4_frame
