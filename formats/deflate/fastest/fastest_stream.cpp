#include "deflate/fastest/fastest_stream.hpp"

#include "gzip/header.hpp"
#include "keldc.h"

#include <algorithm>

namespace kel::formats::deflate::fastest {
namespace {

uint32_t crc32_of(std::span<const uint8_t> in)
{
    uint32_t v = 0;
    if (!in.empty()) kelsCRC32_8u(in.data(), int32_t(in.size()), &v);
    return v;
}

// The pending bits of the stream between the library's calls, and the bytes already written.
struct Stream {
    std::vector<uint8_t> out;
    uint32_t used = 0;
    uint16_t code = 0;
    uint32_t codeBits = 0;

    // Makes room for `n` more bytes behind `used`. The buffer only grows (its bytes are cleared
    // once), within a capacity reserved up front for the usual output.
    void reserve(size_t n)
    {
        if (out.size() >= used + n) return;
        if (out.capacity() < used + n) out.reserve(std::max(used + n, out.capacity() * 2));
        out.resize(used + n);
    }
    // Appends `n` bits of `v` (n <= 32) to the pending bits and stores their whole bytes, so
    // that fewer than 8 bits stay pending.
    void put(uint32_t v, uint32_t n)
    {
        uint64_t acc = code | (uint64_t(v) << codeBits);
        uint32_t bits = codeBits + n;
        reserve(8);
        while (bits >= 8) {
            out[used++] = uint8_t(acc);
            acc >>= 8;
            bits -= 8;
        }
        code = uint16_t(acc);
        codeBits = bits;
    }
};

// Codes and header of one dynamic block.
struct BlockCodes {
    KelHuffEntry lit[286];
    KelHuffEntry dist[30];
    uint8_t header[286];
    uint32_t headerBytes = 0;
    uint32_t headerBits = 0;
};

// The statistics pass over a sample of in[from, to), then the codes and the header. `head` and
// `base` belong to this pass over the whole source: the byte at index i has position i - base,
// and the table is cleared and `base` moved when positions would grow past 2^30.
bool block_codes(std::span<const uint8_t> in, size_t from, size_t to, const Options& opt,
                 std::vector<int32_t>& head, size_t& base, BlockCodes& bc)
{
    uint32_t lf[286] = {}, df[30] = {};
    const size_t stride = opt.sample_stride;
    const bool whole = stride == 0 || opt.sample_piece >= stride;
    for (size_t a = from; a < to; a += whole ? to - from : stride) {
        const size_t n = whole ? to - from : std::min(opt.sample_piece, to - a);
        if (a + n - base > (size_t(1) << 30)) {
            std::fill(head.begin(), head.end(), -int32_t(opt.window_size));
            base = a;
        }
        const uint8_t* s = in.data() + a;
        uint32_t len = uint32_t(n);
        int32_t pos = int32_t(a - base);
        if (kelsDeflateLZ77FastestGetStat_8u(&s, &len, &pos, s, opt.window_size, head.data(),
                                             opt.hash_size, lf, df, 2) != kelOk)
            return false;
    }
    // Counts too steep for the 15- and 9-bit limits are halved (keeping every used symbol
    // above zero) until the codes fit.
    for (;;) {
        const KelResult r = kelsDeflateLZ77FastestGenHuffTable_8u(lf, df, bc.lit, bc.dist);
        if (r == kelOk) break;
        if (r != kelErrCodeLimit) return false;
        for (auto& c : lf)
            c = c ? (c >> 1) | 1u : 0;
        for (auto& c : df)
            c = c ? (c >> 1) | 1u : 0;
    }
    return kelsDeflateLZ77FastestGenHeader_8u(bc.lit, bc.dist, bc.header, &bc.headerBytes,
                                              &bc.headerBits) == kelOk;
}

} // namespace

std::vector<uint8_t> deflate_raw(std::span<const uint8_t> in, const Options& opt)
{
    const size_t n = in.size();
    const int32_t empty = -int32_t(opt.window_size);
    const size_t block = opt.dynamic && opt.block_size ? std::max<size_t>(opt.block_size, 1024) : 0;
    // Where the block starting at index `from` ends, and whether it is the last.
    auto block_end = [&](size_t from) {
        return block == 0 || n - from <= block + block / 2 ? n : from + block;
    };

    std::vector<int32_t> statHead;
    size_t statBase = 0;
    BlockCodes bc;
    if (opt.dynamic) {
        statHead.assign(opt.hash_size, empty);
        if (!block_codes(in, 0, n == 0 ? 0 : block_end(0), opt, statHead, statBase, bc)) return {};
    }

    std::vector<int32_t> head(opt.hash_size, empty);
    Stream st;
    st.out.reserve(n + n / 8 + 1024);
    size_t end = opt.dynamic ? block_end(0) : n;
    bool final = end == n;
    st.code = uint16_t(opt.dynamic ? (final ? 5 : 4) : 3); // final flag, type 2 or 1
    st.codeBits = 3;
    const uint8_t* s = in.data();
    int32_t pos = 0;
    const size_t step = opt.piece ? opt.piece : n;
    size_t fed = std::min(step, end);
    bool first = true;
    for (;;) {
        const size_t done = s ? size_t(s - in.data()) : 0;
        const bool blockEnd = fed == end;
        const bool last = blockEnd && final;
        uint32_t len = uint32_t(fed - done);
        size_t chunk = opt.dst_chunk ? opt.dst_chunk : (end - done) + (end - done) / 4 + 64;
        if (first) chunk = std::max<size_t>(chunk, bc.headerBytes + 16);
        // With caller tables, a call whose source ends within the stream's first 258 bytes
        // stores its first byte as a literal up front and wants 8 bytes of room after it.
        if (opt.dynamic && int64_t(pos) + len <= 258) chunk = std::max<size_t>(chunk, 16);
        st.reserve(chunk);
        const uint32_t before = st.used;
        const uint8_t* const s_before = s;
        static const uint8_t kNoBytes[1] = {0};
        const uint8_t* src = s ? s : kNoBytes;
        uint8_t* const dst = st.out.data() + st.used;
        const uint32_t dstLen = uint32_t(st.used + chunk);
        KelResult r;
        if (opt.dynamic)
            r = kelsDeflateLZ77FastestPrecompHeader_8u(
                &src, &len, &pos, src, opt.window_size, head.data(), opt.hash_size, &st.code,
                &st.codeBits, dst, dstLen, &st.used, bc.lit, bc.dist, bc.header,
                int32_t(bc.headerBits), last ? 2 : 0);
        else
            r = kelsDeflateLZ77Fastest_8u(&src, &len, &pos, src, opt.window_size, head.data(),
                                          opt.hash_size, &st.code, &st.codeBits, dst, dstLen,
                                          &st.used, nullptr, nullptr, last ? 2 : 0);
        if (r != kelOk) return {};
        if (s) s = src;
        first = false;
        if (last && len == 0) break;
        if (blockEnd && !final && len <= 258) {
            // The block ends where the encoder stopped, short of its last 258 bytes: its end
            // code, then the next block's header, whose first three bits are written here.
            st.put(bc.lit[256].freq, bc.lit[256].len);
            const size_t from = size_t(s - in.data());
            end = block_end(from);
            final = end == n;
            if (!block_codes(in, from, end, opt, statHead, statBase, bc)) return {};
            st.put(final ? 5 : 4, 3);
            for (uint32_t i = 3; i < bc.headerBits; i += 8) {
                const uint32_t k = std::min<uint32_t>(8, bc.headerBits - i);
                const uint32_t lo = bc.header[i >> 3] >> (i & 7);
                const uint32_t hi = (i & 7) && (i >> 3) + 1 < bc.headerBytes
                                        ? uint32_t(bc.header[(i >> 3) + 1]) << (8 - (i & 7))
                                        : 0;
                st.put((lo | hi) & ((1u << k) - 1), k);
            }
            fed = std::min(end, std::max(fed, from + step));
            continue;
        }
        if (len <= 258 && !blockEnd)
            fed = std::min(end, fed + step);
        else if (s == s_before && st.used == before)
            return {}; // no progress: give up
    }
    // End of block, then the last partial byte.
    uint64_t acc = st.code;
    uint32_t bits = st.codeBits;
    const KelHuffEntry eob = opt.dynamic ? bc.lit[256] : KelHuffEntry{0, 7};
    acc |= uint64_t(eob.freq) << bits;
    bits += eob.len;
    std::vector<uint8_t> out = std::move(st.out);
    out.resize(st.used);
    while (bits > 0) {
        out.push_back(uint8_t(acc));
        acc >>= 8;
        bits = bits >= 8 ? bits - 8 : 0;
    }
    return out;
}

std::vector<uint8_t> gzip(std::span<const uint8_t> in, const Options& opt)
{
    std::vector<uint8_t> body = deflate_raw(in, opt);
    if (body.empty()) return {};
    std::vector<uint8_t> out = formats::gzip::header({});
    out.insert(out.end(), body.begin(), body.end());
    formats::gzip::append_trailer(out, crc32_of(in), in.size());
    return out;
}

} // namespace kel::formats::deflate::fastest
