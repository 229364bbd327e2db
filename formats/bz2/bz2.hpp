// The .bz2 stream on the public API: a writer that runs every bzip2 stage (run-length stage,
// forward BWT, dictionary, move-to-front, zero-run and Huffman coding) and frames the blocks, and
// a reader that takes the stream in pieces of any size (concatenated streams too) and hands the
// decoded bytes to a sink. Both hold one block at a time, so memory stays bounded.
#pragma once

#include "keldc.h"
#include "stream.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace kel::formats::bz2 {

// Where the writer and the reader hand their bytes.
using ByteSink = std::function<void(const uint8_t* data, size_t size)>;

namespace detail {

// The bzip2 CRC register (MSB first, polynomial 0x04C11DB7) after more bytes, without the
// preset and the final complement.
uint32_t crc_update(uint32_t crc, const uint8_t* p, size_t n);

} // namespace detail

// The 48-bit marks before every block and at the end of a stream (pi and sqrt(pi) in BCD).
constexpr uint64_t kBlockMagic = 0x314159265359ull;
constexpr uint64_t kEndMagic = 0x177245385090ull;

// bzip2 CRC (MSB-first, polynomial 0x04C11DB7, preset and final complement) of a buffer.
uint32_t crc(const uint8_t* p, size_t n);

class Writer {
  public:
    // level 1 to 9: blocks of level x 100,000 bytes (of run-length coded data).
    Writer(int level, ByteSink sink);

    bool write(const uint8_t* data, size_t size);
    bool finish();

  private:
    void put(uint32_t v, int n);
    void drain();
    void emit();

    bool end_block();

    int level_;
    ByteSink sink_;
    int32_t maxBlock_ = 0;
    int32_t fill_ = 0;
    size_t raw_ = 0;
    uint32_t blockCrc_ = 0xFFFFFFFFu;
    uint32_t combined_ = 0;
    KelBz2RleState rle_{};
    std::vector<uint8_t> block_, last_, bwtWork_, encState_, out_;
    std::vector<uint16_t> syms_;
    uint32_t code_ = 0;
    int32_t bits_ = 0;
};

// Reads one or more concatenated .bz2 streams given in pieces of any size.
class Reader {
  public:
    explicit Reader(ByteSink sink) : sink_(std::move(sink)) {}

    // Takes the next piece; false on invalid data (the reader is then finished).
    bool feed(const uint8_t* data, size_t size);
    // After the last piece: true when every stream ended properly.
    bool finish();

  private:
    enum class Phase { Between, BlockHeader, Tables, Symbols };

    uint64_t avail_bits() const { return static_cast<uint64_t>(bits_) + 8 * (in_.size() - pos_); }
    uint32_t get(int n);
    bool fail();
    bool run(bool last);
    void compact();

    KelBz2HuffDecState* dec() { return reinterpret_cast<KelBz2HuffDecState*>(decState_.data()); }

    void setup(int level);
    bool finish_block();

    ByteSink sink_;
    std::vector<uint8_t> in_;
    size_t pos_ = 0;
    uint32_t code_ = 0;
    int32_t bits_ = 0;
    Phase phase_ = Phase::Between;
    bool failed_ = false;
    bool sawStream_ = false;
    uint32_t maxBlock_ = 0;
    int32_t selectorCap_ = 0;
    uint32_t storedCrc_ = 0, origPtr_ = 0, combined_ = 0;
    uint8_t inUse_[256] = {};
    int dict_ = 0;
    int32_t nsyms_ = 0;
    std::vector<uint8_t> decState_, block_, work_, out_;
    std::vector<uint16_t> syms_;
};

// Whole-buffer helpers.
std::vector<uint8_t> compress(const uint8_t* data, size_t size, int level);
bool decompress(const uint8_t* data, size_t size, std::vector<uint8_t>& out);

// True when the bytes start like a .bz2 stream ("BZh" and a level digit).
bool detect(const uint8_t* p, size_t n);

// The stream shape of the other containers.
struct Options {
    int level = 9; // 1..9: blocks of level x 100,000 bytes
};

class Compressor {
  public:
    explicit Compressor(const Options& options = {}) : opt_(options) {}
    Status run(Source& in, formats::Sink& out) const;

  private:
    Options opt_;
};

struct DecompressOptions {
    size_t buffer_size = 1u << 18; // input read per call
};

// Reads one or more concatenated streams until the input ends.
class Decompressor {
  public:
    explicit Decompressor(const DecompressOptions& options = {}) : opt_(options) {}
    Status run(Source& in, formats::Sink& out) const;

  private:
    DecompressOptions opt_;
};

} // namespace kel::formats::bz2
