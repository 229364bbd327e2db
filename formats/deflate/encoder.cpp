// Deflate, zlib and gzip streams from the library's LZ77 and Huffman stages: the block policy,
// code construction, block headers and the wrappers.
#include "deflate/encoder.hpp"

#include "deflate/checksums.hpp"
#include "deflate/huffman_build.hpp"
#include "gzip/header.hpp"

#include <algorithm>
#include <cstring>

namespace kel::formats::deflate {
namespace {

constexpr uint32_t kLookahead = 262;            // a call without flush processes at least one byte
constexpr size_t kSlideSlack = size_t{1} << 20; // bytes of dead history before the buffer slides

constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

void put_be32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(static_cast<uint8_t>(v >> s));
}

} // namespace

int stage_level_for(int level)
{
    static constexpr int kStage[10] = {0, 0, 1, 3, 4, 5, 6, 7, 8, 9};
    return kStage[std::clamp(level, 0, 9)];
}

DeflateEncoder::DeflateEncoder(const DeflateOptions& options) : opt_(options)
{
    opt_.blockPairs = std::clamp<uint32_t>(opt_.blockPairs, 1, 65535);
    if (opt_.wrapper == Wrapper::kGzip) opt_.dictionary = {};
    opt_.maxCallBytes = std::max<uint32_t>(opt_.maxCallBytes, kLookahead);
    storedOnly_ = !opt_.params && opt_.stageLevel < 0 && opt_.level <= 0;
    if (opt_.params)
        hashKind_ = opt_.params->maxChain == 0 && !opt_.slowPath ? 0 : 1;
    else {
        if (opt_.stageLevel < 0) opt_.stageLevel = stage_level_for(opt_.level);
        hashKind_ = opt_.stageLevel % 10 == 0 ? 0 : 1;
    }
    lit_.resize(opt_.blockPairs);
    dist_.resize(opt_.blockPairs);
    start();
}

void DeflateEncoder::restart(std::span<const uint8_t> dictionary)
{
    opt_.dictionary = opt_.wrapper == Wrapper::kGzip ? std::span<const uint8_t>() : dictionary;
    start();
}

void DeflateEncoder::start()
{
    head_.assign(opt_.hashSize, -static_cast<int32_t>(opt_.windowSize));
    prev_.assign(opt_.windowSize, -static_cast<int32_t>(opt_.windowSize));
    buf_.clear();
    ext_ = {};
    cur_ = blockStart_ = 0;
    pos_ = 0;
    pairs_ = 0;
    std::memset(litStats_, 0, sizeof litStats_);
    std::memset(distStats_, 0, sizeof distStats_);
    bitAcc_ = bitCount_ = 0;
    headerDone_ = false;
    adler_ = 1;
    crc_ = 0;
    total_ = 0;
    const auto& d = opt_.dictionary;
    if (!d.empty() && !storedOnly_) {
        buf_.resize(opt_.windowSize);
        kelsDeflateDictionarySet_8u(d.data(), static_cast<uint32_t>(d.size()), head_.data(),
                                    opt_.hashSize, prev_.data(), buf_.data(), opt_.windowSize,
                                    hashKind_);
        const size_t minLen = hashKind_ == 0 ? 3 : 4;
        const size_t n = d.size() < minLen ? 0 : std::min<size_t>(d.size(), opt_.windowSize);
        buf_.resize(n);
        cur_ = blockStart_ = n;
        pos_ = static_cast<int32_t>(n);
    }
}

void DeflateEncoder::header(std::vector<uint8_t>& out)
{
    if (headerDone_) return;
    headerDone_ = true;
    const int lvl = opt_.level;
    if (opt_.wrapper == Wrapper::kZlib) {
        unsigned cinfo = 0;
        while ((256u << cinfo) < opt_.windowSize)
            ++cinfo;
        const unsigned cmf = (cinfo << 4) | 8;
        const unsigned flevel = lvl <= 1 ? 0 : lvl <= 5 ? 1 : lvl == 6 ? 2 : 3;
        unsigned flg = (flevel << 6) | (opt_.dictionary.empty() ? 0 : 0x20);
        flg += 31 - (cmf * 256 + flg) % 31;
        out.push_back(static_cast<uint8_t>(cmf));
        out.push_back(static_cast<uint8_t>(flg));
        if (!opt_.dictionary.empty()) put_be32(out, adler32_update(1, opt_.dictionary));
    } else if (opt_.wrapper == Wrapper::kGzip) {
        gzip::HeaderFields fields;
        fields.extra_flags = gzip::extra_flags_for_level(lvl);
        gzip::append_header(out, fields);
    }
}

KelResult DeflateEncoder::run_stage(const uint8_t** src, uint32_t* len, int32_t* space,
                                    int32_t flush)
{
    const uint8_t* window = *src;
    if (opt_.params) {
        auto fn = opt_.slowPath ? kelsDeflateLZ77Slow_8u : kelsDeflateLZ77Fast_8u;
        return fn(src, len, &pos_, window, opt_.windowSize, head_.data(), prev_.data(),
                  opt_.hashSize, litStats_, distStats_, lit_.data() + pairs_, dist_.data() + pairs_,
                  space, &*opt_.params, flush);
    }
    const int lvl = opt_.stageLevel;
    return kelsDeflateLZ77_8u(src, len, &pos_, window, opt_.windowSize, head_.data(), prev_.data(),
                              opt_.hashSize, litStats_, distStats_, lit_.data() + pairs_,
                              dist_.data() + pairs_, space, lvl, flush);
}

void DeflateEncoder::write(std::span<const uint8_t> in, std::vector<uint8_t>& out)
{
    header(out);
    checksum(in);
    buf_.insert(buf_.end(), in.begin(), in.end());
    pump(false, out);
}

void DeflateEncoder::checksum(std::span<const uint8_t> in)
{
    if (opt_.wrapper == Wrapper::kZlib)
        adler_ = adler32_update(adler_, in);
    else if (opt_.wrapper == Wrapper::kGzip)
        crc_ = crc32_update(crc_, in);
    total_ += in.size();
}

void DeflateEncoder::compress_all(std::span<const uint8_t> in, std::vector<uint8_t>& out)
{
    if (!buf_.empty()) {
        write(in, out);
    } else {
        // Nothing buffered: the input itself is the working buffer.
        checksum(in);
        ext_ = in;
    }
    finish(out);
}

void DeflateEncoder::pump(bool flush, std::vector<uint8_t>& out)
{
    if (storedOnly_) {
        while (bytes_end() - cur_ > 65535 || (flush && cur_ < bytes_end())) {
            const size_t n = std::min<size_t>(65535, bytes_end() - cur_);
            cur_ += n;
            if (flush && cur_ == bytes_end()) break; // the last piece goes in the final block
            emit_block(false, out);
        }
        return;
    }
    for (;;) {
        const size_t avail = bytes_end() - cur_;
        if (avail == 0 || (!flush && avail < kLookahead)) break;
        uint32_t len = static_cast<uint32_t>(std::min<size_t>(avail, opt_.maxCallBytes));
        const uint32_t len0 = len;
        const uint8_t* s = bytes() + cur_;
        const int32_t space0 = static_cast<int32_t>(opt_.blockPairs - pairs_);
        int32_t space = space0;
        run_stage(&s, &len, &space, flush && len == avail ? 2 : 0);
        const uint32_t consumed = len0 - len;
        cur_ += consumed;
        pairs_ += static_cast<uint32_t>(space0 - space);
        if (pairs_ == opt_.blockPairs)
            emit_block(false, out);
        else if (consumed == 0)
            break;
    }
}

void DeflateEncoder::emit_stored(std::span<const uint8_t> raw, bool final,
                                 std::vector<uint8_t>& out)
{
    BitWriter w{&out, bitAcc_, bitCount_};
    size_t off = 0;
    do {
        const size_t n = std::min<size_t>(65535, raw.size() - off);
        const bool last = off + n == raw.size();
        w.put(final && last ? 1 : 0, 1);
        w.put(0, 2);
        w.align();
        const uint16_t len16 = static_cast<uint16_t>(n);
        const uint8_t hdr[4] = {static_cast<uint8_t>(len16), static_cast<uint8_t>(len16 >> 8),
                                static_cast<uint8_t>(~len16), static_cast<uint8_t>(~len16 >> 8)};
        out.insert(out.end(), hdr, hdr + 4);
        out.insert(out.end(), raw.begin() + static_cast<ptrdiff_t>(off),
                   raw.begin() + static_cast<ptrdiff_t>(off + n));
        off += n;
    } while (off < raw.size());
    bitAcc_ = w.acc;
    bitCount_ = w.bits;
}

void DeflateEncoder::emit_block(bool final, std::vector<uint8_t>& out)
{
    const std::span<const uint8_t> raw(bytes() + blockStart_, cur_ - blockStart_);
    if (storedOnly_) {
        emit_stored(raw, final, out);
    } else {
        uint32_t lw[286], dw[30];
        for (int i = 0; i < 286; ++i)
            lw[i] = litStats_[i].freq;
        for (int i = 0; i < 30; ++i)
            dw[i] = distStats_[i].freq;
        lw[256] = 1;
        uint64_t extra = 0;
        for (int i = 0; i < 29; ++i)
            extra += uint64_t{lw[257 + i]} * kLengthExtra[i];
        for (int i = 0; i < 30; ++i)
            extra += uint64_t{dw[i]} * kDistExtra[i];

        uint8_t ll[286], dl[30];
        limited_code_lengths(lw, 15, ll);
        limited_code_lengths(dw, 15, dl);
        if (std::all_of(dl, dl + 30, [](uint8_t l) { return l == 0; }))
            dl[0] = dl[1] = 1; // no matches: a complete dummy code
        DynamicHeader dh;
        build_dynamic_header(ll, dl, dh);
        KelHuffEntry fl[286], fd[30];
        fixed_codes(fl, fd);
        uint64_t dynBits = 3 + dynamic_header_bits(dh) + extra;
        uint64_t fixBits = 3 + extra;
        for (int i = 0; i < 286; ++i) {
            dynBits += uint64_t{lw[i]} * ll[i];
            fixBits += uint64_t{lw[i]} * fl[i].len;
        }
        for (int i = 0; i < 30; ++i) {
            dynBits += uint64_t{dw[i]} * dl[i];
            fixBits += uint64_t{dw[i]} * 5;
        }
        const uint64_t chunks = raw.empty() ? 1 : (raw.size() + 65534) / 65535;
        const uint64_t storedBits = chunks * (3 + 7 + 32) + 8 * uint64_t{raw.size()};

        bool fixed = opt_.blocks == BlockKind::kFixed ||
                     (opt_.blocks == BlockKind::kAuto && fixBits <= dynBits);
        const uint64_t best = fixed ? fixBits : dynBits;
        if (opt_.blocks == BlockKind::kAuto && storedBits < best) {
            emit_stored(raw, final, out);
        } else {
            KelHuffEntry lc[286], dc[30];
            if (fixed) {
                std::copy(fl, fl + 286, lc);
                std::copy(fd, fd + 30, dc);
            } else {
                canonical_codes(ll, lc);
                canonical_codes(dl, dc);
            }
            BitWriter w{&out, bitAcc_, bitCount_};
            w.put(final ? 1 : 0, 1);
            w.put(fixed ? 1 : 2, 2);
            if (!fixed) write_dynamic_header(dh, w);
            const size_t room = (size_t{w.bits} + 48 * size_t{pairs_}) / 8 + 1;
            if (scratch_.size() < room) scratch_.resize(room);
            uint16_t code = static_cast<uint16_t>(w.acc);
            uint32_t codeBits = w.bits;
            uint32_t idx = 0;
            kelsDeflateHuff_8u(lit_.data(), dist_.data(), pairs_, &code, &codeBits, lc, dc,
                               scratch_.data(), &idx);
            out.insert(out.end(), scratch_.begin(), scratch_.begin() + std::ptrdiff_t(idx));
            w.acc = code;
            w.bits = codeBits;
            w.put(lc[256].freq, lc[256].len);
            bitAcc_ = w.acc;
            bitCount_ = w.bits;
        }
    }
    pairs_ = 0;
    std::memset(litStats_, 0, sizeof litStats_);
    std::memset(distStats_, 0, sizeof distStats_);
    blockStart_ = cur_;
    if (ext_.empty() && cur_ > opt_.windowSize + kSlideSlack) {
        const size_t drop = cur_ - opt_.windowSize;
        buf_.erase(buf_.begin(), buf_.begin() + static_cast<ptrdiff_t>(drop));
        cur_ -= drop;
        blockStart_ = cur_;
    }
}

void DeflateEncoder::finish(std::vector<uint8_t>& out)
{
    header(out);
    pump(true, out);
    emit_block(true, out);
    BitWriter w{&out, bitAcc_, bitCount_};
    w.align();
    bitAcc_ = bitCount_ = 0;
    if (opt_.wrapper == Wrapper::kZlib) {
        put_be32(out, adler_);
    } else if (opt_.wrapper == Wrapper::kGzip) {
        gzip::append_trailer(out, crc_, total_);
    }
}

void DeflateEncoder::finish_piece(std::vector<uint8_t>& out)
{
    pump(true, out);
    emit_block(false, out);
    BitWriter w{&out, bitAcc_, bitCount_};
    w.put(0, 3); // a stored block, not final
    w.align();
    bitAcc_ = bitCount_ = 0;
    const uint8_t empty[4] = {0x00, 0x00, 0xFF, 0xFF};
    out.insert(out.end(), empty, empty + 4);
}

void DeflateEncoder::compress_piece(std::span<const uint8_t> piece, std::vector<uint8_t>& out)
{
    // The dictionary's kept end (buf_) equals the bytes right before the piece when the piece
    // follows the dictionary in memory: the stage then runs over the caller's bytes with the same
    // positions, calls and blocks as write() and finish_piece() over the copy.
    const auto& d = opt_.dictionary;
    const size_t kept = buf_.size();
    const bool in_place = !headerDone_ && total_ == 0 && cur_ == kept && !piece.empty() &&
                          (kept == 0 || d.data() + d.size() == piece.data());
    if (!in_place) {
        write(piece, out);
        finish_piece(out);
        return;
    }
    header(out);
    checksum(piece);
    ext_ = {piece.data() - kept, kept + piece.size()};
    pump(false, out);
    finish_piece(out);
    ext_ = {};
}

std::vector<uint8_t> deflate_compress(std::span<const uint8_t> in, const DeflateOptions& options)
{
    std::vector<uint8_t> out;
    out.reserve(in.size() / 2 + 64);
    DeflateEncoder enc(options);
    enc.compress_all(in, out);
    return out;
}

} // namespace kel::formats::deflate
