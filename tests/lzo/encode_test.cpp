#include "core/cpu.hpp"
#include "keldc.h"
#include "lzo/encode.hpp"
#include "lzo_test_util.hpp"
#include "test_util.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

using lzo_test::Bytes;

namespace {

struct State {
    // Zero-filled, so a new State starts with an empty hash table whatever the init call does or
    // leaves alone.
    std::vector<uint8_t> mem = std::vector<uint8_t>(sizeof(KelLzoEncodeState), 0);
    KelLzoEncodeState* get() { return reinterpret_cast<KelLzoEncodeState*>(mem.data()); }
    // Clears the table but keeps the recorded method, so the state can be used again without
    // another init.
    void zero_table() { std::memset(get()->hashTable, 0, sizeof get()->hashTable); }
};

// Uses the state as it stands, without init, so table entries from an earlier call still take
// part. The output shrinks to the written length only on success.
KelResult encode_with(KelLzoEncodeState* st, const Bytes& in, Bytes& out, size_t cap)
{
    out.assign(cap, 0);
    uint32_t len = uint32_t(cap);
    KelResult r = kelsEncodeLZO_8u(in.data(), uint32_t(in.size()), out.data(), &len, st);
    if (r == kelOk) out.resize(len);
    return r;
}

// The capacity passed is exactly the input size, so a stream that decodes to even one byte more
// fails. The spare byte in the buffer is not offered to the decoder. A failed ASSERT leaves only
// this helper, and the calling test goes on.
void expect_round_trip(const Bytes& in, const Bytes& stream, const char* what)
{
    for (const auto& d : lzo_test::kDecoders) {
        Bytes src(stream);
        Bytes out(in.size() + 1);
        uint32_t len = uint32_t(in.size());
        ASSERT_EQ(d.fn(src.data(), uint32_t(src.size()), out.data(), &len), kelOk)
            << what << " size " << in.size() << " " << d.name;
        ASSERT_EQ(len, in.size()) << what;
        ASSERT_TRUE(std::equal(in.begin(), in.end(), out.begin())) << what << " " << d.name;
    }
}

// Method 2 written plainly from its rules: a bitwise CRC-32C, bytes compared one at a time,
// every instruction appended to a vector. The library's stream must equal it byte for byte.
uint32_t crc32c_of_word(uint32_t v)
{
    // Starts from zero and has no final inversion, so the word 0 hashes to 0. Bytes are taken from
    // the lowest up.
    uint32_t c = 0;
    for (int k = 0; k < 4; ++k) {
        c ^= (v >> (8 * k)) & 0xFF;
        for (int j = 0; j < 8; ++j)
            c = (c >> 1) ^ (0x82F63B78u & (0u - (c & 1u)));
    }
    return c;
}

// Each zero byte adds 255 and the last byte, 1 to 255, ends the number: 249 is one byte, 256 is 0
// then 1. The test is "> 255" so that 255 itself stays one nonzero byte. x must be at least 1,
// since a final 0 would read as a continuation.
void put_run_length(Bytes& o, size_t x)
{
    for (; x > 255; x -= 255)
        o.push_back(0);
    o.push_back(uint8_t(x));
}

void put_literals(Bytes& o, const uint8_t* p, size_t t)
{
    if (t == 0) return;
    if (t <= 3) {
        // One to three literals get no instruction of their own: the count goes into the two low
        // bits of the byte before the last, which both match forms leave clear. This needs a match
        // directly before, so a stream cannot begin this way.
        o[o.size() - 2] = uint8_t(o[o.size() - 2] | t);
    } else if (t <= 18) {
        // 4 to 18 literals give 1 to 15, so a run of 5 is written as 0x02. Zero is kept for the
        // long form below.
        o.push_back(uint8_t(t - 3));
    } else {
        o.push_back(0);
        put_run_length(o, t - 18);
    }
    o.insert(o.end(), p, p + t);
}

void put_match(Bytes& o, size_t len, size_t dist)
{
    // The short form puts the low three bits of dist - 1 in bits 2 to 4 and the rest in the second
    // byte. Length 4 at distance 4 gives 0x60 | 0x0C = 0x6C, then 0x00.
    if (len <= 8 && dist <= 2048) {
        o.push_back(uint8_t(((len - 1) << 5) | (((dist - 1) & 7) << 2)));
        o.push_back(uint8_t((dist - 1) >> 3));
        return;
    }
    size_t d;
    if (dist <= 16384) {
        d = dist - 1;
        // The five-bit field holds len - 2 up to 31. A zero field announces a run length counted
        // from 33, so 282 becomes 0x20, 249.
        o.push_back(uint8_t(len <= 33 ? 32 | (len - 2) : 32));
        if (len > 33) put_run_length(o, len - 33);
    } else {
        // Distance 16384 itself takes the form above, so d is at least 1 here and the instruction
        // cannot be mistaken for the end marker 0x11, 0, 0. Blocks of 49152 bytes keep d within 15
        // bits; its top bit moves to bit 3 of the first byte, which leaves three bits for the
        // length.
        d = dist - 16384;
        const uint8_t first = uint8_t(16 | ((d >> 11) & 8));
        o.push_back(uint8_t(len <= 9 ? first | (len - 2) : first));
        if (len > 9) put_run_length(o, len - 9);
    }
    // The low six bits of d sit above the two literal-count bits and the next eight follow.
    // Distance 5 gives d = 4, hence 0x10, 0x00.
    o.push_back(uint8_t(d << 2));
    o.push_back(uint8_t(d >> 6));
}

// Each block is searched with its own table, while lit runs on across blocks, so bytes left
// unmatched at the end of one block join the first literal run of the next.
Bytes reference_fast(const Bytes& in)
{
    Bytes o;
    const size_t n = in.size();
    auto word = [&](size_t p) {
        uint32_t v;
        std::memcpy(&v, in.data() + p, 4);
        return v;
    };
    size_t lit = 0, previous_output = 0;
    for (size_t base = 0; base < n; base += 49152) {
        const size_t end = std::min(n, base + 49152), output_before = o.size();
        // A block of 20 bytes or fewer is not searched; its bytes stay pending as literals.
        if (end - base > 20) {
            // Positions are stored relative to the block, so they fit 16 bits. An unused slot
            // reads as the block's first byte, which is a real candidate and is accepted if its
            // word matches.
            std::vector<uint16_t> table(16384, 0);
            auto probe = [&](size_t q) {
                uint16_t& e = table[crc32c_of_word(word(q)) & 0x3FFF];
                const size_t c = base + e;
                e = uint16_t(q - base);
                return c;
            };
            // Keeps matches inside the block: growth starts below this limit and adds at most 16
            // bytes a round, so a match ends at least 5 bytes before the block's end.
            const size_t limit = end - 20;
            // Literals count towards the block whose match flushes them. A block without matches
            // adds nothing, so the block after it uses pairs too.
            const bool pairs = previous_output <= 45056;
            // The first block starts at 5, later ones at base + 1. The signed subtraction keeps
            // lit + 4 below base from wrapping, and the + 1 keeps every distance at least 1.
            size_t p =
                base + size_t(std::max<ptrdiff_t>(0, ptrdiff_t(lit + 4) - ptrdiff_t(base))) + 1;
            size_t misses = 0;
            while (p < limit) {
                size_t at = 0, cand = 0;
                if (pairs && misses < 32) {
                    // Both positions are entered before either is compared, so p + 1 is recorded
                    // even when p matches. If both share a slot, the second candidate is p itself.
                    const size_t c0 = probe(p), c1 = probe(p + 1);
                    if (word(c0) == word(p)) {
                        at = p, cand = c0;
                    } else if (word(c1) == word(p + 1)) {
                        at = p + 1, cand = c1;
                    } else {
                        misses += 2, p += 2;
                        continue;
                    }
                } else {
                    const size_t c = probe(p);
                    if (word(c) != word(p)) {
                        // After 32 misses the scan speeds up: at 32 it moves 2 positions, at 64 it
                        // moves 3. The count grows by the skipped amount only.
                        const size_t step = misses < 32 ? 0 : misses >> 5;
                        p += 1 + step;
                        misses += misses < 32 ? 1 : step;
                        continue;
                    }
                    at = p, cand = c;
                }
                size_t len = 4;
                // Only a match that reaches the full 8 bytes goes on to the 16-byte rounds; a
                // shorter one ends here.
                while (len < 8 && in[at + len] == in[cand + len])
                    ++len;
                for (bool more = len == 8; more && at + len < limit;) {
                    size_t k = 0;
                    while (k < 16 && in[at + len + k] == in[cand + len + k])
                        ++k;
                    len += k;
                    more = k == 16;
                }
                // The literals must go out before the match, because a short count is patched into
                // the previous match's bytes.
                put_literals(o, in.data() + lit, at - lit);
                put_match(o, len, at - cand);
                p = lit = at + len;
                misses = 0;
            }
        }
        previous_output = o.size() - output_before;
    }
    if (n == 0) return o;
    // No match was written, so lit is 0 and the whole source can use the form allowed only at the
    // start of a stream. Its one byte holds up to 238 literals, as 238 + 17 = 255.
    if (o.empty() && n - lit <= 238) {
        o.push_back(uint8_t(n - lit + 17));
        o.insert(o.end(), in.begin() + ptrdiff_t(lit), in.end());
    } else {
        put_literals(o, in.data() + lit, n - lit);
    }
    o.insert(o.end(), {0x11, 0, 0});
    return o;
}

} // namespace

TEST(LzoEncode, SizeQueryAndInit)
{
    uint32_t size = 77;
    // A rejected method still sets the size to 0, replacing the 77.
    EXPECT_EQ(kelsEncodeLZOGetSize(3, 0, &size), kelErrBadMode);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(kelsEncodeLZOGetSize(-1, 0, &size), kelErrBadMode);
    for (int32_t m : {0, 1, 2}) {
        size = 0;
        EXPECT_EQ(kelsEncodeLZOGetSize(m, 123, &size), kelOk);
        EXPECT_EQ(size, 131096u);
    }
    EXPECT_EQ(kelsEncodeLZOGetSize(0, 0, nullptr), kelErrNullPointer);
    EXPECT_EQ(sizeof(KelLzoEncodeState), 131096u);

    State s;
    EXPECT_EQ(kelsEncodeLZOInit_8u(0, 0, nullptr), kelErrNullPointer);
    // 9 is a marker value: the failed init must leave it in place, while method 1 is recorded as
    // 0.
    s.get()->method = 9;
    EXPECT_EQ(kelsEncodeLZOInit_8u(3, 0, s.get()), kelErrBadMode);
    EXPECT_EQ(s.get()->method, 9);
    EXPECT_EQ(kelsEncodeLZOInit_8u(1, 0, s.get()), kelOk);
    EXPECT_EQ(s.get()->method, 0);
    EXPECT_EQ(kelsEncodeLZOInit_8u(2, 0, s.get()), kelOk);
    EXPECT_EQ(s.get()->method, 2);
}

TEST(LzoEncode, ChecksArguments)
{
    State s;
    kelsEncodeLZOInit_8u(0, 0, s.get());
    uint8_t src[4] = {1, 2, 3, 4}, dst[16];
    // The fill shows that an empty source writes nothing, not even an end marker, though the
    // length becomes 0.
    std::memset(dst, 0xEE, sizeof dst);
    uint32_t len = 16;
    EXPECT_EQ(kelsEncodeLZO_8u(src, 4, dst, &len, nullptr), kelErrNullPointer);
    EXPECT_EQ(kelsEncodeLZO_8u(nullptr, 4, dst, &len, s.get()), kelErrNullPointer);
    EXPECT_EQ(kelsEncodeLZO_8u(src, 4, nullptr, &len, s.get()), kelErrNullPointer);
    EXPECT_EQ(kelsEncodeLZO_8u(src, 4, dst, nullptr, s.get()), kelErrNullPointer);
    EXPECT_EQ(kelsEncodeLZO_8u(src, 0, dst, &len, s.get()), kelOk);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(dst[0], 0xEE);
    // Method 1 is only ever recorded as 0; a state holding 1 is rejected.
    s.get()->method = 1;
    // The empty source left len at 0, so it is set again to show that a rejected state does not
    // change it.
    len = 16;
    EXPECT_EQ(kelsEncodeLZO_8u(src, 4, dst, &len, s.get()), kelErrBadMode);
    EXPECT_EQ(len, 16u);
}

TEST(LzoEncode, ShortSourcesAreOneLiteralRun)
{
    for (int32_t method : {0, 2})
        for (size_t n = 1; n <= 13; ++n) {
            Bytes in = kel::test::random_bytes(n, uint32_t(n));
            if (n == 3) in = {'a', 'b', 'c'};
            // Three bytes give 20, or 0x14, and thirteen give 30, followed by the literals and the
            // end marker.
            Bytes want = {uint8_t(n + 17)};
            want.insert(want.end(), in.begin(), in.end());
            want.insert(want.end(), {0x11, 0, 0});
            EXPECT_EQ(lzo_test::encode(in, method), want) << "method " << method << " n " << n;
        }
    EXPECT_EQ(lzo_test::encode({'a', 'b', 'c'}, 0),
              (Bytes{0x14, 0x61, 0x62, 0x63, 0x11, 0x00, 0x00}));
}

TEST(LzoEncode, ThreeHundredEqualBytes)
{
    // Method 0: position 4 finds nothing, 5 finds 4: a run of 5, a match of 282 at distance 1
    // ending 13 bytes before the end, a run of 13.
    Bytes m0 = {0x02, 'x', 'x', 'x', 'x', 'x', 0x20, 249, 0x00, 0x00, 10};
    // The lengths add up to the source: 5 + (33 + 249) + (10 + 3) = 300.
    m0.insert(m0.end(), 13, 'x');
    m0.insert(m0.end(), {0x11, 0, 0});
    EXPECT_EQ(lzo_test::encode(Bytes(300, 'x'), 0), m0);
    // Method 2: scanning starts at 5, whose empty slot names the block's first byte; the match
    // grows in 16-byte steps past the limit at 280 (len 280, distance 5), then a run of 15.
    Bytes m2 = {0x02, 'x', 'x', 'x', 'x', 'x', 0x20, 247, 0x10, 0x00, 12};
    // From 5 the match takes 8 bytes and then 17 rounds of 16, ending at 285. 247 is 280 - 33,
    // 0x10 is distance 5, and 12 stands for 15 literals.
    m2.insert(m2.end(), 15, 'x');
    m2.insert(m2.end(), {0x11, 0, 0});
    EXPECT_EQ(lzo_test::encode(Bytes(300, 'x'), 2), m2);
}

TEST(LzoEncode, GreedyTableHistoryChangesOnlyTheChoiceOfMatches)
{
    const Bytes a = kel::test::text_like(20000, 5);
    const Bytes b = kel::test::text_like(20000, 6);
    State s;
    kelsEncodeLZOInit_8u(1, 0, s.get());
    Bytes fresh, again, stale, zeroed;
    const size_t cap = a.size() * 2;
    ASSERT_EQ(encode_with(s.get(), a, fresh, cap), kelOk);
    EXPECT_EQ(fresh, lzo_test::encode(a, 0)); // methods 1 and 0 agree
    // Encoding b first fills the table with positions from another input. The result for a may
    // then differ from the fresh stream, so only its round trip is checked.
    ASSERT_EQ(encode_with(s.get(), b, again, cap), kelOk);
    ASSERT_EQ(encode_with(s.get(), a, again, cap), kelOk);
    expect_round_trip(a, again, "table left by another input");

    // Every entry naming position 2: position 4 already finds a match at distance 2.
    for (size_t i = 0; i < 32768; ++i)
        std::memcpy(s.get()->hashTable + 4 * i, "\2\0\0\0", 4);
    const Bytes xs(300, 'x');
    ASSERT_EQ(encode_with(s.get(), xs, stale, 64), kelOk);
    Bytes want = {0x01, 'x', 'x', 'x', 'x', 0x20, 250, 0x04, 0x00, 10};
    // 0x01 is a run of 4, 250 gives a match of 283, and 0x04 is distance 2: 4 + 283 + 13 = 300.
    want.insert(want.end(), 13, 'x');
    want.insert(want.end(), {0x11, 0, 0});
    EXPECT_EQ(stale, want);
    expect_round_trip(xs, stale, "stale table");

    s.zero_table();
    ASSERT_EQ(encode_with(s.get(), a, zeroed, cap), kelOk);
    // With the table cleared, the earlier calls leave no trace in the output.
    EXPECT_EQ(zeroed, fresh);
}

TEST(LzoEncode, BlockFinderMatchesPlainReading)
{
    // Incompressible stretches make the next block scan one position at a time and reach the
    // skip-ahead; the text after them finds matches in that mode. Every stream is written into
    // a destination of the documented sufficient size with guards around it.
    std::vector<Bytes> inputs;
    for (size_t n : std::initializer_list<size_t>{21, 22, 100, 4096, 49151, 49152, 49172, 49173,
                                                  98325, 200000}) {
        inputs.push_back(kel::test::random_bytes(n, uint32_t(n)));
        inputs.push_back(kel::test::text_like(n, uint32_t(n)));
        inputs.push_back(kel::test::runs(n, uint32_t(n)));
        inputs.push_back(Bytes(n, 0));
    }
    for (uint32_t seed : {1u, 2u, 3u}) {
        Bytes mixed = kel::test::random_bytes(60000 + 20000 * seed, seed);
        const Bytes text = kel::test::text_like(70000, seed);
        mixed.insert(mixed.end(), text.begin(), text.end());
        mixed.insert(mixed.end(), 3000 * seed, 'z');
        const Bytes tail = kel::test::random_bytes(50000, seed + 9);
        mixed.insert(mixed.end(), tail.begin(), tail.end());
        mixed.insert(mixed.end(), text.begin(), text.begin() + 30000);
        inputs.push_back(std::move(mixed));
    }
    for (const auto& name : kel::test::corpus_byte_files()) {
        Bytes f = kel::test::corpus_file(name, 300 * 1024);
        if (!f.empty()) inputs.push_back(std::move(f));
    }
    for (const auto& in : inputs) {
        const Bytes want = reference_fast(in);
        State s;
        kelsEncodeLZOInit_8u(2, 0, s.get());
        const size_t cap = in.size() + in.size() / 128 + 16;
        kel::test::GuardedBuffer dst(cap);
        uint32_t len = uint32_t(cap);
        ASSERT_EQ(kelsEncodeLZO_8u(in.data(), uint32_t(in.size()), dst.data(), &len, s.get()),
                  kelOk)
            << "size " << in.size();
        EXPECT_TRUE(dst.intact()) << "size " << in.size();
        ASSERT_EQ(Bytes(dst.data(), dst.data() + len), want) << "size " << in.size();
    }
}

TEST(LzoEncode, RoundTripsEverySizeAndKind)
{
    std::vector<size_t> sizes;
    for (size_t n = 1; n <= 80; ++n)
        sizes.push_back(n);
    for (size_t n :
         std::initializer_list<size_t>{255, 256, 1000, 4095, 45056, 49151, 49152, 49153, 49172,
                                       49173, 98303, 98304, 98305, 98325, 150000, 200000})
        sizes.push_back(n);
    for (size_t n : sizes) {
        const Bytes kinds[] = {kel::test::random_bytes(n, uint32_t(n)), Bytes(n, 0),
                               kel::test::text_like(n, uint32_t(n)), kel::test::runs(n, 9)};
        for (const auto& in : kinds)
            for (int32_t method : {0, 2}) {
                Bytes stream = lzo_test::encode(in, method);
                ASSERT_FALSE(stream.empty()) << n;
                expect_round_trip(in, stream, method == 0 ? "method 0" : "method 2");
            }
    }
}

TEST(LzoEncode, RoundTripsCorpusPrefixes)
{
    for (const auto& name : kel::test::corpus_byte_files()) {
        Bytes in = kel::test::corpus_file(name, 512 * 1024);
        // The first file that cannot be read ends the whole test as skipped, including the files
        // after it.
        if (in.empty()) GTEST_SKIP() << "corpus not found";
        for (int32_t method : {0, 2})
            expect_round_trip(in, lzo_test::encode(in, method), name.c_str());
    }
}

TEST(LzoEncode, SmallCapacityWarnsAndStaysInside)
{
    const Bytes inputs[] = {kel::test::text_like(3000, 2), kel::test::random_bytes(700, 3),
                            Bytes(5, 'q')};
    for (const auto& in : inputs)
        for (int32_t method : {0, 2}) {
            Bytes full = lzo_test::encode(in, method);
            for (size_t cap = 0; cap < full.size(); ++cap) {
                // A new state for each capacity repeats the conditions under which full was made.
                // A used table could give method 0 a stream of another length, and the expected
                // warning would no longer be certain.
                State s;
                kelsEncodeLZOInit_8u(method, 0, s.get());
                kel::test::GuardedBuffer dst(cap);
                uint32_t len = uint32_t(cap);
                EXPECT_EQ(
                    kelsEncodeLZO_8u(in.data(), uint32_t(in.size()), dst.data(), &len, s.get()),
                    kelWarnDstFull)
                    << "method " << method << " cap " << cap;
                EXPECT_LE(len, cap);
                ASSERT_TRUE(dst.intact()) << "method " << method << " cap " << cap;
            }
        }
}

TEST(LzoEncode, HashKernelsAgree)
{
    // The SSE4.2 functions may run only where the processor has the instruction, so the loop asks
    // first.
    const bool sse42 = kel::core::has(kel::core::cpu_features(), kel::core::kSse42);
    uint32_t s = 1;
    for (int i = 0; i < 100000; ++i) {
        s = s * 1103515245u + 12345u;
        // The low bits of this generator repeat quickly, so higher bits are mixed into them.
        uint32_t v = s ^ (s >> 13);
        if (sse42) {
            ASSERT_EQ(kel::lzo::crc32c_word_portable(v), kel::lzo::crc32c_word_sse42(v));
        }
    }
    // A word whose only bit is the top bit of its last byte leaves the reflected polynomial.
    EXPECT_EQ(kel::lzo::crc32c_word_portable(0), 0u);
    // The last byte is 0x80: seven shifts bring its bit to the bottom, and the eighth shifts it
    // out and applies the polynomial to zero.
    EXPECT_EQ(kel::lzo::crc32c_word_portable(0x80000000u), 0x82F63B78u);
    if (!sse42) GTEST_SKIP() << "no CRC-32C instruction";
    const Bytes in = kel::test::corpus_file("source-libstdcxx.txt", 200000).empty()
                         ? kel::test::text_like(200000, 4)
                         : kel::test::corpus_file("source-libstdcxx.txt", 200000);
    // Each side has its own table, kept from method 0 to method 2, so both go through the same
    // history.
    std::vector<uint8_t> t1(131072, 0), t2(131072, 0);
    Bytes o1(in.size() * 2), o2(in.size() * 2);
    for (int m : {0, 2}) {
        auto a = m == 0 ? kel::lzo::encode_greedy_portable(in.data(), in.size(), o1.data(),
                                                           o1.size(), t1.data())
                        : kel::lzo::encode_fast_portable(in.data(), in.size(), o1.data(), o1.size(),
                                                         t1.data());
        auto b = m == 0 ? kel::lzo::encode_greedy_sse42(in.data(), in.size(), o2.data(), o2.size(),
                                                        t2.data())
                        : kel::lzo::encode_fast_sse42(in.data(), in.size(), o2.data(), o2.size(),
                                                      t2.data());
        // Lengths come first because only the written bytes are compared; what follows them in the
        // buffers is not part of the result.
        ASSERT_EQ(a.written, b.written);
        EXPECT_TRUE(std::equal(o1.begin(), o1.begin() + long(a.written), o2.begin()));
    }
}
