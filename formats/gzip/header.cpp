#include "gzip/header.hpp"

#include "keldc.h"

namespace kel::formats::gzip {
namespace {

constexpr uint8_t kFlagName = 0x08;

void put_le32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int s = 0; s < 32; s += 8)
        out.push_back(static_cast<uint8_t>(v >> s));
}

} // namespace

void append_header(std::vector<uint8_t>& out, const HeaderFields& fields)
{
    const bool named = !fields.name.empty();
    out.push_back(0x1F);
    out.push_back(0x8B);
    out.push_back(8); // deflate
    out.push_back(named ? kFlagName : 0);
    put_le32(out, fields.mtime);
    out.push_back(fields.extra_flags);
    out.push_back(kOsUnix);
    if (named) {
        out.insert(out.end(), fields.name.begin(), fields.name.end());
        out.push_back(0);
    }
}

std::vector<uint8_t> header(const HeaderFields& fields)
{
    std::vector<uint8_t> out;
    out.reserve(kPlainHeaderSize + (fields.name.empty() ? 0 : fields.name.size() + 1));
    append_header(out, fields);
    return out;
}

void append_trailer(std::vector<uint8_t>& out, uint32_t crc, uint64_t size)
{
    put_le32(out, crc);
    put_le32(out, static_cast<uint32_t>(size));
}

bool read_name_and_time(std::span<const uint8_t> head, std::string& name, uint32_t& mtime)
{
    if (head.size() < kPlainHeaderSize || head[0] != 0x1F || head[1] != 0x8B || head[2] != 8)
        return false;
    const uint8_t flags = head[3];
    mtime = uint32_t{head[4]} | uint32_t{head[5]} << 8 | uint32_t{head[6]} << 16 |
            uint32_t{head[7]} << 24;
    size_t at = kPlainHeaderSize;
    if (flags & 0x04) {
        if (head.size() < 12) return false;
        at = 12 + (size_t{head[10]} | size_t{head[11]} << 8);
    }
    name.clear();
    if (!(flags & kFlagName)) return true;
    size_t end = at;
    while (end < head.size() && head[end] != 0)
        ++end;
    if (end < head.size())
        name.assign(head.begin() + std::ptrdiff_t(at), head.begin() + std::ptrdiff_t(end));
    return true;
}

HeaderParser::Stage HeaderParser::after_extra() const
{
    return (flags_ & 8) ? kName : (flags_ & 16) ? kComment : (flags_ & 2) ? kHcrc : kDone;
}

HeaderParser::Step HeaderParser::fail(const char* why)
{
    error_ = why;
    stage_ = kFailed;
    return Step::kError;
}

HeaderParser::Step HeaderParser::push(uint8_t b)
{
    if (stage_ == kDone) return Step::kDone;
    if (stage_ == kFailed) return Step::kError;
    const uint32_t before = crc_;
    kelsCRC32_8u(&b, 1, &crc_);
    switch (stage_) {
    case kFixed:
        ++got_;
        if (got_ == 1 && b != 31) return fail("incorrect header check");
        if (got_ == 2 && b != 139) return fail("incorrect header check");
        if (got_ == 3 && b != 8) return fail("unknown compression method");
        if (got_ == 4) {
            if (b & 0xE0) return fail("unknown header flags set");
            flags_ = b;
        }
        if (got_ == 10) stage_ = (flags_ & 4) ? kExtraLen : after_extra();
        break;
    case kExtraLen:
        extraLen_[got_++ - 10] = b;
        if (got_ == 12) {
            need_ = uint32_t{extraLen_[0]} | uint32_t{extraLen_[1]} << 8;
            stage_ = need_ != 0 ? kExtra : after_extra();
        }
        break;
    case kExtra:
        if (--need_ == 0) stage_ = after_extra();
        break;
    case kName:
        if (b == 0) stage_ = (flags_ & 16) ? kComment : (flags_ & 2) ? kHcrc : kDone;
        break;
    case kComment:
        if (b == 0) stage_ = (flags_ & 2) ? kHcrc : kDone;
        break;
    case kHcrc:
        // Two bytes, least significant first, of the CRC-32 of the header before them.
        if (need_ == 0) {
            hcrc_ = before;
            need_ = 0x100u | b;
        } else {
            const uint32_t want = (need_ & 0xFFu) | uint32_t{b} << 8;
            if ((hcrc_ & 0xFFFFu) != want) return fail("header crc mismatch");
            stage_ = kDone;
        }
        break;
    case kDone:
    case kFailed:
        break;
    }
    return stage_ == kDone ? Step::kDone : Step::kMore;
}

} // namespace kel::formats::gzip
