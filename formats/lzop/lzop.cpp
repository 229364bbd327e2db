#include "lzop/lzop.hpp"

#include "deflate/checksums.hpp"
#include "keldc.h"

#include <cstring>

namespace kel::formats::lzop {
namespace {

constexpr uint8_t kMagic[9] = {0x89, 0x4C, 0x5A, 0x4F, 0x00, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint32_t kAdler32D = 0x1, kAdler32C = 0x2, kExtraField = 0x40, kCrc32D = 0x100,
                   kCrc32C = 0x200, kMultipart = 0x400, kFilter = 0x800, kHeaderCrc32 = 0x1000,
                   kOsUnix = 0x03000000;
constexpr uint8_t kMethodLzo1x1 = 1, kMethodLzo1x1_15 = 2, kMethodLzo1x999 = 3;
constexpr size_t kMaxBlock = 64u << 20;

void put16(std::vector<uint8_t>& v, uint32_t x)
{
    v.push_back(uint8_t(x >> 8));
    v.push_back(uint8_t(x));
}
void put32(std::vector<uint8_t>& v, uint32_t x)
{
    for (int s = 24; s >= 0; s -= 8)
        v.push_back(uint8_t(x >> s));
}
uint32_t get32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

uint32_t adler32(const uint8_t* p, size_t n, uint32_t v = 1)
{
    return deflate::adler32_update(v, {p, n});
}
uint32_t crc32(const uint8_t* p, size_t n, uint32_t v = 0)
{
    return deflate::crc32_update(v, {p, n});
}

// Reads bytes and keeps the header checksum over them.
struct HeaderReader {
    Source& in;
    bool crc;
    uint32_t sum;
    bool ok = true;
    HeaderReader(Source& s, bool use_crc) : in(s), crc(use_crc), sum(use_crc ? 0 : 1) {}
    void bytes(uint8_t* p, size_t n)
    {
        if (in.read_full(p, n) != n) ok = false;
        if (n) sum = crc ? crc32(p, n, sum) : adler32(p, n, sum);
    }
    uint32_t u8()
    {
        uint8_t b = 0;
        bytes(&b, 1);
        return b;
    }
    uint32_t u16()
    {
        uint8_t b[2] = {};
        bytes(b, 2);
        return uint32_t(b[0]) << 8 | b[1];
    }
    uint32_t u32()
    {
        uint8_t b[4] = {};
        bytes(b, 4);
        return get32(b);
    }
};

} // namespace

bool detect(const uint8_t* p, size_t n)
{
    return n >= 9 && std::memcmp(p, kMagic, 9) == 0;
}

uint32_t BlockWriter::flags() const
{
    uint32_t f = kOsUnix | (opt_.crc32 ? kCrc32D : kAdler32D);
    if (opt_.check_compressed) f |= opt_.crc32 ? kCrc32C : kAdler32C;
    return f;
}

std::vector<uint8_t> BlockWriter::header() const
{
    std::vector<uint8_t> h(kMagic, kMagic + 9);
    std::vector<uint8_t> body;
    put16(body, 0x1040); // format version of the writer
    put16(body, 0x20A0); // LZO library version the stream is compatible with
    put16(body, 0x0940); // version needed to extract
    body.push_back(opt_.method == 0 ? kMethodLzo1x999 : kMethodLzo1x1);
    body.push_back(opt_.method == 0 ? 9 : 3);
    put32(body, flags());
    put32(body, opt_.mode);
    put32(body, opt_.mtime);
    put32(body, 0); // high half of the modification time
    const size_t name_len = opt_.name.size() > 255 ? 255 : opt_.name.size();
    body.push_back(uint8_t(name_len));
    body.insert(body.end(), opt_.name.begin(), opt_.name.begin() + long(name_len));
    put32(body, adler32(body.data(), body.size()));
    h.insert(h.end(), body.begin(), body.end());
    return h;
}

Status BlockWriter::encode_block(const uint8_t* data, size_t n, std::vector<uint8_t>& out) const
{
    out.clear();
    if (n == 0) return {};
    uint32_t state_size = 0;
    if (kelsEncodeLZOGetSize(opt_.method, 0, &state_size) != kelOk)
        return Status::fail("LZO method not supported");
    std::vector<uint8_t> state_mem(state_size + 16);
    auto* state = reinterpret_cast<KelLzoEncodeState*>(state_mem.data());
    if (kelsEncodeLZOInit_8u(opt_.method, 0, state) != kelOk)
        return Status::fail("LZO init failed");
    std::vector<uint8_t> enc(n + n / 16 + 64 + 3);
    uint32_t enc_len = uint32_t(enc.size());
    KelResult r = kelsEncodeLZO_8u(data, uint32_t(n), enc.data(), &enc_len, state);
    if (r != kelOk && r != kelWarnDstFull) return Status::fail("LZO encoder failed");
    const bool stored = r == kelWarnDstFull || enc_len >= n;
    put32(out, uint32_t(n));
    put32(out, stored ? uint32_t(n) : enc_len);
    put32(out, opt_.crc32 ? crc32(data, n) : adler32(data, n));
    if (!stored && opt_.check_compressed)
        put32(out, opt_.crc32 ? crc32(enc.data(), enc_len) : adler32(enc.data(), enc_len));
    if (stored)
        out.insert(out.end(), data, data + n);
    else
        out.insert(out.end(), enc.begin(), enc.begin() + std::ptrdiff_t(enc_len));
    return {};
}

Status compress(Source& in, Sink& out, const Options& opt)
{
    BlockWriter w(opt);
    auto h = w.header();
    if (!out.write(h.data(), h.size())) return Status::fail("write failed");
    std::vector<uint8_t> block(kBlockSize), enc;
    for (;;) {
        size_t n = in.read_full(block.data(), block.size());
        if (n == 0) break;
        Status s = w.encode_block(block.data(), n, enc);
        if (!s.ok) return s;
        if (!out.write(enc.data(), enc.size())) return Status::fail("write failed");
        if (n < block.size()) break;
    }
    auto t = BlockWriter::trailer();
    return out.write(t.data(), t.size()) ? Status{} : Status::fail("write failed");
}

namespace {

Status decode_one(Source& in, Sink& out)
{
    // The checksum kind of the header is known only from the flags, which come after the
    // fields it covers; keep both sums and pick one.
    HeaderReader ha(in, false);
    uint8_t buf[16];
    ha.bytes(buf, 6);
    if (!ha.ok) return Status::fail("truncated lzop header");
    const uint32_t version = uint32_t(buf[0]) << 8 | buf[1];
    const uint32_t needed = uint32_t(buf[4]) << 8 | buf[5];
    std::vector<uint8_t> raw(buf, buf + 6);
    if (version < 0x0940) return Status::fail("lzop file version too old");
    if (needed > 0x1040) return Status::fail("lzop file needs a newer version to extract");
    auto take = [&](size_t n) {
        size_t at = raw.size();
        raw.resize(at + n);
        if (in.read_full(raw.data() + at, n) != n) return false;
        return true;
    };
    if (!take(2 + 4)) return Status::fail("truncated lzop header");
    const uint8_t method = raw[6];
    const uint32_t flags = get32(&raw[8]);
    if (method != kMethodLzo1x1 && method != kMethodLzo1x1_15 && method != kMethodLzo1x999)
        return Status::fail("unsupported lzop compression method");
    if (flags & kMultipart) return Status::fail("multi-part lzop files are not supported");
    if ((flags & kFilter) && !take(4)) return Status::fail("truncated lzop header");
    if (flags & kFilter) return Status::fail("lzop filters are not supported");
    if (!take(4 + 4 + 4 + 1)) return Status::fail("truncated lzop header");
    const size_t name_len = raw.back();
    if (!take(name_len)) return Status::fail("truncated lzop header");
    uint8_t sum_bytes[4];
    if (in.read_full(sum_bytes, 4) != 4) return Status::fail("truncated lzop header");
    const uint32_t want = get32(sum_bytes);
    const uint32_t got =
        (flags & kHeaderCrc32) ? crc32(raw.data(), raw.size()) : adler32(raw.data(), raw.size());
    if (got != want) return Status::fail("lzop header checksum mismatch");
    if (flags & kExtraField) {
        uint8_t l[4];
        if (in.read_full(l, 4) != 4) return Status::fail("truncated lzop extra field");
        uint32_t len = get32(l);
        std::vector<uint8_t> extra(len + 4);
        if (in.read_full(extra.data(), extra.size()) != extra.size())
            return Status::fail("truncated lzop extra field");
    }

    std::vector<uint8_t> src, dst;
    for (;;) {
        uint8_t w[4];
        if (in.read_full(w, 4) != 4) return Status::fail("truncated lzop file");
        const uint32_t dlen = get32(w);
        if (dlen == 0) return {};
        if (dlen > kMaxBlock) return Status::fail("lzop block too large");
        if (in.read_full(w, 4) != 4) return Status::fail("truncated lzop file");
        const uint32_t slen = get32(w);
        if (slen == 0 || slen > dlen) return Status::fail("corrupt lzop block sizes");
        uint32_t d_adler = 0, d_crc = 0, c_adler = 0, c_crc = 0;
        auto read_sum = [&](uint32_t& v) {
            uint8_t s[4];
            if (in.read_full(s, 4) != 4) return false;
            v = get32(s);
            return true;
        };
        if ((flags & kAdler32D) && !read_sum(d_adler)) return Status::fail("truncated lzop file");
        if ((flags & kCrc32D) && !read_sum(d_crc)) return Status::fail("truncated lzop file");
        if (slen < dlen) {
            if ((flags & kAdler32C) && !read_sum(c_adler))
                return Status::fail("truncated lzop file");
            if ((flags & kCrc32C) && !read_sum(c_crc)) return Status::fail("truncated lzop file");
        }
        src.resize(slen);
        if (in.read_full(src.data(), slen) != slen) return Status::fail("truncated lzop block");
        const uint8_t* data = src.data();
        if (slen < dlen) {
            if ((flags & kAdler32C) && adler32(src.data(), slen) != c_adler)
                return Status::fail("lzop compressed-block checksum mismatch");
            if ((flags & kCrc32C) && crc32(src.data(), slen) != c_crc)
                return Status::fail("lzop compressed-block checksum mismatch");
            dst.resize(dlen);
            uint32_t produced = dlen;
            if (kelsDecodeLZOSafe_8u(src.data(), slen, dst.data(), &produced) != kelOk ||
                produced != dlen)
                return Status::fail("corrupt lzop block");
            data = dst.data();
        }
        if ((flags & kAdler32D) && adler32(data, dlen) != d_adler)
            return Status::fail("lzop checksum mismatch");
        if ((flags & kCrc32D) && crc32(data, dlen) != d_crc)
            return Status::fail("lzop checksum mismatch");
        if (!out.write(data, dlen)) return Status::fail("write failed");
    }
}

} // namespace

Status decompress(Source& in, Sink& out)
{
    for (int files = 0;; ++files) {
        uint8_t m[9];
        size_t got = in.read_full(m, 9);
        if (got == 0 && files > 0) return {};
        if (got != 9 || std::memcmp(m, kMagic, 9) != 0)
            return Status::fail(files ? "trailing garbage after lzop data" : "not an lzop file");
        Status s = decode_one(in, out);
        if (!s.ok) return s;
    }
}

} // namespace kel::formats::lzop
