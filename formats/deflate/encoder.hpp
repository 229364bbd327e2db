// Deflate streams from the library's stages: raw deflate (RFC 1951), zlib (RFC 1950, also with a
// preset dictionary) and gzip (RFC 1952). Input is fed in pieces of any size; output is appended
// to the caller's vector as blocks complete.
//
// Levels: container level 0 writes stored blocks only; 1..9 run these library LZ77 levels:
//   container  1  2  3  4  5  6  7  8  9
//   library    0  1  3  4  5  6  7  8  9
// Level 1 is the single-probe greedy matcher (the fastest, at a ratio near zlib's level 1), 2..4
// the greedy chain matcher, 5..9 lazy matching. `stageLevel` selects any library level 0..29
// instead, and `params` with `slowPath` one of the parameter entry points.
//
// Blocks: every `blockPairs` pairs (and at the end) a block is written with the smallest of
// dynamic codes (lengths limited to 15 bits), the fixed codes and stored form, or always with
// the kind that `blocks` forces.
#pragma once

#include "keldc.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kel::formats::deflate {

enum class Wrapper { kRaw, kZlib, kGzip };
enum class BlockKind { kAuto, kDynamic, kFixed };

struct DeflateOptions {
    Wrapper wrapper = Wrapper::kRaw;
    int level = 6;                       // container level 0..9
    int stageLevel = -1;                 // 0..29: this library level instead of `level`
    std::optional<KelLZ77Params> params; // explicit parameters (Fast or Slow entry point)
    bool slowPath = false;
    BlockKind blocks = BlockKind::kAuto;
    uint32_t windowSize = 32768;
    uint32_t hashSize = 32768;
    uint32_t blockPairs = 16384;      // at most 65535, so that no symbol count can wrap
    uint32_t maxCallBytes = 1u << 18; // source bytes given to one LZ77 call (at least 262)
    // Preset dictionary: raw deflate and zlib (FDICT with the dictionary's Adler-32); gzip has
    // no way to name one, so it is ignored there.
    std::span<const uint8_t> dictionary;
};

// A final, empty block with the fixed codes: ends a stream of pieces written by finish_piece.
constexpr uint8_t kFinalEmptyBlock[2] = {0x03, 0x00};

// The library level that a container level 1..9 runs.
int stage_level_for(int level);

class DeflateEncoder {
  public:
    explicit DeflateEncoder(const DeflateOptions& options);
    // Consumes `in`; appends whatever output is complete.
    void write(std::span<const uint8_t> in, std::vector<uint8_t>& out);
    // Ends the stream: the last block, padding and the wrapper's trailer.
    void finish(std::vector<uint8_t>& out);
    // Ends a piece of a larger raw stream instead: the last block is not final, and an empty
    // stored block aligns the output to a byte, so that pieces coded separately (each with the
    // previous piece's end as its dictionary) join into one valid stream. The caller ends the
    // whole stream with a final block of its own.
    void finish_piece(std::vector<uint8_t>& out);
    // write(in) and finish() in one, compressing from `in` in place when nothing is buffered
    // (no dictionary, no earlier write); `in` must stay valid during the call.
    void compress_all(std::span<const uint8_t> in, std::vector<uint8_t>& out);
    // write(piece) and finish_piece() in one. When nothing was written yet and `piece` directly
    // follows the dictionary in memory, it is compressed in place without a copy; the dictionary
    // and the piece must then stay valid during the call. The output is the same either way.
    void compress_piece(std::span<const uint8_t> piece, std::vector<uint8_t>& out);
    // Starts a new stream with the same options and `dictionary`, keeping the tables' memory.
    void restart(std::span<const uint8_t> dictionary);

  private:
    void start();
    void pump(bool flush, std::vector<uint8_t>& out);
    KelResult run_stage(const uint8_t** src, uint32_t* len, int32_t* space, int32_t flush);
    void emit_block(bool final, std::vector<uint8_t>& out);
    void emit_stored(std::span<const uint8_t> raw, bool final, std::vector<uint8_t>& out);
    void header(std::vector<uint8_t>& out);
    void checksum(std::span<const uint8_t> in);
    const uint8_t* bytes() const { return ext_.empty() ? buf_.data() : ext_.data(); }
    size_t bytes_end() const { return ext_.empty() ? buf_.size() : ext_.size(); }

    DeflateOptions opt_;
    bool storedOnly_ = false;
    int32_t hashKind_ = 1;
    std::vector<int32_t> head_, prev_;
    std::vector<uint8_t> buf_;     // history (up to the window) and unconsumed input
    std::span<const uint8_t> ext_; // compress_all: the caller's input instead of buf_
    std::vector<uint8_t> scratch_; // the Huffman stage's output before it joins the stream
    size_t cur_ = 0;               // next unconsumed byte of buf_
    size_t blockStart_ = 0;        // first byte of the current block in buf_
    int32_t pos_ = 0;              // stream position of buf_[cur_]
    std::vector<uint8_t> lit_;
    std::vector<uint16_t> dist_;
    uint32_t pairs_ = 0;
    KelHuffEntry litStats_[286] = {};
    KelHuffEntry distStats_[30] = {};
    uint32_t bitAcc_ = 0, bitCount_ = 0; // pending bits between blocks
    bool headerDone_ = false;
    uint32_t adler_ = 1, crc_ = 0;
    uint64_t total_ = 0;
};

// One-shot forms.
std::vector<uint8_t> deflate_compress(std::span<const uint8_t> in, const DeflateOptions& options);

} // namespace kel::formats::deflate
