// Pieces of the forward Burrows-Wheeler transform shared by its sorters and their driver.
#pragma once

#include "bzip2/bwt.hpp"
#include "core/bytes.hpp"

#include <cstddef>
#include <cstdint>

namespace kel::bzip2::detail {

inline uint8_t* align64(uint8_t* p)
{
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    return p + ((64 - (a & 63)) & 63);
}

// common_prefix(a, b, n): the offset of the first byte where a[0..n) and b[0..n) differ, or n.
using core::common_prefix;

constexpr int kStackDepth = 40;

// A range idx[lo..hi] of a quicksort's stack whose rotations agree on their first depth bytes.
struct SortRange {
    int32_t lo, hi;
    uint32_t depth;
};

// Orders the ranges a partition pushed, stack[first..top) (at most three), largest at the
// bottom and smallest on top, so that the smallest is sorted next and the stack stays shallow.
inline void smallest_on_top(SortRange* stack, int first, int top)
{
    if (top - first < 2) return;
    auto size = [&](int s) { return stack[s].hi - stack[s].lo; };
    auto exchange = [&](int s, int t) {
        const SortRange x = stack[s];
        stack[s] = stack[t];
        stack[t] = x;
    };
    if (size(first) < size(top - 1)) exchange(first, top - 1);
    for (int s = first; s + 1 < top; ++s)
        if (size(s) < size(s + 1)) exchange(s, s + 1);
}
constexpr int32_t kShellMax = 11; // ranges of at most this many entries go to the Shell sort

// Three-way radix quicksort ending in a Shell sort (bwt_sort_multikey.cpp). Sorts ranges of the
// rotation index array. `text` is the block twice, so rotation p reads as text[p .. p + len).
struct RotationSorter {
    const uint8_t* text;
    uint32_t len;
    int32_t* idx;
    bool limited;   // a work budget is in force
    int64_t budget; // bytes the Shell sort may still compare (when limited)

    bool exhausted() const { return limited && budget < 0; }

    // Sorts idx[lo..hi], whose rotations agree on their first `depth` bytes. Stops early when
    // the budget runs out (the caller looks at exhausted()).
    void quicksort(int32_t lo, int32_t hi, uint32_t depth);
};

enum class KeyedOutcome { kSorted, kRepetition, kStopped };

// Sorts the B* buckets of the two-stage sort (bucket bk holds idx[bstart[bk] .. fill[bk])) by
// comparison with eight bytes of each rotation kept in `keys` (len entries) beside the index
// array (bwt_sort_keyed.cpp). kRepetition: two rotations are equal (the block repeats a shorter
// string); kStopped: the budget ran out. The index array is partly sorted then.
KeyedOutcome keyed_sort(const uint8_t* T, uint32_t len, int32_t* idx, uint64_t* keys,
                        const uint32_t* bstart, const uint32_t* fill, uint32_t minChar,
                        uint32_t maxChar);

// Writes the output of a sorted rotation array: dst[k] is the byte before rotation r(k), and
// the row of rotation 0 is the primary index.
void write_output(const uint8_t* src, const int32_t* idx, uint32_t len, uint8_t* dst,
                  int32_t* index);

// Prefix-doubling sort of the rotations into dst and *index (bwt_sort_doubling.cpp); text_end
// has 16 * len + 17 bytes after it.
void doubling_sort(const uint8_t* src, uint32_t len, uint8_t* text_end, uint8_t* dst,
                   int32_t* index);

// The sort that takes a block over from the comparison sort (or sorts it alone): the induced
// sort or the doubling sort. text_end is the end of the doubled text at the start of the work
// area and has the doubling sort's 16 * len + 17 bytes after it.
void full_sort(const uint8_t* src, uint32_t len, uint8_t* text_end, uint8_t* dst, int32_t* index);

// Budget of the comparison sort in compared bytes.
int64_t budget_for(uint32_t len, bool small);

enum class Budget { kNone, kWarn, kFallback };

// The two-stage sort's index array, after the doubled text and the bucket counters.
int32_t* two_stage_index(uint8_t* text, uint32_t len);

enum class Outcome { kDone, kOutOfBudget, kRepetition };

// Two-stage sort (bwt_sort_twostage.cpp). Returns kOutOfBudget when the budget ran out under
// Budget::kWarn. With `keys` (room for len keys) the B* rotations take the keyed sort, and a block
// found to repeat a shorter string returns kRepetition; nothing is written in either case.
Outcome two_stage(const uint8_t* src, uint8_t* dst, uint32_t len, int32_t* index, uint8_t* text,
                  Budget mode, uint64_t* keys);

} // namespace kel::bzip2::detail
