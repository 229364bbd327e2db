// gzip files (RFC 1952). The compressor codes the input in pieces of 256 KiB, each as raw
// deflate with the 32 KiB before it as its preset dictionary and ended on a byte boundary, so
// that pieces can also be coded on several threads (encode_piece) and joined into one member;
// a final empty block, the CRC-32 and the length end it. The bytes do not depend on how the
// pieces were scheduled. The decompressor reads members until the input ends.
#pragma once

#include "deflate/encoder.hpp"
#include "stream.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kel::formats::gzip {

constexpr size_t kPieceSize = 256u << 10;
constexpr size_t kPieceDictionary = 32768;

struct Options {
    int level = 6;      // 1..9 (others are taken as the nearest)
    uint32_t mtime = 0; // stored in the header
    std::string name;   // original file name stored in the header; empty: none
};

// True when the bytes start with the gzip magic.
bool detect(const uint8_t* p, size_t n);

// The member header for these options.
std::vector<uint8_t> member_header(const Options& options);
// Codes one piece (at most kPieceSize bytes) after its dictionary (the up to kPieceDictionary
// bytes before it), replacing `out`. Safe to call from several threads at once.
void encode_piece(std::span<const uint8_t> dictionary, std::span<const uint8_t> piece, int level,
                  std::vector<uint8_t>& out);

// encode_piece for one thread that codes many pieces: the encoder's tables and buffers are made
// once and kept from piece to piece. A piece that directly follows its dictionary in memory is
// coded without copying it. The bytes are those of encode_piece.
class PieceEncoder {
  public:
    explicit PieceEncoder(int level);
    void encode(std::span<const uint8_t> dictionary, std::span<const uint8_t> piece,
                std::vector<uint8_t>& out);

  private:
    deflate::DeflateEncoder enc_;
};
// What ends a member of pieces: the final empty block and the trailer.
std::vector<uint8_t> pieces_end(uint32_t crc, uint64_t size);

class Compressor {
  public:
    explicit Compressor(const Options& options = {});
    Status run(Source& in, Sink& out) const;

  private:
    Options opt_;
};

struct DecompressOptions {
    size_t buffer_size = 1u << 20;
};

// Reads gzip members until the input ends; zero bytes after the last member are padding,
// other bytes are ignored with a warning (ok, with a message).
class Decompressor {
  public:
    explicit Decompressor(const DecompressOptions& options = {}) : opt_(options) {}
    Status run(Source& in, Sink& out) const;

  private:
    DecompressOptions opt_;
};

} // namespace kel::formats::gzip
