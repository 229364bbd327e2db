// Small private checksums for the zlib (Adler-32) and gzip (CRC-32) wrappers, so that the
// container code needs only the deflate stages of the library.
#pragma once

#include <cstdint>
#include <span>

namespace kel::formats::deflate {

uint32_t adler32_update(uint32_t adler, std::span<const uint8_t> data); // start value 1
uint32_t crc32_update(uint32_t crc, std::span<const uint8_t> data);     // start value 0

} // namespace kel::formats::deflate
