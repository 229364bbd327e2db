// Two-stage sort: the rotations that start a rise followed by a fall (B* positions) are sorted by
// comparison, bucketed by their first two bytes, and every other rotation is placed by two linear
// induction passes that also write the output.
#include "bzip2/bwt_sort.hpp"
#include "core/bytes.hpp"
#include "core/vector.hpp"

namespace kel::bzip2::detail {
namespace {

// How far ahead the induction passes fetch the byte before a rotation. They look only at
// entries that hold a value: a rotation in place, or 0 in a slot still to be filled (which is
// not followed), never what the caller's buffer held before.
constexpr int64_t kAhead = 24;

inline void fetch_before(const uint8_t* T, uint32_t len, int32_t p)
{
    // The byte read is T[p - 1], next to T[p]; rotation 0's (the block's last byte) is left out.
    if (uint32_t(p) - 1u < len - 1u) __builtin_prefetch(T + uint32_t(p) - 1);
}

} // namespace

// The two-stage sort's layout after the doubled text: fill and start counters of the 65,536
// two-byte buckets (and a sentinel), then the index array.
int32_t* two_stage_index(uint8_t* text, uint32_t len)
{
    uint32_t* fill = reinterpret_cast<uint32_t*>(align64(text + 2 * size_t(len)));
    return reinterpret_cast<int32_t*>(align64(reinterpret_cast<uint8_t*>(fill + 2 * 65536 + 1)));
}

// Two-stage sort. Returns kOutOfBudget when the budget ran out under Budget::kWarn. With `keys`
// (room for len keys) the B* rotations take the keyed sort, and a block found to repeat a
// shorter string returns kRepetition; nothing is written in either case.
Outcome two_stage(const uint8_t* src, uint8_t* dst, uint32_t len, int32_t* index, uint8_t* text,
                  Budget mode, uint64_t* keys)
{
    const uint8_t* T = text;
    uint32_t* fill = reinterpret_cast<uint32_t*>(align64(text + 2 * size_t(len)));
    uint32_t* bstart = fill + 65536;
    int32_t* idx = two_stage_index(text, len);

    // 1-2. Bucket counts by the first two bytes, turned into bucket starts.
    core::ownZeroBytes(bstart, 65537 * sizeof(uint32_t));
    {
        uint32_t prev = T[0];
        for (uint32_t i = 0; i < len; ++i) {
            const uint32_t next = T[i + 1];
            ++bstart[(prev << 8) | next];
            prev = next;
        }
    }
    uint32_t b = 0;
    while (bstart[b] == 0)
        ++b;
    const uint32_t minChar = b >> 8;
    uint32_t sum = 0;
    for (;; ++b) {
        const uint32_t c = bstart[b];
        bstart[b] = sum;
        sum += c;
        if (sum == len) break;
    }
    const uint32_t maxChar = b >> 8;
    // Empty buckets after the last used one, up to the sentinel, start at len.
    for (uint32_t e = b + 1; e <= 256 * (maxChar + 1); ++e)
        bstart[e] = len;

    // 3. One byte value only: every rotation is the block itself.
    if (minChar == maxChar) {
        core::ownCopyBytes(src, dst, len);
        *index = 0;
        return Outcome::kDone;
    }
    core::ownCopyBytes(reinterpret_cast<const uint8_t*>(bstart + 256 * minChar),
                       reinterpret_cast<uint8_t*>(fill + 256 * minChar),
                       size_t(256) * (maxChar - minChar + 1) * sizeof(uint32_t));

    // 4. Classify from the end: a position is of type B when its rotation is smaller than the
    // next one (rise, or equal bytes and a rising successor). B* = type B followed by type A.
    bool type0 = false;
    for (uint32_t j = 0;; ++j)
        if (T[j] != T[j + 1]) {
            type0 = T[j + 1] > T[j];
            break;
        }
    bool next_b = type0;
    for (uint32_t i = len; i-- > 0;) {
        const uint8_t c0 = T[i], c1 = T[i + 1];
        const bool is_b = c0 < c1 || (c0 == c1 && next_b);
        if (is_b && !next_b) idx[fill[(uint32_t(c0) << 8) | c1]++] = int32_t(i);
        next_b = is_b;
    }

    // 5. Sort each B* bucket (its entries agree on two bytes).
    if (keys != nullptr) {
        const KeyedOutcome k = keyed_sort(T, len, idx, keys, bstart, fill, minChar, maxChar);
        if (k == KeyedOutcome::kRepetition) return Outcome::kRepetition;
        if (k == KeyedOutcome::kStopped) {
            if (is_repetition(src, len, idx)) return Outcome::kRepetition;
            full_sort(src, len, text + 2 * size_t(len), dst, index);
            return Outcome::kDone;
        }
    }
    const bool limited = mode != Budget::kNone;
    RotationSorter s{T, len, idx, limited, limited ? budget_for(len, false) : 0};
    for (uint32_t c0 = minChar; c0 < maxChar && keys == nullptr; ++c0) {
        for (uint32_t c1 = c0 + 1; c1 <= maxChar; ++c1) {
            const uint32_t bk = (c0 << 8) | c1;
            const uint32_t lo = bstart[bk], n = fill[bk] - lo;
            if (n < 2) continue;
            s.quicksort(int32_t(lo), int32_t(lo + n - 1), 2);
            if (s.exhausted()) {
                if (mode == Budget::kWarn) return Outcome::kOutOfBudget;
                full_sort(src, len, text + 2 * size_t(len), dst, index);
                return Outcome::kDone;
            }
        }
    }

    // 6. Induce the type-B rotations from the right: the rotation before p, if its first byte
    // is not above p's, goes to the end of its bucket (T[q], T[p]).
    for (uint32_t c = maxChar; c-- > minChar;) {
        int64_t j = int64_t(bstart[(c + 1) << 8]) - 1;
        const uint32_t bound = (c << 8) | (c + 1);
        for (int64_t lo; j >= (lo = int64_t(bstart[bound])); --j) {
            // The byte before a rotation a few entries on is read early. Entries from lo up
            // are in place; those below it are still to be filled.
            if (j - kAhead >= lo) fetch_before(T, len, idx[j - kAhead]);
            const uint32_t p = uint32_t(idx[j]);
            const uint32_t q = p != 0 ? p - 1 : len - 1;
            const uint32_t cq = T[q];
            if (cq <= c) idx[--bstart[(cq << 8) | (c + 1)]] = int32_t(q);
        }
    }

    // The type-A slots of first byte c, from its bucket start up to its type-B rotations, are
    // filled by the pass below as it goes, so its look-ahead meets some of them before they
    // are: they start out as 0.
    for (uint32_t c = minChar; c <= maxChar; ++c) {
        const uint32_t lo = fill[c << 8], hi = bstart[(c << 8) + c + 1];
        core::ownZeroBytes(idx + lo, size_t(hi - lo) * sizeof(int32_t));
    }

    // 7. Induce the type-A rotations from the left and write the output on the way.
    for (uint32_t j = 0; j < len; ++j) {
        if (j + kAhead < len) fetch_before(T, len, idx[j + kAhead]);
        const uint32_t p = uint32_t(idx[j]);
        uint32_t q;
        if (p != 0) {
            q = p - 1;
        } else {
            *index = int32_t(j);
            q = len - 1;
        }
        const uint8_t cq = T[q];
        dst[j] = cq;
        if (cq >= T[p]) idx[fill[uint32_t(cq) << 8]++] = int32_t(q);
    }
    return Outcome::kDone;
}

} // namespace kel::bzip2::detail
