// .bz2 blocks read from any bit offset, for readers that decode several blocks at once:
// bzip2 blocks are not byte aligned and carry no length, so such a reader scans the input for
// the 48-bit block magic at every bit offset (BlockMagicScanner), decodes a block from each
// place on its own (decode_block_at, with every check of the one-thread reader) and keeps the
// blocks that the walk over the streams reaches. The input is held in chunks at absolute byte
// offsets, shared between the blocks that read them.
#pragma once

#include "bz2/bz2.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace kel::formats::bz2 {

constexpr uint64_t kMask48 = (uint64_t(1) << 48) - 1;
constexpr uint32_t kLargestBlock = 900000;
// No block a reader accepts is longer than this many bytes: a header of at most 377 bits,
// at most 32,767 selectors of up to 6 bits, six tables of 258 code lengths of up to 39 bits,
// and at most 900,001 symbols of up to 20 bits: about 2.29 MB.
constexpr uint64_t kLongestBlockBytes = 2400000;

// The block size limit of a stream header ("BZh1".."BZh9" as a 32-bit value), 0 if it is none.
constexpr uint32_t stream_block_limit(uint32_t head)
{
    return (head >> 8) == 0x425A68u && (head & 0xFF) >= '1' && (head & 0xFF) <= '9'
               ? uint32_t((head & 0xFF) - '0') * 100000u
               : 0;
}

// The stream's combined CRC after one more block.
constexpr uint32_t combine_crc(uint32_t combined, uint32_t block_crc)
{
    return ((combined << 1) | (combined >> 31)) ^ block_crc;
}

// Reads n bits (at most 32) most significant first from the bit accumulator of the public
// Huffman stages (its `bits` pending bits left-aligned in `code`), refilling it a byte at a time
// from next(byte); false, with the bits read so far in v, when next has no byte.
template <class NextByte>
inline bool read_bits(uint32_t& code, int32_t& bits, int n, uint32_t& v, NextByte&& next)
{
    v = 0;
    while (n > 0) {
        if (bits == 0) {
            uint8_t b = 0;
            if (!next(b)) return false;
            code = uint32_t(b) << 24;
            bits = 8;
        }
        const int k = n < bits ? n : bits;
        v = (k == 32 ? 0 : v << k) | (code >> (32 - k));
        code = k == 32 ? 0 : code << k;
        bits -= k;
        n -= k;
    }
    return true;
}

struct Chunk {
    uint64_t start = 0; // absolute byte offset
    std::vector<uint8_t> data;
};
using ChunkRef = std::shared_ptr<const Chunk>;

// A place where the block magic occurs, with the block size limit of the last stream header
// seen before it (a guess: the pattern can also occur inside coded data).
struct Candidate {
    uint64_t bit;
    uint32_t max_block;
};

// Finds the block magic at every bit offset of bytes given in order.
class BlockMagicScanner {
  public:
    // Appends the candidates of the next bytes (at absolute offset `start`) in input order.
    void scan(const uint8_t* data, size_t n, uint64_t start, std::deque<Candidate>& found);

  private:
    uint64_t reg_ = 0, prev_ = 0;
    uint32_t guess_ = kLargestBlock;
};

// Per-thread buffers for decode_block_at, sized for the largest block. The large ones are not
// zero-filled: each stage writes what it reads later, and pages a smaller block does not reach
// stay untouched.
struct BlockScratch {
    BlockScratch();
    KelBz2HuffDecState* dec() { return reinterpret_cast<KelBz2HuffDecState*>(dec_state.data()); }

    std::vector<uint8_t> dec_state, rle_out;
    std::unique_ptr<uint16_t[]> syms{new uint16_t[kLargestBlock + 1]};
    std::unique_ptr<uint8_t[]> block{new uint8_t[kLargestBlock]};
    std::unique_ptr<uint8_t[]> work{new uint8_t[4 * size_t(kLargestBlock)]};
};

struct DecodedBlock {
    bool ok = false;
    bool short_input = false; // failed for want of bytes
    uint64_t end_bit = 0;     // where the block ended
    uint32_t crc = 0;
    std::vector<uint8_t> out; // the decoded bytes, unless replay
    bool replay = false;      // out too large: block holds the block before the run-length stage
    std::vector<uint8_t> block;
};

// Decodes the block whose magic starts at `bit` from the chunks (bytes before `limit`) with the
// checks of the one-thread reader: header fields, table section, symbols, block size limit,
// inverse stages, block CRC. Keeps up to `hold` decoded bytes, else the block for expand().
void decode_block_at(const std::vector<ChunkRef>& chunks, uint64_t limit, uint64_t bit,
                     uint32_t max_block, size_t hold, BlockScratch& scratch, DecodedBlock& result);

// Runs the run-length stage over a block, handing the bytes to piece(data, size) as they come;
// false when the stage fails or piece returns false.
bool expand(const uint8_t* block, uint32_t len, std::vector<uint8_t>& buf,
            const std::function<bool(const uint8_t*, size_t)>& piece);

} // namespace kel::formats::bz2
