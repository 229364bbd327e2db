// Code construction for deflate blocks on the public API: length-limited Huffman code lengths
// (package-merge), canonical codes in transmission order, the fixed codes and the dynamic block
// header (HLIT/HDIST/HCLEN, code-length codes and the run-length coded lengths).
#pragma once

#include "keldc.h"

#include <cstdint>
#include <span>
#include <vector>

namespace kel::formats::deflate {

// Code lengths of at most maxBits for the symbols with non-zero weight (0 for the others). A
// code with a single used symbol gets a second symbol of length 1, so that every code is
// complete (some decoders refuse incomplete codes).
void limited_code_lengths(std::span<const uint32_t> weights, unsigned maxBits,
                          std::span<uint8_t> lengths);

// Canonical (RFC 1951) codes from lengths, written bit-reversed into `codes[i].freq` with
// `codes[i].len` = lengths[i].
void canonical_codes(std::span<const uint8_t> lengths, std::span<KelHuffEntry> codes);

// The fixed literal/length (286 used entries) and distance (30) code tables.
void fixed_codes(KelHuffEntry* litLen, KelHuffEntry* dist);

// LSB-first bit writer compatible with the Huffman stage's bit state (0..7 bits pending between
// writes).
struct BitWriter {
    std::vector<uint8_t>* out;
    uint32_t acc = 0;
    uint32_t bits = 0;
    void put(uint32_t value, uint32_t n);
    void align(); // pads the pending bits to a whole byte
};

// The dynamic header of a block: everything after BFINAL/BTYPE up to the first symbol. Returns
// its size in bits when `w` is null (nothing written).
struct DynamicHeader {
    uint8_t litLens[286];
    uint8_t distLens[30];
    unsigned hlit;  // literal/length codes sent (257..286)
    unsigned hdist; // distance codes sent (1..30)
    uint8_t clLens[19];
    KelHuffEntry clCodes[19];
    std::vector<uint16_t> runs; // code-length symbols with extra bits in the upper byte
    uint32_t hclen;             // code-length codes sent (4..19)
};
void build_dynamic_header(const uint8_t* litLens, const uint8_t* distLens, DynamicHeader& h);
uint64_t dynamic_header_bits(const DynamicHeader& h);
void write_dynamic_header(const DynamicHeader& h, BitWriter& w);

} // namespace kel::formats::deflate
