// Huffman encoder and decoder of the table section and the symbols: table and selector counts,
// length limiting, the table-section bit pattern, decoder errors, and resumption at every byte
// and every capacity.
#include "bzip2/entropy/entropy.hpp"
#include "keldc.h"
#include "test_util.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

// The records need no particular alignment: `shift` places one that many bytes into its buffer.
struct Enc {
    std::vector<uint8_t> mem;
    size_t shift = 0;
    KelBz2HuffEncState* st() { return reinterpret_cast<KelBz2HuffEncState*>(mem.data() + shift); }
};

Enc init_encoder(int alpha, const std::vector<uint16_t>& syms, size_t shift = 0)
{
    std::vector<uint32_t> freq(static_cast<size_t>(alpha), 0);
    for (uint16_t s : syms)
        ++freq[s];
    int32_t size = 0;
    EXPECT_EQ(kelsEncodeHuffGetSize_BZ2_16u8u(static_cast<int32_t>(syms.size()), &size), kelOk);
    Enc e{std::vector<uint8_t>(static_cast<size_t>(size) + shift), shift};
    EXPECT_EQ(kelsEncodeHuffInit_BZ2_16u8u(alpha, freq.data(), syms.data(),
                                           static_cast<int32_t>(syms.size()), e.st()),
              kelOk);
    return e;
}

// Symbols of a block: ranks in [0, alpha - 2] with a skewed distribution, then end-of-block.
std::vector<uint16_t> block(int alpha, size_t n, uint32_t seed)
{
    std::vector<uint8_t> r = kel::test::text_like(n, seed);
    std::vector<uint16_t> s(n);
    // The modulo gives 0 to alpha - 2, so the value alpha - 1 is kept for the end marker.
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<uint16_t>(r[i] % (alpha - 1));
    // The result has n + 1 symbols. Tests that want a given total length pass one less.
    s.push_back(static_cast<uint16_t>(alpha - 1));
    return s;
}

// Table section and symbols of one block, after `lead` bits already pending.
std::vector<uint8_t> encode(Enc& e, const std::vector<uint16_t>& syms)
{
    // Three bytes a symbol is 24 bits, more than the longest bzip2 code of 20 bits; the fixed
    // 20,000 bytes are for the tables and selectors.
    std::vector<uint8_t> out(syms.size() * 3 + 20000);
    // Pending bits sit at the top of code, with bits counting them. Both calls share the pair
    // because the table section need not end on a byte boundary, and the symbols continue in the
    // same byte.
    uint32_t code = 0;
    int32_t bits = 0;
    int32_t cap = static_cast<int32_t>(out.size());
    EXPECT_EQ(kelsPackHuffContext_BZ2_16u8u(&code, &bits, out.data(), &cap, e.st()), kelOk);
    int32_t used = cap;
    const uint16_t* sp = syms.data();
    int32_t sl = static_cast<int32_t>(syms.size());
    // cap came back as the bytes written, so it has to be set again to what is left before the
    // symbols are encoded behind the table section.
    cap = static_cast<int32_t>(out.size()) - used;
    EXPECT_EQ(kelsEncodeHuff_BZ2_16u8u(&code, &bits, &sp, &sl, out.data() + used, &cap, e.st()),
              kelOk);
    EXPECT_EQ(sl, 0);
    used += cap;
    out.resize(static_cast<size_t>(used));
    // Pad with what a stream always has after a block: at least 20 more bits.
    while (bits > 0) {
        // Writes the pending bits from the top, with the last byte filled up by zeros. With 11
        // bits pending this takes two rounds and bits ends at -5.
        out.push_back(static_cast<uint8_t>(code >> 24));
        code <<= 8;
        bits -= 8;
    }
    // Eight bytes are more than the 32-bit register can hold in advance, so decode() still has
    // source to hand over when it must call again before the end-of-block symbol.
    out.insert(out.end(), 8, 0);
    return out;
}

struct Dec {
    std::vector<uint8_t> mem;
    size_t shift = 0;
    KelBz2HuffDecState* st() { return reinterpret_cast<KelBz2HuffDecState*>(mem.data() + shift); }
};

Dec init_decoder(int alpha, int32_t maxSyms, size_t shift = 0)
{
    int32_t size = 0;
    EXPECT_EQ(kelsDecodeHuffGetSize_BZ2_8u16u(maxSyms, &size), kelOk);
    Dec d{std::vector<uint8_t>(static_cast<size_t>(size) + shift, 0xCC), shift};
    EXPECT_EQ(kelsDecodeHuffInit_BZ2_8u16u(alpha, d.st()), kelOk);
    return d;
}

// Where the bit accumulator stands after a block: its pending bits and the bytes consumed.
struct Tail {
    uint32_t code;
    int32_t bits;
    size_t used;
    bool operator==(const Tail&) const = default;
};

// Decodes a block handing over `piece` bytes and `room` symbols per call.
std::vector<uint16_t> decode(Dec& d, const std::vector<uint8_t>& in, int32_t piece, int32_t room,
                             KelResult* err = nullptr, Tail* tail = nullptr)
{
    uint32_t code = 0;
    int32_t bits = 0;
    const uint8_t* p = in.data();
    const uint8_t* end = in.data() + in.size();
    KelResult r;
    do {
        int32_t give = std::min<int32_t>(piece, static_cast<int32_t>(end - p));
        if (give == 0) {
            if (err) *err = -1000;
            return {};
        }
        r = kelsUnpackHuffContext_BZ2_8u16u(&code, &bits, &p, &give, d.st());
    } while (r == kelWarnSrcExhausted);
    if (r != kelOk) {
        if (err) *err = r;
        return {};
    }
    std::vector<uint16_t> out;
    std::vector<uint16_t> buf(static_cast<size_t>(room) + 1);
    do {
        int32_t give = std::min<int32_t>(piece, static_cast<int32_t>(end - p));
        if (give == 0) {
            if (err) *err = -1001;
            return {};
        }
        int32_t cap = room;
        r = kelsDecodeHuff_BZ2_8u16u(&code, &bits, &p, &give, buf.data(), &cap, d.st());
        out.insert(out.end(), buf.begin(), buf.begin() + cap);
        if (r == kelOk) out.push_back(buf[static_cast<size_t>(cap)]);
    } while (r == kelWarnSrcExhausted || r == kelWarnDstFull);
    if (err) *err = r;
    if (tail) *tail = {code, bits, static_cast<size_t>(p - in.data())};
    return out;
}

TEST(HuffEncoder, TableAndSelectorCounts)
{
    // The rows sit on both sides of the thresholds 200, 600, 1200 and 2400, where the table count
    // grows from 2 to 6. Selectors are the length divided by 50, rounded up: 199 symbols need 4.
    struct Case {
        size_t len;
        int tables;
        int selectors;
    } cases[] = {{199, 2, 4},   {200, 3, 4},   {100, 2, 2},   {599, 3, 12},  {600, 4, 12},
                 {1199, 4, 24}, {1200, 5, 24}, {2399, 5, 48}, {2400, 6, 48}, {1, 2, 1}};
    for (const auto& c : cases) {
        // len counts the end-of-block symbol that block() appends, hence the minus one.
        std::vector<uint16_t> syms = block(10, c.len - 1, 3);
        Enc e = init_encoder(10, syms);
        EXPECT_EQ(e.st()->numTables, c.tables) << c.len;
        EXPECT_EQ(e.st()->numSelectors, c.selectors) << c.len;
        int32_t size = 0;
        kelsEncodeHuffGetSize_BZ2_16u8u(static_cast<int32_t>(c.len), &size);
        // Two bytes are reserved for each group of 50, one for the table number and one for its
        // move-to-front rank: 199 symbols give 4 groups and 8 bytes.
        EXPECT_EQ(static_cast<size_t>(size),
                  sizeof(KelBz2HuffEncState) + static_cast<size_t>((c.len + 49) / 50 * 2));
    }
}

TEST(HuffEncoder, EveryTableCodesTheWholeAlphabet)
{
    // One used byte value: alphabet RUNA, RUNB, end-of-block.
    std::vector<uint16_t> syms(700, 0);
    // Symbol 1 doesn't occur at all, but the format has no way to write a length of zero, so it
    // must still get a code. The 701 symbols are enough for four tables.
    syms.push_back(2);
    Enc e = init_encoder(3, syms);
    for (int t = 0; t < e.st()->numTables; ++t) {
        // Sums 2^-L over the alphabet, and 1.0 means the code is complete: lengths 1, 2, 2 give
        // 0.5 + 0.25 + 0.25. Exact comparison works because powers of two add without rounding.
        double kraft = 0;
        for (int s = 0; s < 3; ++s) {
            // Tables are laid out 258 entries apart whatever the alphabet size, so the stride
            // isn't alphaSize.
            const int L = e.st()->lens[t * 258 + s];
            ASSERT_GE(L, 1);
            kraft += 1.0 / (1 << L);
        }
        EXPECT_EQ(kraft, 1.0);
    }
}

TEST(HuffEncoder, LengthLimitKeepsKraftEquality)
{
    std::vector<uint32_t> w(25);
    uint32_t a = 1, b = 1;
    for (auto& x : w) {
        x = a;
        const uint32_t c = a + b;
        a = b;
        b = c;
    }
    uint8_t lens[258];
    kel::bzip2::entropy::build_code_lengths(w.data(), 25, 17, lens);
    uint64_t kraft = 0;
    int maxL = 0;
    for (int s = 0; s < 25; ++s) {
        ASSERT_GE(lens[s], 1);
        maxL = std::max<int>(maxL, lens[s]);
        kraft += uint64_t{1} << (17 - lens[s]);
    }
    EXPECT_EQ(maxL, 17);
    EXPECT_EQ(kraft, uint64_t{1} << 17);
    // Heavier symbols never get longer codes.
    for (int s = 1; s < 25; ++s)
        EXPECT_LE(lens[s], lens[s - 1]);
    // Without the limit the same weights make a 24-level tree.
    kel::bzip2::entropy::build_code_lengths(w.data(), 25, 30, lens);
    EXPECT_EQ(lens[0], 24);
}

TEST(HuffEncoder, TableSectionBitPattern)
{
    // Two tables over three symbols with lengths 1, 2, 2, and selectors 0, 1, 1.
    std::vector<uint8_t> mem(sizeof(KelBz2HuffEncState) + 6);
    auto* st = reinterpret_cast<KelBz2HuffEncState*>(mem.data());
    st->alphaSize = 3;
    st->numSelectors = 3;
    st->numTables = 2;
    st->pSelectors = mem.data() + sizeof(KelBz2HuffEncState);
    const uint8_t L[3] = {1, 2, 2};
    for (int t = 0; t < 2; ++t)
        std::memcpy(st->lens + t * 258, L, 3);
    st->pSelectors[0] = 0, st->pSelectors[1] = 1, st->pSelectors[2] = 1;
    uint8_t out[16] = {};
    // Starts off a byte boundary, so the packer has to join its first field to bits already
    // waiting and keep them in front.
    uint32_t code = 0xA0000000u; // three bits 101 already pending
    int32_t bits = 3;
    int32_t cap = 16;
    ASSERT_EQ(kelsPackHuffContext_BZ2_16u8u(&code, &bits, out, &cap, st), kelOk);
    // Joins the finished bytes with the bits still in code, so the comparison holds however many
    // bits the packer leaves pending.
    std::string got;
    for (int32_t i = 0; i < cap; ++i)
        for (int k = 7; k >= 0; --k)
            got += ((out[i] >> k) & 1) ? '1' : '0';
    for (int k = 0; k < bits; ++k)
        got += ((code >> (31 - k)) & 1) ? '1' : '0';
    // Selectors in move-to-front form: 0, 1, 0.
    const std::string want = std::string("101") + "010" + "000000000000011" + "0" + "10" + "0" +
                             "00001"
                             "0"
                             "100"
                             "0" +
                             "00001"
                             "0"
                             "100"
                             "0";
    // After the pending 101 come the table count 010, the selector count 3 in 15 bits, and the
    // ranks 0, 1, 0 in unary as 0, 10, 0. Both tables then start at 00001: 0 accepts length 1, 100
    // steps up and accepts 2, and 0 keeps 2.
    EXPECT_EQ(got, want);
    // The second half of the area receives the ranks. Selectors 0, 1, 1 start from the list 0, 1:
    // the first is at rank 0, the second at rank 1, which moves table 1 to the front, so the third
    // is at rank 0.
    EXPECT_EQ(mem[sizeof(KelBz2HuffEncState) + 3], 0);
    EXPECT_EQ(mem[sizeof(KelBz2HuffEncState) + 4], 1);
    EXPECT_EQ(mem[sizeof(KelBz2HuffEncState) + 5], 0);
}

TEST(HuffEncoder, SmallDestinationReportsLostBits)
{
    std::vector<uint16_t> syms = block(40, 5000, 9);
    Enc e = init_encoder(40, syms);
    uint8_t out[4];
    uint32_t code = 0;
    int32_t bits = 0, cap = 4;
    EXPECT_EQ(kelsPackHuffContext_BZ2_16u8u(&code, &bits, out, &cap, e.st()), kelWarnDstFull);
    EXPECT_EQ(cap, 4);
    const uint16_t* sp = syms.data();
    int32_t sl = static_cast<int32_t>(syms.size());
    // The register and capacity are cleared so that the warning from the symbol encoder is its own
    // and not left over from the cut-off table section.
    code = 0, bits = 0, cap = 4;
    EXPECT_EQ(kelsEncodeHuff_BZ2_16u8u(&code, &bits, &sp, &sl, out, &cap, e.st()), kelWarnDstFull);
}

TEST(HuffEncoder, RejectsSymbolsOutsideTheAlphabet)
{
    // The 7 lies outside an alphabet of 4. Its position in the middle means the init has to look
    // at the symbols themselves, as freq alone gives no hint of it.
    std::vector<uint16_t> syms = {0, 1, 2, 7, 3};
    std::vector<uint32_t> freq(4, 1);
    std::vector<uint8_t> mem(sizeof(KelBz2HuffEncState) + 2);
    auto* st = reinterpret_cast<KelBz2HuffEncState*>(mem.data());
    EXPECT_EQ(kelsEncodeHuffInit_BZ2_16u8u(4, freq.data(), syms.data(), 5, st), kelErrBadArg);
    EXPECT_EQ(kelsEncodeHuffInit_BZ2_16u8u(259, freq.data(), syms.data(), 5, st), kelErrSize);
    EXPECT_EQ(kelsEncodeHuffInit_BZ2_16u8u(4, freq.data(), syms.data(), 0, st), kelErrSize);
    // More groups than the 15-bit selector count can announce.
    EXPECT_EQ(kelsEncodeHuffInit_BZ2_16u8u(4, freq.data(), syms.data(), 1638351, st), kelErrSize);
    // Both the null pointer and the zero length are wrong here, and the null pointer has to be the
    // error reported.
    EXPECT_EQ(kelsEncodeHuffInit_BZ2_16u8u(4, nullptr, syms.data(), 0, st), kelErrNullPointer);
}

TEST(HuffRoundTrip, PiecesOfEverySizeAndCapacity)
{
    for (int alpha : {3, 20, 258}) {
        std::vector<uint16_t> syms = block(alpha, 3000, static_cast<uint32_t>(alpha));
        Enc e = init_encoder(alpha, syms);
        std::vector<uint8_t> bytes = encode(e, syms);
        // A piece of 1 forces a return for input at each byte, while 1 << 20 hands over everything
        // at once.
        for (int32_t piece : {1, 2, 3, 7, 64, 1 << 20}) {
            // Room for 1 stops after each symbol and 50 stops at the borders of the selector
            // groups, where the decoder also has to switch tables. 4000 takes the block in one go.
            for (int32_t room : {1, 30, 50, 4000}) {
                // A new record for each combination, so no tables or resume state from the
                // previous one can hide an error.
                Dec d = init_decoder(alpha, 3001);
                KelResult r = 0;
                EXPECT_EQ(decode(d, bytes, piece, room, &r), syms)
                    << alpha << " " << piece << " " << room;
                EXPECT_EQ(r, kelOk);
            }
        }
    }
}

// However many bytes a call is handed, the block ends with the accumulator where taking one byte
// at a time, only when fewer than 20 bits are pending, leaves it: the caller reads the next
// block's header from there. Pieces of 1 to 7 bytes never allow more than that rule.
TEST(HuffRoundTrip, BlockEndsWithTheSameAccumulatorForEveryPiece)
{
    for (int alpha : {3, 40, 258}) {
        for (uint32_t seed = 0; seed < 4; ++seed) {
            std::vector<uint16_t> syms = block(alpha, 1000 + 37 * seed, seed);
            Enc e = init_encoder(alpha, syms);
            const std::vector<uint8_t> bytes = encode(e, syms);
            Tail want{};
            Dec d0 = init_decoder(alpha, 3001);
            ASSERT_EQ(decode(d0, bytes, 1, 4000, nullptr, &want), syms);
            EXPECT_LE(want.bits, 32);
            for (int32_t piece : {3, 7, 8, 9, 64, 1 << 20}) {
                for (int32_t room : {1, 30, 4000}) {
                    Dec d = init_decoder(alpha, 3001);
                    Tail got{};
                    EXPECT_EQ(decode(d, bytes, piece, room, nullptr, &got), syms);
                    EXPECT_TRUE(got == want) << alpha << " " << seed << " " << piece << " " << room
                                             << ": " << got.bits << " bits, " << got.used
                                             << " bytes; want " << want.bits << ", " << want.used;
                }
            }
        }
    }
}

// Records placed at every offset from their buffer's start up to their type's alignment give the
// same bytes and symbols as aligned ones, in pieces, and their address fields point into
// themselves (read here as bytes: the record's fields may lie at addresses unfit for their type).
TEST(HuffRoundTrip, RecordsAtAnyAlignment)
{
    std::vector<uint16_t> syms = block(40, 2000, 7);
    Enc aligned = init_encoder(40, syms);
    const std::vector<uint8_t> bytes = encode(aligned, syms);
    for (size_t shift = 1; shift < alignof(KelBz2HuffDecState) + 1; ++shift) {
        SCOPED_TRACE(shift);
        Enc e = init_encoder(40, syms, shift);
        EXPECT_EQ(encode(e, syms), bytes);
        uint8_t* sel = nullptr;
        std::memcpy(&sel, e.mem.data() + shift + offsetof(KelBz2HuffEncState, pSelectors),
                    sizeof sel);
        EXPECT_EQ(sel, e.mem.data() + shift + sizeof(KelBz2HuffEncState));
        for (int32_t piece : {3, 1 << 20}) {
            Dec d = init_decoder(40, 2001, shift);
            KelResult r = 0;
            EXPECT_EQ(decode(d, bytes, piece, 70, &r), syms) << piece;
            EXPECT_EQ(r, kelOk);
            std::memcpy(&sel, d.mem.data() + shift + offsetof(KelBz2HuffDecState, pSelectors),
                        sizeof sel);
            EXPECT_EQ(sel, d.mem.data() + shift + sizeof(KelBz2HuffDecState));
        }
    }
}

TEST(HuffDecoder, SplitTableSectionGivesTheSameState)
{
    std::vector<uint16_t> syms = block(60, 4000, 5);
    Enc e = init_encoder(60, syms);
    std::vector<uint8_t> bytes = encode(e, syms);
    Dec whole = init_decoder(60, 4001);
    Dec split = init_decoder(60, 4001);
    uint32_t c1 = 0, c2 = 0;
    int32_t b1 = 0, b2 = 0;
    const uint8_t* p1 = bytes.data();
    int32_t n1 = static_cast<int32_t>(bytes.size());
    ASSERT_EQ(kelsUnpackHuffContext_BZ2_8u16u(&c1, &b1, &p1, &n1, whole.st()), kelOk);
    const uint8_t* p2 = bytes.data();
    KelResult r;
    do {
        // Set to 1 again each time because the call writes back to it; p2 moves on by itself and
        // shows what was consumed.
        int32_t one = 1;
        r = kelsUnpackHuffContext_BZ2_8u16u(&c2, &b2, &p2, &one, split.st());
    } while (r == kelWarnSrcExhausted);
    ASSERT_EQ(r, kelOk);
    EXPECT_EQ(p1, p2);
    EXPECT_EQ(b1, b2);
    // Compares just the valid bits at the top of the registers; what lies below them carries no
    // meaning and may differ.
    EXPECT_EQ(c1 >> (32 - b1), c2 >> (32 - b2));
    // Everything from the first table area on, selectors included.
    const size_t from = offsetof(KelBz2HuffDecState, limit);
    EXPECT_EQ(
        0, std::memcmp(whole.mem.data() + from, split.mem.data() + from, whole.mem.size() - from));
    EXPECT_EQ(whole.st()->numSelectors, split.st()->numSelectors);
}

TEST(HuffDecoder, CapacityFilledRightBeforeEndOfBlock)
{
    // 120 symbols plus the end marker, which is 121 in total and one more than the first call's
    // capacity.
    std::vector<uint16_t> syms = block(12, 120, 8);
    Enc e = init_encoder(12, syms);
    std::vector<uint8_t> bytes = encode(e, syms);
    Dec d = init_decoder(12, 121);
    uint32_t code = 0;
    int32_t bits = 0;
    const uint8_t* p = bytes.data();
    int32_t n = static_cast<int32_t>(bytes.size());
    ASSERT_EQ(kelsUnpackHuffContext_BZ2_8u16u(&code, &bits, &p, &n, d.st()), kelOk);
    std::vector<uint16_t> out(121);
    // The buffer is filled exactly when the end-of-block symbol is still unread, so the call must
    // report a full destination and not the end of the block.
    int32_t cap = 120;
    ASSERT_EQ(kelsDecodeHuff_BZ2_8u16u(&code, &bits, &p, &n, out.data(), &cap, d.st()),
              kelWarnDstFull);
    EXPECT_EQ(cap, 120);
    cap = 1;
    ASSERT_EQ(kelsDecodeHuff_BZ2_8u16u(&code, &bits, &p, &n, out.data() + 120, &cap, d.st()),
              kelOk);
    // The count stays 0 because the end marker isn't counted, but it is written at out[120], which
    // is why out matches syms in full below.
    EXPECT_EQ(cap, 0);
    EXPECT_EQ(out, syms);
}

// Bits of a hand-made table section.
struct Bits {
    std::vector<uint8_t> bytes;
    // Counts bits, not bytes; n % 8 is the next free position in the last byte.
    int n = 0;
    void put(uint32_t v, int k)
    {
        // Writes the low k bits of v, highest first, so put(2, 3) appends 010.
        for (int i = k - 1; i >= 0; --i) {
            if (n % 8 == 0) bytes.push_back(0);
            if ((v >> i) & 1) bytes.back() |= static_cast<uint8_t>(0x80 >> (n % 8));
            ++n;
        }
    }
};

KelResult unpack(const Bits& b, int alpha, int32_t capacity = -1)
{
    Dec d = init_decoder(alpha, 1000);
    // Until the table section is read, lenCount[0] holds the selector capacity set by the init.
    // The override must therefore come after init_decoder and before the unpack call.
    if (capacity >= 0) d.st()->lenCount[0] = capacity;
    std::vector<uint8_t> in = b.bytes;
    // Zero bytes keep a short or broken section from ending in a request for more source, which
    // would mask the error being tested.
    in.insert(in.end(), 8, 0);
    uint32_t code = 0;
    int32_t bits = 0;
    const uint8_t* p = in.data();
    int32_t n = static_cast<int32_t>(in.size());
    return kelsUnpackHuffContext_BZ2_8u16u(&code, &bits, &p, &n, d.st());
}

// Table section of nT tables over 3 symbols: selectors all 0, lengths start / deltas per symbol.
Bits section(uint32_t nT, uint32_t nSel, uint32_t start, const char* deltas)
{
    Bits b;
    b.put(nT, 3);
    b.put(nSel, 15);
    // Rank 0 is a single 0 bit in unary, and repeated zeros keep selecting table 0.
    for (uint32_t i = 0; i < nSel; ++i)
        b.put(0, 1);
    for (uint32_t t = 0; t < nT; ++t) {
        b.put(start, 5);
        // '0' writes the bit 0 and accepts the current length, '+' writes 10 and '-' writes 11.
        // From start 1, "0+00" accepts 1, steps to 2, accepts it, then accepts 2 again.
        for (const char* c = deltas; *c; ++c)
            b.put(*c == '+' ? 2 : *c == '-' ? 3 : 0, *c == '0' ? 1 : 2);
    }
    return b;
}

TEST(HuffDecoder, RejectsInvalidTableSections)
{
    // The valid section comes first, so the failures below are due to the one thing each of them
    // changes.
    EXPECT_EQ(unpack(section(2, 1, 1, "0+00"), 3), kelOk); // lengths 1, 2, 2
    for (uint32_t nT : {0u, 1u, 7u})
        EXPECT_EQ(unpack(section(nT, 1, 1, "0+00"), 3), kelErrSrcData);
    EXPECT_EQ(unpack(section(2, 0, 1, "0+00"), 3), kelErrSrcData);
    EXPECT_EQ(unpack(section(2, 1, 0, "0+00"), 3), kelErrSrcData);
    EXPECT_EQ(unpack(section(2, 1, 21, "0000"), 3), kelErrSrcData);
    EXPECT_EQ(unpack(section(2, 1, 1, "-000"), 3), kelErrSrcData);  // length 0
    EXPECT_EQ(unpack(section(2, 1, 20, "+000"), 3), kelErrSrcData); // length 21
    EXPECT_EQ(unpack(section(2, 1, 2, "++-0"), 3), kelErrSrcData);  // mixed steps
    Bits badSel;
    badSel.put(2, 3), badSel.put(1, 15), badSel.put(6, 3); // selector 2 with two tables
    EXPECT_EQ(unpack(badSel, 3), kelErrSrcData);
    // Alphabets above what the tables hold are refused before anything is stored.
    EXPECT_EQ(unpack(section(2, 1, 1, "0+00"), 300), kelErrBadArg);
}

TEST(HuffDecoder, SelectorsBeyondTheCapacityAreReadButNotStored)
{
    std::vector<uint16_t> syms = block(12, 140, 4); // three groups
    Enc e = init_encoder(12, syms);
    std::vector<uint8_t> bytes = encode(e, syms);
    // Re-announce 32,767 selectors: the extra ones are zero-bits before the tables.
    // Rebuild: 3 bits tables, 15 bits count, then the rest of the stream shifted.
    std::vector<bool> bitsIn;
    // Unpacks the stream into single bits, because the longer selector list moves everything after
    // it off its old byte positions.
    for (uint8_t v : bytes)
        for (int k = 7; k >= 0; --k)
            bitsIn.push_back((v >> k) & 1);
    Bits out;
    for (int i = 0; i < 3; ++i)
        out.put(bitsIn[static_cast<size_t>(i)], 1);
    out.put(32767, 15);
    // The bits after the 3-bit table count and the old 15-bit selector count, which has been
    // replaced and is skipped here.
    size_t pos = 18;
    for (int s = 0; s < 3; ++s) { // copy the three real selectors
        // A selector is a row of ones closed by a zero, so its length varies and it has to be
        // copied up to that zero.
        while (bitsIn[pos])
            out.put(1, 1), ++pos;
        out.put(0, 1), ++pos;
    }
    for (int s = 3; s < 32767; ++s)
        out.put(0, 1);
    for (; pos < bitsIn.size(); ++pos)
        out.put(bitsIn[pos], 1);
    for (int32_t cap : {3, 18001}) {
        Dec d = init_decoder(12, cap == 3 ? 141 : 900001);
        // Exactly the three groups that 141 symbols need. In the other case the capacity set by
        // the init is left as it is.
        if (cap == 3) d.st()->lenCount[0] = 3;
        KelResult r = 0;
        EXPECT_EQ(decode(d, out.bytes, 1 << 20, 1000, &r), syms);
        EXPECT_EQ(r, kelOk);
    }
    // A capacity short of the groups the block needs is invalid data, and nothing past the
    // capacity is written.
    Dec d = init_decoder(12, 50);
    // Room for a single selector, which covers the first 50 symbols; the block runs out of
    // selectors when the second group starts.
    d.st()->lenCount[0] = 1;
    const size_t selArea = sizeof(KelBz2HuffDecState);
    // Done after the init so the fill isn't overwritten. It starts one byte into the area because
    // the first selector may be stored.
    std::fill(d.mem.begin() + static_cast<std::ptrdiff_t>(selArea + 1), d.mem.end(), uint8_t{0xEE});
    KelResult r = 0;
    decode(d, out.bytes, 1 << 20, 1000, &r);
    EXPECT_EQ(r, kelErrSrcData);
    for (size_t i = selArea + 1; i < d.mem.size(); ++i)
        ASSERT_EQ(d.mem[i], 0xEE);
}

TEST(HuffDecoder, DecodingWithoutTablesIsRefused)
{
    // The record is initialized but no table section has been read, so the symbol decoder has
    // nothing to decode with.
    Dec d = init_decoder(12, 100);
    uint8_t in[8] = {};
    uint16_t out[8];
    uint32_t code = 0;
    int32_t bits = 0, n = 8, cap = 8;
    const uint8_t* p = in;
    EXPECT_EQ(kelsDecodeHuff_BZ2_8u16u(&code, &bits, &p, &n, out, &cap, d.st()), kelErrBadArg);
    // One more than the 32 bits the register can hold.
    bits = 33;
    EXPECT_EQ(kelsUnpackHuffContext_BZ2_8u16u(&code, &bits, &p, &n, d.st()), kelErrBadArg);
    d.st()->phase = 3;
    // Put back in range so that the next refusal is caused by the phase alone.
    bits = 0;
    EXPECT_EQ(kelsUnpackHuffContext_BZ2_8u16u(&code, &bits, &p, &n, d.st()), kelErrBadArg);
    int32_t zero = 0;
    EXPECT_EQ(kelsUnpackHuffContext_BZ2_8u16u(&code, &bits, &p, &zero, d.st()), kelErrSize);
    int32_t size = 0;
    EXPECT_EQ(kelsDecodeHuffGetSize_BZ2_8u16u(0, &size), kelErrSize);
    EXPECT_EQ(kelsDecodeHuffGetSize_BZ2_8u16u(100, nullptr), kelErrNullPointer);
}

// The selector area is at least 18,002 bytes for every len: the init cannot see len, and the
// unpacker stores up to that many selectors.
TEST(HuffDecoder, SizeQueryCoversTheSelectorCapacity)
{
    // The area is the larger of 18,002 and the group count: 900,100 symbols fill exactly 18,002
    // groups and one more starts another. The last row does its sum in size_t, as INT32_MAX + 49
    // would overflow an int.
    struct Case {
        int32_t len;
        size_t area;
    } cases[] = {{1, 18002},       {101, 18002},
                 {1000, 18002},    {900001, 18002},
                 {900100, 18002},  {900101, 18003},
                 {1638350, 32767}, {INT32_MAX, (size_t{INT32_MAX} + 49) / 50}};
    for (const auto& c : cases) {
        int32_t size = 0;
        ASSERT_EQ(kelsDecodeHuffGetSize_BZ2_8u16u(c.len, &size), kelOk);
        EXPECT_EQ(static_cast<size_t>(size), sizeof(KelBz2HuffDecState) + c.area) << c.len;
    }
    Dec d = init_decoder(3, 1);
    // The init records the floor as the capacity even for a record sized for one symbol, so that
    // much space must really exist behind it.
    EXPECT_EQ(d.st()->lenCount[0], 18002);
}

// A table section over RUNA, RUNB, end-of-block (two tables, lengths 1, 2, 2: codes 0, 10, 11)
// announcing nSel selectors, all table 0, then `runas` RUNA symbols and the end-of-block symbol.
std::vector<uint8_t> runa_block(uint32_t nSel, uint32_t runas)
{
    Bits b;
    b.put(2, 3);
    b.put(nSel, 15);
    for (uint32_t i = 0; i < nSel; ++i)
        b.put(0, 1);
    for (int t = 0; t < 2; ++t) {
        b.put(1, 5);
        // The bits 0, 10, 0, 0 accept length 1, step up to 2, accept it, and accept it again for
        // the third symbol.
        b.put(0, 1), b.put(2, 2), b.put(0, 1), b.put(0, 1);
    }
    for (uint32_t i = 0; i < runas; ++i)
        b.put(0, 1);
    // The two bits 11 are the code of the end-of-block symbol; a RUNA above is a single 0 bit.
    b.put(3, 2);
    b.bytes.insert(b.bytes.end(), 8, 0);
    return b.bytes;
}

// Decodes one block with a record allocated at exactly the size reported for maxSyms (one heap
// block, so AddressSanitizer sees the first byte past it) and a destination of exactly cap + 1.
KelResult decode_exact(const std::vector<uint8_t>& in, int32_t maxSyms, int32_t cap, int32_t* count,
                       int32_t* stored)
{
    int32_t size = 0;
    EXPECT_EQ(kelsDecodeHuffGetSize_BZ2_8u16u(maxSyms, &size), kelOk);
    // Left uninitialized, so the init has to set whatever the decoder reads before writing it.
    std::unique_ptr<uint8_t[]> mem(new uint8_t[static_cast<size_t>(size)]);
    auto* st = reinterpret_cast<KelBz2HuffDecState*>(mem.get());
    EXPECT_EQ(kelsDecodeHuffInit_BZ2_8u16u(3, st), kelOk);
    uint32_t code = 0;
    int32_t bits = 0;
    const uint8_t* p = in.data();
    int32_t n = static_cast<int32_t>(in.size());
    KelResult r = kelsUnpackHuffContext_BZ2_8u16u(&code, &bits, &p, &n, st);
    // On this path count and stored keep their old values, so callers should check the result
    // first.
    if (r != kelOk) return r;
    *stored = st->numSelectors;
    std::unique_ptr<uint16_t[]> out(new uint16_t[static_cast<size_t>(cap) + 1]);
    *count = cap;
    r = kelsDecodeHuff_BZ2_8u16u(&code, &bits, &p, &n, out.get(), count, st);
    // RUNA is symbol 0, so anything else in the output is a wrong decode and is turned into -1000,
    // which can't be mistaken for success.
    for (int32_t i = 0; r == kelOk && i < *count; ++i)
        if (out[static_cast<size_t>(i)] != 0) return -1000;
    return r;
}

TEST(HuffDecoder, SmallRecordTakesAnySelectorCount)
{
    // Both lengths need far fewer groups than the floor, so the two records have the same capacity
    // of 18,002.
    for (int32_t maxSyms : {1, 1000}) {
        // The first count above the capacity and the largest one that 15 bits can announce.
        for (uint32_t nSel : {18003u, 32767u}) {
            // A short block decodes; the selectors past the capacity are read and dropped.
            int32_t count = 0, stored = 0;
            EXPECT_EQ(decode_exact(runa_block(nSel, 120), maxSyms, 200, &count, &stored), kelOk);
            EXPECT_EQ(count, 120);
            EXPECT_EQ(stored, 18002);
            // The last group the capacity covers is group 18,001 (symbols up to 900,099) ...
            EXPECT_EQ(decode_exact(runa_block(nSel, 900099), maxSyms, 900200, &count, &stored),
                      kelOk);
            // With the end marker these are 900,100 symbols, or 18,002 full groups of 50, numbered
            // from 0 to 18,001. The destination holds 900,200, so a failure one symbol later comes
            // from the selectors and not from lack of room.
            EXPECT_EQ(count, 900099);
            // ... and a block that needs group 18,002 is invalid data.
            EXPECT_EQ(decode_exact(runa_block(nSel, 900100), maxSyms, 900200, &count, &stored),
                      kelErrSrcData)
                << maxSyms << " " << nSel;
        }
    }
}

} // namespace

// The symbol coder against the codes of its own record, bit for bit: every count of bits
// already pending, runs of symbols on both sides of the group size and of the length from
// which the coder builds its lookup table, and a destination with room for just the whole
// bytes (the careful path) as well as a roomy one. The bytes written and the pending bits
// together are the expected bits.
TEST(HuffEncoder, SymbolBitsFollowTheRecordsCodes)
{
    for (int32_t n : {1, 2, 49, 50, 51, 1023, 1024, 1025, 4999}) {
        std::vector<uint16_t> syms =
            block(60, static_cast<size_t>(n) - 1, static_cast<uint32_t>(n));
        Enc e = init_encoder(60, syms);
        const KelBz2HuffEncState* st = e.st();
        for (int32_t lead = 0; lead <= 31; lead += (n > 1000 ? 5 : 1)) {
            // Expected: the lead bits (an alternating pattern), then each symbol's code.
            std::vector<bool> want;
            const uint32_t lead_code = 0xA5C3F00Fu & (lead == 0 ? 0u : ~0u << (32 - lead));
            for (int32_t b = 0; b < lead; ++b)
                want.push_back((lead_code >> (31 - b)) & 1u);
            for (int32_t i = 0; i < n; ++i) {
                const int t = st->pSelectors[i / 50];
                const uint16_t s = syms[static_cast<size_t>(i)];
                const int len = st->lens[t * 258 + s];
                for (int b = len - 1; b >= 0; --b)
                    want.push_back((st->codes[t * 258 + s] >> b) & 1u);
            }
            const int32_t whole = static_cast<int32_t>(want.size() / 8);
            for (int32_t room : {whole > 0 ? whole : 1, whole + 64 + 3 * n}) {
                std::vector<uint8_t> out(static_cast<size_t>(room));
                uint32_t code = lead_code;
                int32_t bits = lead, cap = room, left = n;
                const uint16_t* sp = syms.data();
                ASSERT_EQ(
                    kelsEncodeHuff_BZ2_16u8u(&code, &bits, &sp, &left, out.data(), &cap, e.st()),
                    kelOk);
                ASSERT_EQ(left, 0);
                std::vector<bool> got;
                for (int32_t k = 0; k < cap; ++k)
                    for (int b = 7; b >= 0; --b)
                        got.push_back((out[static_cast<size_t>(k)] >> b) & 1u);
                for (int32_t b = 0; b < bits; ++b)
                    got.push_back((code >> (31 - b)) & 1u);
                EXPECT_EQ(got, want) << n << " " << lead << " " << room;
            }
        }
    }
}

// A record whose selectors were changed after the initialisation to name no table codes those
// groups with table 0, on the roomy path and the careful one, and reads nothing outside it.
TEST(HuffEncoder, SelectorsBeyondTheTablesTakeTableZero)
{
    std::vector<uint16_t> syms = block(30, 3000, 21);
    Enc e = init_encoder(30, syms);
    const int32_t groups = e.st()->numSelectors;
    auto code_all = [&](int32_t room) {
        std::vector<uint8_t> out(static_cast<size_t>(room));
        uint32_t code = 0;
        int32_t bits = 0, cap = room, left = static_cast<int32_t>(syms.size());
        const uint16_t* sp = syms.data();
        EXPECT_EQ(kelsEncodeHuff_BZ2_16u8u(&code, &bits, &sp, &left, out.data(), &cap, e.st()),
                  kelOk);
        out.resize(static_cast<size_t>(cap));
        out.push_back(static_cast<uint8_t>(bits));
        for (int k = 0; k < 4; ++k)
            out.push_back(static_cast<uint8_t>(code >> (24 - 8 * k)));
        return out;
    };
    for (int32_t g = 0; g < groups; ++g)
        e.st()->pSelectors[g] = 0;
    const std::vector<uint8_t> want = code_all(20000);
    for (int32_t g = 0; g < groups; ++g)
        e.st()->pSelectors[g] = static_cast<uint8_t>(g % 2 == 0 ? 0 : 6 + g % 250);
    EXPECT_EQ(code_all(20000), want);
    EXPECT_EQ(code_all(static_cast<int32_t>(want.size()) - 5), want);
}
