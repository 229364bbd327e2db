// gzip member headers and trailers (RFC 1952). Writing: as every gzip writer of this tree
// writes them: deflate, the modification time and, when given, the original name (FNAME), the
// extra flags for the level, and operating system 3 (Unix), as gzip itself writes on Unix.
// Reading: a parser that takes the header a byte at a time, so that a reader can stop at any
// byte and continue with its next input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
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

// The modification time and the original name (FNAME) of the member header at the start of
// `head`, which may be cut short: false when it is no gzip header. The name is empty when the
// header has none or it runs past the end of `head`.
bool read_name_and_time(std::span<const uint8_t> head, std::string& name, uint32_t& mtime);

// Reads one member header, every optional field included (FEXTRA, FNAME, FCOMMENT, FHCRC).
// The fields are checked and skipped; the header CRC, when present, must match.
class HeaderParser {
  public:
    enum class Step { kMore, kDone, kError };
    // Takes the next byte of the header. After kDone or kError it takes no more bytes.
    Step push(uint8_t b);
    // Why the header was refused (after kError).
    const char* error() const { return error_; }
    void reset() { *this = HeaderParser(); }

  private:
    enum Stage { kFixed, kExtraLen, kExtra, kName, kComment, kHcrc, kDone, kFailed };
    Stage after_extra() const;
    Step fail(const char* why);

    Stage stage_ = kFixed;
    uint32_t got_ = 0;  // bytes of the fixed part and the extra length
    uint32_t need_ = 0; // extra bytes left; header CRC: 0x100 | low byte once it is read
    uint32_t flags_ = 0;
    uint32_t crc_ = 0;  // of the header bytes so far
    uint32_t hcrc_ = 0; // of the header bytes before its CRC field
    uint8_t extraLen_[2] = {};
    const char* error_ = "";
};

} // namespace kel::formats::gzip
