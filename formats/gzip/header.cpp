#include "gzip/header.hpp"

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

} // namespace kel::formats::gzip
