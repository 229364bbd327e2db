// The zlib (Adler-32) and gzip (CRC-32) wrappers' checksums: the library's kernels over spans
// of any length (they take 32-bit lengths).
#pragma once

#include <cstdint>
#include <span>

namespace kel::formats::deflate {

uint32_t adler32_update(uint32_t adler, std::span<const uint8_t> data); // start value 1
uint32_t crc32_update(uint32_t crc, std::span<const uint8_t> data);     // start value 0

} // namespace kel::formats::deflate
