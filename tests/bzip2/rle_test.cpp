// bzip2's first run-length stage and the symbol dictionary: the run rules byte for byte, both
// directions in pieces of every size and with tiny destinations, dictionary reduce and expand.
#include "keldc.h"
#include "test_util.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Reference: each maximal run of a byte is cut into pieces of at most 259; a piece of four or
// more is four bytes and a count of the rest, a shorter one is copied.
Bytes reference_rle(const Bytes& in)
{
    Bytes out;
    size_t i = 0;
    while (i < in.size()) {
        size_t j = i;
        while (j < in.size() && in[j] == in[i])
            ++j;
        // The run is measured whole and cut afterwards: 262 bytes become pieces of 259 and 3, so
        // the last three are plain copies without a count.
        for (size_t left = j - i; left > 0;) {
            const size_t piece = std::min<size_t>(left, 259);
            if (piece >= 4) {
                out.insert(out.end(), 4, in[i]);
                out.push_back(uint8_t(piece - 4));
            } else {
                out.insert(out.end(), piece, in[i]);
            }
            left -= piece;
        }
        i = j;
    }
    return out;
}

// Encodes with source pieces of `piece` bytes and a destination of `room` bytes per call,
// then flushes; returns the output and the in-use table.
Bytes encode(const Bytes& in, size_t piece, int32_t room, Bytes* in_use = nullptr)
{
    // One state serves the whole input, because a run may be split over source pieces and over
    // calls.
    KelBz2RleState st;
    EXPECT_EQ(kelsEncodeRLEInit_BZ2_8u(&st), kelOk);
    Bytes out;
    std::vector<uint8_t> dst(static_cast<size_t>(room));
    for (size_t at = 0; at < in.size(); at += piece) {
        const uint8_t* src = in.data() + at;
        int32_t left = int32_t(std::min(piece, in.size() - at));
        for (;;) {
            // The call replaces the room by the number of bytes written, so it is set anew each
            // time.
            int32_t cap = room;
            const KelResult r = kelsEncodeRLE_BZ2_8u(&src, &left, dst.data(), &cap, &st);
            EXPECT_TRUE(r == kelOk || r == kelWarnDstFull);
            EXPECT_LE(cap, room);
            out.insert(out.end(), dst.begin(), dst.begin() + cap);
            if (r == kelOk) {
                EXPECT_EQ(left, 0);
                break;
            }
            // A warning must leave source behind. Otherwise the next turn would pass a length of
            // zero, which the encoder refuses with kelErrSize.
            EXPECT_GT(left, 0);
        }
    }
    // Closes the run that is still open. With a room of one byte this succeeds only if no more
    // than the count is pending.
    int32_t cap = room;
    EXPECT_EQ(kelsEncodeRLEFlush_BZ2_8u(dst.data(), &cap, &st), kelOk);
    out.insert(out.end(), dst.begin(), dst.begin() + cap);
    // Asked for after the flush, because a count written there is also a byte in use.
    if (in_use) {
        in_use->resize(256);
        EXPECT_EQ(kelsRLEGetInUseTable_8u(in_use->data(), &st), kelOk);
    }
    return out;
}

// Decodes the whole coded data with destinations of `room` bytes per call, then flushes.
Bytes decode(const Bytes& coded, int32_t room)
{
    KelBz2RleState st;
    EXPECT_EQ(kelsDecodeRLEStateInit_BZ2_8u(&st), kelOk);
    Bytes out;
    kel::test::GuardedBuffer dst{static_cast<size_t>(room)};
    const uint8_t* src = coded.data();
    int32_t left = int32_t(coded.size());
    // Ends with the source, not with the result: a full destination can be reported when the
    // source is used up and copies of a run are still pending. The flush loop below fetches those.
    while (left > 0) {
        uint8_t* d = dst.data();
        int32_t cap = room;
        const KelResult r = kelsDecodeRLEState_BZ2_8u(&src, &left, &d, &cap, &st);
        EXPECT_TRUE(r == kelOk || r == kelWarnDstFull);
        // Here cap comes back as the room that is left, unlike in the encoder, where it is the
        // number of bytes written. It must agree with how far d has moved.
        EXPECT_EQ(d, dst.data() + (room - cap));
        out.insert(out.end(), dst.data(), d);
        if (r == kelOk) {
            EXPECT_EQ(left, 0);
        }
        // Stops a decoder that keeps writing without using up its source.
        if (out.size() > 100000000) break;
    }
    // With little room a pending run takes many calls, one per byte when room is 1; the bound is
    // there for a flush that does not come to an end.
    for (int guard = 0; guard < 100000000; ++guard) {
        uint8_t* d = dst.data();
        int32_t cap = room;
        const KelResult r = kelsDecodeRLEStateFlush_BZ2_8u(&st, &d, &cap);
        out.insert(out.end(), dst.data(), d);
        if (r == kelOk) break;
        EXPECT_EQ(r, kelWarnDstFull);
    }
    EXPECT_TRUE(dst.intact());
    return out;
}

std::vector<Bytes> inputs()
{
    Bytes edge; // runs of every length around the limits
    for (size_t n : {1u, 2u, 3u, 4u, 5u, 254u, 255u, 256u, 258u, 259u, 260u, 262u, 263u, 517u, 518u,
                     519u, 1000u})
        edge.insert(edge.end(), n, uint8_t(n & 1 ? 'x' : 'y'));
    Bytes counts; // run bytes equal to the count that follows, and runs after a count
    for (int i = 0; i < 40; ++i)
        counts.insert(counts.end(), size_t(4 + i % 3), uint8_t(i % 2));
    return {edge, counts, kel::test::runs(20000, 1), kel::test::text_like(5000, 2),
            kel::test::random_bytes(3000, 3)};
}

// The decoder's rule one byte at a time: one call on the same arguments and state, giving the
// result, the bytes read and written and the state after the call.
struct Call {
    KelResult r;
    int32_t read, wrote, last, pending;
    bool operator==(const Call&) const = default;
};

Call rule_call(const uint8_t* src, int32_t n, uint8_t* dst, int32_t cap, int32_t b, int32_t p)
{
    int32_t i = 0, o = 0;
    auto stop = [&](KelResult r) { return Call{r, i, o, b, p}; };
    auto run_here = [&] { return b >= 0 && src[i] == b && src[i + 1] == b && src[i + 2] == b; };
    auto take_run = [&] {
        p = src[i + 3] + 3;
        i += 4;
        while (n - i >= 5 && src[i] == b && src[i + 1] == b && src[i + 2] == b && src[i + 3] == b)
            p += src[i + 4] + 4, i += 5;
    };
    auto put_pending = [&] {
        while (p > 0 && o < cap)
            dst[o++] = uint8_t(b), --p;
    };
    if (p > 0) {
        put_pending();
        if (p > 0) return stop(kelWarnDstFull);
        b = -1;
    }
    while (o < cap && n - i >= 4) {
        if (run_here()) {
            take_run();
            put_pending();
            if (p > 0) return stop(kelWarnDstFull);
            b = -1;
        } else {
            b = src[i++];
            dst[o++] = uint8_t(b);
        }
    }
    if (n - i >= 4) {
        if (run_here()) take_run();
        return stop(kelWarnDstFull);
    }
    while (i < n && o < cap)
        dst[o++] = src[i++];
    b = -1;
    return stop(i < n || p > 0 ? kelWarnDstFull : kelOk);
}

// Decodes `coded` with the capacities of `caps` (the last one repeated) and checks each call,
// the bytes in its whole destination included, against the rule. The source and each
// destination are allocated to their exact size, so that a read or write past them is caught.
void check_against_rule(const Bytes& coded, const std::vector<int32_t>& caps)
{
    const int32_t n = int32_t(coded.size());
    const auto src_buf = std::make_unique<uint8_t[]>(coded.size());
    std::copy(coded.begin(), coded.end(), src_buf.get());
    KelBz2RleState st;
    ASSERT_EQ(kelsDecodeRLEStateInit_BZ2_8u(&st), kelOk);
    int32_t at = 0;
    for (size_t call = 0; at < n; ++call) {
        const int32_t cap = caps[std::min(call, caps.size() - 1)];
        const auto dst_buf = std::make_unique<uint8_t[]>(size_t(cap));
        Bytes want(size_t(cap), 0xA5);
        std::fill(dst_buf.get(), dst_buf.get() + cap, uint8_t(0xA5));
        const Call rule =
            rule_call(src_buf.get() + at, n - at, want.data(), cap, st.lastByte, st.runCount);
        const uint8_t* src = src_buf.get() + at;
        int32_t left = n - at;
        uint8_t* dst = dst_buf.get();
        int32_t room = cap;
        const KelResult r = kelsDecodeRLEState_BZ2_8u(&src, &left, &dst, &room, &st);
        const Call got{r, n - at - left, cap - room, st.lastByte, st.runCount};
        ASSERT_EQ(got, rule) << "call " << call << " at " << at << " room " << cap;
        ASSERT_EQ(src, src_buf.get() + at + got.read);
        ASSERT_EQ(dst, dst_buf.get() + got.wrote);
        ASSERT_TRUE(std::equal(want.begin(), want.end(), dst_buf.get()))
            << "call " << call << " at " << at << " room " << cap;
        at += got.read;
    }
}

// Raw data as runs of lengths around the coding's limits, of few byte values so that equal
// runs meet; coded, it has runs merged back to back and literals of three equal bytes.
Bytes raw_runs(size_t runs, uint32_t seed)
{
    std::mt19937 rng(seed);
    const size_t lengths[] = {1, 2, 3, 4, 5, 6, 255, 259, 260};
    Bytes out;
    for (size_t k = 0; k < runs; ++k)
        out.insert(out.end(), lengths[rng() % 9], uint8_t(rng() % 3));
    return out;
}

// Any byte string is a valid coded stream: few values give counts where four equal bytes
// happen to be, long stretches of distinct values the literal path.
Bytes coded_bytes(size_t n, uint32_t values, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes out(n);
    for (uint8_t& x : out)
        x = uint8_t(rng() % values);
    for (size_t k = 0; k + 9 < n; k += 37 + rng() % 50) // and now and then a run
        std::fill_n(out.begin() + long(k), 4, out[k + 8]);
    return out;
}
} // namespace

TEST(RleEncode, RunRulesForEveryLength)
{
    // 800 goes past three full pieces, 3 * 259 = 777, and includes the lengths on either side of
    // each limit.
    for (size_t n = 1; n <= 800; ++n) {
        Bytes in(n, 'a');
        in.push_back('b');
        Bytes want;
        size_t left = n;
        // A run of exactly 259 is one full piece with count 255 and leaves nothing, so no empty
        // piece may follow.
        while (left >= 259) {
            want.insert(want.end(), 4, 'a');
            want.push_back(255);
            left -= 259;
        }
        if (left >= 4) {
            want.insert(want.end(), 4, 'a');
            want.push_back(uint8_t(left - 4));
        } else {
            want.insert(want.end(), left, 'a');
        }
        want.push_back('b');
        ASSERT_EQ(encode(in, in.size(), 4096), want) << n;
        in.pop_back(); // and the same run ending the block, closed by the flush
        want.pop_back();
        ASSERT_EQ(encode(in, in.size(), 4096), want) << n;
    }
}

TEST(RleEncode, WorkedExamples)
{
    EXPECT_EQ(encode(Bytes(5, 7), 5, 16), (Bytes{7, 7, 7, 7, 1}));
    EXPECT_EQ(encode(Bytes(4, 7), 4, 16), (Bytes{7, 7, 7, 7, 0}));
    // 260 is a full piece of 259 and one single byte, which gets no count.
    EXPECT_EQ(encode(Bytes(260, 7), 260, 16), (Bytes{7, 7, 7, 7, 255, 7}));
    // After a count the run is closed: equal bytes start counting from one.
    EXPECT_EQ(encode(Bytes(262, 9), 262, 16), (Bytes{9, 9, 9, 9, 255, 9, 9, 9}));
    EXPECT_EQ(encode(Bytes(263, 9), 263, 16), (Bytes{9, 9, 9, 9, 255, 9, 9, 9, 9, 0}));
}

TEST(RleEncode, PiecesAndTinyDestinationsGiveTheSameBytes)
{
    for (const Bytes& in : inputs()) {
        const Bytes want = reference_rle(in);
        Bytes used_want(256, 0);
        // Taken from the coded bytes and not from the input: five times 7 codes as 7, 7, 7, 7, 1
        // and marks both 7 and 1.
        for (uint8_t b : want)
            used_want[b] = 1;
        // 258 to 260 put the border of a source piece just before, at and just after the longest
        // run piece, and 1 splits every run.
        for (size_t piece : {size_t(1), size_t(2), size_t(3), size_t(5), size_t(258), size_t(259),
                             size_t(260), size_t(4096), in.size()})
            for (int32_t room : {1, 2, 5, 300}) {
                Bytes used;
                ASSERT_EQ(encode(in, piece, room, &used), want) << piece << " " << room;
                EXPECT_EQ(used, used_want);
            }
    }
}

TEST(RleEncode, OneByteDestinationWarnsUntilSourceIsUsed)
{
    KelBz2RleState st;
    kelsEncodeRLEInit_BZ2_8u(&st);
    const uint8_t in[3] = {1, 2, 3};
    const uint8_t* src = in;
    int32_t left = 3;
    uint8_t out;
    for (int k = 0; k < 3; ++k) {
        int32_t cap = 1;
        EXPECT_EQ(kelsEncodeRLE_BZ2_8u(&src, &left, &out, &cap, &st),
                  k < 2 ? kelWarnDstFull : kelOk);
        EXPECT_EQ(cap, 1);
        EXPECT_EQ(out, in[k]);
        EXPECT_EQ(left, 2 - k);
    }
}

TEST(RleDecode, WorkedExamples)
{
    EXPECT_EQ(decode({97, 97, 97, 97, 5}, 64), Bytes(9, 97));
    Bytes merged(4, 97);
    // Two coded runs of the same byte follow each other, 259 and 4 copies. The second group must
    // count its four bytes from the start, or its 0 would be taken as data.
    merged.push_back(255);
    merged.insert(merged.end(), 4, 97);
    merged.push_back(0);
    // 262 and 263 are one less than the result and exactly its size.
    for (int32_t room : {1, 2, 7, 262, 263, 1000})
        EXPECT_EQ(decode(merged, room), Bytes(263, 97));
    EXPECT_EQ(decode({97, 97, 97, 97, 5}, 1), Bytes(9, 97));
    EXPECT_EQ(decode({1, 2, 3}, 1), (Bytes{1, 2, 3}));

    KelBz2RleState st;
    kelsDecodeRLEStateInit_BZ2_8u(&st);
    uint8_t buf[4] = {5, 5, 5, 5};
    uint8_t* d = buf;
    int32_t cap = 4;
    // Nothing has been decoded yet, so the flush has nothing to write and leaves pointer and room
    // as they were.
    EXPECT_EQ(kelsDecodeRLEStateFlush_BZ2_8u(&st, &d, &cap), kelOk);
    EXPECT_EQ(d, buf);
    EXPECT_EQ(cap, 4);
}

TEST(RleDecode, RoundTripWithEveryDestinationSize)
{
    for (const Bytes& in : inputs()) {
        // Decodes the reference coding and not the encoder's output, so that a fault shared by
        // encoder and decoder cannot cancel out.
        const Bytes coded = reference_rle(in);
        for (int32_t room : {1, 2, 3, 4, 5, 6, 255, 259, 260, 1000, 100000})
            ASSERT_EQ(decode(coded, room), in) << room;
    }
}

// A flush given no room (or a negative count) writes nothing and keeps the copies pending.
TEST(RleDecode, FlushWithoutRoomWritesNothing)
{
    KelBz2RleState st;
    kelsDecodeRLEStateInit_BZ2_8u(&st);
    // Four bytes and a count of 200 stand for 204 copies. Eight fit into out and 196 stay pending
    // in runCount.
    const uint8_t coded[5] = {3, 3, 3, 3, 200};
    const uint8_t* src = coded;
    int32_t left = 5;
    uint8_t out[8];
    uint8_t* d = out;
    int32_t cap = 8;
    ASSERT_EQ(kelsDecodeRLEState_BZ2_8u(&src, &left, &d, &cap, &st), kelWarnDstFull);
    // The source is used up although copies are pending, and a call with no source would be
    // refused, so the caller has to go on with the flush.
    EXPECT_EQ(left, 0);
    EXPECT_EQ(st.runCount, 204 - 8);
    kel::test::GuardedBuffer g(1);
    for (int32_t room : {0, -5}) {
        d = g.data();
        cap = room;
        EXPECT_EQ(kelsDecodeRLEStateFlush_BZ2_8u(&st, &d, &cap), kelWarnDstFull);
        EXPECT_EQ(d, g.data());
        EXPECT_EQ(cap, room);
    }
    EXPECT_TRUE(g.intact());
    EXPECT_EQ(st.runCount, 196);
}

TEST(Rle, ArgumentChecksInOrder)
{
    KelBz2RleState st;
    kelsEncodeRLEInit_BZ2_8u(&st);
    uint8_t buf[4] = {};
    const uint8_t* src = buf;
    const uint8_t* null_src = nullptr;
    uint8_t* dst = buf;
    uint8_t* null_dst = nullptr;
    int32_t n = 4, zero = 0, size = 0;
    EXPECT_EQ(kelsRLEGetSize_BZ2_8u(nullptr), kelErrNullPointer);
    EXPECT_EQ(kelsRLEGetSize_BZ2_8u(&size), kelOk);
    EXPECT_EQ(size, 264);
    EXPECT_EQ(kelsEncodeRLEInit_BZ2_8u(nullptr), kelErrNullPointer);
    EXPECT_EQ(kelsDecodeRLEStateInit_BZ2_8u(nullptr), kelErrNullPointer);
    // The length is zero as well, so this also shows that null pointers are reported before sizes.
    EXPECT_EQ(kelsEncodeRLE_BZ2_8u(&null_src, &zero, buf, &n, &st), kelErrNullPointer);
    EXPECT_EQ(kelsEncodeRLE_BZ2_8u(&src, &n, buf, &n, nullptr), kelErrNullPointer);
    EXPECT_EQ(kelsEncodeRLE_BZ2_8u(&src, &zero, buf, &n, &st), kelErrSize);
    EXPECT_EQ(kelsEncodeRLE_BZ2_8u(&src, &n, buf, &zero, &st), kelErrSize);
    EXPECT_EQ(kelsEncodeRLEFlush_BZ2_8u(nullptr, &zero, &st), kelErrNullPointer);
    EXPECT_EQ(kelsEncodeRLEFlush_BZ2_8u(buf, &zero, &st), kelErrSize);
    EXPECT_EQ(kelsDecodeRLEState_BZ2_8u(&src, &n, &null_dst, &zero, &st), kelErrNullPointer);
    EXPECT_EQ(kelsDecodeRLEState_BZ2_8u(&src, &zero, &dst, &n, &st), kelErrSize);
    EXPECT_EQ(kelsDecodeRLEState_BZ2_8u(&src, &n, &dst, &zero, &st), kelErrSize);
    EXPECT_EQ(kelsDecodeRLEStateFlush_BZ2_8u(&st, &null_dst, &n), kelErrNullPointer);
    EXPECT_EQ(kelsRLEGetInUseTable_8u(nullptr, &st), kelErrNullPointer);
    // Refused calls leave the caller's pointer and count unchanged; the checks above reuse both
    // and rely on it.
    EXPECT_EQ(src, buf);
    EXPECT_EQ(n, 4);
}

TEST(Dictionary, ReduceAndExpand)
{
    uint8_t in_use[256] = {};
    in_use[65] = in_use[66] = 1;
    uint8_t data[4] = {65, 66, 66, 65};
    int32_t size = 0;
    ASSERT_EQ(kelsReduceDictionary_8u_I(in_use, data, 4, &size), kelOk);
    EXPECT_EQ(size, 2);
    // Codes number the used bytes in ascending order: 65 becomes 0 and 66 becomes 1.
    EXPECT_EQ(Bytes(data, data + 4), (Bytes{0, 1, 1, 0}));
    // A size that does not match the two entries of the table is refused before the data is
    // touched.
    EXPECT_EQ(kelsExpandDictionary_8u_I(in_use, data, 4, 3), kelErrBadArg);
    EXPECT_EQ(Bytes(data, data + 4), (Bytes{0, 1, 1, 0}));
    ASSERT_EQ(kelsExpandDictionary_8u_I(in_use, data, 4, 2), kelOk);
    EXPECT_EQ(Bytes(data, data + 4), (Bytes{65, 66, 66, 65}));

    EXPECT_EQ(kelsReduceDictionary_8u_I(in_use, data, 0, nullptr), kelErrNullPointer);
    EXPECT_EQ(kelsReduceDictionary_8u_I(in_use, data, 0, &size), kelErrSize);
    EXPECT_EQ(kelsExpandDictionary_8u_I(nullptr, data, 0, 0), kelErrNullPointer);
    // A size of zero is reported as kelErrSize, not as the mismatch above.
    EXPECT_EQ(kelsExpandDictionary_8u_I(in_use, data, 4, 0), kelErrSize);
    EXPECT_EQ(kelsExpandDictionary_8u_I(in_use, data, 0, 2), kelErrSize);
}

TEST(Dictionary, RoundTripThroughTheEncodersTable)
{
    for (const Bytes& in : inputs()) {
        Bytes used;
        // The longest input is 20000 bytes and coding adds at most a quarter, so one call has room
        // enough.
        Bytes coded = encode(in, in.size(), 1 << 16, &used);
        const Bytes orig = coded;
        int32_t size = 0;
        ASSERT_EQ(
            kelsReduceDictionary_8u_I(used.data(), coded.data(), int32_t(coded.size()), &size),
            kelOk);
        EXPECT_EQ(size, int32_t(std::count(used.begin(), used.end(), 1)));
        // The codes have no gaps, so they stay below the number of bytes in use.
        for (uint8_t c : coded)
            EXPECT_LT(c, size);
        ASSERT_EQ(kelsExpandDictionary_8u_I(used.data(), coded.data(), int32_t(coded.size()),
                                            uint32_t(size)),
                  kelOk);
        EXPECT_EQ(coded, orig);
    }
}

// Entries above 1 are summed as numbers; the inverse table must still stay within 256 codes.
TEST(Dictionary, LargeEntriesStayInBounds)
{
    uint8_t in_use[256];
    std::fill(in_use, in_use + 256, uint8_t(255));
    uint8_t data[3] = {0, 1, 255};
    // 255 * 256 = 65280 is the sum of the table, so the size passes the comparison that refused 3
    // above and the expansion really runs. Only the first result is checked, where code 0 gives
    // byte 0.
    EXPECT_EQ(kelsExpandDictionary_8u_I(in_use, data, 3, 255u * 256u), kelOk);
    EXPECT_EQ(data[0], 0);
    int32_t size = 0;
    EXPECT_EQ(kelsReduceDictionary_8u_I(in_use, data, 3, &size), kelOk);
    EXPECT_EQ(size, 255 * 256);
}

TEST(RleDecode, EveryCallMatchesTheByteRule)
{
    const Bytes cases[] = {reference_rle(raw_runs(40, 1)), reference_rle(raw_runs(300, 2)),
                           coded_bytes(500, 3, 3), coded_bytes(500, 256, 4),
                           Bytes{5, 5, 5, 5, 0, 5, 5, 5, 5, 255, 5, 5, 5}};
    for (const Bytes& coded : cases) {
        const int32_t total = int32_t(decode(coded, 1 << 20).size());
        // One split at every output position (of the shorter outputs), then room for the rest.
        for (int32_t first = 1; first <= total && total <= 5000; ++first)
            check_against_rule(coded, {first, total + 1});
        for (int32_t room : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 255, 259, 260})
            check_against_rule(coded, {room});
        check_against_rule(coded, {3, 1, 8, 2, 17, 1, 259, 5, 4, 9, 1, 1, 16, 300});
    }
}
