// Three-way radix quicksort of rotation ranges: one byte per round up to depth 5, then four
// bytes at a time; small ranges (and, under a work budget, deep ones) go to a Shell sort that
// compares whole rotations. Under a budget it counts the bytes it compares, and stops when they
// run out so that the caller can hand the block to a sort whose cost does not grow with the
// length of its repeats.
#include "bzip2/bwt_sort.hpp"
#include "core/bytes.hpp"

#include <iterator>

namespace kel::bzip2::detail {
namespace {

using core::load_be32;

// The Shell sort's gaps, each the largest one used for ranges longer than it.
constexpr int32_t kGaps[] = {1,       4,       10,       23,       57,        132,       301,
                             701,     1750,    5250,     15750,    47250,     141750,    425250,
                             1275750, 3827250, 11481750, 34445250, 103335750, 310007250, 930021750};

constexpr uint32_t kBudgetDepth = 14; // under a budget, from this depth on as well

// The sort itself, with its helpers kept inside this file: it runs on a copy of the
// caller's state and hands the state back when it stops.
struct Sorter : RotationSorter {
    // Key of rotation p at `depth` (< len): one byte up to depth 5, then four bytes big-endian.
    // Bytes past the rotation's end (depth > len - 4) count as zero, so nothing outside the
    // doubled text is read; only the order of equal rotations can depend on them.
    uint32_t key(int32_t p, uint32_t depth, bool word) const
    {
        const uint8_t* s = text + uint32_t(p) + depth;
        if (!word) return s[0];
        if (depth + 4 <= len) return load_be32(s);
        uint32_t k = 0;
        for (uint32_t d = 0; d < 4; ++d)
            k = (k << 8) | (depth + d < len ? s[d] : 0u);
        return k;
    }

    // Whether rotation a is smaller than rotation b, comparing offsets depth .. len - 1, and
    // charging the budget with the bytes found equal (counted in whole words while the
    // difference lies in the whole-word part).
    bool less(int32_t a, int32_t b, uint32_t depth)
    {
        const uint32_t n = len - depth;
        const uint8_t* pa = text + uint32_t(a) + depth;
        const uint8_t* pb = text + uint32_t(b) + depth;
        const uint32_t d = common_prefix(pa, pb, n);
        if (limited) {
            const uint32_t words = n & ~3u;
            budget -= d < words ? (d & ~3u) : d;
        }
        return d < n && pa[d] < pb[d];
    }

    void shell_sort(int32_t lo, int32_t hi, uint32_t depth)
    {
        const int32_t n = hi - lo + 1;
        int g = 0;
        while (g + 1 < int(std::size(kGaps)) && kGaps[g + 1] < n)
            ++g;
        if (kGaps[g] >= n) return; // n == 1
        for (; g >= 0; --g) {
            const int32_t h = kGaps[g];
            for (int32_t i = lo + h; i <= hi; ++i) {
                const int32_t v = idx[i];
                int32_t j = i;
                while (j - h >= lo && less(v, idx[j - h], depth)) {
                    idx[j] = idx[j - h];
                    j -= h;
                    if (exhausted()) {
                        idx[j] = v;
                        return;
                    }
                }
                idx[j] = v;
                if (exhausted()) return;
            }
        }
    }

    void swap_blocks(int32_t a, int32_t b, int32_t n)
    {
        for (int32_t k = 0; k < n; ++k) {
            const int32_t t = idx[a + k];
            idx[a + k] = idx[b + k];
            idx[b + k] = t;
        }
    }

    // Sorts idx[lo..hi], whose rotations agree on their first `depth` bytes. Stops early when
    // the budget runs out (the caller looks at exhausted()).
    void quicksort(int32_t lo0, int32_t hi0, uint32_t depth0)
    {
        SortRange stack[kStackDepth];
        int top = 0;
        stack[top++] = {lo0, hi0, depth0};
        while (top > 0) {
            const SortRange r = stack[--top];
            const int32_t lo = r.lo, hi = r.hi;
            const uint32_t depth = r.depth;
            if (depth >= len) continue; // all rotations in the range are equal
            // Each round pushes at most three ranges with the smallest on top, so the stack
            // stays within 2 log3(2^31) < 40 entries; the guard only keeps it safe.
            if (hi - lo < kShellMax || (limited && depth >= kBudgetDepth) ||
                top + 3 > kStackDepth) {
                shell_sort(lo, hi, depth);
                if (exhausted()) return;
                continue;
            }
            const bool word = depth >= 6;
            const uint32_t w = word ? 4 : 1;

            uint32_t a = key(idx[lo], depth, word);
            uint32_t b = key(idx[(lo + hi) >> 1], depth, word);
            const uint32_t c = key(idx[hi], depth, word);
            if (a > b) {
                const uint32_t t = a;
                a = b;
                b = t;
            }
            const uint32_t pivot = b > c ? (a > c ? a : c) : b;

            int32_t unLo = lo, ltLo = lo, unHi = hi, gtHi = hi;
            for (;;) {
                while (unLo <= unHi) {
                    const uint32_t k = key(idx[unLo], depth, word);
                    if (k > pivot) break;
                    if (k == pivot) {
                        const int32_t t = idx[unLo];
                        idx[unLo] = idx[ltLo];
                        idx[ltLo] = t;
                        ++ltLo;
                    }
                    ++unLo;
                }
                while (unLo <= unHi) {
                    const uint32_t k = key(idx[unHi], depth, word);
                    if (k < pivot) break;
                    if (k == pivot) {
                        const int32_t t = idx[unHi];
                        idx[unHi] = idx[gtHi];
                        idx[gtHi] = t;
                        --gtHi;
                    }
                    --unHi;
                }
                if (unLo > unHi) break;
                const int32_t t = idx[unLo];
                idx[unLo] = idx[unHi];
                idx[unHi] = t;
                ++unLo;
                --unHi;
            }

            if (gtHi < ltLo) {
                stack[top++] = {lo, hi, depth + w};
                continue;
            }
            int32_t k = ltLo - lo < unLo - ltLo ? ltLo - lo : unLo - ltLo;
            swap_blocks(lo, unLo - k, k);
            k = hi - gtHi < gtHi - unHi ? hi - gtHi : gtHi - unHi;
            swap_blocks(unLo, hi - k + 1, k);
            const int32_t n = lo + (unLo - ltLo) - 1;
            const int32_t m = hi - (gtHi - unHi) + 1;

            const int first = top;
            if (n > lo) stack[top++] = {lo, n, depth};
            if (m - 1 > n + 1) stack[top++] = {n + 1, m - 1, depth + w};
            if (hi > m) stack[top++] = {m, hi, depth};
            smallest_on_top(stack, first, top);
        }
    }
};

} // namespace

void RotationSorter::quicksort(int32_t lo, int32_t hi, uint32_t depth)
{
    Sorter s{*this};
    s.quicksort(lo, hi, depth);
    *this = s;
}

} // namespace kel::bzip2::detail
