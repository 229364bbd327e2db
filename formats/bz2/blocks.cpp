#include "bz2/blocks.hpp"

#include <array>

namespace kel::formats::bz2 {
namespace {

// Reads bits most significant first across a job's chunks, with the bit accumulator of the
// public Huffman stages (pending bits left-aligned in code).
struct Cursor {
    const std::vector<ChunkRef>& chunks;
    uint64_t limit;
    size_t ci = 0;
    const uint8_t* p = nullptr;
    const uint8_t* e = nullptr;
    uint32_t code = 0;
    int32_t bits = 0;
    bool ran_out = false; // a read found no more bytes

    Cursor(const std::vector<ChunkRef>& c, uint64_t lim) : chunks(c), limit(lim) {}

    void enter(size_t i, uint64_t at)
    {
        ci = i;
        const Chunk& c = *chunks[i];
        const uint64_t end = c.start + c.data.size() < limit ? c.start + c.data.size() : limit;
        p = c.data.data() + (at - c.start);
        e = c.data.data() + (end - c.start);
    }
    // Positions at an absolute bit; false when it lies outside the chunks.
    bool seek(uint64_t bit)
    {
        const uint64_t byte = bit / 8;
        for (size_t i = 0; i < chunks.size(); ++i) {
            const Chunk& c = *chunks[i];
            if (byte >= c.start && byte < c.start + c.data.size() && byte < limit) {
                enter(i, byte);
                uint32_t skip = 0;
                return get(int(bit % 8), skip);
            }
        }
        ran_out = true;
        return false;
    }
    // Makes p < e, moving to the next chunk; false at the end of the bytes.
    bool more()
    {
        while (p == e) {
            if (ci + 1 >= chunks.size() || chunks[ci + 1]->start >= limit) {
                ran_out = true;
                return false;
            }
            const Chunk& n = *chunks[ci + 1];
            enter(ci + 1, n.start);
        }
        return true;
    }
    bool get(int n, uint32_t& v)
    {
        return read_bits(code, bits, n, v, [this](uint8_t& b) {
            if (!more()) return false;
            b = *p++;
            return true;
        });
    }
    uint64_t bit_pos() const
    {
        const Chunk& c = *chunks[ci];
        return (c.start + uint64_t(p - c.data.data())) * 8 - uint64_t(bits);
    }
};

} // namespace

bool expand(const uint8_t* block, uint32_t len, std::vector<uint8_t>& buf,
            const std::function<bool(const uint8_t*, size_t)>& piece)
{
    KelBz2RleState rle;
    kelsDecodeRLEStateInit_BZ2_8u(&rle);
    const uint8_t* src = block;
    int32_t src_len = int32_t(len);
    for (;;) {
        uint8_t* dst = buf.data();
        int32_t room = int32_t(buf.size());
        const KelResult r = src_len > 0
                                ? kelsDecodeRLEState_BZ2_8u(&src, &src_len, &dst, &room, &rle)
                                : kelsDecodeRLEStateFlush_BZ2_8u(&rle, &dst, &room);
        if (r < 0) return false;
        const size_t got = size_t(dst - buf.data());
        if (got > 0 && !piece(buf.data(), got)) return false;
        if (r == kelOk && src_len == 0) {
            // Copies may still be pending after the last source byte.
            dst = buf.data();
            room = int32_t(buf.size());
            if (kelsDecodeRLEStateFlush_BZ2_8u(&rle, &dst, &room) != kelOk) continue;
            const size_t more = size_t(dst - buf.data());
            if (more > 0 && !piece(buf.data(), more)) return false;
            return true;
        }
    }
}

namespace {

void decode_block(uint64_t bit, uint32_t max_block, size_t hold, BlockScratch& s, Cursor& c,
                  DecodedBlock& j)
{
    uint32_t hi = 0, lo = 0, stored = 0, rnd = 0, orig = 0, groups = 0;
    if (!c.seek(bit) || !c.get(24, hi) || !c.get(24, lo)) return;
    if (((uint64_t(hi) << 24) | lo) != kBlockMagic) return;
    if (!c.get(32, stored) || !c.get(1, rnd) || rnd != 0 || !c.get(24, orig) || !c.get(16, groups))
        return;
    uint8_t in_use[256] = {};
    int dict = 0;
    for (int g = 0; g < 16; ++g) {
        if (!(groups & (0x8000u >> g))) continue;
        uint32_t m = 0;
        if (!c.get(16, m)) return;
        for (int k = 0; k < 16; ++k)
            if (m & (0x8000u >> k)) in_use[g * 16 + k] = 1, ++dict;
    }
    if (dict == 0) return;
    const int32_t max_syms = int32_t(max_block) + 1;
    kelsDecodeHuffInit_BZ2_8u16u(dict + 2, s.dec());
    s.dec()->lenCount[0] = (max_syms + 49) / 50;
    for (;;) {
        if (!c.more()) return;
        int32_t n = int32_t(c.e - c.p);
        const KelResult r = kelsUnpackHuffContext_BZ2_8u16u(&c.code, &c.bits, &c.p, &n, s.dec());
        if (r == kelWarnSrcExhausted) continue;
        if (r != kelOk) return;
        break;
    }
    int32_t nsyms = 0;
    for (;;) {
        if (!c.more()) return;
        int32_t n = int32_t(c.e - c.p);
        int32_t cap = max_syms - nsyms;
        if (cap < 1) return;
        const KelResult r = kelsDecodeHuff_BZ2_8u16u(&c.code, &c.bits, &c.p, &n,
                                                     s.syms.get() + nsyms, &cap, s.dec());
        nsyms += cap;
        if (r == kelWarnSrcExhausted) continue;
        if (r != kelOk) return;
        break;
    }
    j.end_bit = c.bit_pos();
    if (nsyms < 1 || orig >= max_block) return;
    uint32_t len = max_block;
    if (kelsDecodeBlock_BZ2_16u8u(s.syms.get(), nsyms, s.block.get(), &len, int32_t(orig),
                                  uint32_t(dict), in_use, s.work.get()) != kelOk)
        return;
    uint32_t crc = 0xFFFFFFFFu;
    j.out.reserve(len);
    const bool expanded = expand(s.block.get(), len, s.rle_out, [&](const uint8_t* p, size_t n) {
        crc = detail::crc_update(crc, p, n);
        if (!j.replay && j.out.size() + n > hold) {
            j.replay = true;
            std::vector<uint8_t>().swap(j.out);
        }
        if (!j.replay) j.out.insert(j.out.end(), p, p + n);
        return true;
    });
    if (!expanded || ~crc != stored) return;
    if (j.replay) j.block.assign(s.block.get(), s.block.get() + len);
    j.crc = ~crc;
    j.ok = true;
}

} // namespace

void decode_block_at(const std::vector<ChunkRef>& chunks, uint64_t limit, uint64_t bit,
                     uint32_t max_block, size_t hold, BlockScratch& scratch, DecodedBlock& result)
{
    result.ok = false;
    result.out.clear();
    result.replay = false;
    Cursor c(chunks, limit);
    decode_block(bit, max_block, hold, scratch, c, result);
    result.short_input = !result.ok && c.ran_out;
}

BlockScratch::BlockScratch()
{
    int32_t size = 0;
    kelsDecodeHuffGetSize_BZ2_8u16u(int32_t(kLargestBlock) + 1, &size);
    dec_state.assign(size_t(size), 0);
    rle_out.resize(size_t(1) << 18);
}

namespace {

// For each byte value, the shifts k (bit k) at which a block magic in bits k to k+47 of a
// 64-bit window holds that value in bits 32 to 39.
constexpr std::array<uint8_t, 256> make_middle_bytes()
{
    std::array<uint8_t, 256> at{};
    for (int k = 0; k < 8; ++k)
        at[(kBlockMagic >> (32 - k)) & 0xFF] |= uint8_t(1u << k);
    return at;
}
constexpr std::array<uint8_t, 256> kMiddle = make_middle_bytes();

} // namespace

// A byte-aligned candidate right after "BZh1".."BZh9" sets the block size limit of the later
// candidates.
void BlockMagicScanner::scan(const uint8_t* data, size_t n, uint64_t start,
                             std::deque<Candidate>& found)
{
    for (size_t i = 0; i < n; ++i) {
        prev_ = (prev_ << 8) | (reg_ >> 56);
        reg_ = (reg_ << 8) | data[i];
        // A magic that ends k bits before the end of reg_ puts a known byte at bits 32-39.
        const uint8_t shifts = kMiddle[(reg_ >> 32) & 0xFF];
        if (shifts == 0) continue;
        const uint64_t end = (start + i + 1) * 8;
        for (int k = 7; k >= 0; --k) {
            if (!(shifts & (1u << k)) || ((reg_ >> k) & kMask48) != kBlockMagic ||
                end < 48 + uint64_t(k))
                continue;
            const uint64_t bit = end - 48 - uint64_t(k);
            if (k == 0 && bit >= 32) {
                const uint32_t head = uint32_t(((prev_ & 0xFFFF) << 16) | (reg_ >> 48));
                if (const uint32_t limit = stream_block_limit(head)) guess_ = limit;
            }
            found.push_back({bit, guess_});
        }
    }
}

} // namespace kel::formats::bz2
