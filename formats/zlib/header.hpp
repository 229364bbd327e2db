// zlib stream headers (RFC 1950): CMF and FLG, and the Adler-32 of a preset dictionary when FLG
// asks for one. The parser takes the header a byte at a time, so that a reader can stop at any
// byte and continue with its next input.
#pragma once

#include <cstdint>

namespace kel::formats::zlib {

class HeaderParser {
  public:
    enum class Step { kMore, kDone, kError };
    // Takes the next byte of the header. After kDone or kError it takes no more bytes.
    Step push(uint8_t b);
    const char* error() const { return error_; }
    // After kDone: whether the stream needs a preset dictionary, and that dictionary's Adler-32.
    bool wants_dictionary() const { return need_ == 4; }
    uint32_t dictionary_id() const { return dictId_; }
    void reset() { *this = HeaderParser(); }

  private:
    Step fail(const char* why);

    uint32_t got_ = 0;
    uint32_t need_ = 0; // bytes after CMF and FLG: 4 with a preset dictionary
    uint32_t cmf_ = 0;
    uint32_t dictId_ = 0;
    bool done_ = false, failed_ = false;
    const char* error_ = "";
};

} // namespace kel::formats::zlib
