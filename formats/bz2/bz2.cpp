#include "bz2/bz2.hpp"

#include "bz2/blocks.hpp"

#include <cstring>

namespace kel::formats::bz2 {
namespace detail {

uint32_t crc_update(uint32_t crc, const uint8_t* p, size_t n)
{
    // The library's kernel keeps the register complemented (its running value starts at 0).
    uint32_t value = ~crc;
    while (n > 0) {
        const size_t step = n < size_t(INT32_MAX) ? n : size_t(INT32_MAX);
        kelsCRC32_BZ2_8u(p, static_cast<int32_t>(step), &value);
        p += step;
        n -= step;
    }
    return ~value;
}

} // namespace detail

uint32_t crc(const uint8_t* p, size_t n)
{
    return ~detail::crc_update(0xFFFFFFFFu, p, n);
}

Writer::Writer(int level, ByteSink sink)
    : level_(level < 1 ? 1 : (level > 9 ? 9 : level)), sink_(std::move(sink))
{
    maxBlock_ = static_cast<int32_t>(level_) * 100000 - 19;
    block_.resize(static_cast<size_t>(maxBlock_));
    kelsEncodeRLEInit_BZ2_8u(&rle_);
    put(0x425A68u, 24);
    put(static_cast<uint32_t>('0' + level_), 8);
}

bool Writer::write(const uint8_t* data, size_t size)
{
    while (size > 0) {
        if (maxBlock_ - 1 - fill_ < 1 && !end_block()) return false;
        const uint8_t* src = data;
        int32_t srcLen = size > 0x40000000u ? 0x40000000 : static_cast<int32_t>(size);
        int32_t cap = maxBlock_ - 1 - fill_;
        const KelResult r = kelsEncodeRLE_BZ2_8u(&src, &srcLen, block_.data() + fill_, &cap, &rle_);
        if (r < 0) return false;
        const size_t used = static_cast<size_t>(src - data);
        blockCrc_ = detail::crc_update(blockCrc_, data, used);
        raw_ += used;
        fill_ += cap;
        data += used;
        size -= used;
        if (r == kelWarnDstFull && !end_block()) return false;
    }
    return true;
}

bool Writer::finish()
{
    if (raw_ > 0 && !end_block()) return false;
    put(static_cast<uint32_t>(kEndMagic >> 24), 24);
    put(static_cast<uint32_t>(kEndMagic & 0xFFFFFF), 24);
    put(combined_, 32);
    if (bits_ > 0) put(0, 8 - (bits_ % 8 == 0 ? 8 : bits_ % 8));
    drain();
    emit();
    return true;
}

void Writer::put(uint32_t v, int n)
{
    if (n > 24) {
        put(v >> 16, n - 16);
        put(v & 0xFFFF, 16);
        return;
    }
    code_ |= (v & ((1u << n) - 1)) << (32 - bits_ - n);
    bits_ += n;
    drain();
}

void Writer::drain()
{
    while (bits_ >= 8) {
        out_.push_back(static_cast<uint8_t>(code_ >> 24));
        code_ <<= 8;
        bits_ -= 8;
    }
}

void Writer::emit()
{
    if (!out_.empty()) sink_(out_.data(), out_.size());
    out_.clear();
}

bool Writer::end_block()
{
    int32_t one = 1;
    kelsEncodeRLEFlush_BZ2_8u(block_.data() + fill_, &one, &rle_);
    fill_ += one;
    const int32_t n = fill_;
    uint8_t inUse[256];
    kelsRLEGetInUseTable_8u(inUse, &rle_);
    const uint32_t blockCrc = ~blockCrc_;
    combined_ = combine_crc(combined_, blockCrc);

    uint32_t bwtSize = 0;
    if (kelsBWTFwdGetSize_8u(n, &bwtSize) != kelOk) return false;
    if (bwtWork_.size() < bwtSize) bwtWork_.resize(bwtSize);
    last_.resize(static_cast<size_t>(n));
    int32_t index = 0;
    if (kelsBWTFwd_8u(block_.data(), last_.data(), n, &index, bwtWork_.data()) != kelOk)
        return false;
    int32_t dict = 0;
    kelsReduceDictionary_8u_I(inUse, last_.data(), n, &dict);
    KelMtfState mtf;
    kelsMTFInit_8u(&mtf);
    kelsMTFFwd_8u(last_.data(), last_.data(), n, &mtf);
    syms_.resize(static_cast<size_t>(n) + 1);
    uint32_t freq[258] = {};
    const uint8_t* rp = last_.data();
    int32_t rl = n;
    int32_t sl = n;
    if (kelsEncodeZ1Z2_BZ2_8u16u(&rp, &rl, syms_.data(), &sl, freq) != kelOk) return false;
    const uint16_t eob = static_cast<uint16_t>(dict + 1);
    syms_[static_cast<size_t>(sl)] = eob;
    ++freq[eob];
    ++sl;

    put(static_cast<uint32_t>(kBlockMagic >> 24), 24);
    put(static_cast<uint32_t>(kBlockMagic & 0xFFFFFF), 24);
    put(blockCrc, 32);
    put(0, 1);
    put(static_cast<uint32_t>(index), 24);
    uint32_t groups = 0;
    for (int g = 0; g < 16; ++g)
        for (int k = 0; k < 16; ++k)
            if (inUse[g * 16 + k]) groups |= 0x8000u >> g;
    put(groups, 16);
    for (int g = 0; g < 16; ++g) {
        if (!(groups & (0x8000u >> g))) continue;
        uint32_t m = 0;
        for (int k = 0; k < 16; ++k)
            if (inUse[g * 16 + k]) m |= 0x8000u >> k;
        put(m, 16);
    }
    int32_t stSize = 0;
    kelsEncodeHuffGetSize_BZ2_16u8u(sl, &stSize);
    if (encState_.size() < static_cast<size_t>(stSize))
        encState_.resize(static_cast<size_t>(stSize));
    auto* st = reinterpret_cast<KelBz2HuffEncState*>(encState_.data());
    if (kelsEncodeHuffInit_BZ2_16u8u(dict + 2, freq, syms_.data(), sl, st) != kelOk) return false;
    // Room for the table section and 17 bits per symbol.
    const size_t room = 6 * 1100 + 18002 + static_cast<size_t>(sl) * 17 / 8 + 64;
    const size_t at = out_.size();
    out_.resize(at + room);
    int32_t cap = static_cast<int32_t>(room);
    if (kelsPackHuffContext_BZ2_16u8u(&code_, &bits_, out_.data() + at, &cap, st) != kelOk)
        return false;
    size_t used = static_cast<size_t>(cap);
    const uint16_t* sp = syms_.data();
    int32_t left = sl;
    cap = static_cast<int32_t>(room - used);
    if (kelsEncodeHuff_BZ2_16u8u(&code_, &bits_, &sp, &left, out_.data() + at + used, &cap, st) !=
        kelOk)
        return false;
    used += static_cast<size_t>(cap);
    out_.resize(at + used);
    drain();
    emit();

    kelsEncodeRLEInit_BZ2_8u(&rle_);
    fill_ = 0;
    raw_ = 0;
    blockCrc_ = 0xFFFFFFFFu;
    return true;
}

bool Reader::feed(const uint8_t* data, size_t size)
{
    if (failed_) return false;
    in_.insert(in_.end(), data, data + size);
    return run(false);
}

bool Reader::finish()
{
    if (failed_) return false;
    if (!run(true)) return false;
    return phase_ == Phase::Between && sawStream_;
}

// Callers check avail_bits() first: the bytes are there.
uint32_t Reader::get(int n)
{
    uint32_t v = 0;
    read_bits(code_, bits_, n, v, [this](uint8_t& b) {
        b = in_[pos_++];
        return true;
    });
    return v;
}

bool Reader::fail()
{
    failed_ = true;
    return false;
}

bool Reader::run(bool last)
{
    while (true) {
        switch (phase_) {
        case Phase::Between: {
            if (bits_ == 0 && pos_ == in_.size()) {
                compact();
                return true;
            }
            if (avail_bits() < 32) {
                if (last) return fail();
                compact();
                return true;
            }
            if (get(24) != 0x425A68u) return fail();
            const uint32_t lvl = get(8);
            if (lvl < '1' || lvl > '9') return fail();
            setup(static_cast<int>(lvl - '0'));
            sawStream_ = true;
            phase_ = Phase::BlockHeader;
            break;
        }
        case Phase::BlockHeader: {
            // The longest block header is 377 bits.
            if (avail_bits() < 384 && !last) {
                compact();
                return true;
            }
            if (avail_bits() < 80) return fail();
            const uint64_t magic = (static_cast<uint64_t>(get(24)) << 24) | get(24);
            if (magic == kEndMagic) {
                if (get(32) != combined_) return fail();
                get(bits_ % 8); // padding to the byte
                phase_ = Phase::Between;
                break;
            }
            if (magic != kBlockMagic || avail_bits() < 73) return fail();
            storedCrc_ = get(32);
            if (get(1) != 0) return fail(); // randomised blocks are not written since 0.9.5
            origPtr_ = get(24);
            const uint32_t groups = get(16);
            std::memset(inUse_, 0, sizeof(inUse_));
            dict_ = 0;
            for (int g = 0; g < 16; ++g) {
                if (!(groups & (0x8000u >> g))) continue;
                if (avail_bits() < 16) return fail();
                const uint32_t m = get(16);
                for (int k = 0; k < 16; ++k)
                    if (m & (0x8000u >> k)) inUse_[g * 16 + k] = 1, ++dict_;
            }
            if (dict_ == 0) return fail();
            kelsDecodeHuffInit_BZ2_8u16u(dict_ + 2, dec());
            dec()->lenCount[0] = selectorCap_;
            nsyms_ = 0;
            phase_ = Phase::Tables;
            break;
        }
        case Phase::Tables: {
            if (pos_ == in_.size()) {
                if (last) return fail();
                compact();
                return true;
            }
            const uint8_t* p = in_.data() + pos_;
            int32_t n = static_cast<int32_t>(in_.size() - pos_);
            const KelResult r = kelsUnpackHuffContext_BZ2_8u16u(&code_, &bits_, &p, &n, dec());
            pos_ = static_cast<size_t>(p - in_.data());
            if (r == kelWarnSrcExhausted) break;
            if (r != kelOk) return fail();
            phase_ = Phase::Symbols;
            break;
        }
        case Phase::Symbols: {
            if (pos_ == in_.size()) {
                if (last) return fail();
                compact();
                return true;
            }
            const uint8_t* p = in_.data() + pos_;
            int32_t n = static_cast<int32_t>(in_.size() - pos_);
            int32_t cap = static_cast<int32_t>(syms_.size()) - nsyms_;
            if (cap < 1) return fail();
            const KelResult r = kelsDecodeHuff_BZ2_8u16u(&code_, &bits_, &p, &n,
                                                         syms_.data() + nsyms_, &cap, dec());
            pos_ = static_cast<size_t>(p - in_.data());
            nsyms_ += cap;
            if (r == kelWarnSrcExhausted) break;
            if (r != kelOk || !finish_block()) return fail();
            phase_ = Phase::BlockHeader;
            break;
        }
        }
    }
}

void Reader::compact()
{
    if (pos_ > 0) {
        in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(pos_));
        pos_ = 0;
    }
}

void Reader::setup(int level)
{
    maxBlock_ = static_cast<uint32_t>(level) * 100000u;
    // A block has at most one symbol per byte plus the end-of-block symbol.
    const int32_t maxSyms = static_cast<int32_t>(maxBlock_) + 1;
    int32_t size = 0;
    kelsDecodeHuffGetSize_BZ2_8u16u(maxSyms, &size);
    decState_.assign(static_cast<size_t>(size), 0);
    selectorCap_ = (maxSyms + 49) / 50;
    syms_.resize(static_cast<size_t>(maxSyms));
    block_.resize(maxBlock_);
    work_.resize(4 * static_cast<size_t>(maxBlock_));
    out_.resize(1 << 20);
    combined_ = 0;
}

bool Reader::finish_block()
{
    if (nsyms_ < 1) return false;
    uint32_t len = maxBlock_;
    if (origPtr_ >= maxBlock_) return false;
    if (kelsDecodeBlock_BZ2_16u8u(syms_.data(), nsyms_, block_.data(), &len,
                                  static_cast<int32_t>(origPtr_), static_cast<uint32_t>(dict_),
                                  inUse_, work_.data()) != kelOk)
        return false;
    KelBz2RleState rle;
    kelsDecodeRLEStateInit_BZ2_8u(&rle);
    uint32_t c = 0xFFFFFFFFu;
    const uint8_t* src = block_.data();
    int32_t srcLen = static_cast<int32_t>(len);
    while (true) {
        uint8_t* dst = out_.data();
        int32_t room = static_cast<int32_t>(out_.size());
        KelResult r;
        if (srcLen > 0)
            r = kelsDecodeRLEState_BZ2_8u(&src, &srcLen, &dst, &room, &rle);
        else
            r = kelsDecodeRLEStateFlush_BZ2_8u(&rle, &dst, &room);
        if (r < 0) return false;
        const size_t got = static_cast<size_t>(dst - out_.data());
        c = detail::crc_update(c, out_.data(), got);
        if (got > 0) sink_(out_.data(), got);
        if (r == kelOk && srcLen == 0) {
            // Copies may still be pending after the last source byte.
            dst = out_.data();
            room = static_cast<int32_t>(out_.size());
            if (kelsDecodeRLEStateFlush_BZ2_8u(&rle, &dst, &room) != kelOk) continue;
            const size_t more = static_cast<size_t>(dst - out_.data());
            c = detail::crc_update(c, out_.data(), more);
            if (more > 0) sink_(out_.data(), more);
            break;
        }
    }
    c = ~c;
    if (c != storedCrc_) return false;
    combined_ = combine_crc(combined_, c);
    return true;
}

std::vector<uint8_t> compress(const uint8_t* data, size_t size, int level)
{
    std::vector<uint8_t> out;
    Writer w(level, [&](const uint8_t* p, size_t n) { out.insert(out.end(), p, p + n); });
    w.write(data, size);
    w.finish();
    return out;
}

bool decompress(const uint8_t* data, size_t size, std::vector<uint8_t>& out)
{
    out.clear();
    Reader r([&](const uint8_t* p, size_t n) { out.insert(out.end(), p, p + n); });
    return r.feed(data, size) && r.finish();
}

bool detect(const uint8_t* p, size_t n)
{
    return n >= 4 && p[0] == 'B' && p[1] == 'Z' && p[2] == 'h' && p[3] >= '1' && p[3] <= '9';
}

Status Compressor::run(Source& in, formats::Sink& out) const
{
    bool write_ok = true;
    Writer w(opt_.level,
             [&](const uint8_t* p, size_t n) { write_ok = write_ok && out.write(p, n); });
    std::vector<uint8_t> buf(1u << 18);
    for (size_t n; (n = in.read(buf.data(), buf.size())) > 0;)
        if (!w.write(buf.data(), n)) return Status::fail("bzip2 compression failed");
    if (!w.finish()) return Status::fail("bzip2 compression failed");
    return write_ok ? Status{} : Status::fail("write failed");
}

Status Decompressor::run(Source& in, formats::Sink& out) const
{
    bool write_ok = true;
    Reader r([&](const uint8_t* p, size_t n) { write_ok = write_ok && out.write(p, n); });
    std::vector<uint8_t> buf(opt_.buffer_size);
    bool any = false;
    for (;;) {
        const size_t n = in.read(buf.data(), buf.size());
        if (n == 0) break;
        any = true;
        if (!r.feed(buf.data(), n)) return Status::fail("corrupt bzip2 data");
        if (!write_ok) return Status::fail("write failed");
    }
    if (!any) return Status::fail("unexpected end of file");
    if (!r.finish()) return Status::fail("corrupt or truncated bzip2 data");
    return write_ok ? Status{} : Status::fail("write failed");
}

} // namespace kel::formats::bz2
