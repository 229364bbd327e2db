// Rotation sort by induced sorting, for blocks that are not a repetition of a shorter string.
//
// Such a block has no two equal rotations, so its sorted rotation order is unique and any
// correct sort gives the same transform. This one works on the block as a cyclic string:
// positions are classified cyclically (S when the rotation is smaller than the next one, L
// otherwise), the rotations that start a left-most S position (an S after an L) are sorted
// first, and every other rotation is induced from them in two linear scans. The LMS rotations
// are sorted by sorting their LMS substrings by induction, naming them, and sorting the
// rotations of the reduced string of names the same way. The reduced string of a block that is
// no repetition is no repetition either (equal names stand for equal substrings), so every
// level keeps unique rotations and at least two distinct symbols.
#include "bzip2/bwt.hpp"

#include <cstring>

namespace kel::bzip2 {
namespace {

// Type bits: 1 = S (rotation smaller than the next one), 0 = L.
struct Types {
    uint64_t* w;
    bool s(uint32_t i) const { return (w[i >> 6] >> (i & 63)) & 1u; }
    void set(uint32_t i) { w[i >> 6] |= uint64_t(1) << (i & 63); }
};

struct Level {
    uint32_t n;
    Types t;
    uint32_t prev(uint32_t i) const { return i == 0 ? n - 1 : i - 1; }
    uint32_t next(uint32_t i) const { return i + 1 == n ? 0 : i + 1; }
    bool lms(uint32_t i) const { return t.s(i) && !t.s(prev(i)); }
};

template <class C> void classify(const C* s, Level& lv)
{
    const uint32_t n = lv.n;
    const size_t words = (size_t(n) + 63) / 64;
    // The last change of symbol fixes its position's type; the equal run after it wraps around
    // to position 0 and shares position 0's type.
    uint32_t j = n - 1;
    while (s[j] == s[lv.next(j)])
        --j; // at least two distinct symbols: terminates
    bool next_s = s[j] < s[lv.next(j)];
    // From j down to 0, each word's bits gathered in a register and stored once.
    uint64_t word = uint64_t(next_s) << (j & 63);
    for (uint32_t i = j; i-- > 0;) {
        if ((i & 63) == 63) {
            lv.t.w[(i >> 6) + 1] = word;
            word = 0;
        }
        // Without branches: equal neighbours are as common as a coin toss in many blocks.
        const bool is_s = (s[i] < s[i + 1]) | ((s[i] == s[i + 1]) & next_s);
        word |= uint64_t(is_s) << (i & 63);
        next_s = is_s;
    }
    lv.t.w[0] = word;
    // Words above j's start clear; the run after j takes position 0's type.
    for (size_t k = (j >> 6) + 1; k < words; ++k)
        lv.t.w[k] = 0;
    if (word & 1u) {
        for (uint32_t i = j + 1; i < n; ++i)
            lv.t.set(i);
    }
}

// Calls f(i) for every LMS position i in increasing order, a word of type bits at a time.
template <class F> void for_each_lms(const Level& lv, F f)
{
    const size_t words = (size_t(lv.n) + 63) / 64;
    uint64_t carry = lv.t.s(lv.n - 1) ? 1u : 0u; // the type before position 0 is that of n - 1
    for (size_t k = 0; k < words; ++k) {
        const uint64_t w = lv.t.w[k];
        uint64_t m = w & ~((w << 1) | carry);
        carry = w >> 63;
        while (m != 0) {
            f(uint32_t(k * 64 + size_t(__builtin_ctzll(m))));
            m &= m - 1;
        }
    }
}

// Bucket starts (or ends) of the symbols below K; from `counts` where the caller has them.
template <class C>
void bucket_bounds(const C* s, uint32_t n, uint32_t K, int32_t* bkt, bool ends,
                   const int32_t* counts)
{
    if (counts != nullptr) {
        std::memcpy(bkt, counts, size_t(K) * 4);
    } else {
        std::memset(bkt, 0, size_t(K) * 4);
        for (uint32_t i = 0; i < n; ++i)
            ++bkt[s[i]];
    }
    int32_t sum = 0;
    for (uint32_t c = 0; c < K; ++c) {
        sum += bkt[c];
        bkt[c] = ends ? sum : sum - bkt[c];
    }
}

// The scans read the symbols before the rotations they meet in a random order; the entry a
// few steps ahead is usually in place already, so its symbol is fetched early.
constexpr uint32_t kAhead = 24;

template <class C> inline void ahead(const C* s, uint32_t n, int32_t j)
{
    const uint32_t p = uint32_t(j) - 1;
    if (p < n) __builtin_prefetch(s + p);
}

// Induces the L rotations from left to right, then the S rotations from right to left. The
// scan holds only L and LMS rotations in the first pass: the rotation before j is then L
// exactly when its symbol is not below j's. In the second pass it is S when its symbol is
// below j's, or equal and j is S.
template <class C>
void induce(const C* s, int32_t* SA, const Level& lv, uint32_t K, int32_t* bkt,
            const int32_t* counts)
{
    const uint32_t n = lv.n;
    bucket_bounds(s, n, K, bkt, false, counts);
    for (uint32_t i = 0; i < n; ++i) {
        if (i + kAhead < n) ahead(s, n, SA[i + kAhead]);
        const int32_t j = SA[i];
        if (j < 0) continue;
        const uint32_t p = lv.prev(uint32_t(j));
        const auto cp = s[p];
        if (cp >= s[j]) SA[bkt[cp]++] = int32_t(p);
    }
    bucket_bounds(s, n, K, bkt, true, counts);
    for (uint32_t i = n; i-- > 0;) {
        if (i >= kAhead) ahead(s, n, SA[i - kAhead]);
        const int32_t j = SA[i];
        if (j < 0) continue;
        const uint32_t p = lv.prev(uint32_t(j));
        const auto cp = s[p], cj = s[j];
        // With equal symbols, j is S exactly when it lies in the part of its bucket that this
        // pass has filled so far (the S rotations take the end of a bucket, the L ones its
        // start), so the type bits need not be read.
        if (cp < cj || (cp == cj && int32_t(i) >= bkt[cj])) SA[--bkt[cp]] = int32_t(p);
    }
}

// Sorts the rotations of s[0..n) (symbols below K, at least two distinct, no two rotations
// equal) into SA. `bkt` holds max(K, n / 2) entries at level 0's callers; `bits` has room for
// the type bits of this level and all below it.
template <class C>
void sort_level(const C* s, int32_t* SA, uint32_t n, uint32_t K, int32_t* bkt, uint64_t* bits,
                int32_t* spare, size_t spare_len)
{
    Level lv{n, Types{bits}};
    classify(s, lv);
    // The symbols are counted once for the six bucket scans: a byte block's counts on the
    // stack, a reduced level's in the unused middle of the level above's rotation array when
    // its alphabet fits there; otherwise each scan counts them again.
    int32_t byte_counts[256];
    int32_t* counts = nullptr;
    if constexpr (sizeof(C) == 1) {
        counts = byte_counts;
    } else if (spare_len >= K) {
        counts = spare;
    }
    if (counts != nullptr) {
        std::memset(counts, 0, size_t(K) * 4);
        for (uint32_t i = 0; i < n; ++i)
            ++counts[s[i]];
    }
    uint64_t* below = bits + (size_t(n) + 63) / 64;

    // Sort the LMS substrings: seed the LMS positions at their bucket ends and induce.
    for (uint32_t i = 0; i < n; ++i)
        SA[i] = -1;
    bucket_bounds(s, n, K, bkt, true, counts);
    for_each_lms(lv, [&](uint32_t i) { SA[--bkt[s[i]]] = int32_t(i); });
    induce(s, SA, lv, K, bkt, counts);

    // Gather the sorted LMS positions at the front and name their substrings.
    uint32_t n1 = 0;
    for (uint32_t i = 0; i < n; ++i)
        if (lv.lms(uint32_t(SA[i]))) SA[n1++] = SA[i];
    for (uint32_t i = n1; i < n; ++i)
        SA[i] = -1;
    uint32_t names = 0;
    int64_t prev = -1;
    for (uint32_t i = 0; i < n1; ++i) {
        if (i + kAhead < n1) ahead(s, n, SA[i + kAhead] + 1);
        const uint32_t pos = uint32_t(SA[i]);
        bool diff = prev < 0;
        if (!diff) {
            uint32_t a = pos, b = uint32_t(prev);
            for (uint32_t d = 0; d < n; ++d) {
                if (s[a] != s[b] || lv.t.s(a) != lv.t.s(b)) {
                    diff = true;
                    break;
                }
                if (d > 0 && (lv.lms(a) || lv.lms(b))) break;
                a = lv.next(a);
                b = lv.next(b);
            }
        }
        if (diff) {
            ++names;
            prev = pos;
        }
        SA[n1 + pos / 2] = int32_t(names - 1);
    }
    // Names in position order at the end of SA: the reduced string.
    {
        uint32_t j = n;
        for (uint32_t i = n; i-- > n1;)
            if (SA[i] >= 0) SA[--j] = SA[i];
    }
    int32_t* s1 = SA + (n - n1);
    int32_t* SA1 = SA;
    if (names < n1) {
        // Between the reduced level's rotations SA[0..n1) and its string SA[n - n1..n) lies
        // space that neither it nor the levels below touch.
        sort_level(reinterpret_cast<const uint32_t*>(s1), SA1, n1, names, bkt, below, SA + n1,
                   n - 2 * size_t(n1));
    } else {
        for (uint32_t i = 0; i < n1; ++i)
            SA1[s1[i]] = int32_t(i);
    }

    // Map the order back to positions, seed the sorted LMS rotations at their bucket ends
    // (last first, so they keep their order) and induce the rest.
    {
        uint32_t j = 0;
        for_each_lms(lv, [&](uint32_t i) { s1[j++] = int32_t(i); });
    }
    for (uint32_t i = 0; i < n1; ++i)
        SA1[i] = s1[SA1[i]];
    for (uint32_t i = n1; i < n; ++i)
        SA[i] = -1;
    bucket_bounds(s, n, K, bkt, true, counts);
    for (uint32_t i = n1; i-- > 0;) {
        const int32_t j = SA[i];
        SA[i] = -1;
        SA[--bkt[s[j]]] = j;
    }
    induce(s, SA, lv, K, bkt, counts);
}

// Counters for the largest alphabet of any level (a reduced level has at most len / 2 names),
// the type bits after them start at the next 8-byte boundary.
size_t bucket_entries(uint32_t len)
{
    return (size_t(len / 2) + 257) & ~size_t(1);
}

} // namespace

bool is_repetition(const uint8_t* src, uint32_t len, int32_t* scratch) noexcept
{
    // Border of the whole block by the prefix function: the shortest period is len - border.
    int32_t* f = scratch;
    f[0] = 0;
    uint32_t k = 0;
    for (uint32_t i = 1; i < len; ++i) {
        while (k > 0 && src[i] != src[k])
            k = uint32_t(f[k - 1]);
        if (src[i] == src[k]) ++k;
        f[i] = int32_t(k);
    }
    const uint32_t period = len - k;
    return period < len && len % period == 0;
}

size_t rotation_sort_size(uint32_t len) noexcept
{
    // Rotation array, bucket counters for the reduced levels, type bits of all levels.
    return size_t(len) * 4 + bucket_entries(len) * 4 + (size_t(len) / 32 + 65) * 8;
}

void rotation_sort(const uint8_t* src, uint32_t len, int32_t* sa, uint8_t* area) noexcept
{
    int32_t* bkt = reinterpret_cast<int32_t*>(area);
    uint8_t* after = area + bucket_entries(len) * 4;
    const uintptr_t a = reinterpret_cast<uintptr_t>(after);
    uint64_t* bits = reinterpret_cast<uint64_t*>(after + ((8 - (a & 7)) & 7));
    sort_level(src, sa, len, 256, bkt, bits, nullptr, 0);
}

} // namespace kel::bzip2
