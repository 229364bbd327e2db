#include "zlib/header.hpp"

namespace kel::formats::zlib {

HeaderParser::Step HeaderParser::fail(const char* why)
{
    error_ = why;
    failed_ = true;
    return Step::kError;
}

HeaderParser::Step HeaderParser::push(uint8_t b)
{
    if (failed_) return Step::kError;
    if (done_) return Step::kDone;
    ++got_;
    if (got_ == 1) {
        cmf_ = b;
    } else if (got_ == 2) {
        const uint32_t flg = b;
        if (((cmf_ << 8) | flg) % 31 != 0) return fail("incorrect header check");
        if ((cmf_ & 15) != 8) return fail("unknown compression method");
        if ((cmf_ >> 4) > 7) return fail("invalid window size");
        if (flg & 0x20) need_ = 4;
    } else {
        dictId_ = dictId_ << 8 | b; // big-endian
    }
    done_ = got_ == 2 + need_;
    return done_ ? Step::kDone : Step::kMore;
}

} // namespace kel::formats::zlib
