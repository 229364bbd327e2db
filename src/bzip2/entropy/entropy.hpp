// Engines of the bzip2 entropy stages: zero-run coding, the Huffman coder and decoder of a block's
// table section and symbols, and the whole-block decoder. The exports in api.cpp check the
// arguments and call these.
#pragma once

#include "keldc.h"

#include <cstddef>
#include <cstdint>

namespace kel::bzip2::entropy {

inline constexpr int kMaxAlpha = 258;
inline constexpr int kMaxTables = 6;
inline constexpr int kGroupSize = 50;
inline constexpr int kMaxEncLen = 17;
inline constexpr int kMaxDecLen = 20;
// Selector area of every decoder record: the size query reports room for at least this many
// selectors whatever block length it is given, and the init sets the capacity to it. A block of
// 900,000 bytes needs at most 18,001 (900,001 symbols in groups of 50); one more matches the
// limit of the widely used decoders.
inline constexpr int32_t kSelectorCapacity = 18002;
// The most selectors a table section can announce (15 bits), and so the most groups the encoder
// can describe.
inline constexpr int32_t kMaxSelectors = 0x7FFF;

// Zero-run coding. Counts are in and out parameters as in the exports.
KelResult encode_zero_runs(const uint8_t*& src, int32_t& srcLen, uint16_t* dst, int32_t& dstLen,
                           uint32_t* freq) noexcept;
KelResult decode_zero_runs(const uint16_t*& src, int32_t& srcLen, uint8_t* dst,
                           int32_t& dstLen) noexcept;

// Huffman encoder.
size_t enc_state_size(int32_t len) noexcept;
// The records are worked on through `st`, which may be an aligned copy of the caller's record at
// `record`: the addresses the records keep of their own parts, the selectors included, are those
// of `record`.
KelResult enc_init(int32_t alphaSize, const uint32_t* freq, const uint16_t* src, int32_t len,
                   KelBz2HuffEncState& st, uint8_t* record) noexcept;
KelResult enc_pack(uint32_t& code, int32_t& codeLenBits, uint8_t* dst, int32_t& dstLen,
                   KelBz2HuffEncState& st) noexcept;
KelResult enc_symbols(uint32_t& code, int32_t& codeLenBits, const uint16_t*& src, int32_t& srcLen,
                      uint8_t* dst, int32_t& dstLen, KelBz2HuffEncState& st) noexcept;

// Code lengths (1 to maxLen) of a Huffman code for n weights (a weight of 0 counts as 1).
void build_code_lengths(const uint32_t* weights, int n, int maxLen, uint8_t* lens) noexcept;

// Huffman decoder.
size_t dec_state_size(int32_t len) noexcept;
void dec_init(int32_t alphaSize, KelBz2HuffDecState& st, uint8_t* record) noexcept;
KelResult dec_unpack(uint32_t& code, int32_t& codeLenBits, const uint8_t*& src, int32_t& srcLen,
                     KelBz2HuffDecState& st, uint8_t* record) noexcept;
KelResult dec_symbols(uint32_t& code, int32_t& codeLenBits, const uint8_t*& src, int32_t& srcLen,
                      uint16_t* dst, int32_t& dstLen, KelBz2HuffDecState& st,
                      const uint8_t* record) noexcept;

// Whole-block decoder; capacity is below 2^24 and index below it.
KelResult decode_block(const uint16_t* src, int32_t srcLen, uint8_t* dst, uint32_t& dstLen,
                       int32_t index, uint32_t dictSize, const uint8_t* inUse,
                       uint8_t* cells) noexcept;

} // namespace kel::bzip2::entropy
