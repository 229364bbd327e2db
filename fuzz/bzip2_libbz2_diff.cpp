// peer: bz2
// Differential of the bzip2 block pipeline against libbz2. The first four bytes choose the mode,
// the symbol count the Huffman decoder record is sized for (small or large: the record must hold
// whatever the stream announces), and the piece size the stages get their input in:
//   mode 0: the rest is a .bz2 stream, decoded by the stages and by libbz2; where both reach a
//           verdict they agree (the same bytes, or both refuse);
//   mode 1: libbz2 compresses the rest, the stages must decode it;
//   mode 2: as 1, then one byte of the stream is replaced, and the verdicts must agree;
//   mode 3: the library's writer compresses the rest, libbz2 must decode it.
// Every record and buffer is one heap block of exactly the size its query reports.
#include "bz2/bz2.hpp"
#include "keldc.h"

#include <bzlib.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace {

constexpr size_t kMaxOut = 4u << 20;

template <class T> std::unique_ptr<T[]> exact(size_t n)
{
    return std::unique_ptr<T[]>(new T[n == 0 ? 1 : n]);
}

uint32_t crc_bz2(uint32_t crc, const uint8_t* p, size_t n)
{
    static const auto table = [] {
        std::vector<uint32_t> t(256);
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i << 24;
            for (int k = 0; k < 8; ++k)
                c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
            t[i] = c;
        }
        return t;
    }();
    for (size_t i = 0; i < n; ++i)
        crc = (crc << 8) ^ table[(crc >> 24) ^ p[i]];
    return crc;
}

// Whether the table section at (code, bits, p) gives some symbol's length in steps of both
// directions (up then down, or down then up). libbz2 takes such a section; the Huffman decoder
// refuses it by design (no encoder writes it), so those streams have no common verdict.
bool mixed_steps(uint32_t code, int32_t bits, const uint8_t* p, const uint8_t* end, int alpha)
{
    bool eof = false;
    auto bit = [&]() -> uint32_t {
        if (bits == 0) {
            if (p == end) {
                eof = true;
                return 0;
            }
            code = static_cast<uint32_t>(*p++) << 24;
            bits = 8;
        }
        const uint32_t b = code >> 31;
        code <<= 1;
        --bits;
        return b;
    };
    auto get = [&](int k) {
        uint32_t v = 0;
        for (int i = 0; i < k; ++i)
            v = (v << 1) | bit();
        return v;
    };
    const uint32_t nT = get(3), nSel = get(15);
    if (nT < 2 || nT > 6 || nSel < 1) return false;
    for (uint32_t i = 0; i < nSel && !eof; ++i) {
        uint32_t j = 0;
        while (bit() == 1 && !eof)
            if (++j >= nT) return false;
    }
    for (uint32_t t = 0; t < nT && !eof; ++t) {
        int len = static_cast<int>(get(5));
        for (int s = 0; s < alpha && !eof; ++s) {
            int dir = 0;
            while (true) {
                if (len < 1 || len > 20) return false;
                if (bit() == 0 || eof) break;
                const int d = bit() ? -1 : 1;
                if (dir != 0 && d != dir) return true;
                dir = d;
                len += d;
            }
        }
    }
    return false;
}

enum class Verdict { kDecoded, kRefused, kOpen, kSkip };

struct Outcome {
    Verdict v = Verdict::kRefused;
    std::vector<uint8_t> out;
    const char* why = "";
};

// The block pipeline: stream and block headers read here, then the table section and symbols
// (Huffman decoder), the block decoder, the run-length decoder and the block checksum.
Outcome stages(const uint8_t* file, size_t n, int32_t maxSyms, int32_t piece)
{
    Outcome o;
    const uint8_t* p = file;
    const uint8_t* end = file + n;
    uint32_t code = 0;
    int32_t bits = 0;
    bool eof = false;
    auto get = [&](int k) -> uint32_t {
        uint32_t v = 0;
        for (int i = 0; i < k; ++i) {
            if (bits == 0) {
                if (p == end) {
                    eof = true;
                    return 0;
                }
                code = static_cast<uint32_t>(*p++) << 24;
                bits = 8;
            }
            v = (v << 1) | (code >> 31);
            code <<= 1;
            --bits;
        }
        return v;
    };
    auto open = [&]() {
        o.v = Verdict::kOpen;
        return o;
    };
    auto refused = [&](const char* why) {
        o.v = Verdict::kRefused;
        o.why = why;
        return o;
    };
    const uint32_t magic = get(24), lvl = get(8);
    if (eof) return open();
    if (magic != 0x425A68u || lvl < '1' || lvl > '9') return refused("stream header");
    const uint32_t maxBlock = (lvl - '0') * 100000u;

    int32_t stSize = 0;
    if (kelsDecodeHuffGetSize_BZ2_8u16u(maxSyms, &stSize) != kelOk) std::abort();
    auto stMem = exact<uint8_t>(static_cast<size_t>(stSize));
    auto* st = reinterpret_cast<KelBz2HuffDecState*>(stMem.get());
    const size_t symCap = maxBlock + 1; // one symbol per byte and the end-of-block symbol
    auto syms = exact<uint16_t>(symCap);
    uint32_t workSize = 0;
    if (kelsDecodeBlockGetSize_BZ2_8u(maxBlock, &workSize) != kelOk) std::abort();
    auto work = exact<uint8_t>(workSize);
    auto block = exact<uint8_t>(maxBlock);
    int32_t rleSize = 0;
    kelsRLEGetSize_BZ2_8u(&rleSize);
    auto rleMem = exact<uint8_t>(static_cast<size_t>(rleSize));
    auto* rle = reinterpret_cast<KelBz2RleState*>(rleMem.get());
    constexpr int32_t kChunk = 4096;
    auto chunk = exact<uint8_t>(kChunk);

    uint32_t combined = 0;
    while (true) {
        const uint32_t m1 = get(24), m2 = get(24);
        if (eof) return open();
        if (m1 == 0x177245u && m2 == 0x385090u) {
            const uint32_t c = get(32);
            if (eof) return open();
            if (c != combined) return refused("stream checksum");
            o.v = Verdict::kDecoded;
            return o;
        }
        if (m1 != 0x314159u || m2 != 0x265359u) return refused("block magic");
        const uint32_t crc = get(32);
        const uint32_t randomised = get(1);
        const uint32_t index = get(24);
        const uint32_t groups = get(16);
        if (eof) return open();
        if (randomised) {
            o.v = Verdict::kSkip; // not written by bzip2 since 0.9.5; the stages do not take it
            return o;
        }
        uint8_t inUse[256] = {};
        int dict = 0;
        for (int g = 0; g < 16; ++g) {
            if (!(groups & (0x8000u >> g))) continue;
            const uint32_t b16 = get(16);
            if (eof) return open();
            for (int k = 0; k < 16; ++k)
                if (b16 & (0x8000u >> k)) inUse[g * 16 + k] = 1, ++dict;
        }
        if (dict == 0) return refused("no used byte");
        if (kelsDecodeHuffInit_BZ2_8u16u(dict + 2, st) != kelOk) std::abort();
        const bool mixed = mixed_steps(code, bits, p, end, dict + 2);
        KelResult r;
        do {
            int32_t avail = static_cast<int32_t>(end - p);
            if (avail == 0) return open();
            int32_t give = avail < piece ? avail : piece;
            r = kelsUnpackHuffContext_BZ2_8u16u(&code, &bits, &p, &give, st);
        } while (r == kelWarnSrcExhausted);
        if (r == kelErrSrcData && mixed) {
            o.v = Verdict::kSkip;
            return o;
        }
        if (r != kelOk) return refused("table section");
        int32_t count = 0;
        do {
            int32_t avail = static_cast<int32_t>(end - p);
            if (avail == 0) return open();
            int32_t give = avail < piece ? avail : piece;
            int32_t cap = static_cast<int32_t>(symCap) - count;
            if (cap < 1)
                return refused("symbols"); // more symbols than a block of this level can have
            r = kelsDecodeHuff_BZ2_8u16u(&code, &bits, &p, &give, syms.get() + count, &cap, st);
            if (cap < 0 || count + cap > static_cast<int32_t>(symCap)) std::abort();
            count += cap;
        } while (r == kelWarnSrcExhausted || r == kelWarnDstFull);
        if (r != kelOk || count < 1 || index >= maxBlock) return refused("symbols");
        uint32_t blen = maxBlock;
        if (kelsDecodeBlock_BZ2_16u8u(syms.get(), count, block.get(), &blen,
                                      static_cast<int32_t>(index), static_cast<uint32_t>(dict),
                                      inUse, work.get()) != kelOk)
            return refused("block decoder");
        if (blen > maxBlock) std::abort();
        kelsDecodeRLEStateInit_BZ2_8u(rle);
        uint32_t c = 0xFFFFFFFFu;
        const uint8_t* src = block.get();
        int32_t left = static_cast<int32_t>(blen);
        auto take = [&](uint8_t* d) {
            c = crc_bz2(c, chunk.get(), static_cast<size_t>(d - chunk.get()));
            o.out.insert(o.out.end(), chunk.get(), d);
            return o.out.size() <= kMaxOut;
        };
        while (left > 0) {
            uint8_t* d = chunk.get();
            int32_t room = kChunk;
            r = kelsDecodeRLEState_BZ2_8u(&src, &left, &d, &room, rle);
            if (r != kelOk && r != kelWarnDstFull) std::abort();
            if (!take(d)) {
                o.v = Verdict::kSkip;
                return o;
            }
        }
        do {
            uint8_t* d = chunk.get();
            int32_t room = kChunk;
            r = kelsDecodeRLEStateFlush_BZ2_8u(rle, &d, &room);
            if (r != kelOk && r != kelWarnDstFull) std::abort();
            if (!take(d)) {
                o.v = Verdict::kSkip;
                return o;
            }
        } while (r == kelWarnDstFull);
        c = ~c;
        if (c != crc) return refused("block checksum");
        combined = ((combined << 1) | (combined >> 31)) ^ c;
    }
}

Outcome libbz2(const uint8_t* file, size_t n)
{
    Outcome o;
    auto buf = exact<char>(kMaxOut);
    unsigned len = kMaxOut;
    auto in = exact<char>(n);
    if (n) std::memcpy(in.get(), file, n);
    const int r =
        BZ2_bzBuffToBuffDecompress(buf.get(), &len, in.get(), static_cast<unsigned>(n), 0, 0);
    if (r == BZ_OK) {
        o.v = Verdict::kDecoded;
        o.out.assign(buf.get(), buf.get() + len);
    } else if (r == BZ_UNEXPECTED_EOF) {
        o.v = Verdict::kOpen;
    } else if (r == BZ_OUTBUFF_FULL) {
        o.v = Verdict::kSkip;
    } else if (r == BZ_DATA_ERROR || r == BZ_DATA_ERROR_MAGIC) {
        o.v = Verdict::kRefused;
    } else {
        std::abort();
    }
    return o;
}

[[noreturn]] void fail(const char* what, const Outcome& a, const Outcome& b)
{
    std::fprintf(stderr,
                 "bzip2 stages vs libbz2: %s (stages %d %s, %zu bytes; libbz2 %d, %zu bytes)\n",
                 what, int(a.v), a.why, a.out.size(), int(b.v), b.out.size());
    std::abort();
}

void compare(const uint8_t* file, size_t n, int32_t maxSyms, int32_t piece)
{
    auto copy = exact<uint8_t>(n); // exact size: a read past the stream hits the red zone
    if (n) std::memcpy(copy.get(), file, n);
    const Outcome a = stages(copy.get(), n, maxSyms, piece);
    const Outcome b = libbz2(file, n);
    if (a.v == Verdict::kSkip || b.v == Verdict::kSkip) return;
    // A stream one side finds complete, the other may not find cut short.
    if ((a.v == Verdict::kDecoded && b.v == Verdict::kOpen) ||
        (b.v == Verdict::kDecoded && a.v == Verdict::kOpen))
        fail("only one side reaches the end", a, b);
    if (a.v == Verdict::kOpen || b.v == Verdict::kOpen) return;
    if (a.v != b.v) fail("other verdict", a, b);
    if (a.v == Verdict::kDecoded && a.out != b.out) fail("other bytes", a, b);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4 || size > (1u << 18)) return 0;
    const int mode = data[0] & 3;
    const int level = 1 + (data[0] >> 2) % 9;
    // The size parameter of the decoder record: from 1 symbol to more than a level-9 block.
    const int32_t maxSyms = data[1] < 200 ? 1 + data[1] * 37 : 900001 + (data[1] - 200) * 20000;
    const int32_t piece = data[2] < 128 ? 1 + data[2] : 1 << 20;
    const uint8_t* rest = data + 4;
    const size_t n = size - 4;
    if (mode == 0) {
        compare(rest, n, maxSyms, piece);
        return 0;
    }
    if (mode == 3) {
        const std::vector<uint8_t> z = kel::formats::bz2::compress(rest, n, level);
        const Outcome b = libbz2(z.data(), z.size());
        if (b.v != Verdict::kDecoded || b.out != std::vector<uint8_t>(rest, rest + n)) {
            Outcome a;
            a.v = Verdict::kDecoded;
            a.out.assign(rest, rest + n);
            fail("libbz2 does not decode the writer's stream", a, b);
        }
        return 0;
    }
    unsigned zlen = static_cast<unsigned>(n + n / 100 + 700);
    auto z = exact<char>(zlen);
    auto src = exact<char>(n);
    if (n) std::memcpy(src.get(), rest, n);
    if (BZ2_bzBuffToBuffCompress(z.get(), &zlen, src.get(), static_cast<unsigned>(n), level, 0,
                                 30) != BZ_OK)
        std::abort();
    std::vector<uint8_t> stream(z.get(), z.get() + zlen);
    if (mode == 1) {
        auto copy = exact<uint8_t>(stream.size());
        std::memcpy(copy.get(), stream.data(), stream.size());
        const Outcome a = stages(copy.get(), stream.size(), maxSyms, piece);
        if (a.v != Verdict::kDecoded || a.out != std::vector<uint8_t>(rest, rest + n)) {
            Outcome b;
            b.v = Verdict::kDecoded;
            b.out.assign(rest, rest + n);
            fail("the stages do not decode libbz2's stream", a, b);
        }
        return 0;
    }
    const size_t at = (static_cast<size_t>(data[3]) * 2654435761u + n) % stream.size();
    stream[at] = static_cast<uint8_t>(stream[at] ^ (1u << (data[2] & 7)) ^ (data[3] & 0xF0));
    compare(stream.data(), stream.size(), maxSyms, piece);
    return 0;
}
