// Forward and inverse Burrows-Wheeler transform: against a naive sort of all rotations, every
// sort method, the work budget on repetitive blocks, round trips over the corpus.
#include "keldc.h"
#include "test_util.hpp"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <numeric>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Outcome of one transform: last column, primary index and status. naive_bwt fills one as the
// reference and forward fills one from the library, so the tests can compare them field by field;
// for blocks too long for the naive sort, column and index go through the inverse instead. The
// initial index of -1 names no row, which lets a test see that a call which gave up left it alone.
struct Bwt {
    Bytes out;
    int32_t index = -1;
    KelResult result = kelOk;
};

// Reference: sort all rotations with a plain comparison.
Bwt naive_bwt(const Bytes& t)
{
    const size_t n = t.size();
    std::vector<uint32_t> r(n);
    std::iota(r.begin(), r.end(), 0u);
    auto less = [&](uint32_t a, uint32_t b) {
        // Compares up to n bytes cyclically. Two equal rotations of a periodic block run through
        // the whole loop and must return false both ways, since the sort needs a strict ordering.
        for (size_t d = 0; d < n; ++d) {
            const uint8_t x = t[(a + d) % n], y = t[(b + d) % n];
            if (x != y) return x < y;
        }
        return false;
    };
    // Stability keeps equal rotations in order of their start. For "abab" the rows start at 0, 2,
    // 1, 3, so the index is 0, the first of the two rows equal to the block.
    std::stable_sort(r.begin(), r.end(), less);
    Bwt w;
    w.out.resize(n);
    for (size_t k = 0; k < n; ++k) {
        // The last byte of a rotation is the one just before its start. Adding n first keeps the
        // unsigned value from wrapping when the rotation starts at 0.
        w.out[k] = t[(r[k] + n - 1) % n];
        if (r[k] == 0) w.index = int32_t(k);
    }
    return w;
}

// Rebuilds the row `k` of the sorted table from the last column (via the inverse walk) and
// tells whether it equals rotation 0; a valid primary index of a periodic block may name any
// of the rows equal to the block.
bool index_names_block(const Bytes& t, const Bytes& last, int32_t k)
{
    uint32_t sz = 0;
    // EXPECT rather than ASSERT, because GoogleTest's fatal assertions need a function returning
    // void.
    EXPECT_EQ(kelsBWTInvGetSize_8u(int32_t(t.size()), &sz), kelOk);
    Bytes buf(sz), back(t.size());
    EXPECT_EQ(kelsBWTInv_8u(last.data(), back.data(), int32_t(t.size()), k, buf.data()), kelOk);
    return back == t;
}

// Lies outside the method numbers 0 to 3, so one int loop can run the default entry point and the
// selected methods alike.
constexpr int kFwd = -1; // kelsBWTFwd_8u rather than a selected method

Bwt forward(const Bytes& t, int method, size_t misalign = 0)
{
    uint32_t sz = 0;
    if (method == kFwd)
        EXPECT_EQ(kelsBWTFwdGetSize_8u(int32_t(t.size()), &sz), kelOk);
    else
        EXPECT_EQ(
            kelsBWTFwdGetBufSize_SelectSort_8u(uint32_t(t.size()), &sz, KelBwtSortMethod(method)),
            kelOk);
    // Both the work buffer and the destination sit between guard bytes: every path stays
    // within the size that the query gave for its method.
    kel::test::GuardedBuffer buf(sz + misalign);
    kel::test::GuardedBuffer dst(t.size());
    std::memset(dst.data(), 0xA5, t.size());
    Bwt w;
    w.result = method == kFwd
                   ? kelsBWTFwd_8u(t.data(), dst.data(), int32_t(t.size()), &w.index,
                                   buf.data() + misalign)
                   : kelsBWTFwd_SelectSort_8u(t.data(), dst.data(), uint32_t(t.size()), &w.index,
                                              buf.data() + misalign, KelBwtSortMethod(method));
    EXPECT_TRUE(dst.intact());
    EXPECT_TRUE(buf.intact()) << "work buffer overrun, method " << method;
    w.out.assign(dst.data(), dst.data() + t.size());
    return w;
}

// Takes the unit by its string length, so a zero byte inside it is repeated like any other.
Bytes repeat(const std::string& unit, size_t times)
{
    Bytes v;
    for (size_t i = 0; i < times; ++i)
        v.insert(v.end(), unit.begin(), unit.end());
    return v;
}

// Small alphabets and short periods bring long equal prefixes, the hard case for the sorts.
std::vector<Bytes> sample_blocks()
{
    std::vector<Bytes> v;
    for (size_t n : {1u, 2u, 3u, 5u, 17u, 64u, 99u, 100u, 101u, 150u, 257u, 1000u, 3000u}) {
        v.push_back(kel::test::random_bytes(n, uint32_t(n)));
        Bytes small = kel::test::random_bytes(n, uint32_t(n) + 7);
        for (auto& b : small)
            b = uint8_t('a' + b % 3);
        v.push_back(small);
        Bytes two = kel::test::random_bytes(n, uint32_t(n) + 9);
        for (auto& b : two)
            b = uint8_t(b & 1);
        v.push_back(two);
        v.push_back(kel::test::text_like(n, uint32_t(n)));
        v.push_back(kel::test::runs(n, uint32_t(n)));
    }
    for (size_t n : {1u, 40u, 99u, 100u, 150u, 5000u})
        v.push_back(Bytes(n, 'z'));
    v.push_back(repeat("ab", 100));
    v.push_back(repeat("ab", 49));
    v.push_back(repeat("abc", 40));
    v.push_back(repeat("banana", 37));
    v.push_back(repeat("abaab", 200));
    v.push_back(repeat(std::string("x\0y", 3), 500));
    Bytes near_periodic = repeat("abcabd", 300);
    near_periodic[1000] = 'a';
    v.push_back(near_periodic);
    return v;
}

} // namespace

TEST(BwtForward, MatchesNaiveSortWithEveryMethod)
{
    for (const Bytes& t : sample_blocks()) {
        const Bwt want = naive_bwt(t);
        for (int method : {kFwd, 0, 1, 2, 3}) {
            // Ties the buffer offset to the length, giving many alignments without another loop:
            // length 100 uses offset 39, length 3000 uses offset 11.
            const Bwt got = forward(t, method, t.size() % 61);
            const std::string what = "len " + std::to_string(t.size()) + " method " +
                                     std::to_string(method) + " first " + std::to_string(t[0]);
            // Method 0 alone may give up here. It must then leave both outputs as forward prepared
            // them, and there is no column to compare.
            if (method == 0 && got.result == kelWarnBudgetExhausted) {
                EXPECT_EQ(got.out, Bytes(t.size(), 0xA5)) << what;
                EXPECT_EQ(got.index, -1) << what;
                continue;
            }
            ASSERT_EQ(got.result, kelOk) << what;
            // The column is compared exactly even for periodic blocks, since equal rotations end
            // in the same byte and their order cannot show. The index can depend on that order, so
            // it is checked through the inverse.
            ASSERT_EQ(got.out, want.out) << what;
            EXPECT_TRUE(index_names_block(t, got.out, got.index)) << what;
        }
    }
}

TEST(BwtForward, WorkedExamples)
{
    const Bytes one = {0x42};
    Bwt w = forward(one, kFwd);
    EXPECT_EQ(w.out, one);
    EXPECT_EQ(w.index, 0);
    for (size_t n : {50u, 150u}) {
        const Bytes same(n, 7);
        for (int method : {kFwd, 0, 1, 2, 3}) {
            w = forward(same, method);
            EXPECT_EQ(w.result, kelOk);
            EXPECT_EQ(w.out, same);
            EXPECT_EQ(w.index, 0);
        }
    }
    // Distinct rotations: the one right index.
    Bytes banana = {'b', 'a', 'n', 'a', 'n', 'a'};
    w = forward(banana, kFwd);
    EXPECT_EQ(std::string(w.out.begin(), w.out.end()), "nnbaaa");
    EXPECT_EQ(w.index, 3);
}

// 97 98 repeated, then 99: every 97 is a B* position and all of them agree up to the 99, so
// the comparison sort cannot finish within its budget.
TEST(BwtForward, BudgetRunsOutOnLongRepeats)
{
    for (size_t pairs : {5000u, 50000u}) {
        Bytes t = repeat("ab", pairs);
        t.push_back('c');
        const Bwt ref = forward(t, 2);
        ASSERT_EQ(ref.result, kelOk);
        ASSERT_TRUE(index_names_block(t, ref.out, ref.index));
        for (int method : {kFwd, 3}) {
            const Bwt w = forward(t, method);
            EXPECT_EQ(w.result, kelOk);
            EXPECT_EQ(w.out, ref.out);
            EXPECT_EQ(w.index, ref.index); // distinct rotations: one right index
        }
        const Bwt warn = forward(t, 0);
        EXPECT_EQ(warn.result, kelWarnBudgetExhausted);
        EXPECT_EQ(warn.out, Bytes(t.size(), 0xA5));
        EXPECT_EQ(warn.index, -1);
        if (pairs == 5000) { // without a budget the sort is quadratic here: keep it small
            const Bwt w = forward(t, 1);
            EXPECT_EQ(w.result, kelOk);
            EXPECT_EQ(w.out, ref.out);
            EXPECT_EQ(w.index, ref.index);
        }
    }
}

// A caller may take the default method in two steps: the budgeted sort in its small buffer,
// then, where the budget runs out, the doubling method in the large one. The result must be
// the default method's to the byte, the primary index of a repetition included (its equal
// rows leave the index to the sort's moves). Blocks on both sides of the budget, repetitions
// among them.
TEST(BwtForward, BudgetedThenDoublingIsTheDefaultMethod)
{
    std::vector<Bytes> blocks;
    const Bytes unit = kel::test::random_bytes(997, 21);
    Bytes periodic;
    while (periodic.size() < 150000)
        periodic.insert(periodic.end(), unit.begin(), unit.end());
    blocks.push_back(periodic);
    blocks.push_back(repeat("ab", 60000));
    blocks.push_back(repeat("abaab", 3000));
    blocks.push_back(repeat("banana", 37));
    // Short repetitions that the budget suffices for: the doubling sort alone would name
    // another of the equal rows.
    blocks.push_back(repeat("xyz", 37));
    blocks.push_back(repeat("ab", 37));
    blocks.push_back(repeat(std::string("\0\0\0\0\xff", 5), 20000));
    Bytes pairs = repeat("ab", 60000);
    pairs.push_back('c');
    blocks.push_back(pairs);
    blocks.push_back(kel::test::text_like(200000, 9));
    blocks.push_back(kel::test::runs(150000, 4));
    bool exhausted = false, finished = false;
    {
        const Bytes t = repeat("xyz", 37);
        ASSERT_NE(forward(t, 0).index, forward(t, 2).index); // the case above is a real one
    }
    for (const Bytes& t : blocks) {
        const Bwt budgeted = forward(t, 0);
        const Bwt two_step = budgeted.result == kelWarnBudgetExhausted ? forward(t, 2) : budgeted;
        (budgeted.result == kelWarnBudgetExhausted ? exhausted : finished) = true;
        ASSERT_EQ(two_step.result, kelOk) << t.size();
        EXPECT_TRUE(index_names_block(t, two_step.out, two_step.index)) << t.size();
        for (int method : {kFwd, 3}) {
            const Bwt w = forward(t, method);
            ASSERT_EQ(w.result, kelOk) << t.size();
            EXPECT_EQ(w.out, two_step.out) << t.size() << " method " << method;
            EXPECT_EQ(w.index, two_step.index) << t.size() << " method " << method;
        }
    }
    EXPECT_TRUE(exhausted && finished); // both paths taken
}

TEST(BwtForward, SizeQueries)
{
    uint32_t sz = 0;
    EXPECT_EQ(kelsBWTFwdGetSize_8u(1, &sz), kelOk);
    EXPECT_EQ(sz, 6u + 524484u);
    EXPECT_EQ(kelsBWTFwdGetSize_8u(900000, &sz), kelOk);
    EXPECT_EQ(sz, 18u * 900000 + 80);
    // The two size formulas cross between these lengths. At 43700, 6n + 524484 is 786684 against
    // 786680 for 18n + 80; at 43701 it is 786690 against 786698. The fallback and default queries
    // must report the larger one on each side.
    for (uint32_t len : {43700u, 43701u}) {
        uint32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0, f = 0;
        EXPECT_EQ(kelsBWTFwdGetBufSize_SelectSort_8u(len, &s0, kelBwtSortBudgeted), kelOk);
        EXPECT_EQ(kelsBWTFwdGetBufSize_SelectSort_8u(len, &s1, kelBwtSortUnbounded), kelOk);
        EXPECT_EQ(kelsBWTFwdGetBufSize_SelectSort_8u(len, &s2, kelBwtSortDoubling), kelOk);
        EXPECT_EQ(kelsBWTFwdGetBufSize_SelectSort_8u(len, &s3, kelBwtSortFallback), kelOk);
        EXPECT_EQ(kelsBWTFwdGetSize_8u(int32_t(len), &f), kelOk);
        EXPECT_EQ(s0, 6 * len + 524484);
        EXPECT_EQ(s1, s0);
        EXPECT_EQ(s2, 18 * len + 80);
        EXPECT_EQ(s3, len == 43700u ? s0 : s2);
        EXPECT_EQ(f, s3);
    }
    sz = 77;
    // An unknown method is accepted with kelOk but leaves the size untouched, so callers can't
    // take a size from this query without knowing that the method exists.
    EXPECT_EQ(kelsBWTFwdGetBufSize_SelectSort_8u(10, &sz, KelBwtSortMethod(4)), kelOk);
    EXPECT_EQ(sz, 77u);
    EXPECT_EQ(kelsBWTInvGetSize_8u(10, &sz), kelOk);
    // Equals 4 * 10 + 1024, the same sum that gives the 1028-byte buffer used for length one in
    // the inverse test.
    EXPECT_EQ(sz, 1064u);
    // Sizes beyond 32 bits cannot be expressed: refused rather than wrapped.
    EXPECT_EQ(kelsBWTFwdGetSize_8u(238609289, &sz), kelOk);
    // Comes to 4294967282, just under 2^32. One more byte of input adds 18 and passes the limit,
    // so the next length is refused.
    EXPECT_EQ(sz, 18u * 238609289u + 80u);
    EXPECT_EQ(kelsBWTFwdGetSize_8u(238609290, &sz), kelErrSize);
    EXPECT_EQ(kelsBWTFwdGetSize_8u(150000000, &sz), kelOk);
    // 18n + 80 is 2700000080 here, which would be negative as a signed 32-bit value and lose to
    // 900524484 from the other formula. The comparison has to be unsigned.
    EXPECT_EQ(sz, 18u * 150000000u + 80u); // the larger one, not the signed-smaller
    EXPECT_EQ(kelsBWTFwdGetBufSize_SelectSort_8u(800000000u, &sz, kelBwtSortBudgeted), kelErrSize);
    EXPECT_EQ(kelsBWTInvGetSize_8u(INT32_MAX, &sz), kelErrSize);
}

// Many calls carry two bad arguments at once, and the code returned shows which check runs first:
// null pointers before lengths, and lengths before the method number.
TEST(BwtForward, ArgumentChecksInOrder)
{
    // The one-byte work buffer is far below any reported size, so these calls have to return
    // before they use it.
    uint8_t src[4] = {1, 2, 3, 4}, dst[4] = {9, 9, 9, 9}, buf[1] = {};
    int32_t index = 5;
    uint32_t sz = 3;
    EXPECT_EQ(kelsBWTFwdGetSize_8u(0, nullptr), kelErrNullPointer);
    EXPECT_EQ(kelsBWTFwdGetSize_8u(0, &sz), kelErrSize);
    EXPECT_EQ(kelsBWTFwdGetSize_8u(-1, &sz), kelErrSize);
    EXPECT_EQ(kelsBWTFwdGetBufSize_SelectSort_8u(0, nullptr, kelBwtSortDoubling),
              kelErrNullPointer);
    EXPECT_EQ(kelsBWTFwdGetBufSize_SelectSort_8u(0, &sz, kelBwtSortDoubling), kelErrSize);
    EXPECT_EQ(sz, 3u);
    EXPECT_EQ(kelsBWTFwd_8u(nullptr, dst, 0, &index, buf), kelErrNullPointer);
    EXPECT_EQ(kelsBWTFwd_8u(src, nullptr, 4, &index, buf), kelErrNullPointer);
    EXPECT_EQ(kelsBWTFwd_8u(src, dst, 4, nullptr, buf), kelErrNullPointer);
    EXPECT_EQ(kelsBWTFwd_8u(src, dst, 4, &index, nullptr), kelErrNullPointer);
    EXPECT_EQ(kelsBWTFwd_8u(src, dst, 0, &index, buf), kelErrSize);
    EXPECT_EQ(kelsBWTFwd_8u(src, dst, -4, &index, buf), kelErrSize);
    EXPECT_EQ(kelsBWTFwd_SelectSort_8u(src, dst, 4, &index, nullptr, KelBwtSortMethod(9)),
              kelErrNullPointer);
    // Method 9 doesn't exist, but the zero length is reported; the call above shows that a null
    // buffer also comes before the method.
    EXPECT_EQ(kelsBWTFwd_SelectSort_8u(src, dst, 0, &index, buf, KelBwtSortMethod(9)), kelErrSize);
    // This entry point takes an unsigned length, so 2^31 can be passed, but it is one more than a
    // signed 32-bit length can hold.
    EXPECT_EQ(kelsBWTFwd_SelectSort_8u(src, dst, 0x80000000u, &index, buf, kelBwtSortFallback),
              kelErrSize);
    EXPECT_EQ(kelsBWTInv_8u(src, dst, 4, 0, nullptr), kelErrNullPointer);
    EXPECT_EQ(kelsBWTInv_8u(nullptr, dst, 0, 9, buf), kelErrNullPointer);
    EXPECT_EQ(kelsBWTInv_8u(src, dst, 0, 0, buf), kelErrSize);
    // For length 4 the valid rows are 0 to 3; an index equal to the length is already refused.
    EXPECT_EQ(kelsBWTInv_8u(src, dst, 4, 4, buf), kelErrSize);
    EXPECT_EQ(kelsBWTInv_8u(src, dst, 4, -1, buf), kelErrSize);
    EXPECT_EQ(kelsBWTInvGetSize_8u(0, &sz), kelErrSize);
    EXPECT_EQ(kelsBWTInvGetSize_8u(1, nullptr), kelErrNullPointer);
    // None of the rejected calls may have touched an output: index, size and destination still
    // hold their starting values.
    EXPECT_EQ(index, 5);
    EXPECT_EQ(sz, 3u);
    for (uint8_t b : dst)
        EXPECT_EQ(b, 9);
}

TEST(BwtForward, UnknownMethodWritesNothingForLongBlocks)
{
    const Bytes t = kel::test::random_bytes(200, 3);
    uint32_t sz = 0;
    // Uses the default size query, because the per-method query would leave sz at 0 for method 4.
    ASSERT_EQ(kelsBWTFwdGetSize_8u(200, &sz), kelOk);
    Bytes buf(sz), dst(200, 0x11);
    int32_t index = -7;
    // The call reports kelOk although no transform took place, so the status alone doesn't tell a
    // caller that the output is filled.
    EXPECT_EQ(kelsBWTFwd_SelectSort_8u(t.data(), dst.data(), 200, &index, buf.data(),
                                       KelBwtSortMethod(4)),
              kelOk);
    EXPECT_EQ(dst, Bytes(200, 0x11));
    EXPECT_EQ(index, -7);
    // Short blocks take the small-block sort whatever the method.
    const Bytes s = kel::test::random_bytes(50, 4);
    EXPECT_EQ(
        kelsBWTFwd_SelectSort_8u(s.data(), dst.data(), 50, &index, buf.data(), KelBwtSortMethod(4)),
        kelOk);
    // Compares the first 50 bytes alone, since dst is still 200 bytes long from the first half of
    // the test.
    EXPECT_EQ(Bytes(dst.begin(), dst.begin() + 50), naive_bwt(s).out);
}

TEST(BwtInverse, InvertsEveryMethodAndLengthOne)
{
    const Bytes one = {0x99};
    uint8_t out = 0, buf[1028];
    EXPECT_EQ(kelsBWTInv_8u(one.data(), &out, 1, 0, buf), kelOk);
    EXPECT_EQ(out, 0x99);
    for (const Bytes& t : sample_blocks()) {
        const Bwt w = forward(t, kFwd);
        uint32_t sz = 0;
        ASSERT_EQ(kelsBWTInvGetSize_8u(int32_t(t.size()), &sz), kelOk);
        // Three spare bytes cover the largest offset, t.size() % 4, that is added to the pointer
        // below.
        Bytes b(sz + 3);
        kel::test::GuardedBuffer back(t.size());
        // Any alignment of the work buffer.
        ASSERT_EQ(kelsBWTInv_8u(w.out.data(), back.data(), int32_t(t.size()), w.index,
                                b.data() + t.size() % 4),
                  kelOk);
        EXPECT_TRUE(back.intact());
        EXPECT_EQ(Bytes(back.data(), back.data() + t.size()), t) << t.size();
    }
}

// Whole transform and back over corpus prefixes; all methods agree on the column.
TEST(BwtRoundTrip, CorpusPrefixes)
{
    // Tells a run without any corpus file apart from one that passed, so the test is reported as
    // skipped rather than green.
    bool any = false;
    for (const auto& name : kel::test::corpus_byte_files()) {
        const Bytes t = kel::test::corpus_file(name, 250000);
        if (t.empty()) continue;
        any = true;
        const Bwt w = forward(t, kFwd, 5);
        ASSERT_EQ(w.result, kelOk) << name;
        EXPECT_TRUE(index_names_block(t, w.out, w.index)) << name;
        const Bwt d = forward(t, kelBwtSortDoubling, 17);
        EXPECT_EQ(d.out, w.out) << name;
        EXPECT_EQ(d.index, w.index) << name;
        // The budgeted sort may give up on real data, so its result is compared just when it
        // finished; the warning itself is no failure here.
        const Bwt b = forward(t, kelBwtSortBudgeted);
        if (b.result == kelOk) {
            EXPECT_EQ(b.out, w.out) << name;
            EXPECT_EQ(b.index, w.index) << name;
        }
    }
    if (!any) GTEST_SKIP() << "corpus not found";
}

TEST(BwtRoundTrip, FullSizeBlocks)
{
    Bytes t = kel::test::corpus_file("source-libstdcxx.txt", 900000);
    // Falls back to generated text, so unlike the prefix test this one runs without the corpus
    // too.
    if (t.empty()) t = kel::test::text_like(900000, 5);
    Bytes mixed = kel::test::runs(900000, 8);
    for (const Bytes* b : {&t, &mixed}) {
        const Bwt w = forward(*b, kFwd);
        ASSERT_EQ(w.result, kelOk);
        // At this size a naive sort is out of the question; getting the block back through the
        // inverse is the check.
        EXPECT_TRUE(index_names_block(*b, w.out, w.index));
    }
}

// Blocks of 130,000 bytes and more, where the default sort keeps eight bytes of every B*
// rotation beside it: a repetition (equal rows), long repeats that exhaust its budget, and
// sizes around the point where the keys fit. All must agree with the induced sort.
TEST(BwtForward, LongBlocksAgreeWithInducedSort)
{
    std::vector<Bytes> blocks;
    const Bytes unit = kel::test::random_bytes(997, 3);
    Bytes periodic;
    while (periodic.size() < 300000)
        periodic.insert(periodic.end(), unit.begin(), unit.end());
    blocks.push_back(periodic);
    Bytes pairs = repeat("ab", 100000);
    pairs.push_back('c');
    blocks.push_back(pairs);
    Bytes copied = kel::test::text_like(150000, 4);
    copied.insert(copied.begin() + 70000, copied.begin() + 1000, copied.begin() + 41000);
    blocks.push_back(copied);
    for (size_t n : {131000u, 131101u, 131102u, 131200u})
        blocks.push_back(kel::test::text_like(n, uint32_t(n)));
    // Pieces copied from earlier in the block with a changed byte here and there, over small
    // and large alphabets: deep groups of near-equal rotations in every order.
    auto copies = [](uint32_t alphabet, uint32_t longest) {
        uint32_t x = alphabet * 7919u + longest;
        auto next = [&x]() {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            return x;
        };
        Bytes t;
        while (t.size() < 160000) {
            if (t.size() < 64 || next() % 8 == 0) {
                t.push_back(uint8_t(next() % alphabet));
                continue;
            }
            const size_t from = next() % t.size();
            const size_t n = std::min<size_t>(1 + next() % longest, t.size() - from);
            for (size_t k = 0; k < n; ++k)
                t.push_back(t[from + k]);
            if (next() % 2) t.back() = uint8_t(next() % alphabet);
        }
        return t;
    };
    for (uint32_t alphabet : {2u, 4u, 256u})
        for (uint32_t longest : {3000u, 200u})
            blocks.push_back(copies(alphabet, longest));
    for (const Bytes& t : blocks) {
        const Bwt ref = forward(t, kelBwtSortDoubling);
        ASSERT_EQ(ref.result, kelOk);
        const bool rep = &t == &blocks[0];
        for (int method : {kFwd, 3}) {
            const Bwt w = forward(t, method, method == kFwd ? 63 : 0);
            ASSERT_EQ(w.result, kelOk) << t.size();
            ASSERT_EQ(w.out, ref.out) << t.size() << " method " << method;
            if (rep)
                EXPECT_TRUE(index_names_block(t, w.out, w.index)) << method;
            else
                EXPECT_EQ(w.index, ref.index) << t.size() << " method " << method;
        }
    }
}

// Strings with deep self-similarity (each level of the induced sort's reduction is again a
// hard string) and near-repetitions: the doubling method and the fallback agree with the
// naive sort.
TEST(BwtForward, SelfSimilarBlocksMatchNaiveSort)
{
    std::vector<Bytes> v;
    Bytes fib_a{'a'}, fib_b{'a', 'b'};
    // Each string is the previous one followed by the one before it: a, ab, aba, abaab and so on.
    // The lengths are Fibonacci numbers, and 2584 is still below the limit, so the loop ends at
    // 4181.
    while (fib_b.size() < 2600) {
        Bytes next = fib_b;
        next.insert(next.end(), fib_a.begin(), fib_a.end());
        fib_a = fib_b;
        fib_b = next;
    }
    v.push_back(fib_b);
    Bytes thue(2048);
    // Thue-Morse sequence: each digit is the parity of the set bits of its position, beginning
    // 01101001. It repeats pieces at every scale but never the same piece three times in a row.
    for (size_t i = 0; i < thue.size(); ++i)
        thue[i] = uint8_t('0' + __builtin_parity(unsigned(i)));
    v.push_back(thue);
    Bytes one_off = repeat("abcab", 400);
    // Changes the last 'b' of a pure repetition, so the order of all rows depends on this one
    // byte.
    one_off.back() = 'c';
    v.push_back(one_off);
    Bytes first_off = repeat("xy", 700);
    first_off[0] = 'y';
    v.push_back(first_off);
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        Bytes r = kel::test::random_bytes(300 + 250 * seed, seed * 11);
        // Alphabets grow from 2 to 7 values while the lengths grow from 550 to 1800.
        for (auto& b : r)
            b = uint8_t(b % (seed + 1));
        v.push_back(r);
    }
    for (const Bytes& t : v) {
        const Bwt want = naive_bwt(t);
        for (int method : {kFwd, 2, 3}) {
            const Bwt got = forward(t, method, 3);
            ASSERT_EQ(got.result, kelOk) << t.size();
            ASSERT_EQ(got.out, want.out) << t.size() << " method " << method;
            // The index is compared exactly, unlike in the test over sample_blocks, because these
            // blocks are not whole repetitions and so have one right row.
            EXPECT_EQ(got.index, want.index) << t.size() << " method " << method;
        }
    }
}

// Any byte string is a valid last column: the inverse walk then runs around whichever cycle
// of the transition vector holds the index. Lengths on both sides of the multi-chain walk's
// limits, and around multiples of its chain count, against the plain walk.
TEST(BwtInverse, ArbitraryColumnsMatchThePlainWalk)
{
    for (size_t n : {2u, 9u, 63u, 64u, 65u, 71u, 72u, 1000u, 4099u, 70001u}) {
        for (uint32_t seed = 0; seed < 3; ++seed) {
            Bytes last = kel::test::random_bytes(n, uint32_t(n) * 7 + seed);
            if (seed == 1)
                for (auto& b : last)
                    b = uint8_t(b & 3);
            const uint32_t index = uint32_t(n * (seed + 1) / 4) % uint32_t(n);
            std::vector<uint32_t> start(256, 0), vec(n);
            for (uint8_t b : last)
                ++start[b];
            uint32_t sum = 0;
            for (auto& c : start) {
                const uint32_t k = c;
                c = sum;
                sum += k;
            }
            for (uint32_t i = 0; i < n; ++i)
                vec[start[last[i]]++] = i;
            Bytes want(n);
            uint32_t p = index;
            for (size_t k = 0; k < n; ++k) {
                p = vec[p];
                want[k] = last[p];
            }
            uint32_t sz = 0;
            ASSERT_EQ(kelsBWTInvGetSize_8u(int32_t(n), &sz), kelOk);
            Bytes buf(sz + 1);
            kel::test::GuardedBuffer got(n);
            ASSERT_EQ(
                kelsBWTInv_8u(last.data(), got.data(), int32_t(n), int32_t(index), buf.data() + 1),
                kelOk);
            EXPECT_TRUE(got.intact());
            EXPECT_EQ(Bytes(got.data(), got.data() + n), want) << n << " seed " << seed;
        }
    }
}

// The induced sort keeps its position types in 64-bit words, and the run of equal bytes at the
// end of a block takes the type of position 0 across the wrap: blocks whose last change of
// byte falls on either side of a word boundary, with that run equal to the first byte or not,
// against the naive sort.
TEST(BwtForward, TrailingRunsAcrossTypeWordsMatchNaiveSort)
{
    for (size_t n : {100u, 127u, 128u, 129u, 191u, 192u, 193u, 320u}) {
        for (size_t run : {1u, 2u, 63u, 64u, 65u}) {
            if (run + 4 > n) continue;
            for (uint8_t tail : {uint8_t('a'), uint8_t('m'), uint8_t('z')}) {
                Bytes t = kel::test::random_bytes(n, uint32_t(n * 131 + run));
                for (auto& b : t)
                    b = uint8_t('a' + b % 26);
                t[0] = 'm';
                for (size_t k = n - run; k < n; ++k)
                    t[k] = tail;
                const Bwt want = naive_bwt(t);
                const Bwt got = forward(t, kelBwtSortDoubling, n % 7);
                ASSERT_EQ(got.result, kelOk);
                EXPECT_EQ(got.out, want.out) << n << " " << run << " " << tail;
                EXPECT_EQ(got.index, want.index) << n << " " << run << " " << tail;
            }
        }
    }
}

// A caller may hand the same work buffer to block after block without clearing it. Whatever
// it holds beforehand (zeros, ones, random bytes, small values that read as rotations of the
// block, another block's leftovers) the result is the same, on the paths where the budget
// suffices, where it runs out, and on repetitions.
TEST(BwtForward, ResultDoesNotDependOnWorkBufferContents)
{
    std::vector<Bytes> blocks;
    blocks.push_back(kel::test::text_like(20000, 31));
    blocks.push_back(kel::test::text_like(140000, 32)); // large enough for the keyed sort
    blocks.push_back(kel::test::random_bytes(3000, 33));
    Bytes pairs = repeat("ab", 5000);
    pairs.push_back('c');
    blocks.push_back(pairs); // runs out of the budget
    const Bytes unit = kel::test::random_bytes(997, 34);
    Bytes periodic;
    while (periodic.size() < 30000)
        periodic.insert(periodic.end(), unit.begin(), unit.end());
    blocks.push_back(periodic);          // a repetition that runs out of the budget
    blocks.push_back(repeat("xyz", 37)); // a repetition the budget suffices for
    const Bytes other = kel::test::text_like(150000, 35);
    for (const Bytes& t : blocks) {
        const uint32_t n = uint32_t(t.size());
        for (int method : {kFwd, 0, 1, 2, 3}) {
            uint32_t sz = 0;
            if (method == kFwd)
                ASSERT_EQ(kelsBWTFwdGetSize_8u(int32_t(n), &sz), kelOk);
            else
                ASSERT_EQ(kelsBWTFwdGetBufSize_SelectSort_8u(n, &sz, KelBwtSortMethod(method)),
                          kelOk);
            Bytes buf(sz);
            Bwt first;
            for (int fill = 0; fill < 5; ++fill) {
                switch (fill) {
                case 0:
                    std::memset(buf.data(), 0x00, sz);
                    break;
                case 1:
                    std::memset(buf.data(), 0xFF, sz);
                    break;
                case 2:
                    buf = kel::test::random_bytes(sz, n + uint32_t(method));
                    break;
                case 3:
                    for (uint32_t k = 0; k + 4 <= sz; k += 4) {
                        const uint32_t v = k / 4 % n;
                        std::memcpy(buf.data() + k, &v, 4);
                    }
                    break;
                default: { // the same buffer after the transform of another, larger block
                    uint32_t osz = 0;
                    ASSERT_EQ(kelsBWTFwdGetSize_8u(int32_t(other.size()), &osz), kelOk);
                    Bytes big(osz), odst(other.size());
                    int32_t oidx = -1;
                    ASSERT_EQ(kelsBWTFwd_8u(other.data(), odst.data(), int32_t(other.size()), &oidx,
                                            big.data()),
                              kelOk);
                    std::memcpy(buf.data(), big.data(), std::min<size_t>(sz, osz));
                }
                }
                Bwt w;
                w.out.assign(n, 0xA5);
                w.result =
                    method == kFwd
                        ? kelsBWTFwd_8u(t.data(), w.out.data(), int32_t(n), &w.index, buf.data())
                        : kelsBWTFwd_SelectSort_8u(t.data(), w.out.data(), n, &w.index, buf.data(),
                                                   KelBwtSortMethod(method));
                const std::string what =
                    "len " + std::to_string(n) + " method " + std::to_string(method);
                if (fill == 0) {
                    first = w;
                    if (method != 0) {
                        ASSERT_EQ(w.result, kelOk) << what;
                    }
                    if (w.result == kelOk) {
                        EXPECT_TRUE(index_names_block(t, w.out, w.index)) << what;
                    }
                    continue;
                }
                EXPECT_EQ(w.result, first.result) << what << " fill " << fill;
                EXPECT_EQ(w.out, first.out) << what << " fill " << fill;
                EXPECT_EQ(w.index, first.index) << what << " fill " << fill;
            }
        }
    }
}
