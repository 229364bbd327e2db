#include "lz4_frame/lz4_frame.hpp"

#include "keldc.h"

#include <cstring>
#include <memory>
#include <thread>

#if __has_include(<xxhash.h>)
#include <xxhash.h>
#define KELDC_HAVE_XXH32 1
#endif

namespace kel::formats::lz4_frame {
namespace {

constexpr uint32_t kMagic = 0x184D2204u;
constexpr uint32_t kLegacyMagic = 0x184C2102u;
constexpr size_t kHistory = 65536;

void put32(std::vector<uint8_t>& v, uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

uint32_t get32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

int hc_level(int level)
{
    return level > 9 ? 9 : level;
}

} // namespace

#if KELDC_HAVE_XXH32
Xxh32::Xxh32() : state_(XXH32_createState())
{
    XXH32_reset(static_cast<XXH32_state_t*>(state_), 0);
}
Xxh32::~Xxh32()
{
    XXH32_freeState(static_cast<XXH32_state_t*>(state_));
}
void Xxh32::update(const uint8_t* p, size_t n)
{
    XXH32_update(static_cast<XXH32_state_t*>(state_), p, n);
}
uint32_t Xxh32::digest() const
{
    return XXH32_digest(static_cast<XXH32_state_t*>(state_));
}
uint32_t Xxh32::of(const uint8_t* p, size_t n)
{
    return XXH32(p, n, 0);
}
bool available()
{
    return true;
}
#else
Xxh32::Xxh32() : state_(nullptr) {}
Xxh32::~Xxh32() = default;
void Xxh32::update(const uint8_t*, size_t) {}
uint32_t Xxh32::digest() const
{
    return 0;
}
uint32_t Xxh32::of(const uint8_t*, size_t)
{
    return 0;
}
bool available()
{
    return false;
}
#endif

bool detect(const uint8_t* p, size_t n)
{
    if (n < 4) return false;
    const uint32_t m = get32(p);
    return m == kMagic || m == kLegacyMagic || (m & 0xFFFFFFF0u) == 0x184D2A50u;
}

size_t block_max(int id)
{
    return size_t(1) << (8 + 2 * id);
}

std::vector<uint8_t> BlockWriter::header() const
{
    std::vector<uint8_t> h;
    put32(h, kMagic);
    uint8_t flg = 0x40 | 0x20; // version 01, independent blocks
    if (opt_.block_checksum) flg |= 0x10;
    if (opt_.content_checksum) flg |= 0x04;
    const uint8_t bd = static_cast<uint8_t>(opt_.block_size_id << 4);
    h.push_back(flg);
    h.push_back(bd);
    h.push_back(static_cast<uint8_t>((Xxh32::of(h.data() + 4, 2) >> 8) & 0xFF));
    return h;
}

Status BlockWriter::encode_block(const uint8_t* data, size_t n, std::vector<uint8_t>& out) const
{
    out.clear();
    if (n == 0) return {};
    const size_t bound = n + n / 255 + 16;
    out.resize(4 + bound + 4);
    uint8_t* dst = out.data() + 4;
    int32_t written = 0;
    KelResult r;
    if (opt_.level <= 1) {
        alignas(16) uint8_t table[16384];
        r = kelsEncodeLZ4_8u(data, int32_t(n), dst, &written, table);
    } else {
        std::vector<uint8_t> head(131072), chain(262144);
        uint8_t* tables[2] = {head.data(), chain.data()};
        r = kelsEncodeLZ4HCHashTableInit_8u(tables);
        if (r == kelOk) {
            int32_t len = int32_t(n);
            written = int32_t(bound);
            r = kelsEncodeLZ4HC_8u(data, 0, &len, dst, &written, tables, nullptr, 0,
                                   hc_level(opt_.level));
        }
    }
    if (r != kelOk && r != kelWarnDstFull) return Status::fail("LZ4 block encoder failed");
    uint32_t word;
    if (r == kelWarnDstFull || size_t(written) >= n) {
        // Incompressible: stored as it is, flagged by the size word's top bit.
        std::memcpy(dst, data, n);
        written = int32_t(n);
        word = uint32_t(n) | 0x80000000u;
    } else {
        word = uint32_t(written);
    }
    for (int i = 0; i < 4; ++i)
        out[size_t(i)] = static_cast<uint8_t>(word >> (8 * i));
    out.resize(4 + size_t(written));
    if (opt_.block_checksum) put32(out, Xxh32::of(dst, size_t(written)));
    return {};
}

std::vector<uint8_t> BlockWriter::trailer(uint32_t content_xxh32) const
{
    std::vector<uint8_t> t;
    put32(t, 0);
    if (opt_.content_checksum) put32(t, content_xxh32);
    return t;
}

Status compress(Source& in, Sink& out, const Options& opt)
{
    if (!available()) return Status::fail("this build has no XXH32 for LZ4 frames");
    BlockWriter w(opt);
    auto h = w.header();
    if (!out.write(h.data(), h.size())) return Status::fail("write failed");
    const size_t max_block = block_max(opt.block_size_id);
    std::unique_ptr<uint8_t[]> block(new uint8_t[max_block]);
    std::vector<uint8_t> enc;
    Xxh32 content;
    for (;;) {
        size_t n = in.read_full(block.get(), max_block);
        if (n == 0) break;
        content.update(block.get(), n);
        Status s = w.encode_block(block.get(), n, enc);
        if (!s.ok) return s;
        if (!out.write(enc.data(), enc.size())) return Status::fail("write failed");
        if (n < max_block) break;
    }
    auto t = w.trailer(content.digest());
    if (!out.write(t.data(), t.size())) return Status::fail("write failed");
    return {};
}

namespace {

// The size word of the next block: `end` at the frame's end mark (a zero word), otherwise
// whether the block is stored and its size, which may not exceed the frame's block size.
Status read_block_word(Source& in, size_t max_block, bool& end, bool& stored, size_t& n)
{
    uint8_t w[4];
    if (in.read_full(w, 4) != 4) return Status::fail("truncated LZ4 frame");
    const uint32_t word = get32(w);
    end = word == 0;
    stored = word & 0x80000000u;
    n = word & 0x7FFFFFFFu;
    if (n > max_block) return Status::fail("LZ4 block larger than the frame's block size");
    return {};
}

// A block's n bytes and, when the frame has them, their checksum.
Status read_block_bytes(Source& in, uint8_t* dst, size_t n, bool block_sum)
{
    if (in.read_full(dst, n) != n) return Status::fail("truncated LZ4 block");
    if (block_sum) {
        uint8_t c[4];
        if (in.read_full(c, 4) != 4) return Status::fail("truncated LZ4 block checksum");
        if (Xxh32::of(dst, n) != get32(c)) return Status::fail("LZ4 block checksum mismatch");
    }
    return {};
}

// After the end mark: the content checksum, when the frame has one, and the content size, when
// the header announced one.
Status check_frame_end(Source& in, const Xxh32& content, bool content_sum, bool has_size,
                       uint64_t want_size, uint64_t total)
{
    if (content_sum) {
        uint8_t c[4];
        if (in.read_full(c, 4) != 4) return Status::fail("truncated LZ4 content checksum");
        if (content.digest() != get32(c)) return Status::fail("LZ4 content checksum mismatch");
    }
    if (has_size && total != want_size) return Status::fail("LZ4 content size mismatch");
    return {};
}

Status decode_frame_body(Source& in, Sink& out, const uint8_t* desc_start, int threads)
{
    // FLG, BD, content size (8), dictionary ID (4) and the header checksum: 15 bytes at most.
    uint8_t hdr[15];
    std::memcpy(hdr, desc_start, 2);
    const uint8_t flg = hdr[0], bd = hdr[1];
    if ((flg >> 6) != 1) return Status::fail("unsupported LZ4 frame version");
    if (flg & 0x02) return Status::fail("reserved bit set in LZ4 frame descriptor");
    const bool independent = flg & 0x20, block_sum = flg & 0x10, has_size = flg & 0x08,
               content_sum = flg & 0x04, has_dict = flg & 0x01;
    const int bsid = (bd >> 4) & 7;
    if (bsid < 4 || (bd & 0x8F) != 0) return Status::fail("bad LZ4 block size descriptor");
    size_t len = 2;
    const size_t extra = (has_size ? 8u : 0u) + (has_dict ? 4u : 0u);
    if (in.read_full(hdr + 2, extra + 1) != extra + 1)
        return Status::fail("truncated LZ4 frame header");
    len += extra;
    if (((Xxh32::of(hdr, len) >> 8) & 0xFF) != hdr[len])
        return Status::fail("LZ4 frame header checksum mismatch");
    if (has_dict) return Status::fail("LZ4 frames with a dictionary ID are not supported");
    uint64_t want_size = 0;
    if (has_size)
        for (int i = 0; i < 8; ++i)
            want_size |= uint64_t(hdr[2 + i]) << (8 * i);

    const size_t max_block = block_max(bsid);
    if (independent && threads > 1) {
        // Read a batch of blocks, decode them on their own threads, write them in order.
        struct Job {
            std::vector<uint8_t> src, dst;
            size_t n = 0, got = 0;
            bool stored = false, ok = true;
        };
        std::vector<Job> jobs(static_cast<size_t>(threads));
        Xxh32 content;
        uint64_t total = 0;
        bool end = false;
        while (!end) {
            size_t count = 0;
            for (; count < jobs.size(); ++count) {
                Job& j = jobs[count];
                Status s = read_block_word(in, max_block, end, j.stored, j.n);
                if (!s.ok) return s;
                if (end) break;
                j.src.resize(j.n);
                s = read_block_bytes(in, j.src.data(), j.n, block_sum);
                if (!s.ok) return s;
            }
            auto decode = [&](Job& j) {
                if (j.stored) {
                    j.dst.assign(j.src.begin(), j.src.end());
                    j.got = j.n;
                    return;
                }
                j.dst.resize(max_block);
                int32_t dlen = int32_t(max_block);
                KelResult r = kelsDecodeLZ4_8u(j.src.data(), int32_t(j.n), j.dst.data(), &dlen);
                j.ok = r == kelOk && dlen >= 0;
                j.got = j.ok ? size_t(dlen) : 0;
            };
            std::vector<std::thread> pool;
            for (size_t i = 0; i < count; ++i)
                pool.emplace_back(decode, std::ref(jobs[i]));
            for (auto& t : pool)
                t.join();
            for (size_t i = 0; i < count; ++i) {
                if (!jobs[i].ok) return Status::fail("corrupt LZ4 block");
                content.update(jobs[i].dst.data(), jobs[i].got);
                total += jobs[i].got;
                if (!out.write(jobs[i].dst.data(), jobs[i].got))
                    return Status::fail("write failed");
            }
        }
        return check_frame_end(in, content, content_sum, has_size, want_size, total);
    }
    // Not zero-filled: the decoder reads only bytes it or the history copy wrote.
    std::unique_ptr<uint8_t[]> src(new uint8_t[max_block + 4]),
        buf(new uint8_t[kHistory + max_block]);
    size_t hist = 0; // bytes of history in front of buf's block area (linked blocks)
    Xxh32 content;
    uint64_t total = 0;
    for (;;) {
        bool end = false, stored = false;
        size_t n = 0;
        Status s = read_block_word(in, max_block, end, stored, n);
        if (!s.ok) return s;
        if (end) break;
        s = read_block_bytes(in, src.get(), n, block_sum);
        if (!s.ok) return s;
        const size_t base = independent ? 0 : hist;
        size_t got;
        if (stored) {
            std::memcpy(buf.get() + base, src.get(), n);
            got = n;
        } else {
            int32_t slen = int32_t(n), dlen = int32_t(max_block);
            KelResult r =
                kelsDecodeLZ4Dict_8u(src.get(), &slen, buf.get(), int32_t(base), &dlen, nullptr, 0);
            if (r != kelOk || dlen < 0 || size_t(slen) != n)
                return Status::fail("corrupt LZ4 block");
            got = size_t(dlen);
        }
        const uint8_t* produced = buf.get() + base;
        content.update(produced, got);
        total += got;
        if (!out.write(produced, got)) return Status::fail("write failed");
        if (!independent) {
            // Keep the last 64 KiB of output in front of the next block.
            size_t end = base + got;
            size_t keep = end < kHistory ? end : kHistory;
            std::memmove(buf.get(), buf.get() + end - keep, keep);
            hist = keep;
        }
    }
    return check_frame_end(in, content, content_sum, has_size, want_size, total);
}

Status decode_legacy(Source& in, Sink& out, uint8_t* first_word, bool& more)
{
    // Legacy frames: blocks of up to 8 MiB, each a 4-byte size and a block, until a magic
    // number or the end of the input.
    constexpr size_t kLegacyBlock = 8u << 20;
    std::vector<uint8_t> src(kLegacyBlock + kLegacyBlock / 255 + 16), dst(kLegacyBlock);
    more = false;
    for (;;) {
        uint8_t w[4];
        size_t got = in.read_full(w, 4);
        if (got == 0) return {};
        if (got != 4) return Status::fail("truncated legacy LZ4 frame");
        const uint32_t n = get32(w);
        if (n == kMagic || n == kLegacyMagic || (n & 0xFFFFFFF0u) == 0x184D2A50u) {
            std::memcpy(first_word, w, 4);
            more = true;
            return {};
        }
        if (n > src.size()) return Status::fail("corrupt legacy LZ4 block size");
        if (in.read_full(src.data(), n) != n) return Status::fail("truncated legacy LZ4 block");
        int32_t dlen = int32_t(dst.size());
        if (kelsDecodeLZ4_8u(src.data(), int32_t(n), dst.data(), &dlen) != kelOk || dlen < 0)
            return Status::fail("corrupt legacy LZ4 block");
        if (!out.write(dst.data(), size_t(dlen))) return Status::fail("write failed");
    }
}

} // namespace

Status decompress(Source& in, Sink& out, int threads)
{
    if (!available()) return Status::fail("this build has no XXH32 for LZ4 frames");
    uint8_t w[6];
    bool have_word = false;
    for (int frames = 0;; ++frames) {
        if (!have_word) {
            size_t got = in.read_full(w, 4);
            if (got == 0 && frames > 0) return {};
            if (got != 4)
                return Status::fail(frames ? "trailing garbage after LZ4 frame"
                                           : "not an LZ4 file");
        }
        have_word = false;
        const uint32_t magic = get32(w);
        if (magic == kMagic) {
            if (in.read_full(w, 2) != 2) return Status::fail("truncated LZ4 frame header");
            Status s = decode_frame_body(in, out, w, threads);
            if (!s.ok) return s;
        } else if ((magic & 0xFFFFFFF0u) == 0x184D2A50u) {
            uint8_t sz[4];
            if (in.read_full(sz, 4) != 4) return Status::fail("truncated skippable frame");
            uint32_t skip = get32(sz);
            uint8_t tmp[4096];
            while (skip > 0) {
                size_t n = in.read_full(tmp, skip < sizeof tmp ? skip : sizeof tmp);
                if (n == 0) return Status::fail("truncated skippable frame");
                skip -= uint32_t(n);
            }
        } else if (magic == kLegacyMagic) {
            bool more = false;
            Status s = decode_legacy(in, out, w, more);
            if (!s.ok) return s;
            if (!more) return {};
            have_word = true;
        } else {
            return Status::fail(frames ? "trailing garbage after LZ4 frame" : "not an LZ4 file");
        }
    }
}

} // namespace kel::formats::lz4_frame
