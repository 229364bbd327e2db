// The file format of the lzop tool: magic, header with its checksum, then blocks of up to
// 256 KiB, each with its sizes, optional Adler-32/CRC-32 checksums of the uncompressed and the
// compressed bytes, and an LZO1X stream (or the bytes as they are when they do not shrink).
#pragma once

#include "stream.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace kel::formats::lzop {

struct Options {
    int method = 2;                // library method: 2 fast, 0 high compression
    bool crc32 = false;            // CRC-32 instead of Adler-32 for the checksums
    bool check_compressed = false; // also checksum the compressed bytes of each block
    std::string name;              // original file name stored in the header
    uint32_t mode = 0100644;       // file mode stored in the header
    uint32_t mtime = 0;            // modification time stored in the header
};

bool detect(const uint8_t* p, size_t n);
constexpr size_t kBlockSize = 256 * 1024;

class BlockWriter {
  public:
    explicit BlockWriter(const Options& opt) : opt_(opt) {}
    std::vector<uint8_t> header() const;
    // Encodes one block of at most kBlockSize bytes; safe to call from several threads.
    Status encode_block(const uint8_t* data, size_t n, std::vector<uint8_t>& out) const;
    static std::vector<uint8_t> trailer() { return {0, 0, 0, 0}; }

  private:
    uint32_t flags() const;
    Options opt_;
};

Status compress(Source& in, Sink& out, const Options& opt);
// Reads one or more concatenated lzop files and verifies every checksum present.
Status decompress(Source& in, Sink& out);

class Compressor {
  public:
    explicit Compressor(const Options& options = {}) : opt_(options) {}
    Status run(Source& in, Sink& out) const { return compress(in, out, opt_); }

  private:
    Options opt_;
};

struct DecompressOptions {};

class Decompressor {
  public:
    explicit Decompressor(const DecompressOptions& = {}) {}
    Status run(Source& in, Sink& out) const { return decompress(in, out); }
};

} // namespace kel::formats::lzop
