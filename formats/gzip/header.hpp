// gzip member headers and trailers (RFC 1952) as every gzip writer of this tree writes them:
// deflate, the modification time and, when given, the original name (FNAME), the extra flags
// for the level, and operating system 3 (Unix), as gzip itself writes on Unix.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace kel::formats::gzip {

constexpr uint8_t kOsUnix = 3;
constexpr size_t kPlainHeaderSize = 10; // a header without optional fields
constexpr size_t kTrailerSize = 8;

struct HeaderFields {
    uint32_t mtime = 0;    // seconds since 1970, 0 when unknown
    std::string_view name; // original file name, without its zero terminator; empty: none
    uint8_t extra_flags = 0;
};

// XFL for a deflate level 1..9: 2 for the slowest level, 4 for the fastest, 0 otherwise.
constexpr uint8_t extra_flags_for_level(int level)
{
    return level >= 9 ? 2 : level == 1 ? 4 : 0;
}

// Appends a member header with these fields.
void append_header(std::vector<uint8_t>& out, const HeaderFields& fields);
std::vector<uint8_t> header(const HeaderFields& fields);

// Appends a member trailer: the CRC-32 of the member's data and its length modulo 2^32.
void append_trailer(std::vector<uint8_t>& out, uint32_t crc, uint64_t size);

} // namespace kel::formats::gzip
