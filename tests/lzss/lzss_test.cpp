/*
 * Checks a streaming LZSS coder whose whole state lives in one record that the caller allocates.
 * encode() and decode() cut source and destination into the sizes that Pieces yields, repeat a
 * call while it returns kelWarnDstFull, and then move on to the next source piece. A record must
 * go through the matching Init call before its first use, and the encoder needs a flush after the
 * last source piece. tokens() reads the bit stream on its own, so the tests can check the choice
 * of literals and matches apart from the decoder.
 */
#include "keldc.h"
#include "lzss/lzss.hpp"
#include "test_util.hpp"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

using Bytes = std::vector<uint8_t>;

namespace {

// Owns the memory of one coder record, with the size taken from the library. Do not copy it after
// Init: the record then holds pointers into itself, and the copy's pointers would still lead to
// the old buffer.
struct State {
    std::vector<uint8_t> mem;
    State()
    {
        int32_t size = 0;
        kelsLZSSGetSize_8u(&size);
        mem.assign(size_t(size), 0xCD); // garbage: initialisation must set what it uses
    }
    KelLzssState* get() { return reinterpret_cast<KelLzssState*>(mem.data()); }
};

// Piece sizes for a streaming run: a fixed size, or pseudo-random sizes from 1 to 5000 when 0.
struct Pieces {
    size_t fixed;
    // The seed is fixed and Pieces is passed by value, so each encode() or decode() call starts
    // the same sequence of sizes and a failure repeats.
    uint32_t seed = 12345;
    size_t next()
    {
        if (fixed != 0) return fixed;
        seed = seed * 1103515245u + 12345u;
        // The low bits of this kind of generator repeat after short periods, so they are shifted
        // out. The result is at least 1, which keeps the loops that use it moving.
        return 1 + (seed >> 8) % 5000;
    }
};

// Encodes with source pieces and destination pieces, then flushes with destination pieces.
Bytes encode(const Bytes& in, Pieces src_pieces, Pieces dst_pieces)
{
    State st;
    EXPECT_EQ(kelsEncodeLZSSInit_8u(st.get()), kelOk);
    // A literal costs 9 bits and a match spends 24 bits on at least 3 bytes, so the output is at
    // most 9/8 of the input plus padding. For 1000 bytes that is 1125, well inside 2064.
    Bytes out(in.size() * 2 + 64);
    size_t pos = 0, written = 0;
    // Repeats one encoder or flush call with a new destination piece until it no longer reports a
    // full destination. The source position lives in the caller's variables, so a repeat goes on
    // where the last call stopped.
    auto drain = [&](auto call) {
        KelResult r;
        do {
            // The size of out keeps room above 0. With no room the encoder would answer
            // kelWarnDstFull every time and the loop would not end.
            size_t room = std::min(dst_pieces.next(), out.size() - written);
            uint8_t* op = out.data() + written;
            int32_t olen = int32_t(room);
            r = call(&op, &olen);
            EXPECT_TRUE(r == kelOk || r == kelWarnDstFull) << r;
            // The pointer and the remaining count must tell the same story about how much was
            // written.
            EXPECT_EQ(size_t(op - out.data()) - written, room - size_t(olen));
            written = size_t(op - out.data());
        } while (r == kelWarnDstFull);
    };
    while (pos < in.size()) {
        const uint8_t* ip = in.data() + pos;
        int32_t ilen = int32_t(std::min(src_pieces.next(), in.size() - pos));
        int32_t left = ilen;
        drain([&](uint8_t** op, int32_t* olen) {
            return kelsEncodeLZSS_8u(&ip, &left, op, olen, st.get());
        });
        // kelOk means that the whole source piece was taken, even when its last bits still wait in
        // the record for a full byte.
        EXPECT_EQ(left, 0);
        pos = size_t(ip - in.data());
    }
    // Writes the bits that do not fill a byte: 27 bits give 3 bytes from the encoder and the last
    // 3 bits here. Empty input skips the loop and comes straight to this call.
    drain([&](uint8_t** op, int32_t* olen) { return kelsEncodeLZSSFlush_8u(op, olen, st.get()); });
    out.resize(written);
    return out;
}

// Decodes with source and destination pieces; stops once `expected` bytes are out (the padding
// of the last byte may look like the start of a token).
Bytes decode(const Bytes& stream, size_t expected, Pieces src_pieces, Pieces dst_pieces)
{
    State st;
    EXPECT_EQ(kelsDecodeLZSSInit_8u(st.get()), kelOk);
    // The spare room is larger than the longest match (255 + 3 = 258), so a match that runs past
    // the expected end still fits.
    Bytes out(expected + 300);
    size_t pos = 0, written = 0;
    do {
        const uint8_t* ip = stream.data() + pos;
        int32_t ilen = int32_t(std::min(src_pieces.next(), stream.size() - pos));
        KelResult r;
        do {
            size_t room = std::min(dst_pieces.next(), out.size() - written);
            // The decoder rejects an empty destination with kelErrSize, so it is not called
            // without room.
            if (room == 0) break;
            uint8_t* op = out.data() + written;
            int32_t olen = int32_t(room);
            r = kelsDecodeLZSS_8u(&ip, &ilen, &op, &olen, st.get());
            EXPECT_TRUE(r == kelOk || r == kelWarnDstFull) << r;
            written = size_t(op - out.data());
        } while (r == kelWarnDstFull && written < expected);
        // The inner loop may stop with source left over, so the position comes from the pointer
        // and not from the piece size.
        pos = size_t(ip - stream.data());
    } while (pos < stream.size() && written < expected);
    out.resize(std::min(written, expected));
    return out;
}

// Reads the stream's tokens: 'L' per literal, 'M' followed by the length per match.
std::string tokens(const Bytes& stream, size_t expected)
{
    std::string out;
    size_t bit = 0, produced = 0;
    // Takes bits from the most significant end of each byte: bit 0 of the stream is bit 7 of byte
    // 0.
    auto get = [&](int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i, ++bit)
            v = (v << 1) | ((stream[bit / 8] >> (7 - bit % 8)) & 1);
        return v;
    };
    while (produced < expected) {
        // Flag 1 starts a literal of 8 bits. Flag 0 starts a match: 15 bits of distance, then 8
        // bits holding the length less 3, so lengths run from 3 to 258.
        if (get(1)) {
            get(8);
            out += 'L';
            ++produced;
        } else {
            uint32_t d = get(15);
            uint32_t len = get(8) + 3;
            out += "M" + std::to_string(d) + "/" + std::to_string(len);
            produced += len;
        }
    }
    return out;
}

} // namespace

TEST(Lzss, ChecksArguments)
{
    int32_t size = 0;
    EXPECT_EQ(kelsLZSSGetSize_8u(nullptr), kelErrNullPointer);
    EXPECT_EQ(kelsLZSSGetSize_8u(&size), kelOk);
    EXPECT_EQ(size_t(size), sizeof(KelLzssState));
    // The record contains pointers, so this exact size holds only where they take 4 bytes.
    if (sizeof(void*) == 4) {
        EXPECT_EQ(size, 327724);
    }
    EXPECT_EQ(kelsEncodeLZSSInit_8u(nullptr), kelErrNullPointer);
    EXPECT_EQ(kelsDecodeLZSSInit_8u(nullptr), kelErrNullPointer);

    State st;
    kelsEncodeLZSSInit_8u(st.get());
    uint8_t buf[4] = {1, 2, 3, 4}, out[4] = {0, 0, 0, 0};
    const uint8_t* ip = buf;
    uint8_t* op = out;
    int32_t il = 4, ol = 4, zero = 0;
    EXPECT_EQ(kelsEncodeLZSS_8u(nullptr, &il, &op, &ol, st.get()), kelErrNullPointer);
    EXPECT_EQ(kelsEncodeLZSS_8u(&ip, nullptr, &op, &ol, st.get()), kelErrNullPointer);
    EXPECT_EQ(kelsEncodeLZSS_8u(&ip, &il, nullptr, &ol, st.get()), kelErrNullPointer);
    EXPECT_EQ(kelsEncodeLZSS_8u(&ip, &il, &op, nullptr, st.get()), kelErrNullPointer);
    EXPECT_EQ(kelsEncodeLZSS_8u(&ip, &il, &op, &ol, nullptr), kelErrNullPointer);
    // With source waiting, an empty destination is a warning for the encoder, while flush and the
    // decoder treat it as kelErrSize.
    EXPECT_EQ(kelsEncodeLZSS_8u(&ip, &il, &op, &zero, st.get()), kelWarnDstFull);
    EXPECT_EQ(kelsEncodeLZSS_8u(&ip, &zero, &op, &ol, st.get()), kelOk);
    // None of the calls above may have moved the pointers, the rejected ones included.
    EXPECT_EQ(ip, buf);
    EXPECT_EQ(op, out);
    EXPECT_EQ(kelsEncodeLZSSFlush_8u(nullptr, &ol, st.get()), kelErrNullPointer);
    EXPECT_EQ(kelsEncodeLZSSFlush_8u(&op, &ol, nullptr), kelErrNullPointer);
    EXPECT_EQ(kelsEncodeLZSSFlush_8u(&op, &zero, st.get()), kelErrSize);

    kelsDecodeLZSSInit_8u(st.get());
    EXPECT_EQ(kelsDecodeLZSS_8u(&ip, &il, &op, nullptr, st.get()), kelErrNullPointer);
    EXPECT_EQ(kelsDecodeLZSS_8u(&ip, &il, &op, &ol, nullptr), kelErrNullPointer);
    EXPECT_EQ(kelsDecodeLZSS_8u(&ip, &il, &op, &zero, st.get()), kelErrSize);
    EXPECT_EQ(kelsDecodeLZSS_8u(&ip, &zero, &op, &ol, st.get()), kelOk); // nothing pending
    EXPECT_EQ(op, out);
}

TEST(Lzss, InitialisationSetsTheRecord)
{
    State st;
    ASSERT_EQ(kelsEncodeLZSSInit_8u(st.get()), kelOk);
    KelLzssState* s = st.get();
    EXPECT_EQ(s->chain, s->chainArray);
    EXPECT_EQ(s->head, s->headArray);
    EXPECT_EQ(s->window, s->windowBuffer);
    EXPECT_EQ(s->windowOffset, s->windowBuffer);
    EXPECT_EQ(s->streamPos, 0);
    EXPECT_EQ(s->pendingCount, 0);
    // -32768 lies 32768 before position 0, one more than the 15-bit distance of a match can
    // express. The record was filled with garbage, so these samples show that Init wrote the
    // arrays.
    EXPECT_EQ(s->chainArray[12345], -32768);
    EXPECT_EQ(s->headArray[32767], -32768);
    const uint16_t* t = s->hashTables;
    EXPECT_EQ(t[0], 18845);
    EXPECT_EQ(t[1], 15810);
    EXPECT_EQ(t[2], 11527);
    EXPECT_EQ(t[256], 23403);
    EXPECT_EQ(t[257], 25964);
    EXPECT_EQ(t[512], 23616);
    EXPECT_EQ(t[513], 7640);
    for (size_t i = 0; i < 768; ++i)
        ASSERT_LT(t[i], 32768);
}

TEST(Lzss, EightEqualBytes)
{
    // A literal, a match of 5 at distance 1, two literals: 9 + 24 + 18 = 51 bits, 7 bytes.
    const Bytes in(8, 97);
    Bytes out = encode(in, {8}, {100});
    ASSERT_EQ(out.size(), 7u);
    EXPECT_EQ(tokens(out, 8), "LM1/5LL");
    // The literal 1 01100001 fills B0 and the top bit of 80. The match 0 000000000000001 00000010
    // runs on through 00 and 81 into the top bit of 58. The last byte holds the final bits 001 and
    // five zero bits of padding, which gives 20.
    const Bytes want = {0xB0, 0x80, 0x00, 0x81, 0x58, 0x6C, 0x20};
    EXPECT_EQ(out, want);
    EXPECT_EQ(decode(out, 8, {7}, {100}), in);
}

TEST(Lzss, OneAndTwoByteSourcesAreLiterals)
{
    // 'A' is 0x41, so the token is 1 01000001: A0, then one bit and seven bits of padding.
    EXPECT_EQ(encode({'A'}, {1}, {10}), (Bytes{0xA0, 0x80}));
    EXPECT_EQ(tokens(encode({'A', 'A'}, {2}, {10}), 2), "LL");
    // Each call ends with literals: "aaaaaa" in calls of 2 bytes has no match.
    EXPECT_EQ(tokens(encode(Bytes(6, 'a'), {2}, {10}), 6), "LLLLLL");
}

TEST(Lzss, OneByteDestinationsGiveTheSameStream)
{
    const Bytes in = kel::test::text_like(20000, 1);
    // Streams are compared only for equal source pieces, because the end of a source piece changes
    // the tokens. The destination size must not.
    for (size_t piece : {size_t(1000), size_t(20000)}) {
        Bytes whole = encode(in, {piece}, {1 << 20});
        EXPECT_EQ(encode(in, {piece}, {1}), whole) << piece;
        EXPECT_EQ(decode(whole, in.size(), {1 << 20}, {1 << 20}), in);
    }
}

TEST(Lzss, FlushTwiceWritesNothingTheSecondTime)
{
    State st;
    kelsEncodeLZSSInit_8u(st.get());
    const Bytes in = {'x', 'y', 'z'};
    const uint8_t* ip = in.data();
    int32_t il = 3;
    uint8_t out[16];
    uint8_t* op = out;
    int32_t ol = 16;
    EXPECT_EQ(kelsEncodeLZSS_8u(&ip, &il, &op, &ol, st.get()), kelOk); // 27 bits: 3 bytes out
    EXPECT_EQ(op - out, 3);
    EXPECT_EQ(kelsEncodeLZSSFlush_8u(&op, &ol, st.get()), kelOk);
    EXPECT_EQ(op - out, 4);
    EXPECT_EQ(kelsEncodeLZSSFlush_8u(&op, &ol, st.get()), kelOk);
    EXPECT_EQ(op - out, 4);
    // 16 bytes of room less the 4 written; the second flush took nothing.
    EXPECT_EQ(ol, 12);
    // A flush whose last byte exactly fills the destination warns.
    kelsEncodeLZSSInit_8u(st.get());
    ip = in.data();
    il = 3;
    op = out;
    ol = 16;
    kelsEncodeLZSS_8u(&ip, &il, &op, &ol, st.get());
    int32_t one = 1;
    EXPECT_EQ(kelsEncodeLZSSFlush_8u(&op, &one, st.get()), kelWarnDstFull);
    // The warning does not mean that data is left: the byte is out and nothing is pending. A
    // caller that repeats the call on the warning gets kelOk and no more bytes.
    EXPECT_EQ(st.get()->pendingCount, 0);
    one = 1;
    EXPECT_EQ(kelsEncodeLZSSFlush_8u(&op, &one, st.get()), kelOk);
}

TEST(Lzss, DecoderResumesMatchesAndTokens)
{
    // One byte of source at a time, and destinations smaller than the matches.
    const Bytes in = kel::test::runs(30000, 4);
    Bytes stream = encode(in, {30000}, {1 << 20});
    Bytes whole = decode(stream, in.size(), {1 << 20}, {1 << 20});
    EXPECT_EQ(whole, in);
    // Tokens take 9 or 24 bits, so no single byte holds a whole one and the decoder must keep
    // partial tokens between calls.
    EXPECT_EQ(decode(stream, in.size(), {1}, {1 << 20}), in);
    EXPECT_EQ(decode(stream, in.size(), {1 << 20}, {1}), in);
    EXPECT_EQ(decode(stream, in.size(), {3}, {7}), in);
    // A 258-byte match into a 100-byte destination: the rest comes out next call.
    Bytes zeros(300, 0);
    Bytes z = encode(zeros, {300}, {64});
    // 1 + 258 + 39 + 2 = 300: the run is split at the longest match, and the last two bytes go out
    // as literals.
    EXPECT_EQ(tokens(z, 300), "LM1/258M1/39LL");
    EXPECT_EQ(decode(z, 300, {1 << 20}, {100}), zeros);
}

TEST(Lzss, RoundTripsInPiecesOfEverySize)
{
    std::vector<Bytes> inputs = {kel::test::text_like(70000, 2), kel::test::random_bytes(5000, 3),
                                 kel::test::runs(70000, 5), Bytes(100000, 0)};
    for (const auto& name : kel::test::corpus_byte_files()) {
        Bytes f = kel::test::corpus_file(name, 256 * 1024);
        if (!f.empty()) inputs.push_back(std::move(f));
    }
    // 258 is the longest match, and 0 selects the pseudo-random sizes.
    const size_t sizes[] = {1, 2, 3, 258, 4096, 0};
    for (const auto& in : inputs) {
        Bytes ref = encode(in, {1 << 30}, {1 << 30});
        ASSERT_EQ(decode(ref, in.size(), {1 << 30}, {1 << 30}), in) << in.size();
        for (size_t s : sizes) {
            if (in.size() > 80000 && (s == 1 || s == 2 || s == 3))
                continue; // slow; smaller inputs cover it
            // Destination pieces shrink as source pieces grow: 1 goes with 4097, 258 with 16, 4096
            // with 2. The stream may differ from ref because of the source cuts, so it is checked
            // by decoding it.
            Bytes enc = encode(in, {s}, {s == 0 ? 0 : 4096 / s + 1});
            ASSERT_EQ(decode(enc, in.size(), {s}, {s == 0 ? 0 : s + 5}), in) << "piece " << s;
            ASSERT_EQ(decode(ref, in.size(), {s == 0 ? 0 : s}, {s}), in) << "piece " << s;
        }
    }
}

TEST(Lzss, DecoderStaysInsideOnAnyInput)
{
    // Distances before the start and distance 0 read the zero history; random bits decode to
    // something without touching anything outside the buffers.
    const Bytes far = {0x00, 0x10, 0x02}; // match: distance 16, length 5, from the history
    // The bits are 0, then 000000000010000 for distance 16, then 00000010 for length 2 + 3 = 5.
    EXPECT_EQ(decode(far, 5, {3}, {16}), Bytes(5, 0));
    // A literal and a match take 9 + 24 = 33 bits, so the match is still one bit short after the
    // first piece of 4 bytes.
    const Bytes zero_dist = {0xA8, 0x80, 0x00, 0x00, 0x00};
    // 'Q', then a match at distance 0 of length 3: the byte 32768 back, zero here.
    EXPECT_EQ(decode(zero_dist, 4, {4}, {16}), (Bytes{'Q', 0, 0, 0}));
    for (uint32_t seed = 1; seed <= 50; ++seed) {
        Bytes junk = kel::test::random_bytes(2000, seed);
        State st;
        kelsDecodeLZSSInit_8u(st.get());
        kel::test::GuardedBuffer dst(777);
        const uint8_t* ip = junk.data();
        int32_t il = int32_t(junk.size());
        uint8_t* op = dst.data();
        int32_t ol = 777;
        KelResult r;
        // Each round writes again from the start of the same 777 bytes while the source pointer
        // moves on, so output of any length passes through a small guarded buffer.
        do {
            op = dst.data();
            ol = 777;
            r = kelsDecodeLZSS_8u(&ip, &il, &op, &ol, st.get());
            ASSERT_TRUE(dst.intact());
        } while (r == kelWarnDstFull);
        EXPECT_EQ(r, kelOk);
        EXPECT_EQ(il, 0);
    }
}
