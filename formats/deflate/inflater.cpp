// Deflate, zlib and gzip reader: block headers, stored blocks and dynamic code lengths here,
// the block data through kelsInflateBuildHuffTable and kelsInflate_8u, the zlib and gzip
// headers through their parsers in zlib/ and gzip/.
#include "deflate/inflater.hpp"

#include "deflate/checksums.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace kel::formats::deflate {
namespace {

constexpr uint32_t kRing = 32768;

constexpr uint8_t kCodeLenOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                       11, 4,  12, 3, 13, 2, 14, 1, 15};

uint32_t reverse(uint32_t code, uint32_t len)
{
    uint32_t r = 0;
    for (uint32_t i = 0; i < len; ++i, code >>= 1)
        r = (r << 1) | (code & 1u);
    return r;
}

} // namespace

InflateStream::InflateStream(InflateWrapper wrapper) : wrapper_(wrapper), ring_(kRing)
{
    reset();
}

void InflateStream::reset()
{
    error_.clear();
    code_ = codeBits_ = 0;
    endBits_ = 0;
    total_ = 0;
    start_member();
}

void InflateStream::start_member()
{
    phase_ = wrapper_ == InflateWrapper::kRaw ? Phase::kBlockHeader : Phase::kHeader;
    ringFill_ = ringEnd_ = 0;
    adler_ = 1;
    crc_ = 0;
    memberTotal_ = 0;
    zlibHeader_.reset();
    gzipHeader_.reset();
    lengthNext_ = false;
    final_ = false;
    state_.tableKind = 0;
}

bool InflateStream::set_dictionary(std::span<const uint8_t> dict)
{
    if (wrapper_ == InflateWrapper::kZlib) {
        if (phase_ != Phase::kDictionary) return false;
        if (adler32_update(1, dict) != zlibHeader_.dictionary_id()) return false;
    } else if (wrapper_ != InflateWrapper::kRaw || phase_ != Phase::kBlockHeader ||
               memberTotal_ != 0 || ringFill_ != 0) {
        return false;
    }
    const size_t t = std::min<size_t>(dict.size(), kRing);
    if (t != 0) std::memcpy(ring_.data(), dict.data() + dict.size() - t, t);
    ringFill_ = static_cast<uint32_t>(t);
    ringEnd_ = ringFill_ % kRing;
    phase_ = Phase::kBlockHeader;
    return true;
}

bool InflateStream::need(uint32_t n)
{
    while (codeBits_ < n) {
        if (inLen_ == 0) return false;
        code_ |= uint32_t{*in_++} << codeBits_;
        codeBits_ += 8;
        --inLen_;
    }
    return true;
}

uint32_t InflateStream::take(uint32_t n)
{
    if (n == 0) return 0;
    const uint32_t v = n == 32 ? code_ : code_ & ((1u << n) - 1u);
    code_ = n == 32 ? 0 : code_ >> n;
    codeBits_ -= n;
    return v;
}

InflateStatus InflateStream::fail(const char* why)
{
    error_ = why;
    phase_ = Phase::kFailed;
    return InflateStatus::kError;
}

// Reads as much of the zlib or gzip header as the input holds; true when it is complete.
bool InflateStream::read_header()
{
    for (;;) {
        if (!need(8)) return false;
        const uint8_t b = static_cast<uint8_t>(take(8));
        if (wrapper_ == InflateWrapper::kZlib) {
            const auto step = zlibHeader_.push(b);
            if (step == zlib::HeaderParser::Step::kError) return fail(zlibHeader_.error()), false;
            if (step == zlib::HeaderParser::Step::kMore) continue;
            phase_ = zlibHeader_.wants_dictionary() ? Phase::kDictionary : Phase::kBlockHeader;
            return true;
        }
        const auto step = gzipHeader_.push(b);
        if (step == gzip::HeaderParser::Step::kError) return fail(gzipHeader_.error()), false;
        if (step == gzip::HeaderParser::Step::kDone) {
            phase_ = Phase::kBlockHeader;
            return true;
        }
    }
}

// Appends bytes written to the output to the checksums and totals.
void InflateStream::write_history(const uint8_t* p, size_t n)
{
    if (wrapper_ == InflateWrapper::kZlib)
        adler_ = adler32_update(adler_, {p, n});
    else if (wrapper_ == InflateWrapper::kGzip)
        crc_ = crc32_update(crc_, {p, n});
    memberTotal_ += n;
    total_ += n;
}

// Decodes block data until the end of the block (true), or until input or room runs out or the
// data is corrupt (false; the phase says which).
bool InflateStream::decode_block_data()
{
    for (;;) {
        const bool linear = ringFill_ < kRing;
        uint8_t* dst;
        uint32_t room, dstIdx, winIdx;
        if (linear) {
            // While the ring is not yet full, output goes through it and distances may reach
            // only the bytes it holds: the decoder sees them as the output buffer's history.
            dst = ring_.data() + ringFill_;
            room = static_cast<uint32_t>(std::min<size_t>(outLen_, kRing - ringFill_));
            dstIdx = ringFill_;
            winIdx = 0;
            state_.window = nullptr;
            state_.windowSize = 0;
        } else {
            dst = out_;
            room = static_cast<uint32_t>(std::min<size_t>(outLen_, size_t{1} << 30));
            dstIdx = static_cast<uint32_t>(out_ - synced_);
            winIdx = ringEnd_;
            state_.window = ring_.data();
            state_.windowSize = kRing;
        }
        const uint8_t* src = in_;
        uint32_t srcLen = static_cast<uint32_t>(std::min<size_t>(inLen_, size_t{1} << 30));
        const uint32_t srcLen0 = srcLen;
        uint8_t* const dst0 = dst;
        const uint32_t code0 = code_, bits0 = codeBits_;
        const KelInflateMode mode0 = mode_;
        const KelResult r = kelsInflate_8u(&src, &srcLen, &code_, &codeBits_, winIdx, &dst, &room,
                                           dstIdx, &mode_, &state_);
        in_ = src;
        inLen_ -= srcLen0 - srcLen;
        const size_t n = static_cast<size_t>(dst - dst0);
        if (linear) {
            std::memcpy(out_, dst0, n);
            ringFill_ += static_cast<uint32_t>(n);
            ringEnd_ = ringFill_ % kRing;
            write_history(out_, n);
            out_ += n;
            synced_ = out_;
        } else {
            write_history(out_, n);
            out_ += n;
        }
        outLen_ -= n;
        if (r != kelOk) {
            // A distance that only a longer history would satisfy decodes with a made-up ring.
            bool too_far = false;
            if (linear && r == kelErrSrcData) {
                if (probeRing_.empty()) probeRing_.assign(kRing, 0);
                KelInflateState probe = state_;
                probe.window = probeRing_.data();
                probe.windowSize = kRing;
                const uint8_t* ps = in_;
                uint32_t pl = static_cast<uint32_t>(std::min<size_t>(inLen_, size_t{1} << 30));
                uint32_t pc = code_, pb = codeBits_;
                uint8_t* pd = ring_.data() + ringFill_;
                uint32_t proom = std::min<uint32_t>(258, kRing - ringFill_);
                KelInflateMode pm = kelInflateSymbolStart;
                too_far = kelsInflate_8u(&ps, &pl, &pc, &pb, 0, &pd, &proom, ringFill_, &pm,
                                         &probe) == kelOk &&
                          (pd != ring_.data() + ringFill_ || pm == kelInflateInSymbol);
            }
            (void)code0, (void)bits0, (void)mode0;
            fail(too_far ? "invalid distance too far back"
                         : "invalid literal/length or distance code");
            return false;
        }
        if (mode_ == kelInflateBlockEnd) return true;
        if (outLen_ == 0 || inLen_ == 0) return false;
        // The ring filled up: continue with the output buffer.
    }
}

InflateStatus InflateStream::decode(const uint8_t*& in, size_t& inLen, uint8_t*& out,
                                    size_t& outLen)
{
    in_ = in;
    inLen_ = inLen;
    out_ = out;
    outLen_ = outLen;
    synced_ = out;
    callOut_ = out;
    const InflateStatus st = run();
    // Keep the last bytes written in the ring for the next call.
    if (ringFill_ == kRing && out_ != synced_) {
        size_t n = static_cast<size_t>(out_ - synced_);
        const uint8_t* p = synced_;
        if (n >= kRing) {
            p += n - kRing;
            n = kRing;
        }
        const size_t first = std::min<size_t>(n, kRing - ringEnd_);
        std::memcpy(ring_.data() + ringEnd_, p, first);
        std::memcpy(ring_.data(), p + first, n - first);
        ringEnd_ = static_cast<uint32_t>((ringEnd_ + n) % kRing);
    }
    synced_ = out_;
    in = in_;
    inLen = inLen_;
    out = out_;
    outLen = outLen_;
    return st;
}

InflateStatus InflateStream::run()
{
    for (;;) {
        switch (phase_) {
        case Phase::kFailed:
            return InflateStatus::kError;
        case Phase::kDone:
            return InflateStatus::kEnd;
        case Phase::kDictionary:
            return InflateStatus::kNeedDictionary;
        case Phase::kMemberEnd:
            if (inLen_ == 0 && codeBits_ == 0) return InflateStatus::kEnd;
            start_member();
            break;
        case Phase::kHeader:
            if (!read_header())
                return phase_ == Phase::kFailed ? InflateStatus::kError : InflateStatus::kOk;
            break;
        case Phase::kBlockHeader: {
            if (!need(3)) return InflateStatus::kOk;
            final_ = take(1) != 0;
            const uint32_t type = take(2);
            if (type == 0) {
                take(codeBits_ % 8);
                phase_ = Phase::kStoredLen;
            } else if (type == 1) {
                state_.tableKind = 0;
                mode_ = kelInflateSymbolStart;
                phase_ = Phase::kBlockData;
            } else if (type == 2) {
                phase_ = Phase::kDynCounts;
            } else {
                return fail("invalid block type");
            }
            break;
        }
        case Phase::kStoredLen: {
            if (!need(32)) return InflateStatus::kOk;
            const uint32_t len = take(16), nlen = take(16);
            if (len != (~nlen & 0xFFFFu)) return fail("invalid stored block lengths");
            storedLeft_ = len;
            phase_ = Phase::kStored;
            break;
        }
        case Phase::kStored:
            while (storedLeft_ != 0) {
                // The bit buffer is empty here: the length fields took its last aligned bits.
                const size_t n = std::min<size_t>({storedLeft_, inLen_, outLen_});
                if (n == 0) return InflateStatus::kOk;
                std::memcpy(out_, in_, n);
                if (ringFill_ < kRing) {
                    const size_t t = std::min<size_t>(n, kRing - ringFill_);
                    std::memcpy(ring_.data() + ringFill_, in_, t);
                    ringFill_ += static_cast<uint32_t>(t);
                    ringEnd_ = ringFill_ % kRing;
                    synced_ = out_ + t;
                }
                write_history(out_, n);
                in_ += n;
                inLen_ -= n;
                out_ += n;
                outLen_ -= n;
                storedLeft_ -= static_cast<uint32_t>(n);
            }
            phase_ = final_ ? Phase::kTrailer : Phase::kBlockHeader;
            break;
        case Phase::kDynCounts:
            if (!need(14)) return InflateStatus::kOk;
            hlit_ = take(5) + 257;
            hdist_ = take(5) + 1;
            hclen_ = take(4) + 4;
            if (hlit_ > 286 || hdist_ > 30) return fail("too many length or distance symbols");
            std::memset(clLens_, 0, sizeof clLens_);
            got_ = 0;
            phase_ = Phase::kDynCodeLens;
            break;
        case Phase::kDynCodeLens: {
            while (got_ < hclen_) {
                if (!need(3)) return InflateStatus::kOk;
                clLens_[kCodeLenOrder[got_++]] = static_cast<uint8_t>(take(3));
            }
            // The code-length code must be complete.
            uint32_t count[8] = {};
            for (uint8_t l : clLens_)
                ++count[l];
            count[0] = 0;
            int32_t left = 1;
            for (uint32_t l = 1; l < 8; ++l) {
                left = 2 * left - static_cast<int32_t>(count[l]);
                if (left < 0) return fail("invalid code lengths set");
            }
            if (left != 0) return fail("invalid code lengths set");
            uint32_t next[9] = {};
            for (uint32_t l = 1, c = 0; l < 8; ++l) {
                c = (c + count[l - 1]) << 1;
                next[l] = c;
            }
            std::memset(clTable_, 0, sizeof clTable_);
            for (uint32_t s = 0; s < 19; ++s) {
                const uint32_t l = clLens_[s];
                if (l == 0) continue;
                for (uint32_t i = reverse(next[l]++, l); i < 128; i += 1u << l)
                    clTable_[i] = static_cast<uint16_t>(s << 4 | l);
            }
            got_ = 0;
            phase_ = Phase::kDynLens;
            break;
        }
        case Phase::kDynLens: {
            const uint32_t total = hlit_ + hdist_;
            while (got_ < total) {
                need(7); // fewer bits at the end of the input are enough for a short code
                const uint32_t e = clTable_[code_ & 127u];
                const uint32_t len = e & 15u, sym = e >> 4;
                if (len > codeBits_) return InflateStatus::kOk;
                if (sym < 16) {
                    take(len);
                    lens_[got_++] = static_cast<uint16_t>(sym);
                    continue;
                }
                const uint32_t extra = sym == 16 ? 2 : sym == 17 ? 3 : 7;
                if (!need(len + extra)) return InflateStatus::kOk;
                take(len);
                const uint32_t rep = take(extra) + (sym == 18 ? 11 : 3);
                if (sym == 16 && got_ == 0) return fail("invalid bit length repeat");
                if (got_ + rep > total) return fail("invalid bit length repeat");
                const uint16_t v = sym == 16 ? lens_[got_ - 1] : 0;
                for (uint32_t i = 0; i < rep; ++i)
                    lens_[got_++] = v;
            }
            if (lens_[256] == 0) return fail("invalid code -- missing end-of-block");
            if (kelsInflateBuildHuffTable(lens_, hlit_, hdist_, &state_) != kelOk) {
                KelInflateState probe;
                return fail(kelsInflateBuildHuffTable(lens_, hlit_, 0, &probe) != kelOk
                                ? "invalid literal/lengths set"
                                : "invalid distances set");
            }
            mode_ = kelInflateSymbolStart;
            phase_ = Phase::kBlockData;
            break;
        }
        case Phase::kBlockData:
            if (!decode_block_data())
                return phase_ == Phase::kFailed ? InflateStatus::kError : InflateStatus::kOk;
            phase_ = final_ ? Phase::kTrailer : Phase::kBlockHeader;
            break;
        case Phase::kTrailer: {
            take(codeBits_ % 8);
            if (wrapper_ == InflateWrapper::kRaw) {
                endBits_ = codeBits_;
                phase_ = Phase::kDone;
                return InflateStatus::kEnd;
            }
            if (!need(32)) return InflateStatus::kOk;
            const uint32_t v = take(32);
            if (wrapper_ == InflateWrapper::kZlib) {
                const uint32_t want =
                    (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
                if (want != adler_) return fail("incorrect data check");
                endBits_ = codeBits_;
                phase_ = Phase::kDone;
                return InflateStatus::kEnd;
            }
            if (!lengthNext_) {
                if (v != crc_) return fail("incorrect data check");
                lengthNext_ = true; // the CRC is checked; the length follows
                break;
            }
            if (v != static_cast<uint32_t>(memberTotal_)) return fail("incorrect length check");
            phase_ = Phase::kMemberEnd;
            return InflateStatus::kEnd;
        }
        }
    }
}

namespace {

// Moves bytes from a source through a reader to a sink through two bounded buffers.
class Pump {
  public:
    enum class Got { kEnd, kNeedDictionary, kError, kTruncated, kWriteFailed };

    Pump(Source& in, Sink& out, InflateStream& dec, size_t bufferSize)
        : in_(in), out_(out), dec_(dec), ibuf_(bufferSize), obuf_(bufferSize), ip_(ibuf_.data())
    {
    }

    // Reads more input once all is used.
    void fill()
    {
        if (have_ != 0 || eof_) return;
        have_ = in_.read(ibuf_.data(), ibuf_.size());
        ip_ = ibuf_.data();
        eof_ = have_ == 0;
    }
    bool at_end()
    {
        fill();
        return have_ == 0 && eof_;
    }
    // Makes at least n bytes available unless the input ends first.
    void ensure(size_t n)
    {
        while (have_ < n && !eof_) {
            std::memmove(ibuf_.data(), ip_, have_);
            ip_ = ibuf_.data();
            const size_t got = in_.read(ibuf_.data() + have_, ibuf_.size() - have_);
            if (got == 0) eof_ = true;
            have_ += got;
        }
    }
    const uint8_t* data() const { return ip_; }
    size_t size() const { return have_; }
    // Whether any byte from here to the end of the input is not zero; uses up the input.
    bool rest_nonzero()
    {
        auto nonzero = [](const uint8_t* p, size_t n) {
            return std::any_of(p, p + n, [](uint8_t b) { return b != 0; });
        };
        bool any = nonzero(ip_, have_);
        have_ = 0;
        for (size_t n; (n = in_.read(ibuf_.data(), ibuf_.size())) > 0;)
            any = any || nonzero(ibuf_.data(), n);
        eof_ = true;
        return any;
    }

    // Decodes until the stream (gzip: the member) ends, needs a dictionary or fails, or until
    // the input has ended and a call makes no progress. A call can use up the input while it
    // still holds decoded bytes, so the end of the input alone does not end the loop.
    Got run()
    {
        for (;;) {
            fill();
            uint8_t* op = obuf_.data();
            size_t room = obuf_.size();
            const size_t before = have_;
            const InflateStatus st = dec_.decode(ip_, have_, op, room);
            const size_t produced = static_cast<size_t>(op - obuf_.data());
            if (produced != 0 && !out_.write(obuf_.data(), produced)) return Got::kWriteFailed;
            switch (st) {
            case InflateStatus::kEnd:
                return Got::kEnd;
            case InflateStatus::kNeedDictionary:
                return Got::kNeedDictionary;
            case InflateStatus::kError:
                return Got::kError;
            case InflateStatus::kOk:
                break;
            }
            if (eof_ && have_ == 0 && before == 0 && produced == 0) return Got::kTruncated;
        }
    }

  private:
    Source& in_;
    Sink& out_;
    InflateStream& dec_;
    std::vector<uint8_t> ibuf_, obuf_;
    const uint8_t* ip_;
    size_t have_ = 0;
    bool eof_ = false;
};

// The outcome of Pump::run that ends a stream early, with the reader's messages; ok for kEnd
// and a dictionary given.
struct Messages {
    const char* truncated;
    const char* needDictionary;
};

Status settle(Pump::Got got, InflateStream& dec, std::span<const uint8_t> dictionary,
              const Messages& m, bool& again)
{
    again = false;
    switch (got) {
    case Pump::Got::kEnd:
        return {};
    case Pump::Got::kWriteFailed:
        return Status::fail("write failed");
    case Pump::Got::kError:
        return Status::fail(dec.message());
    case Pump::Got::kTruncated:
        return Status::fail(m.truncated);
    case Pump::Got::kNeedDictionary:
        if (dictionary.empty()) return Status::fail(m.needDictionary);
        if (!dec.set_dictionary(dictionary)) return Status::fail("incorrect dictionary");
        again = true;
        return {};
    }
    return {};
}

} // namespace

Status inflate_copy(Source& src, Sink& dst, InflateWrapper wrapper,
                    std::span<const uint8_t> dictionary, size_t bufferSize)
{
    InflateStream z(wrapper);
    if (wrapper == InflateWrapper::kRaw && !dictionary.empty()) z.set_dictionary(dictionary);
    Pump pump(src, dst, z, bufferSize);
    const Messages m{"unexpected end of stream", "need dictionary"};
    for (;;) {
        bool again = false;
        const Status st = settle(pump.run(), z, dictionary, m, again);
        if (!st.ok) return st;
        if (again) continue;
        // Raw and zlib: what follows is not ours. gzip: every byte after a member starts
        // another one.
        if (wrapper != InflateWrapper::kGzip || pump.at_end()) return {};
    }
}

Status inflate_buffer(std::span<const uint8_t> in, std::vector<uint8_t>& out,
                      InflateWrapper wrapper, std::span<const uint8_t> dictionary)
{
    MemorySource src(in.data(), in.size());
    MemorySink sink;
    Status st = inflate_copy(src, sink, wrapper, dictionary);
    out = std::move(sink.bytes);
    return st;
}

Status read_stream(Source& in, Sink& out, InflateWrapper wrapper,
                   std::span<const uint8_t> dictionary, size_t bufferSize)
{
    InflateStream dec(wrapper);
    if (wrapper == InflateWrapper::kRaw && !dictionary.empty()) dec.set_dictionary(dictionary);
    Pump pump(in, out, dec, bufferSize);
    if (pump.at_end()) return Status::fail("unexpected end of file");
    const Messages m{"unexpected end of file (truncated stream)",
                     "the stream needs a preset dictionary"};
    for (;;) {
        bool again = false;
        const Status st = settle(pump.run(), dec, dictionary, m, again);
        if (!st.ok) return st;
        if (again) continue;
        if (pump.at_end()) return {};
        if (wrapper != InflateWrapper::kGzip) {
            return Status::fail(wrapper == InflateWrapper::kZlib
                                    ? "trailing data after the zlib stream"
                                    : "trailing data after the deflate stream");
        }
        // Another member starts with the gzip magic. Zero bytes after the last member are
        // padding and ignored; anything else is trailing garbage, ignored with a warning.
        pump.ensure(2);
        if (pump.size() < 2 || pump.data()[0] != 0x1F || pump.data()[1] != 0x8B)
            return pump.rest_nonzero() ? Status{true, "trailing garbage ignored"} : Status{};
    }
}

} // namespace kel::formats::deflate
