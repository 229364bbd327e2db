// Helpers of the LZ4 tests: encoder and decoder wrappers on the public API, and a plain
// byte-at-a-time decoder that serves as the model of what a block means.
#pragma once

#include "keldc.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace kel::test::lz4 {

using Bytes = std::vector<uint8_t>;

// Wraps the public encoders and decoders for whole buffers and adds two independent readers of the
// block format. The encode wrappers size the output with bound(), start from fresh tables and
// return an empty vector on failure, whereas decode returns nullopt. model_decode rebuilds the
// bytes and the expected status; parse_matches walks the same token layout but records just the
// matches. No state passes between calls, so streams have to hold an HcTables or a table of their
// own.
inline Bytes bytes_of(const char* s)
{
    Bytes b;
    while (*s)
        b.push_back(static_cast<uint8_t>(*s++));
    return b;
}

// head followed by tail (written without vector::insert, which GCC 12 misjudges here).
inline Bytes concat(Bytes head, const Bytes& tail)
{
    const size_t h = head.size();
    head.resize(h + tail.size());
    for (size_t k = 0; k < tail.size(); ++k)
        head[h + k] = tail[k];
    return head;
}

inline size_t bound(size_t n)
{
    // Long literal runs cost one extra byte per 255, and the 16 covers the token and the ends. For
    // 300 literals the block takes 1 + 2 + 300 = 303 bytes and the bound is 317.
    return n + n / 255 + 16;
}

inline Bytes encode_fast(const Bytes& in)
{
    Bytes out(bound(in.size()));
    std::vector<uint8_t> table(16384);
    // This encoder takes no capacity, so len is purely a result and bound() has to guarantee the
    // room.
    int32_t len = 0;
    if (kelsEncodeLZ4_8u(in.data(), static_cast<int32_t>(in.size()), out.data(), &len,
                         table.data()) != kelOk)
        return {};
    out.resize(static_cast<size_t>(len));
    return out;
}

struct HcTables {
    std::vector<uint8_t> head = std::vector<uint8_t>(131072);
    std::vector<uint8_t> chain = std::vector<uint8_t>(262144);
    // Must stay declared after head and chain, since members are initialised in declaration order.
    // The pointers refer to this object's own vectors; a copied HcTables would still point into
    // the one it was copied from.
    uint8_t* ptrs[2] = {head.data(), chain.data()};
    HcTables() { kelsEncodeLZ4HCHashTableInit_8u(ptrs); }
};

inline Bytes encode_hc(const Bytes& in, int32_t level)
{
    HcTables t;
    Bytes out(bound(in.size()));
    int32_t n = static_cast<int32_t>(in.size());
    int32_t len = static_cast<int32_t>(out.size());
    if (kelsEncodeLZ4HC_8u(in.data(), 0, &n, out.data(), &len, t.ptrs, nullptr, 0, level) != kelOk)
        return {};
    out.resize(static_cast<size_t>(len));
    return out;
}

// Decodes with kelsDecodeLZ4_8u into exactly `cap` bytes; nullopt unless kelOk.
inline std::optional<Bytes> decode(const Bytes& block, size_t cap)
{
    // A cap of 0 becomes a one-byte buffer, so data() points at real storage and the decoder is
    // told a capacity of 1.
    Bytes out(cap == 0 ? 1 : cap);
    int32_t len = static_cast<int32_t>(out.size());
    if (kelsDecodeLZ4_8u(block.data(), static_cast<int32_t>(block.size()), out.data(), &len) !=
        kelOk)
        return std::nullopt;
    out.resize(static_cast<size_t>(len));
    return out;
}

// The model: decodes `block` after `history` (the bytes before coordinate hist.size()), one byte
// at a time, with the end rules of the library (stop_when_full: the plain decoder's early end).
struct ModelResult {
    KelResult status;
    // Left empty for any status other than kelOk, even if some bytes were decoded before the
    // failure.
    Bytes out;
};
inline ModelResult model_decode(const Bytes& block, size_t cap, const Bytes& history = {},
                                bool stop_when_full = true)
{
    Bytes hist = history;
    const size_t h0 = hist.size();
    size_t ip = 0;
    auto fail = [&](KelResult r) { return ModelResult{r, {}}; };
    for (;;) {
        if (ip == block.size()) break;
        const unsigned token = block[ip++];
        uint64_t lit = token >> 4;
        if (lit == 15) {
            for (;;) {
                if (ip == block.size()) return fail(kelWarnSrcExhausted);
                const unsigned b = block[ip++];
                lit += b;
                if (lit > 0x7FFFFFFF) return fail(kelErrSize);
                if (b != 255) break;
            }
        }
        if (hist.size() - h0 + lit > cap) return fail(kelWarnDstFull);
        if (ip + lit > block.size()) return fail(kelWarnSrcExhausted);
        hist.insert(hist.end(), block.begin() + static_cast<ptrdiff_t>(ip),
                    block.begin() + static_cast<ptrdiff_t>(ip + lit));
        ip += static_cast<size_t>(lit);
        if (ip == block.size()) break;
        if (stop_when_full && hist.size() - h0 == cap) break;
        if (block.size() - ip < 2) return fail(kelWarnSrcExhausted);
        const size_t d = block[ip] | static_cast<size_t>(block[ip + 1]) << 8;
        ip += 2;
        uint64_t ml = token & 15;
        if (ml == 15) {
            for (;;) {
                if (ip == block.size()) return fail(kelWarnSrcExhausted);
                const unsigned b = block[ip++];
                ml += b;
                if (ml > 0x7FFFFFFF - 4) return fail(kelErrSize);
                if (b != 255) break;
            }
        }
        ml += 4;
        if (d == 0 || d > hist.size()) return fail(kelErrSrcData);
        if (hist.size() - h0 + ml > cap) return fail(kelWarnDstFull);
        for (uint64_t k = 0; k < ml; ++k)
            hist.push_back(hist[hist.size() - d]);
    }
    return {kelOk, Bytes(hist.begin() + static_cast<ptrdiff_t>(h0), hist.end())};
}

} // namespace kel::test::lz4

namespace kel::test::lz4 {

// The sequences of a block: output position of the match, its offset and length.
struct Seq {
    size_t at;
    size_t offset;
    size_t len;
};
// Expects a well-formed block without checking it fully; at() throws if a length or offset runs
// past the end. The block start 2F 61 61 01 00 4A yields position 2, offset 1, length 93.
inline std::vector<Seq> parse_matches(const Bytes& block)
{
    std::vector<Seq> seqs;
    size_t ip = 0, op = 0;
    auto get_len = [&](size_t x) {
        if (x != 15) return x;
        for (;;) {
            const unsigned b = block.at(ip++);
            x += b;
            if (b != 255) return x;
        }
    };
    while (ip < block.size()) {
        const unsigned token = block[ip++];
        const size_t lit = get_len(token >> 4);
        ip += lit;
        op += lit;
        if (ip >= block.size()) break;
        const size_t d = block.at(ip) | static_cast<size_t>(block.at(ip + 1)) << 8;
        ip += 2;
        const size_t ml = get_len(token & 15) + 4;
        seqs.push_back({op, d, ml});
        op += ml;
    }
    return seqs;
}

} // namespace kel::test::lz4
