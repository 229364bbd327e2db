// Reader of deflate streams on the library's inflate functions: raw deflate (RFC 1951), zlib
// (RFC 1950, with preset dictionaries) and gzip (RFC 1952, every header field, multi-member).
// Compressed input is fed in pieces of any size and output goes to a bounded buffer, so files of
// any size stream through a fixed amount of memory. Distances may reach only bytes of the
// current stream (and its dictionary): others fail with "invalid distance too far back".
#pragma once

#include "gzip/header.hpp"
#include "keldc.h"
#include "stream.hpp"
#include "zlib/header.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kel::formats::deflate {

enum class InflateWrapper { kRaw, kZlib, kGzip };

// What decode() returns. kOk promises nothing about the output being complete: a call may use
// up all its input and still hold decoded bytes for the next call (the last input bytes can
// sit in the bit buffer while the output is full). A caller that has no more input therefore
// keeps calling with an empty input and fresh output room until the call ends the stream,
// fails, or makes no progress (no input used and no output written), which means truncated.
enum class InflateStatus {
    kOk,             // all input used or the output full: call again (see above)
    kEnd,            // the stream (for gzip: a member) ended with a correct trailer
    kNeedDictionary, // zlib FDICT: call set_dictionary, then continue
    kError,          // corrupt or unsupported data; message() says why
};

class InflateStream {
  public:
    explicit InflateStream(InflateWrapper wrapper);
    // Starts a new stream.
    void reset();
    // Raw streams: history before the first byte (call before decoding). zlib: the dictionary
    // the header asks for (after kNeedDictionary); false when its Adler-32 does not match.
    bool set_dictionary(std::span<const uint8_t> dict);
    // Consumes input and writes output, advancing both. A gzip stream may hold several members:
    // after kEnd, further input starts the next member.
    InflateStatus decode(const uint8_t*& in, size_t& inLen, uint8_t*& out, size_t& outLen);
    const std::string& message() const { return error_; }
    uint64_t total_out() const { return total_; }
    // Bytes of input after the end of a raw or zlib stream are left unconsumed in `in`; this
    // many whole bytes after the end had already been read into the bit buffer.
    uint32_t bytes_read_ahead() const { return endBits_ / 8; }

  private:
    enum class Phase {
        kHeader,
        kBlockHeader,
        kStoredLen,
        kStored,
        kDynCounts,
        kDynCodeLens,
        kDynLens,
        kBlockData,
        kTrailer,
        kMemberEnd,
        kDone,
        kFailed,
        kDictionary,
    };
    bool need(uint32_t n);
    uint32_t take(uint32_t n);
    bool read_header();
    InflateStatus fail(const char* why);
    InflateStatus run();
    bool decode_block_data();
    void write_history(const uint8_t* p, size_t n);
    void start_member();

    InflateWrapper wrapper_;
    Phase phase_ = Phase::kHeader;
    std::string error_;
    // Current call's buffers.
    const uint8_t* in_ = nullptr;
    size_t inLen_ = 0;
    uint8_t* out_ = nullptr;
    size_t outLen_ = 0;
    uint8_t* synced_ = nullptr; // output before this is in the ring
    uint8_t* callOut_ = nullptr;
    // Bit buffer shared with the decoder.
    uint32_t code_ = 0, codeBits_ = 0;
    uint32_t endBits_ = 0;
    bool final_ = false;
    uint32_t storedLeft_ = 0;
    // Dynamic header.
    uint32_t hlit_ = 0, hdist_ = 0, hclen_ = 0, got_ = 0;
    uint16_t lens_[288 + 30] = {};
    uint8_t clLens_[19] = {};
    uint16_t clTable_[128] = {}; // code-length code: symbol << 4 | length
    // Wrapper headers.
    zlib::HeaderParser zlibHeader_;
    gzip::HeaderParser gzipHeader_;
    bool lengthNext_ = false; // gzip trailer: the CRC matched, the length follows
    // Decoder state and the history ring.
    KelInflateState state_{};
    KelInflateMode mode_ = kelInflateSymbolStart;
    std::vector<uint8_t> ring_;
    uint32_t ringFill_ = 0; // valid bytes; the ring fills linearly, then wraps
    uint32_t ringEnd_ = 0;  // index of the next byte
    std::vector<uint8_t> probeRing_;
    // Trailer checks.
    uint32_t adler_ = 1, crc_ = 0;
    uint64_t total_ = 0, memberTotal_ = 0;
};

// Inflates a whole stream from a source to a sink through bounded buffers; the dictionary is
// used for raw streams and for zlib streams that ask for one. Raw and zlib: bytes after the
// stream are ignored; gzip: every byte after a member must start another member.
Status inflate_copy(Source& src, Sink& dst, InflateWrapper wrapper,
                    std::span<const uint8_t> dictionary = {}, size_t bufferSize = 1u << 18);
// One-shot form: the whole stream in memory.
Status inflate_buffer(std::span<const uint8_t> in, std::vector<uint8_t>& out,
                      InflateWrapper wrapper, std::span<const uint8_t> dictionary = {});

// Reads a stream as the command-line tools do: one raw or zlib stream with nothing after it
// ("trailing data after the ... stream"), or gzip members until the input ends, where zero
// bytes after the last member are padding and other bytes are ignored with a warning (ok with
// a message). An empty input and a stream cut short fail with their messages.
Status read_stream(Source& in, Sink& out, InflateWrapper wrapper,
                   std::span<const uint8_t> dictionary = {}, size_t bufferSize = 1u << 20);

} // namespace kel::formats::deflate
