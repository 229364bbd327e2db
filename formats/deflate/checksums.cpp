// Adler-32 (RFC 1950) and CRC-32 (ISO 3309, reflected 0xEDB88320) for the stream wrappers.
#include "deflate/checksums.hpp"

#include <algorithm>
#include <array>

#if KELDC_HAVE_FAMILY_CHECKSUM
#include "keldc.h"
#endif

namespace kel::formats {

#if KELDC_HAVE_FAMILY_CHECKSUM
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
#else
namespace {

constexpr std::array<std::array<uint32_t, 256>, 8> make_crc_tables()
{
    std::array<std::array<uint32_t, 256>, 8> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ ((0u - (c & 1u)) & 0xEDB88320u);
        t[0][i] = c;
    }
    for (int k = 1; k < 8; ++k)
        for (uint32_t i = 0; i < 256; ++i)
            t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    return t;
}
constexpr auto kCrc = make_crc_tables();

} // namespace

uint32_t adler32_update(uint32_t adler, std::span<const uint8_t> data)
{
    uint32_t a = adler & 0xFFFF, b = adler >> 16;
    size_t i = 0;
    while (i < data.size()) {
        // 5552 bytes is the longest run whose sums cannot overflow 32 bits before reduction.
        const size_t n = std::min<size_t>(5552, data.size() - i);
        for (size_t k = 0; k < n; ++k) {
            a += data[i + k];
            b += a;
        }
        a %= 65521;
        b %= 65521;
        i += n;
    }
    return (b << 16) | a;
}

uint32_t crc32_update(uint32_t crc, std::span<const uint8_t> data)
{
    uint32_t c = ~crc;
    size_t i = 0;
    for (; i + 8 <= data.size(); i += 8) {
        const uint32_t lo = c ^ (uint32_t(data[i]) | uint32_t(data[i + 1]) << 8 |
                                 uint32_t(data[i + 2]) << 16 | uint32_t(data[i + 3]) << 24);
        c = kCrc[7][lo & 0xFF] ^ kCrc[6][(lo >> 8) & 0xFF] ^ kCrc[5][(lo >> 16) & 0xFF] ^
            kCrc[4][lo >> 24] ^ kCrc[3][data[i + 4]] ^ kCrc[2][data[i + 5]] ^ kCrc[1][data[i + 6]] ^
            kCrc[0][data[i + 7]];
    }
    for (; i < data.size(); ++i)
        c = (c >> 8) ^ kCrc[0][(c ^ data[i]) & 0xFF];
    return ~c;
}
#endif

} // namespace kel::formats
