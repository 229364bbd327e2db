// The decoder: the worked examples, argument checks, ring copies and resumption at every byte,
// on block bodies written here with fixed, compact and two-level codes.
#include "inflate/tables.hpp"
#include "keldc.h"
#include "test_util.hpp"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Packs bits from the least significant end of each byte upwards, as deflate does. Between calls
// fewer than 8 bits wait in acc, so a field of up to 32 bits fits the 64-bit accumulator with
// ease.
struct BitWriter {
    Bytes bytes;
    uint64_t acc = 0;
    uint32_t n = 0;
    void put(uint32_t v, uint32_t bits)
    {
        // v must have no bits set at or above position `bits`; they would be ORed into the fields
        // that follow.
        acc |= uint64_t{v} << n;
        n += bits;
        while (n >= 8) {
            bytes.push_back(static_cast<uint8_t>(acc));
            acc >>= 8;
            n -= 8;
        }
    }
    // Huffman codes enter the stream from their most significant bit, unlike plain fields, so the
    // code is reversed before put. The 8-bit code 0x71 becomes 0x8E.
    void code(uint32_t c, uint32_t len) { put(kel::inflate::reverse_bits(c, len), len); }
    Bytes finish()
    {
        // Pads the last byte with zeros. The test for n matters: on a byte boundary put(0, 8)
        // would append a whole zero byte.
        if (n != 0) put(0, 8 - n);
        return bytes;
    }
};

// Holds code lengths indexed by symbol, not the codes. canonical() derives the codes for the
// encoder, and the builder under test derives its tables from the same lengths.
struct Code {
    std::vector<uint16_t> ll, dist;
};

// The result is indexed like lens and holds codes in their usual most-significant-first form;
// BitWriter::code does the reversal.
std::vector<uint16_t> canonical(const std::vector<uint16_t>& lens)
{
    std::vector<uint16_t> codes(lens.size());
    kel::inflate::assign_codes(lens.data(), static_cast<uint32_t>(lens.size()), codes.data());
    return codes;
}

Code fixed_code()
{
    Code c{std::vector<uint16_t>(288), std::vector<uint16_t>(30, 5)};
    for (size_t i = 0; i < 288; ++i)
        c.ll[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    return c;
}

// Complete codes with 15-bit literal/length codes for frequent letters and 14/15-bit distance
// codes, so that the two-level layout and its sub-tables carry the work.
Code long_code()
{
    Code c{std::vector<uint16_t>(286), std::vector<uint16_t>(30)};
    const char* longs = "etaonsi";
    int next8 = 0;
    for (size_t s = 0, nine = 0; s < 286; ++s) {
        const char* p = s < 256 ? std::strchr(longs, static_cast<int>(s)) : nullptr;
        if (p != nullptr && s != 0) {
            const int k = static_cast<int>(p - longs);
            c.ll[s] = static_cast<uint16_t>(k < 6 ? 10 + k : 15);
        } else if (next8 < 232) {
            c.ll[s] = 8;
            ++next8;
        } else {
            c.ll[s] = 9;
            ++nine;
        }
    }
    c.dist[0] = 1;
    for (size_t k = 1; k <= 9; ++k)
        c.dist[k] = static_cast<uint16_t>(k + 1);
    for (size_t k = 10; k < 22; ++k)
        c.dist[k] = 14;
    for (size_t k = 22; k < 30; ++k)
        c.dist[k] = 15;
    return c;
}

// A block body (no header) for `data`: greedy matches over the last 4096 bytes, then the
// end-of-block code.
Bytes encode_body(const Bytes& data, const Code& c, BitWriter w = {})
{
    const auto llc = canonical(c.ll), dc = canonical(c.dist);
    using namespace kel::inflate;
    for (size_t i = 0; i < data.size();) {
        size_t best = 0, bestd = 0;
        for (size_t d = 1; d <= std::min<size_t>(i, 4096); ++d) {
            size_t l = 0;
            while (l < 258 && i + l < data.size() && data[i + l] == data[i + l - d])
                ++l;
            if (l > best) best = l, bestd = d;
        }
        if (best < 3) {
            w.code(llc[data[i]], c.ll[data[i]]);
            ++i;
            continue;
        }
        size_t ls = 28;
        while (kLengthBase[ls] > best)
            --ls;
        w.code(llc[257 + ls], c.ll[257 + ls]);
        w.put(static_cast<uint32_t>(best - kLengthBase[ls]), kLengthExtra[ls]);
        size_t ds = 29;
        while (kDistBase[ds] > bestd)
            --ds;
        w.code(dc[ds], c.dist[ds]);
        w.put(static_cast<uint32_t>(bestd - kDistBase[ds]), kDistExtra[ds]);
        i += best;
    }
    w.code(llc[256], c.ll[256]);
    return w.finish();
}

// Sets up `st` for a code: 0 the fixed tables, else the builder.
void use_code(KelInflateState& st, const Code* c)
{
    // A null code selects the fixed tables through tableKind alone; the table bytes in st are left
    // as they are.
    if (c == nullptr) {
        st.tableKind = 0;
        return;
    }
    // The builder expects one array, with the distance lengths directly behind the literal/length
    // ones.
    auto lens = c->ll;
    lens.insert(lens.end(), c->dist.begin(), c->dist.end());
    // A failing ASSERT leaves only this helper, so a caller that depends on the tables has to
    // check st itself.
    ASSERT_EQ(kelsInflateBuildHuffTable(lens.data(), static_cast<uint32_t>(c->ll.size()),
                                        static_cast<uint32_t>(c->dist.size()), &st),
              kelOk);
}

struct Outcome {
    Bytes out;
    KelResult result = kelOk;
    KelInflateMode mode = kelInflateSymbolStart;
};

// Decodes `body` fed by `feed(call)` bytes per call into destinations of `room` bytes; the
// output goes through a ring of `ring` bytes (0: one growing buffer, no ring).
template <class Feed>
Outcome decode(const Bytes& body, KelInflateState& st, Feed feed, uint32_t room, uint32_t ring)
{
    // r.mode, code, bits and st carry the decoder's position from one call to the next and must
    // not be reset inside the loop.
    Outcome r;
    Bytes window(ring ? ring : 1), piece(room);
    Bytes whole(ring ? 0 : 4 << 20);
    st.window = ring ? window.data() : nullptr;
    st.windowSize = ring;
    uint32_t winIdx = 0, code = 0, bits = 0;
    size_t pos = 0;
    // Three calls in a row that neither read nor write end the loop, so a decoder that gets stuck
    // produces a failed comparison and not a hang.
    for (int call = 0, stall = 0; stall < 3; ++call) {
        const uint8_t* src = body.data() + pos;
        uint32_t srcLen = static_cast<uint32_t>(std::min<size_t>(feed(call), body.size() - pos));
        const uint32_t given = srcLen;
        // With a ring, each call writes to the start of piece and passes index 0, so earlier
        // output is reachable only through the ring. Without one, the output grows in `whole` and
        // dstIdx tells the decoder how much history lies before dst.
        uint8_t* dst = ring ? piece.data() : whole.data() + r.out.size();
        uint8_t* const dst0 = dst;
        uint32_t dstLen = room;
        const uint32_t dstIdx = ring ? 0 : static_cast<uint32_t>(r.out.size());
        r.result = kelsInflate_8u(&src, &srcLen, &code, &bits, winIdx, &dst, &dstLen, dstIdx,
                                  &r.mode, &st);
        EXPECT_LE(bits, 32u);
        const size_t n = static_cast<size_t>(dst - dst0);
        // The pointer and the remaining length must move by the same amount.
        EXPECT_EQ(n + dstLen, room);
        // Bytes the call did not take are offered again next time.
        pos += given - srcLen;
        r.out.insert(r.out.end(), dst0, dst);
        // Keeping the ring up to date is the caller's task: the new bytes go in after each call
        // and winIdx then points behind the newest one. The modulo also handles a call that writes
        // more than the ring holds.
        for (size_t i = 0; i < n && ring; ++i)
            window[(winIdx + i) % ring] = dst0[i];
        if (ring) winIdx = static_cast<uint32_t>((winIdx + n) % ring);
        if (r.result != kelOk || r.mode == kelInflateBlockEnd) return r;
        stall = (n == 0 && given == srcLen) ? stall + 1 : 0;
    }
    return r;
}

// Makes a single call with an empty bit buffer. The first dstIdx bytes of out serve as history,
// and the optional counts are relative to the start of body and to out + dstIdx.
KelResult call(const Bytes& body, KelInflateState& st, Bytes& out, uint32_t dstIdx,
               KelInflateMode& mode, uint32_t winIdx = 0, uint32_t* consumed = nullptr,
               uint32_t* written = nullptr)
{
    const uint8_t* src = body.data();
    uint32_t srcLen = static_cast<uint32_t>(body.size()), code = 0, bits = 0;
    uint8_t* dst = out.data() + dstIdx;
    uint32_t dstLen = static_cast<uint32_t>(out.size() - dstIdx);
    const KelResult r =
        kelsInflate_8u(&src, &srcLen, &code, &bits, winIdx, &dst, &dstLen, dstIdx, &mode, &st);
    if (consumed) *consumed = static_cast<uint32_t>(src - body.data());
    if (written) *written = static_cast<uint32_t>(dst - (out.data() + dstIdx));
    return r;
}

} // namespace

TEST(InflateDecode, OneLiteralFedOneByteAtATime)
{
    BitWriter w;
    // Fixed codes for literals up to 143 are 0x30 plus the literal, here 0x71. Reversed, it fills
    // the first byte as 0x8E; seven zeros and the final 1 make the second byte 0x80.
    w.code(0x30 + 'A', 8); // literal 'A'
    w.code(0, 7);          // end of block
    w.put(1, 1);           // the next block's first bit
    const Bytes body = w.finish();
    ASSERT_EQ(body.size(), 2u);
    KelInflateState st{};
    st.tableKind = 0;
    uint32_t code = 0, bits = 0;
    KelInflateMode mode = kelInflateSymbolStart;
    uint8_t out[4] = {};
    uint8_t* dst = out;
    uint32_t dstLen = 4;
    for (size_t i = 0; i < body.size(); ++i) {
        const uint8_t* src = body.data() + i;
        uint32_t srcLen = 1;
        ASSERT_EQ(kelsInflate_8u(&src, &srcLen, &code, &bits, 0, &dst, &dstLen,
                                 static_cast<uint32_t>(dst - out), &mode, &st),
                  kelOk);
        EXPECT_EQ(srcLen, 0u);
        // The first byte ends exactly on a symbol boundary, so the mode returns to symbol start.
        // The second completes the end-of-block code.
        EXPECT_EQ(mode, i == 0 ? kelInflateSymbolStart : kelInflateBlockEnd);
    }
    EXPECT_EQ(dst - out, 1);
    EXPECT_EQ(out[0], 'A');
    // The bit behind the end-of-block code belongs to whatever follows, so it has to stay in the
    // bit buffer for the caller.
    EXPECT_EQ(bits, 1u);
    EXPECT_EQ(code, 1u);
}

TEST(InflateDecode, LongMatchIntoSmallDestination)
{
    BitWriter w;
    w.code(0x30 + 'x', 8);
    w.code(0xC0 + 5, 8); // symbol 285: length 258
    w.code(0, 5);        // distance 1
    w.code(0, 7);
    const Bytes body = w.finish();
    KelInflateState st{};
    Bytes out(400, 0);
    KelInflateMode mode = kelInflateSymbolStart;
    const uint8_t* src = body.data();
    uint32_t srcLen = static_cast<uint32_t>(body.size()), code = 0, bits = 0;
    uint8_t* dst = out.data();
    // Room for the literal and 100 bytes of the match. The other 258 - 100 = 158 have to survive
    // until the next call.
    uint32_t dstLen = 101;
    ASSERT_EQ(kelsInflate_8u(&src, &srcLen, &code, &bits, 0, &dst, &dstLen, 0, &mode, &st), kelOk);
    EXPECT_EQ(mode, kelInflateInSymbol);
    EXPECT_EQ(dst - out.data(), 101);
    // Only the room is renewed; dst and the remaining state continue. Index 101 tells the decoder
    // that 101 bytes of history precede dst, which the distance of 1 relies on.
    dstLen = 200;
    ASSERT_EQ(kelsInflate_8u(&src, &srcLen, &code, &bits, 0, &dst, &dstLen, 101, &mode, &st),
              kelOk);
    EXPECT_EQ(mode, kelInflateBlockEnd);
    EXPECT_EQ(dst - out.data(), 259);
    EXPECT_EQ(dstLen, 200u - 158u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 259), Bytes(259, 'x'));
}

TEST(InflateDecode, DistancesReachTheRingAndWrap)
{
    // A literal, then length 8 at distance 7: six bytes from the ring, then two from the
    // output buffer's start.
    BitWriter w;
    w.code(0x30 + 'z', 8);
    w.code(6, 7); // symbol 262: length 8
    w.code(5, 5); // distance code 5: 7..8, one extra bit
    w.put(0, 1);  // distance 7
    w.code(0, 7);
    const Bytes body = w.finish();
    KelInflateState st{};
    Bytes out(32, 0);
    KelInflateMode mode = kelInflateSymbolStart;
    uint32_t consumed = 0, written = 0;
    EXPECT_EQ(call(body, st, out, 0, mode, 0, &consumed, &written), kelErrSrcData); // no ring
    EXPECT_EQ(written, 1u);
    Bytes ring(16);
    for (size_t i = 0; i < 16; ++i)
        ring[i] = static_cast<uint8_t>('a' + i);
    st.window = ring.data();
    st.windowSize = 16;
    mode = kelInflateSymbolStart;
    ASSERT_EQ(call(body, st, out, 0, mode, 3, nullptr, &written), kelOk);
    EXPECT_EQ(mode, kelInflateBlockEnd);
    // Ring indices (3 - 6) mod 16 = 13, 14, 15, 0, 1, 2, then the output's 'z', 'n'.
    EXPECT_EQ(std::string(out.begin(), out.begin() + std::ptrdiff_t(written)), "znopabczn");
    // A distance beyond the buffer's history and the ring fails at the match.
    st.windowSize = 4;
    mode = kelInflateSymbolStart;
    EXPECT_EQ(call(body, st, out, 0, mode, 3, &consumed, &written), kelErrSrcData);
    EXPECT_EQ(written, 1u);
}

TEST(InflateDecode, ChecksArguments)
{
    KelInflateState st{};
    const uint8_t byte = 0;
    const uint8_t* src = &byte;
    uint8_t out[4];
    uint8_t* dst = out;
    // bits starts out of range, above the 32 that code can hold. The null checks below must win
    // over it, and it is reported only once all pointers are valid.
    uint32_t srcLen = 1, dstLen = 4, code = 0, bits = 33;
    KelInflateMode mode = kelInflateSymbolStart;
    EXPECT_EQ(kelsInflate_8u(nullptr, &srcLen, &code, &bits, 0, &dst, &dstLen, 0, &mode, &st),
              kelErrNullPointer);
    EXPECT_EQ(kelsInflate_8u(&src, &srcLen, &code, &bits, 0, &dst, &dstLen, 0, &mode, nullptr),
              kelErrNullPointer);
    // A valid pointer to a null source is a different case from a null argument, and is refused as
    // well while srcLen is 1.
    const uint8_t* none = nullptr;
    EXPECT_EQ(kelsInflate_8u(&none, &srcLen, &code, &bits, 0, &dst, &dstLen, 0, &mode, &st),
              kelErrNullPointer);
    EXPECT_EQ(kelsInflate_8u(&src, &srcLen, &code, &bits, 0, &dst, &dstLen, 0, &mode, &st),
              kelErrSize);
    // With bits corrected, the ring index of 9 in a ring of 8 is the remaining error.
    bits = 0;
    st.windowSize = 8;
    EXPECT_EQ(kelsInflate_8u(&src, &srcLen, &code, &bits, 9, &dst, &dstLen, 0, &mode, &st),
              kelErrSize);
    // Index 8 equals the ring size and brings no size error here; the unknown table kind is what
    // gets reported.
    st.tableKind = 3;
    EXPECT_EQ(kelsInflate_8u(&src, &srcLen, &code, &bits, 8, &dst, &dstLen, 0, &mode, &st),
              kelErrSrcData);
    // Refused calls must leave the source position alone.
    EXPECT_EQ(srcLen, 1u);
    EXPECT_EQ(src, &byte);
}

TEST(InflateDecode, InvalidFixedSymbolsAndDistances)
{
    // Cases 0 and 1 use literal/length symbols that have fixed codes but no meaning; cases 2 and 3
    // use the two unassigned five-bit distance patterns.
    for (int which = 0; which < 4; ++which) {
        BitWriter w;
        w.code(0x30 + 'q', 8);
        if (which < 2) {
            w.code(0xC0 + 6 + static_cast<uint32_t>(which), 8); // symbols 286, 287
        } else {
            w.code(1, 7);                                     // length 4
            w.code(30 + static_cast<uint32_t>(which - 2), 5); // distance codes 30, 31
        }
        w.code(0, 7);
        const Bytes body = w.finish();
        KelInflateState st{};
        Bytes out(16);
        KelInflateMode mode = kelInflateSymbolStart;
        uint32_t written = 0;
        EXPECT_EQ(call(body, st, out, 0, mode, 0, nullptr, &written), kelErrSrcData) << which;
        // The literal before the invalid symbol must have been written, and nothing after it.
        EXPECT_EQ(written, 1u);
    }
}

TEST(InflateDecode, NoRoomAtASymbolBoundary)
{
    BitWriter w;
    w.code(0x30 + 'k', 8);
    w.code(0, 7);
    const Bytes body = w.finish();
    KelInflateState st{};
    const uint8_t* src = body.data();
    uint32_t srcLen = static_cast<uint32_t>(body.size()), code = 0, bits = 0;
    uint8_t out[2] = {};
    uint8_t* dst = out;
    uint32_t dstLen = 0;
    KelInflateMode mode = kelInflateSymbolStart;
    ASSERT_EQ(kelsInflate_8u(&src, &srcLen, &code, &bits, 0, &dst, &dstLen, 0, &mode, &st), kelOk);
    // The literal has been recognised but cannot be stored, so the decoder stops inside the symbol
    // with dst unmoved.
    EXPECT_EQ(mode, kelInflateInSymbol);
    EXPECT_EQ(dst, out);
    // Asking again without room must change nothing, so that the literal is neither lost nor
    // repeated.
    dstLen = 0;
    ASSERT_EQ(kelsInflate_8u(&src, &srcLen, &code, &bits, 0, &dst, &dstLen, 0, &mode, &st), kelOk);
    EXPECT_EQ(mode, kelInflateInSymbol);
    dstLen = 1;
    ASSERT_EQ(kelsInflate_8u(&src, &srcLen, &code, &bits, 0, &dst, &dstLen, 0, &mode, &st), kelOk);
    EXPECT_EQ(out[0], 'k');
    // After 'k' the room is zero again, yet the call goes on through the end-of-block code, which
    // needs none.
    EXPECT_EQ(mode, kelInflateBlockEnd);
    // Without room, an end-of-block code still ends the block.
    const uint8_t eob = 0;
    src = &eob;
    srcLen = 1;
    // The bits left from the first body are dropped, since this is a new stream. Its one byte
    // holds the seven zeros of the code and a spare bit.
    code = bits = 0;
    mode = kelInflateSymbolStart;
    ASSERT_EQ(kelsInflate_8u(&src, &srcLen, &code, &bits, 0, &dst, &dstLen, 1, &mode, &st), kelOk);
    EXPECT_EQ(mode, kelInflateBlockEnd);
    EXPECT_EQ(bits, 1u);
}

TEST(InflateDecode, EveryCodeKindEveryFeed)
{
    // Three kinds of data exercise different paths: text gives mixed literals and matches, noise
    // gives mostly literals, and runs give long overlapping matches.
    auto data = kel::test::text_like(6000, 5);
    const auto noise = kel::test::random_bytes(700, 6);
    data.insert(data.end(), noise.begin(), noise.end());
    const auto tail = kel::test::runs(1500, 7);
    data.insert(data.end(), tail.begin(), tail.end());
    const Code fixed = fixed_code(), longc = long_code();
    struct Kind {
        const char* name;
        const Code* encode;
        const Code* tables;
        uint32_t kind;
    };
    // The first two entries decode the same body, once with the fixed tables and once with tables
    // built from the same lengths; the third uses the two-level layout.
    const Kind kinds[] = {{"fixed", &fixed, nullptr, 0},
                          {"fixed built", &fixed, &fixed, 2},
                          {"long", &longc, &longc, 1}};
    for (const auto& k : kinds) {
        const Bytes body = encode_body(data, *k.encode);
        KelInflateState st{};
        use_code(st, k.tables);
        ASSERT_EQ(st.tableKind, k.kind) << k.name;
        struct Feed {
            uint32_t in, room, ring;
        };
        // The first number is capped at what remains of the body, so 1u << 30 means all of it at
        // once. A ring of 4096 is just large enough, because encode_body uses no longer distance.
        const Feed feeds[] = {{1u << 30, 1u << 20, 0}, {1, 1, 32768},        {1, 4096, 32768},
                              {7, 3, 32768},           {4096, 1, 32768},     {4096, 300, 4096},
                              {100, 100000, 0},        {4096, 65536, 32768}, {200, 1500, 4096}};
        for (const auto& f : feeds) {
            const Outcome r = decode(
                body, st, [&](int) { return f.in; }, f.room, f.ring);
            ASSERT_EQ(r.result, kelOk) << k.name << " in " << f.in << " room " << f.room;
            ASSERT_EQ(r.mode, kelInflateBlockEnd) << k.name << " in " << f.in;
            ASSERT_EQ(r.out, data) << k.name << " in " << f.in << " room " << f.room;
        }
        // Split in two at every byte.
        for (size_t split = 0; split <= body.size(); split += (k.kind == 1 ? 1 : 3)) {
            const Outcome r = decode(
                body, st, [&](int c) { return c == 0 ? split : body.size(); }, 1u << 20, 0);
            ASSERT_EQ(r.out, data) << k.name << " split " << split;
        }
    }
}

namespace {

struct Stop {
    Bytes out;
    KelResult result = kelOk;
    KelInflateMode mode = kelInflateSymbolStart;
    uint64_t bit_pos = 0; // stream bits consumed
    uint32_t code = 0;
    uint32_t bits = 0; // bits pending in code
    // The pending bits themselves; what stands above them in the word is not part of the state.
    uint32_t pending() const { return bits >= 32 ? code : code & ((1u << bits) - 1u); }
    // The bit buffer holds the stream's bits from bit_pos on, after an error too.
    bool pending_matches(const Bytes& body) const
    {
        uint32_t want = 0;
        for (uint32_t b = 0; b < bits; ++b) {
            const uint64_t at = bit_pos + b;
            if (at / 8 >= body.size()) return false;
            want |= uint32_t{(body[static_cast<size_t>(at / 8)] >> (at % 8)) & 1u} << b;
        }
        return pending() == want;
    }
};

// Decodes all of `body` into one buffer, `room` bytes of room per call (distances reach the
// earlier output, then a ring of fixed bytes).
Stop decode_in_rooms(const Bytes& body, const KelInflateState& tables, uint32_t room)
{
    // Works on a copy, so that the runs being compared start from identical state.
    KelInflateState st = tables;
    // The ring stands for data before the first output byte. Its pattern repeats only every 256
    // bytes, so a copy from a slightly wrong place shows in the output.
    Bytes ring(32768);
    for (size_t i = 0; i < ring.size(); ++i)
        ring[i] = static_cast<uint8_t>(i * 7 + 3);
    st.window = ring.data();
    st.windowSize = 32768;
    Stop r;
    Bytes buf(1 << 20);
    const uint8_t* src = body.data();
    uint32_t srcLen = static_cast<uint32_t>(body.size());
    uint32_t& bits = r.bits;
    size_t done = 0;
    while (done < buf.size()) {
        uint8_t* dst = buf.data() + done;
        // The buffer's end caps the room as well, which bounds the run when arbitrary tables keep
        // producing output.
        uint32_t dstLen = static_cast<uint32_t>(std::min<size_t>(room, buf.size() - done));
        const uint32_t before = srcLen, room0 = dstLen;
        // The ring index stays 0 and the ring is not updated: all output remains in buf, reachable
        // through the index `done`, and the newest ring byte is the last one.
        r.result = kelsInflate_8u(&src, &srcLen, &r.code, &bits, 0, &dst, &dstLen,
                                  static_cast<uint32_t>(done), &r.mode, &st);
        done += room0 - dstLen;
        if (r.result != kelOk || r.mode == kelInflateBlockEnd) break;
        if (before == srcLen && room0 == dstLen) break; // the source ran out
    }
    r.out.assign(buf.begin(), buf.begin() + static_cast<long>(done));
    r.bit_pos = 8 * static_cast<uint64_t>(src - body.data()) - bits;
    return r;
}

} // namespace

// One large call (the fast loop with wide margins) and calls with little room agree on the
// output, the result and the bit where they stop: on intact and damaged bodies, on every
// distance class, and on tables filled with arbitrary bytes. One byte of room leaves almost
// every symbol to the step machine; 700 bytes run the tight loop on the record's tables, 2000
// bytes the wide loop and then the tight one on the derived tables.
TEST(InflateDecode, FastLoopStopsWhereTheStepMachineStops)
{
    constexpr uint32_t kRooms[] = {1, 700, 2000};
    Bytes data;
    for (uint32_t d = 1; d <= 40; ++d) // every short distance, repeated past a wide copy
        for (uint32_t i = 0; i < 3 * d + 70; ++i)
            data.push_back(
                static_cast<uint8_t>(i < d ? 'a' + (d * 5 + i) % 26 : data[data.size() - d]));
    const auto text = kel::test::text_like(20000, 11);
    data.insert(data.end(), text.begin(), text.end());
    const Code fixed = fixed_code(), longc = long_code();
    // The fixed-code body starts with a match 30000 bytes back, in the ring.
    BitWriter lead;
    lead.code(265 - 256, 7); // length 11: symbol 265 and one extra bit
    lead.put(0, 1);
    lead.code(28, 5); // distance code 28: 16385 + 13 extra bits
    lead.put(13615, 13);
    for (const Code* c : {&fixed, &longc}) {
        KelInflateState st{};
        use_code(st, c == &fixed ? nullptr : c);
        Bytes intact = encode_body(data, *c, c == &fixed ? lead : BitWriter{});
        for (size_t flip = 0; flip <= 24; ++flip) {
            Bytes body = intact;
            if (flip != 0)
                body[(flip * 2654435761u) % body.size()] ^= static_cast<uint8_t>(1u << (flip % 8));
            const Stop fast = decode_in_rooms(body, st, 1u << 20);
            ASSERT_TRUE(fast.pending_matches(body)) << flip;
            if (flip == 0) {
                ASSERT_EQ(fast.mode, kelInflateBlockEnd);
            }
            for (const uint32_t room : kRooms) {
                const Stop step = decode_in_rooms(body, st, room);
                ASSERT_EQ(fast.result, step.result) << flip << " room " << room;
                ASSERT_EQ(fast.bit_pos, step.bit_pos) << flip << " room " << room;
                ASSERT_TRUE(step.pending_matches(body)) << flip << " room " << room;
                ASSERT_EQ(fast.out, step.out) << flip << " room " << room;
            }
        }
    }
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        KelInflateState st{};
        const auto pattern = kel::test::random_bytes(1 + seed % 37, seed);
        for (size_t i = 0; i < sizeof st.tables; ++i)
            st.tables[i] = pattern[i % pattern.size()];
        st.tableKind = 1 + seed % 2;
        st.maxLitLenBits = seed % 12;
        st.maxDistBits = (seed * 3) % 11;
        const Bytes body = kel::test::random_bytes(3000, seed + 100);
        const Stop fast = decode_in_rooms(body, st, 1u << 20);
        ASSERT_TRUE(fast.pending_matches(body)) << seed;
        for (const uint32_t room : kRooms) {
            const Stop step = decode_in_rooms(body, st, room);
            ASSERT_EQ(fast.result, step.result)
                << seed << " room " << room << " out " << fast.out.size() << " " << step.out.size()
                << " pos " << fast.bit_pos << " " << step.bit_pos;
            ASSERT_EQ(fast.bit_pos, step.bit_pos) << seed << " room " << room;
            ASSERT_TRUE(step.pending_matches(body)) << seed << " room " << room;
            ASSERT_EQ(fast.out, step.out) << seed << " room " << room;
        }
    }
}

namespace {

// Float-like data: the first byte of every `group` bytes is noise, the others repeat from 1024
// bytes back, so that most symbols are a literal followed by a match of group - 1 bytes.
Bytes literal_then_length_data(size_t n, size_t group)
{
    const auto noise = kel::test::random_bytes(n / group + 1, 21);
    Bytes d(n);
    for (size_t i = 0; i < n; ++i) {
        const size_t k = (i / group) % (1024 / group), p = i % group;
        d[i] = p == 0 ? noise[i / group] : static_cast<uint8_t>(k * 7 + p * 31);
    }
    return d;
}

// Literals of 9 bits and a 2-bit code for `length_symbol`: a literal and that length fit in
// one 11-bit index. Every other length and distance has a code; `long_dist` gives distances
// codes of up to 11 bits, which selects the two-level layout.
Code literal_then_length_code(bool long_dist, uint32_t length_symbol)
{
    Code c{std::vector<uint16_t>(286, 7), std::vector<uint16_t>(30)};
    for (size_t s = 0; s < 256; ++s)
        c.ll[s] = 9;
    c.ll[256] = c.ll[258] = c.ll[259] = 6;
    c.ll[length_symbol] = 2;
    c.dist[19] = 1; // 769..1024
    const uint16_t tail[] = {7, 8, 9, 10, 11, 11};
    for (size_t s = 0, k = 0; s < 30; ++s) {
        if (s == 19) continue;
        if (long_dist)
            c.dist[s] = k < 8 ? 5 : k < 23 ? 6 : tail[k - 23];
        else
            c.dist[s] = k < 3 ? 5 : 6;
        ++k;
    }
    return c;
}

} // namespace

// Where a literal and the length after it fit in one index, decoding with ample room agrees
// with the step machine; also when the record's entries for that length differ across the
// index bits its code leaves free, so that the entry after a literal depends on bits beyond the
// literal's index.
TEST(InflateDecode, LiteralThenLength)
{
    constexpr uint32_t kRooms[] = {1, 700, 2000};
    // Matches of length 3 (no extra bits) and 15 (symbol 267, one extra bit).
    const struct {
        size_t group;
        uint32_t symbol;
    } shapes[] = {{4, 257}, {16, 267}};
    for (const auto& shape : shapes) {
        // Bodies of more than 16 KB, which large calls pair; the first ends in matches of 99
        // bytes, which such calls copy 64 bytes at a time.
        Bytes data = literal_then_length_data(7500 * shape.group, shape.group);
        for (size_t i = 0; i < 20000 && shape.group == 4; ++i)
            data.push_back(i % 100 == 0 ? static_cast<uint8_t>(i * 13) : data[data.size() - 1000]);
        for (const bool long_dist : {false, true}) {
            const Code c = literal_then_length_code(long_dist, shape.symbol);
            KelInflateState st{};
            use_code(st, &c);
            ASSERT_EQ(st.tableKind, long_dist ? 1u : 2u);
            const Bytes body = encode_body(data, c);
            const Stop fast = decode_in_rooms(body, st, 1u << 20);
            ASSERT_EQ(fast.result, kelOk) << shape.symbol << " " << long_dist;
            ASSERT_EQ(fast.mode, kelInflateBlockEnd) << shape.symbol << " " << long_dist;
            ASSERT_EQ(fast.out, data) << shape.symbol << " " << long_dist;
            for (const uint32_t room : kRooms)
                ASSERT_EQ(decode_in_rooms(body, st, room).out, data)
                    << shape.symbol << " " << long_dist << " " << room;
        }
    }
    // Compact entries: the length-3 code (2 bits) reads as length 4 at every index whose third
    // bit is clear and fourth set, which the distance 1024 after it (code 0 of 1 bit, extra
    // bits all ones) always gives.
    const Bytes data = literal_then_length_data(30000, 4);
    const Code c = literal_then_length_code(false, 257);
    KelInflateState st{};
    use_code(st, &c);
    ASSERT_EQ(st.maxLitLenBits, 9u);
    const auto llc = canonical(c.ll);
    const uint32_t l3 = kel::inflate::reverse_bits(llc[257], 2);
    for (uint32_t x = 0; x < 512; ++x) {
        if ((x & 3u) != l3 || (x & 12u) != 8u) continue;
        const uint16_t e = 1u << 8 | 0x80u | 2u; // length 4, no extra bits, 2 code bits
        std::memcpy(st.tables + 2 * x, &e, 2);
    }
    const Bytes body = encode_body(data, c);
    const Stop fast = decode_in_rooms(body, st, 1u << 20);
    ASSERT_NE(fast.out, data);
    for (const uint32_t room : kRooms) {
        const Stop step = decode_in_rooms(body, st, room);
        ASSERT_EQ(fast.result, step.result) << room;
        ASSERT_EQ(fast.bit_pos, step.bit_pos) << room;
        ASSERT_EQ(fast.out, step.out) << room;
    }
}
