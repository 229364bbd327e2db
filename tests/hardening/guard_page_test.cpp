// Every decoder with its source, its destination and its records placed against inaccessible
// pages, on valid streams and on damaged ones: a read or write one byte outside a buffer faults
// at once, in the normal build, without a sanitizer. Each record is exactly the size its query
// reports (the bzip2 Huffman decoder record for a small block, whatever the stream announces),
// starting at its type's alignment.
#include "bz2/bz2.hpp"
#include "deflate/encoder.hpp"
#include "deflate/fastest/fastest_stream.hpp"
#include "deflate/inflater.hpp"
#include "guard_page.hpp"
#include "keldc.h"
#include "test_util.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

using kel::test::GuardPage;
using Edge = GuardPage::Edge;
using Bytes = std::vector<uint8_t>;

// A buffer is placed against one guard at a time: kEnd catches an access past the last byte,
// kStart one before the first. Loops over this array run the same work in both positions, since
// either one alone would miss the opposite kind of overstep.
constexpr Edge kEdges[] = {Edge::kEnd, Edge::kStart};

// A valid stream and damaged forms of it: cut at several lengths, single bytes changed, a run of
// bytes overwritten, and bytes that were never a stream.
std::vector<Bytes> damaged(const Bytes& z, uint32_t seed)
{
    // The intact stream goes in first, and callers depend on that: they count variants from 0 and
    // compare output with the original only for variant 0. For a stream longer than 8 bytes the
    // list has 1 + 4 + 24 + 4 + 1 = 34 entries.
    std::vector<Bytes> out{z};
    // A 10-byte stream is cut to 1, 3, 5 and 9 bytes. For an empty one, size() - 1 wraps to a huge
    // value, which the upper bound on cut rejects; the lower bound drops the zero that a third of
    // a tiny size gives.
    for (size_t cut : {size_t{1}, z.size() / 3, z.size() / 2, z.size() - 1})
        if (cut > 0 && cut < z.size())
            out.emplace_back(z.begin(), z.begin() + static_cast<long>(cut));
    // The generator depends on the seed alone, so a failing variant comes back identical on the
    // next run.
    uint32_t x = seed * 2654435761u + 1;
    // A linear congruential step modulo 2^32. The low bits of such a sequence repeat after short
    // periods, so the lowest eight are shifted out before the value is used. x is captured by
    // reference, so successive calls continue one sequence.
    auto next = [&] { return x = x * 1103515245u + 12345u, x >> 8; };
    for (int i = 0; i < 24 && !z.empty(); ++i) {
        Bytes d = z;
        // The mask is 1 to 255, not 0, so the chosen byte really changes. A plain overwrite with a
        // random value could leave the stream as it was.
        d[next() % d.size()] ^= static_cast<uint8_t>(1 + next() % 255);
        out.push_back(std::move(d));
    }
    for (int i = 0; i < 4 && z.size() > 8; ++i) {
        Bytes d = z;
        // The start runs from 0 to size - 9, so at + 7 stays inside; for 9 bytes it can only be 0.
        // The size() > 8 test in the loop keeps this modulus from being zero.
        const size_t at = next() % (d.size() - 8);
        for (size_t k = 0; k < 8; ++k)
            d[at + k] = static_cast<uint8_t>(next());
        out.push_back(std::move(d));
    }
    // One byte longer than the stream, so this entry is not empty even when z is.
    out.push_back(kel::test::random_bytes(z.size() + 1, seed));
    return out;
}

// Half text-like data and half runs, so that one input exercises both ordinary matches and long
// repeats. The second half takes n - n / 2, which keeps the total at n when n is odd: 5 becomes 2
// and 3.
Bytes sample(size_t n, uint32_t seed)
{
    Bytes a = kel::test::text_like(n / 2, seed), b = kel::test::runs(n - n / 2, seed + 1);
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The helper itself: the byte past the end (or before the start) is not there.
TEST(GuardPages, HelperFaultsOutsideTheBuffer)
{
    // The threadsafe style starts the test binary again for each death check instead of continuing
    // in a plain fork, so the child does not inherit a half-copied state if other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    GuardPage end(100, Edge::kEnd), start(100, Edge::kStart);
    // The last and first bytes are written first, outside any death check. That shows the guard
    // begins exactly at the boundary and not somewhere inside the buffer.
    end.data()[99] = 1;
    start.data()[0] = 1;
    // The volatile access keeps the compiler from dropping a read whose value is unused. The empty
    // pattern matches any error output, so dying is the whole condition.
    EXPECT_DEATH(static_cast<void>(*static_cast<volatile uint8_t*>(end.data() + 100)), "");
    EXPECT_DEATH(static_cast<void>(*static_cast<volatile uint8_t*>(start.data() - 1)), "");
}

// ---------------------------------------------------------------------------------------------
// inflate

// Inflates a raw stream from its guarded mapping into a guarded output window of `room` bytes,
// copying out what each call writes, the way a caller with a bounded buffer does: it calls again
// until the stream ends, fails, or a call makes no progress. A call can use up all its input and
// still hold decoded bytes, so running out of input is no reason to stop. `limit` bounds the
// output damaged streams may expand to.
kel::formats::deflate::InflateStatus inflate_guarded(const GuardPage& src, size_t room, Edge e,
                                                     size_t limit, Bytes& result)
{
    using kel::formats::deflate::InflateStatus;
    GuardPage window(room, e);
    kel::formats::deflate::InflateStream s(kel::formats::deflate::InflateWrapper::kRaw);
    const uint8_t* ip = src.data();
    size_t il = src.size();
    result.clear();
    for (;;) {
        uint8_t* op = window.data();
        size_t ol = window.size();
        const size_t before = il;
        const InflateStatus st = s.decode(ip, il, op, ol);
        result.insert(result.end(), window.data(), op);
        if (st != InflateStatus::kOk) return st;
        if ((il == before && op == window.data()) || result.size() > limit) return st;
    }
}

TEST(GuardPages, Inflate)
{
    using kel::formats::deflate::InflateStatus;
    const Bytes data = sample(40000, 1);
    for (int level : {0, 1, 6, 9}) {
        kel::formats::deflate::DeflateOptions o;
        o.level = level;
        const Bytes z = kel::formats::deflate::deflate_compress(data, o);
        int variant = 0;
        for (const Bytes& v : damaged(z, static_cast<uint32_t>(level))) {
            for (Edge e : kEdges) {
                GuardPage src(v, e);
                Bytes out;
                const InflateStatus st = inflate_guarded(src, data.size(), e, 2 * data.size(), out);
                if (variant == 0) {
                    EXPECT_EQ(st, InflateStatus::kEnd) << level;
                    EXPECT_EQ(out, data) << level;
                }
            }
            ++variant;
        }
    }
}

// Output room far smaller than the stream: most calls end with the output full. Streams of one
// final block that ends in a long match (the fastest path's) use up their input while the
// match and the end of block sit in the bit buffer: the last bytes come only from later calls.
TEST(GuardPages, InflateIntoSmallRoom)
{
    using kel::formats::deflate::InflateStatus;
    Bytes data = sample(20000, 2);
    data.insert(data.end(), 1000, uint8_t{'x'});
    std::vector<Bytes> streams;
    for (int level : {1, 6}) {
        kel::formats::deflate::DeflateOptions o;
        o.level = level;
        streams.push_back(kel::formats::deflate::deflate_compress(data, o));
    }
    for (bool dynamic : {false, true}) {
        kel::formats::deflate::fastest::Options o =
            kel::formats::deflate::fastest::whole_block_options();
        o.dynamic = dynamic;
        streams.push_back(kel::formats::deflate::fastest::deflate_raw(data, o));
    }
    for (size_t k = 0; k < streams.size(); ++k) {
        int variant = 0;
        for (const Bytes& v : damaged(streams[k], static_cast<uint32_t>(k) + 7)) {
            for (size_t room : {size_t{1}, size_t{3}, size_t{258}, size_t{4099}}) {
                for (Edge e : kEdges) {
                    GuardPage src(v, e);
                    Bytes out;
                    const InflateStatus st = inflate_guarded(src, room, e, 2 * data.size(), out);
                    if (variant == 0) {
                        EXPECT_EQ(st, InflateStatus::kEnd) << k << " " << room;
                        EXPECT_EQ(out, data) << k << " " << room;
                    }
                }
            }
            ++variant;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// bzip2 stages

// Decodes a .bz2 stream with the stages, every buffer and record in its own guarded mapping of
// exactly its size; the Huffman decoder record is sized for maxSyms symbols.
bool bz2_stages(const GuardPage& file, int32_t maxSyms, Edge e, Bytes& result)
{
    const uint8_t* p = file.data();
    const uint8_t* end = p + file.size();
    // The bit reservoir: unread bits sit at the top of code, and bits says how many there are. It
    // is shared by get and the Huffman calls, which take it by pointer together with p, so header
    // reading resumes at the exact bit where the symbols ended.
    uint32_t code = 0;
    int32_t bits = 0;
    bool eof = false;
    // Reads k bits, highest first, for k up to 32. At the end of the input it sets eof and returns
    // the bits gathered so far, so a value counts only after eof has been checked; callers check
    // once after a group of reads.
    auto get = [&](int k) {
        uint32_t v = 0;
        for (int i = 0; i < k; ++i) {
            if (bits == 0) {
                if (p == end) {
                    eof = true;
                    return v;
                }
                // The byte goes into the top eight bits, because the next bit is taken from bit
                // 31.
                code = static_cast<uint32_t>(*p++) << 24;
                bits = 8;
            }
            v = (v << 1) | (code >> 31);
            code <<= 1;
            --bits;
        }
        return v;
    };
    if (get(24) != 0x425A68u) return false;
    const uint32_t lvl = get(8);
    if (eof || lvl < '1' || lvl > '9') return false;
    // The level digit gives the block size: '1' is 100,000 bytes and '9' is 900,000. The buffers
    // below are sized from it, which is why the digit is range-checked first.
    const uint32_t maxBlock = (lvl - '0') * 100000u;
    int32_t stSize = 0;
    // The record is sized from maxSyms and not from maxBlock, so a caller can pair a small record
    // with a stream that announces much larger blocks.
    kelsDecodeHuffGetSize_BZ2_8u16u(maxSyms, &stSize);
    GuardPage stMem(static_cast<size_t>(stSize), e, alignof(KelBz2HuffDecState));
    auto* st = stMem.as<KelBz2HuffDecState>();
    // A run of n bytes takes at most n run symbols and any other symbol yields one byte, so a full
    // block needs no more than maxBlock symbols; the extra entry leaves room for the end-of-block
    // symbol.
    GuardPage syms((maxBlock + 1) * sizeof(uint16_t), e);
    uint32_t workSize = 0;
    kelsDecodeBlockGetSize_BZ2_8u(maxBlock, &workSize);
    GuardPage work(workSize, e), block(maxBlock, e);
    int32_t rleSize = 0;
    kelsRLEGetSize_BZ2_8u(&rleSize);
    GuardPage rleMem(static_cast<size_t>(rleSize), e, alignof(KelBz2RleState));
    auto* rle = rleMem.as<KelBz2RleState>();
    // A destination much smaller than a block makes the run-length stage stop and resume many
    // times, even in the middle of a run.
    GuardPage chunk(1000, e);
    uint32_t combined = 0;
    while (true) {
        // The 48-bit marker is read as two 24-bit halves. Separate declarators are evaluated in
        // order, so the reads follow the stream; the same holds for the block header fields below.
        const uint32_t m1 = get(24), m2 = get(24);
        if (eof) return false;
        // The 32-bit read comes before the eof test, so a trailer cut short is refused even if its
        // partial value happens to match. With no blocks at all, combined is still 0 and the
        // trailer must be 0 too.
        if (m1 == 0x177245u && m2 == 0x385090u) return get(32) == combined && !eof;
        if (m1 != 0x314159u || m2 != 0x265359u) return false;
        const uint32_t crc = get(32), randomised = get(1), index = get(24), groups = get(16);
        // Blocks with the randomised flag are refused, as these stages have no step to undo it.
        if (eof || randomised) return false;
        uint8_t inUse[256] = {};
        int dict = 0;
        // The byte map has two levels: a bit in groups tells whether a 16-bit mask follows for
        // that range of sixteen values. Byte 0x61, for example, is bit 1 of the mask for group 6,
        // since 6 * 16 + 1 = 97.
        for (int g = 0; g < 16; ++g) {
            if (!(groups & (0x8000u >> g))) continue;
            const uint32_t b16 = get(16);
            for (int k = 0; k < 16; ++k)
                if (b16 & (0x8000u >> k)) inUse[g * 16 + k] = 1, ++dict;
        }
        if (eof || dict == 0) return false;
        // The alphabet has two run symbols, dict - 1 move-to-front positions and the end-of-block
        // symbol, which makes dict + 2. With all 256 byte values in use that is 258.
        kelsDecodeHuffInit_BZ2_8u16u(dict + 2, st);
        // n counts the bytes not yet loaded into code. An intact stream still has at least one
        // here and after the tables, because the 10-byte trailer follows and the 32-bit reservoir
        // can hold no more than four bytes of it.
        int32_t n = static_cast<int32_t>(end - p);
        if (n < 1 || kelsUnpackHuffContext_BZ2_8u16u(&code, &bits, &p, &n, st) != kelOk)
            return false;
        // count goes in as the capacity of syms and comes back as the number of symbols decoded;
        // blen below works the same way for bytes.
        int32_t count = static_cast<int32_t>(maxBlock + 1);
        if (n < 1 || kelsDecodeHuff_BZ2_8u16u(&code, &bits, &p, &n, syms.as<uint16_t>(), &count,
                                              st) != kelOk)
            return false;
        uint32_t blen = maxBlock;
        // The index is a 24-bit field, so it can name positions up to 16,777,215, far beyond any
        // block. It is held below maxBlock before it reaches the decoder; the true block length is
        // known only once that call has returned.
        if (count < 1 || index >= maxBlock ||
            kelsDecodeBlock_BZ2_16u8u(syms.as<uint16_t>(), count, block.data(), &blen,
                                      static_cast<int32_t>(index), static_cast<uint32_t>(dict),
                                      inUse, work.data()) != kelOk)
            return false;
        // The run-length stage with its source ending at the page as well.
        GuardPage rl(Bytes(block.data(), block.data() + blen), e);
        // Run state starts afresh for each block, so a run cannot continue from one block into the
        // next.
        kelsDecodeRLEStateInit_BZ2_8u(rle);
        const uint8_t* src = rl.data();
        int32_t left = static_cast<int32_t>(blen);
        // Marks where this block's bytes begin in result, because the block checksum covers those
        // bytes alone.
        const size_t from = result.size();
        KelResult r;
        while (left > 0) {
            uint8_t* d = chunk.data();
            int32_t room = static_cast<int32_t>(chunk.size());
            // The call advances d, so the bytes from the start of chunk up to d are the new
            // output. A full destination is normal here and just leads to another turn with an
            // emptied chunk.
            r = kelsDecodeRLEState_BZ2_8u(&src, &left, &d, &room, rle);
            result.insert(result.end(), chunk.data(), d);
            if (r != kelOk && r != kelWarnDstFull) return false;
        }
        // Once the source is used up the record may still owe repeats of the last run. They are
        // drained in chunks until the destination no longer fills; the loop must run at least
        // once, since the earlier status does not tell whether anything is pending.
        do {
            uint8_t* d = chunk.data();
            int32_t room = static_cast<int32_t>(chunk.size());
            r = kelsDecodeRLEStateFlush_BZ2_8u(rle, &d, &room);
            result.insert(result.end(), chunk.data(), d);
        } while (r == kelWarnDstFull);
        const uint32_t c = kel::formats::bz2::crc(result.data() + from, result.size() - from);
        if (c != crc) return false;
        // Rotate left by one bit, then XOR in the block checksum: 0x80000001 becomes 0x00000003
        // before the XOR. After the first block the value equals that block's checksum. The order
        // of blocks matters to the result.
        combined = ((combined << 1) | (combined >> 31)) ^ c;
    }
}

TEST(GuardPages, Bzip2Stages)
{
    const Bytes data = sample(150000, 2);
    const Bytes z = kel::formats::bz2::compress(data.data(), data.size(), 1);
    int variant = 0;
    for (const Bytes& v : damaged(z, 2)) {
        for (Edge e : kEdges) {
            GuardPage file(v, e);
            // 100,001 is the most symbols a level-1 block can have, end of block included. The
            // sizes 1 and 1000 give the decoder far smaller records, and the intact stream must
            // still decode to the same bytes with each.
            for (int32_t maxSyms : {1, 1000, 100001}) {
                Bytes out;
                const bool ok = bz2_stages(file, maxSyms, e, out);
                if (variant == 0) {
                    EXPECT_TRUE(ok);
                    EXPECT_EQ(out, data);
                }
            }
            // The stream reader of the container code too.
            Bytes out;
            const bool ok = kel::formats::bz2::decompress(file.data(), file.size(), out);
            if (variant == 0) {
                EXPECT_TRUE(ok && out == data);
            }
        }
        ++variant;
    }
}

// A table section announcing 32,767 selectors to a record sized for one symbol: the selector
// area ends at the page, and the unpacker stores nothing beyond what the size query reported.
TEST(GuardPages, Bzip2SelectorsOfASmallRecord)
{
    std::vector<int> bitsv;
    auto put = [&](uint32_t v, int k) {
        for (int i = k - 1; i >= 0; --i)
            bitsv.push_back((v >> i) & 1);
    };
    put(2, 3), put(32767, 15);
    for (int i = 0; i < 32767; ++i)
        put(uint32_t(i % 2), i % 2 + 1); // selectors 0 and 1 in turn
    for (int t = 0; t < 2; ++t)
        put(1, 5), put(0, 1), put(2, 2), put(0, 1), put(0, 1);
    for (int i = 0; i < 99; ++i)
        put(0, 1); // RUNA
    put(3, 2);     // end of block
    Bytes in((bitsv.size() + 7) / 8 + 8, 0);
    for (size_t i = 0; i < bitsv.size(); ++i)
        if (bitsv[i]) in[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    for (Edge e : kEdges) {
        int32_t size = 0;
        ASSERT_EQ(kelsDecodeHuffGetSize_BZ2_8u16u(1, &size), kelOk);
        GuardPage mem(static_cast<size_t>(size), e, alignof(KelBz2HuffDecState)), src(in, e),
            dst(100 * sizeof(uint16_t), e);
        auto* st = mem.as<KelBz2HuffDecState>();
        ASSERT_EQ(kelsDecodeHuffInit_BZ2_8u16u(3, st), kelOk);
        uint32_t code = 0;
        int32_t bits = 0;
        const uint8_t* p = src.data();
        int32_t n = static_cast<int32_t>(src.size());
        ASSERT_EQ(kelsUnpackHuffContext_BZ2_8u16u(&code, &bits, &p, &n, st), kelOk);
        int32_t cap = 100;
        ASSERT_EQ(kelsDecodeHuff_BZ2_8u16u(&code, &bits, &p, &n, dst.as<uint16_t>(), &cap, st),
                  kelOk);
        EXPECT_EQ(cap, 99);
    }
}

TEST(GuardPages, Bzip2TransformsAndRunLengths)
{
    const Bytes data = sample(5000, 3);
    for (Edge e : kEdges) {
        const int32_t len = static_cast<int32_t>(data.size());
        uint32_t sz = 0;
        ASSERT_EQ(kelsBWTInvGetSize_8u(len, &sz), kelOk);
        GuardPage src(data, e), dst(data.size(), e), work(sz, e);
        // Positions 0, 17 and len - 1 lie inside the block; len and -1 are just outside on either
        // side. The source is not a real transform result, so the output means nothing and neither
        // it nor the status is checked.
        for (int32_t index : {0, 17, len - 1, len, -1})
            kelsBWTInv_8u(src.data(), dst.data(), len, index, work.data());
        int32_t mtfSize = 0;
        kelsMTFGetSize_8u(&mtfSize);
        GuardPage mtf(static_cast<size_t>(mtfSize), e, alignof(KelMtfState));
        ASSERT_EQ(kelsMTFInit_8u(mtf.as<KelMtfState>()), kelOk);
        // Every byte value is a valid position in a 256-entry list, so arbitrary input has to be
        // accepted.
        EXPECT_EQ(kelsMTFInv_8u(src.data(), dst.data(), len, mtf.as<KelMtfState>()), kelOk);
        // Run-length decoding of arbitrary bytes into destinations of every small size.
        for (size_t room : {size_t{1}, size_t{7}, size_t{300}}) {
            int32_t rleSize = 0;
            kelsRLEGetSize_BZ2_8u(&rleSize);
            GuardPage rle(static_cast<size_t>(rleSize), e, alignof(KelBz2RleState)), out(room, e);
            auto* st = rle.as<KelBz2RleState>();
            kelsDecodeRLEStateInit_BZ2_8u(st);
            const uint8_t* s = src.data();
            int32_t left = len;
            KelResult r = kelWarnDstFull;
            while (left > 0) {
                uint8_t* d = out.data();
                int32_t cap = static_cast<int32_t>(room);
                r = kelsDecodeRLEState_BZ2_8u(&s, &left, &d, &cap, st);
                // Any byte string is valid run-length input, so the two acceptable answers are
                // success and a full destination. With room for one byte, a run is interrupted
                // after each byte written.
                ASSERT_TRUE(r == kelOk || r == kelWarnDstFull);
            }
            do {
                uint8_t* d = out.data();
                int32_t cap = static_cast<int32_t>(room);
                r = kelsDecodeRLEStateFlush_BZ2_8u(st, &d, &cap);
            } while (r == kelWarnDstFull);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// LZ4, LZO, LZSS

Bytes lz4_block(const Bytes& data)
{
    int32_t hsize = 0;
    kelsEncodeLZ4HashTableGetSize_8u(&hsize);
    GuardPage table(static_cast<size_t>(hsize));
    // The worst case for LZ4 data that does not compress: 30,000 bytes need at most 30,000 + 117 +
    // 16 = 30,133.
    Bytes z(data.size() + data.size() / 255 + 16);
    int32_t len = static_cast<int32_t>(z.size());
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be used
    // in a function that returns Bytes.
    EXPECT_EQ(kelsEncodeLZ4_8u(data.data(), static_cast<int32_t>(data.size()), z.data(), &len,
                               table.data()),
              kelOk);
    z.resize(static_cast<size_t>(len));
    return z;
}

TEST(GuardPages, Lz4)
{
    const Bytes data = sample(30000, 4);
    const Bytes z = lz4_block(data);
    int variant = 0;
    for (const Bytes& v : damaged(z, 4)) {
        for (Edge e : kEdges) {
            // The exact size lets the intact block succeed; one byte less makes it overflow at the
            // very end and 100 bytes early on, so the bounds checks are reached in different
            // places.
            for (size_t cap : {data.size(), data.size() - 1, size_t{100}}) {
                GuardPage src(v, e), dst(cap, e);
                int32_t len = static_cast<int32_t>(cap);
                const KelResult r = kelsDecodeLZ4_8u(src.data(), static_cast<int32_t>(src.size()),
                                                     dst.data(), &len);
                if (variant == 0 && cap == data.size()) {
                    EXPECT_EQ(r, kelOk);
                    EXPECT_EQ(0, std::memcmp(dst.data(), data.data(), data.size()));
                }
                // The dictionary decoder, with the dictionary against a page as well.
                GuardPage dict(Bytes(data.begin(), data.begin() + 4096), e);
                int32_t slen = static_cast<int32_t>(src.size());
                // len was overwritten with the first decoder's result, so the capacity has to be
                // set again before the second call.
                len = static_cast<int32_t>(cap);
                kelsDecodeLZ4Dict_8u(src.data(), &slen, dst.data(), 0, &len, dict.data(), 4096);
            }
        }
        ++variant;
    }
}

TEST(GuardPages, Lzo)
{
    const Bytes data = sample(30000, 5);
    uint32_t ssize = 0;
    ASSERT_EQ(kelsEncodeLZOGetSize(0, 0, &ssize), kelOk);
    GuardPage state(ssize, Edge::kEnd, alignof(KelLzoEncodeState));
    std::memset(state.data(), 0, ssize);
    ASSERT_EQ(kelsEncodeLZOInit_8u(0, 0, state.as<KelLzoEncodeState>()), kelOk);
    // Room for input that grows: 30,000 + 1,875 + 64 + 3 = 31,942 bytes.
    Bytes z(data.size() + data.size() / 16 + 64 + 3);
    uint32_t zlen = static_cast<uint32_t>(z.size());
    ASSERT_EQ(kelsEncodeLZO_8u(data.data(), static_cast<uint32_t>(data.size()), z.data(), &zlen,
                               state.as<KelLzoEncodeState>()),
              kelOk);
    z.resize(zlen);
    int variant = 0;
    for (const Bytes& v : damaged(z, 5)) {
        for (Edge e : kEdges) {
            for (size_t cap : {data.size(), data.size() - 1, size_t{100}}) {
                GuardPage src(v, e), dst(cap, e);
                uint32_t len = static_cast<uint32_t>(cap);
                const KelResult r = kelsDecodeLZOSafe_8u(
                    src.data(), static_cast<uint32_t>(src.size()), dst.data(), &len);
                if (variant == 0 && cap == data.size()) {
                    EXPECT_EQ(r, kelOk);
                    EXPECT_EQ(0, std::memcmp(dst.data(), data.data(), data.size()));
                }
                len = static_cast<uint32_t>(cap);
                // The second LZO decoder gets the same intact and damaged input and the same short
                // destinations, but its status and output are not compared.
                kelsDecodeLZO_8u(src.data(), static_cast<uint32_t>(src.size()), dst.data(), &len);
            }
        }
        ++variant;
    }
}

TEST(GuardPages, Lzss)
{
    const Bytes data = sample(30000, 6);
    int32_t ssize = 0;
    ASSERT_EQ(kelsLZSSGetSize_8u(&ssize), kelOk);
    GuardPage enc(static_cast<size_t>(ssize), Edge::kEnd, alignof(KelLzssState));
    auto* est = enc.as<KelLzssState>();
    ASSERT_EQ(kelsEncodeLZSSInit_8u(est), kelOk);
    // Nine bits for each input byte, the cost of a literal with its flag, comes to 33,750 bytes,
    // and 64 more are added.
    Bytes z(data.size() * 9 / 8 + 64);
    const uint8_t* ip = data.data();
    int32_t il = static_cast<int32_t>(data.size());
    uint8_t* op = z.data();
    int32_t ol = static_cast<int32_t>(z.size());
    ASSERT_EQ(kelsEncodeLZSS_8u(&ip, &il, &op, &ol, est), kelOk);
    // The flush writes what the encoder still holds and moves the same op, so the stream length
    // can be taken only after it.
    ASSERT_EQ(kelsEncodeLZSSFlush_8u(&op, &ol, est), kelOk);
    z.resize(static_cast<size_t>(op - z.data()));
    int variant = 0;
    for (const Bytes& v : damaged(z, 6)) {
        for (Edge e : kEdges) {
            for (size_t cap : {data.size(), size_t{100}}) {
                GuardPage src(v, e), dst(cap, e);
                // A fresh record for each attempt, so no window content or half-read token carries
                // over from the previous variant.
                GuardPage mem(static_cast<size_t>(ssize), e, alignof(KelLzssState));
                auto* st = mem.as<KelLzssState>();
                ASSERT_EQ(kelsDecodeLZSSInit_8u(st), kelOk);
                const uint8_t* s = src.data();
                int32_t sl = static_cast<int32_t>(src.size());
                size_t got = 0;
                KelResult r;
                // The intact stream needs about 300 refills at 100 bytes each. The cap of 1000
                // stands well above that and stops damaged streams that keep producing output.
                int rounds = 0;
                do { // refill the destination while it fills up, up to the sample's length
                    uint8_t* d = dst.data();
                    int32_t dl = static_cast<int32_t>(cap);
                    r = kelsDecodeLZSS_8u(&s, &sl, &d, &dl, st);
                    // got is raised after this comparison, so here it is still the offset of the
                    // current piece. With the 100-byte destination the total length alone is
                    // checked.
                    if (variant == 0 && cap == data.size()) {
                        EXPECT_EQ(0, std::memcmp(dst.data(), data.data() + got,
                                                 static_cast<size_t>(d - dst.data())));
                    }
                    got += static_cast<size_t>(d - dst.data());
                } while (r == kelWarnDstFull && ++rounds < 1000);
                if (variant == 0) {
                    EXPECT_EQ(got, data.size());
                }
            }
        }
        ++variant;
    }
}

// ---------------------------------------------------------------------------------------------
// ZFP

TEST(GuardPages, Zfp)
{
    constexpr int kBlocks = 8;
    std::vector<float> field(64 * kBlocks);
    for (size_t i = 0; i < field.size(); ++i)
        field[i] = static_cast<float>(std::sin(0.01 * static_cast<double>(i)) * 100.0);
    int32_t ssize = 0;
    ASSERT_EQ(kelsEncodeZfpGetStateSize_32f(&ssize), kelOk);
    GuardPage enc(static_cast<size_t>(ssize), Edge::kEnd, alignof(KelZfpState));
    Bytes z(64 * 4 * kBlocks + 64);
    auto* est = enc.as<KelZfpState>();
    ASSERT_EQ(kelsEncodeZfpInit_32f(z.data(), static_cast<int32_t>(z.size()), est), kelOk);
    // The steps 16 and 64 are in bytes: a row of four floats is 16 bytes and a plane of sixteen
    // floats is 64. A block thus covers 64 consecutive floats, and the next starts 64 floats
    // further on.
    for (int b = 0; b < kBlocks; ++b)
        ASSERT_EQ(kelsEncodeZfp444_32f(field.data() + 64 * b, 16, 64, est), kelOk);
    ASSERT_EQ(kelsEncodeZfpFlush_32f(est), kelOk);
    int32_t zlen = 0;
    kelsEncodeZfpGetCompressedSize_32f(est, &zlen);
    z.resize(static_cast<size_t>(zlen));
    for (const Bytes& v : damaged(z, 7)) {
        for (Edge e : kEdges) {
            GuardPage src(v, e), mem(static_cast<size_t>(ssize), e, alignof(KelZfpState)),
                dst(64 * sizeof(float), e);
            auto* st = mem.as<KelZfpState>();
            ASSERT_EQ(kelsDecodeZfpInit_32f(src.data(), static_cast<int32_t>(src.size()), st),
                      kelOk);
            // Two blocks more than were written, so that even the intact stream is read past its
            // end. All blocks land in the same 64-float destination, and the first failure ends
            // the loop.
            for (int b = 0; b < kBlocks + 2; ++b)
                if (kelsDecodeZfp444_32f(st, dst.as<float>(), 16, 64) != kelOk) break;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Encoders: work buffers and records of exactly their reported sizes, destinations of exactly
// the documented bound (or less) against the page.

TEST(GuardPages, Encoders)
{
    const Bytes data = sample(20000, 8);
    const int32_t n = static_cast<int32_t>(data.size());
    for (Edge e : kEdges) {
        GuardPage src(data, e);
        // Burrows-Wheeler forward transform, every method.
        uint32_t sz = 0;
        ASSERT_EQ(kelsBWTFwdGetSize_8u(n, &sz), kelOk);
        {
            GuardPage work(sz, e), dst(data.size(), e);
            int32_t index = 0;
            EXPECT_EQ(kelsBWTFwd_8u(src.data(), dst.data(), n, &index, work.data()), kelOk);
        }
        for (KelBwtSortMethod m : {0u, 1u, 2u, 3u}) {
            // The work size depends on the sort method, so it is queried again for each one and
            // the guard sits right behind that method's own need.
            ASSERT_EQ(kelsBWTFwdGetBufSize_SelectSort_8u(static_cast<uint32_t>(n), &sz, m), kelOk);
            GuardPage work(sz, e), dst(data.size(), e);
            int32_t index = 0;
            kelsBWTFwd_SelectSort_8u(src.data(), dst.data(), static_cast<uint32_t>(n), &index,
                                     work.data(), m);
        }
        // LZ4: fast, bounded and high-compression encoders.
        int32_t hsize = 0, head = 0, chain = 0;
        kelsEncodeLZ4HashTableGetSize_8u(&hsize);
        kelsEncodeLZ4HCHashTableGetSize_8u(&head, &chain);
        GuardPage table(static_cast<size_t>(hsize), e);
        {
            GuardPage dst(data.size() + data.size() / 255 + 16, e);
            int32_t len = static_cast<int32_t>(dst.size());
            EXPECT_EQ(kelsEncodeLZ4_8u(src.data(), n, dst.data(), &len, table.data()), kelOk);
        }
        for (size_t cap : {size_t{1}, size_t{100}, size_t{5000}}) {
            GuardPage dst(cap, e);
            // Both lengths are passed by pointer and may be changed, so they are set anew for
            // every capacity.
            int32_t covered = n, len = static_cast<int32_t>(cap);
            kelsEncodeLZ4Safe_8u(src.data(), &covered, dst.data(), &len, table.data());
        }
        {
            GuardPage h(static_cast<size_t>(head), e), c(static_cast<size_t>(chain), e);
            uint8_t* tables[2] = {h.data(), c.data()};
            ASSERT_EQ(kelsEncodeLZ4HCHashTableInit_8u(tables), kelOk);
            for (size_t cap : {size_t{100}, data.size() + data.size() / 255 + 16}) {
                GuardPage dst(cap, e);
                int32_t sl = n, len = static_cast<int32_t>(cap);
                kelsEncodeLZ4HC_8u(src.data(), 0, &sl, dst.data(), &len, tables, nullptr, 0, 9);
                // The tables are cleared after each run, so that the next capacity does not find
                // positions recorded by the previous one.
                kelsEncodeLZ4HCHashTableInit_8u(tables);
            }
        }
        // LZO, both methods, into destinations too small and large enough.
        uint32_t lsize = 0;
        kelsEncodeLZOGetSize(0, 0, &lsize);
        GuardPage lzo(lsize, e, alignof(KelLzoEncodeState));
        std::memset(lzo.data(), 0, lsize);
        for (int32_t method : {0, 2}) {
            ASSERT_EQ(kelsEncodeLZOInit_8u(method, 0, lzo.as<KelLzoEncodeState>()), kelOk);
            // The last capacity is 20,000 + 1,250 + 67 = 21,317 bytes, the same allowance for
            // growth as in the LZO decoder test.
            for (size_t cap : {size_t{1}, size_t{100}, data.size() + data.size() / 16 + 67}) {
                GuardPage dst(cap, e);
                uint32_t len = static_cast<uint32_t>(cap);
                kelsEncodeLZO_8u(src.data(), static_cast<uint32_t>(n), dst.data(), &len,
                                 lzo.as<KelLzoEncodeState>());
            }
        }
        // LZSS into pieces of a few bytes.
        int32_t ssize = 0;
        kelsLZSSGetSize_8u(&ssize);
        // Seven bytes per piece force the encoder to stop and resume at nearly any point of its
        // output; the pieces are overwritten, not kept.
        GuardPage lzss(static_cast<size_t>(ssize), e, alignof(KelLzssState)), piece(7, e);
        auto* ls = lzss.as<KelLzssState>();
        ASSERT_EQ(kelsEncodeLZSSInit_8u(ls), kelOk);
        const uint8_t* ip = src.data();
        int32_t il = n;
        KelResult r;
        do {
            uint8_t* op = piece.data();
            int32_t ol = static_cast<int32_t>(piece.size());
            r = kelsEncodeLZSS_8u(&ip, &il, &op, &ol, ls);
        } while (r == kelWarnDstFull);
        // Output held back in the record is drained separately, again in seven-byte pieces, until
        // a flush no longer fills the destination.
        do {
            uint8_t* op = piece.data();
            int32_t ol = static_cast<int32_t>(piece.size());
            r = kelsEncodeLZSSFlush_8u(&op, &ol, ls);
        } while (r == kelWarnDstFull);
        // ZFP into streams shorter than the blocks need.
        int32_t zsize = 0;
        kelsEncodeZfpGetStateSize_32f(&zsize);
        GuardPage zst(static_cast<size_t>(zsize), e, alignof(KelZfpState));
        // Exactly four blocks of 64 floats, so reading beyond the last block meets the guard as
        // well.
        GuardPage field(64 * 4 * sizeof(float), e);
        for (size_t i = 0; i < 256; ++i)
            field.as<float>()[i] = static_cast<float>(std::cos(0.1 * static_cast<double>(i)));
        for (size_t cap : {size_t{1}, size_t{9}, size_t{200}}) {
            GuardPage dst(cap, e);
            auto* zs = zst.as<KelZfpState>();
            ASSERT_EQ(kelsEncodeZfpInit_32f(dst.data(), static_cast<int32_t>(cap), zs), kelOk);
            for (int b = 0; b < 4; ++b)
                if (kelsEncodeZfp444_32f(field.as<float>() + 64 * b, 16, 64, zs) != kelOk) break;
            // The flush runs even when a block has failed for lack of room, which is when a write
            // of leftover bits would most easily pass the end.
            kelsEncodeZfpFlush_32f(zs);
        }
    }
}

// The bzip2 Huffman encoder: a record of exactly the reported size, the table section and the
// symbols into exactly the room the header names.
TEST(GuardPages, Bzip2HuffmanEncoder)
{
    const Bytes text = sample(30000, 9);
    std::vector<uint16_t> syms;
    // Reduced to the values 0 to 39, which leaves 40 free as the end-of-block symbol and makes an
    // alphabet of 41.
    for (uint8_t b : text)
        syms.push_back(static_cast<uint16_t>(b % 40));
    syms.push_back(40);
    const int32_t len = static_cast<int32_t>(syms.size());
    // The encoder builds its code lengths from these counts, so the end-of-block symbol must
    // already be in syms; it is counted once.
    std::vector<uint32_t> freq(41, 0);
    for (uint16_t s : syms)
        ++freq[s];
    for (Edge e : kEdges) {
        int32_t size = 0;
        ASSERT_EQ(kelsEncodeHuffGetSize_BZ2_16u8u(len, &size), kelOk);
        GuardPage mem(static_cast<size_t>(size), e, alignof(KelBz2HuffEncState));
        GuardPage src(syms.size() * sizeof(uint16_t), e);
        std::memcpy(src.data(), syms.data(), src.size());
        auto* st = mem.as<KelBz2HuffEncState>();
        ASSERT_EQ(kelsEncodeHuffInit_BZ2_16u8u(41, freq.data(), src.as<uint16_t>(), len, st),
                  kelOk);
        // One selector per group of 50 symbols, rounded up: 30,001 symbols give 601.
        const int32_t sel = (len + 49) / 50;
        // The room is counted in bits and rounded up to bytes: 18 for the two counts, 7 per
        // selector, and per table 5 for the starting length plus 33 for each of 258 symbols.
        // numTables is set by the init call, so this cannot be computed earlier.
        GuardPage ctx(static_cast<size_t>((18 + 7 * sel + st->numTables * (5 + 33 * 258) + 7) / 8),
                      e);
        // 17 bits per symbol, rounded up, plus 4 bytes: 63,753 + 4 = 63,757 for 30,001 symbols.
        GuardPage out(static_cast<size_t>((17 * len + 7) / 8 + 4), e);
        // The table section need not end on a byte boundary. Bits left over in code pass from the
        // first call to the second, which writes them ahead of the symbols, so neither variable
        // may be reset in between.
        uint32_t code = 0;
        int32_t bits = 0;
        int32_t cap = static_cast<int32_t>(ctx.size());
        EXPECT_EQ(kelsPackHuffContext_BZ2_16u8u(&code, &bits, ctx.data(), &cap, st), kelOk);
        const uint16_t* sp = src.as<uint16_t>();
        int32_t sl = len;
        cap = static_cast<int32_t>(out.size());
        EXPECT_EQ(kelsEncodeHuff_BZ2_16u8u(&code, &bits, &sp, &sl, out.data(), &cap, st), kelOk);
    }
}

} // namespace
