// bzip2's first run-length stage (encoder and decoder) and the symbol dictionary of a block.
#pragma once

#include "keldc.h"

#include <cstddef>
#include <cstdint>

namespace kel::bzip2 {

// Both coders work on the caller's pointers and counts as the exports take them, already
// checked (non-null, counts >= 1); they advance them by the work done.
KelResult rle_encode(const uint8_t*& src, int32_t& src_len, uint8_t* dst, int32_t& dst_len,
                     KelBz2RleState& state) noexcept;
void rle_encode_flush(uint8_t* dst, int32_t& dst_len, KelBz2RleState& state) noexcept;
KelResult rle_decode(const uint8_t*& src, int32_t& src_len, uint8_t*& dst, int32_t& dst_len,
                     KelBz2RleState& state) noexcept;
KelResult rle_decode_flush(KelBz2RleState& state, uint8_t*& dst, int32_t& dst_len) noexcept;

// Dense codes: the code of value s is the sum of the in-use entries below s. Returns the
// dictionary size (the sum of all entries).
int32_t reduce_dictionary(const uint8_t* in_use, uint8_t* data, size_t len) noexcept;
// Maps dense codes back to byte values; kelErrBadArg (nothing changed) when the table's sum
// differs from size.
KelResult expand_dictionary(const uint8_t* in_use, uint8_t* data, size_t len,
                            uint32_t size) noexcept;

} // namespace kel::bzip2
