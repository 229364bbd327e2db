// Adler-32 (RFC 1950) and CRC-32 (ISO 3309, reflected 0xEDB88320) for the stream wrappers.
#include "deflate/checksums.hpp"

#include "keldc.h"

#include <algorithm>
#include <array>

namespace kel::formats::deflate {

// The library's checksum kernels, in pieces that fit their 32-bit lengths.
constexpr size_t kPiece = size_t{1} << 30;

uint32_t adler32_update(uint32_t adler, std::span<const uint8_t> data)
{
    for (size_t i = 0; i < data.size(); i += kPiece)
        kelsAdler32_8u(data.data() + i, static_cast<int32_t>(std::min(kPiece, data.size() - i)),
                       &adler);
    return adler;
}

uint32_t crc32_update(uint32_t crc, std::span<const uint8_t> data)
{
    for (size_t i = 0; i < data.size(); i += kPiece)
        kelsCRC32_8u(data.data() + i, static_cast<int32_t>(std::min(kPiece, data.size() - i)),
                     &crc);
    return crc;
}

} // namespace kel::formats::deflate
