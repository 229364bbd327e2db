// Forward Burrows-Wheeler transform: sorts the cyclic rotations of a block and writes the last
// column and the row of the block itself.
//
// Blocks of 100 bytes or more take a two-stage sort: the rotations that start a rise followed
// by a fall (B* positions) are sorted by comparison, bucketed by their first two bytes, and
// every other rotation is placed by two linear induction passes. The comparison sort is a
// three-way radix quicksort that ends in a Shell sort; under a work budget it counts the bytes
// it compares, and when they run out a prefix-doubling sort (whose cost grows with the log of
// the longest repeat, not with its length) takes the block over.
//
// The default method (budget, then fallback) sorts the B* rotations of blocks whose work buffer
// has the room with a keyed variant first: eight bytes of each rotation sit beside the index
// array, so partitions read them in order. A block with no two equal rotations has one sorted
// order, so which sort finishes it does not change the result; a block found to repeat a
// shorter string goes back to the sort above, whose moves decide the primary index.
//
// This file picks the sorts by method and block size. They live in bwt_sort_twostage.cpp (the
// two-stage sort and its induction passes), bwt_sort_multikey.cpp (the radix quicksort and Shell
// sort), bwt_sort_keyed.cpp (the keyed variant), bwt_sort_doubling.cpp (the prefix-doubling
// sort) and bwt_sais.cpp (the induced sort).
#include "bzip2/bwt.hpp"
#include "bzip2/bwt_sort.hpp"
#include "core/bytes.hpp"
#include "core/vector.hpp"

namespace kel::bzip2 {
namespace detail {

// Writes the output of a sorted rotation array: dst[k] is the byte before rotation r(k), and
// the row of rotation 0 is the primary index.
void write_output(const uint8_t* src, const int32_t* idx, uint32_t len, uint8_t* dst,
                  int32_t* index)
{
    for (uint32_t k = 0; k < len; ++k) {
        const uint32_t r = uint32_t(idx[k]);
        if (r != 0) {
            dst[k] = src[r - 1];
        } else {
            *index = int32_t(k);
            dst[k] = src[len - 1];
        }
    }
}

// The sort that takes a block over from the comparison sort (or sorts it alone). A block that
// is no repetition has one sorted order, which the induced sort finds in linear time; a
// repetition goes to the doubling sort, whose moves decide which of the equal rows the primary
// index names. text_end has the doubling sort's 16 * len + 17 bytes after it and is the end of
// the doubled text at the (64-byte aligned) start of the work area. The induced sort reads only
// the source, so it takes the area from its start, over the doubled text: its rotation array and
// counters then lie within the pages that the two-stage sort has touched, and a caller whose
// area is only partly backed by memory needs little more than the two-stage sort's size.
void full_sort(const uint8_t* src, uint32_t len, uint8_t* text_end, uint8_t* dst, int32_t* index)
{
    uint8_t* area = text_end - 2 * size_t(len);
    if (rotation_sort_size(len) + 8 <= 18 * size_t(len)) {
        int32_t* sa = reinterpret_cast<int32_t*>(area);
        if (!is_repetition(src, len, sa)) {
            rotation_sort(src, len, sa, area + 4 * size_t(len));
            write_output(src, sa, len, dst, index);
            return;
        }
    }
    doubling_sort(src, len, text_end, dst, index);
}

// Budget of the comparison sort: 100 bytes per block byte for small and medium blocks, 25
// from 99,900 bytes on. Kept in 64 bits so that it never wraps into "no limit".
int64_t budget_for(uint32_t len, bool small)
{
    return (small || len < 99900) ? 100 * int64_t(len) : 25 * int64_t(len);
}

} // namespace detail

namespace {

using namespace detail;

void small_block(const uint8_t* src, uint8_t* dst, uint32_t len, int32_t* index, uint8_t* text)
{
    // The index array follows the text at the next 4-byte boundary, so that the path also fits
    // in the doubling sort's smaller buffer (every method takes this path for short blocks).
    const uintptr_t end = reinterpret_cast<uintptr_t>(text + 2 * size_t(len));
    int32_t* idx = reinterpret_cast<int32_t*>(text + 2 * size_t(len) + ((4 - (end & 3)) & 3));
    for (uint32_t i = 0; i < len; ++i)
        idx[i] = int32_t(i);
    RotationSorter s{text, len, idx, true, budget_for(len, true)};
    s.quicksort(0, int32_t(len) - 1, 0);
    if (s.exhausted()) {
        doubling_sort(src, len, text + 2 * size_t(len), dst, index);
        return;
    }
    write_output(src, idx, len, dst, index);
}

} // namespace

KelResult bwt_forward(const uint8_t* src, uint8_t* dst, uint32_t len, int32_t* index,
                      uint8_t* buffer, uint32_t method) noexcept
{
    if (len >= kSmallBlock && method > 3) return kelOk;
    uint8_t* text = align64(buffer);
    if (len >= kSmallBlock && method == kelBwtSortDoubling) {
        full_sort(src, len, text + 2 * size_t(len), dst, index);
        return kelOk;
    }
    core::ownCopyBytes(src, text, len);
    core::ownCopyBytes(src, text + len, len);
    if (len < kSmallBlock) {
        small_block(src, dst, len, index, text);
        return kelOk;
    }
    const Budget mode = method == kelBwtSortBudgeted    ? Budget::kWarn
                        : method == kelBwtSortUnbounded ? Budget::kNone
                                                        : Budget::kFallback;
    if (mode == Budget::kFallback) {
        // The fallback's buffer (18 len + 80 bytes at least) has room for the keyed sort's keys
        // after the index array from about 131,000 bytes on.
        uint8_t* keys = align64(reinterpret_cast<uint8_t*>(two_stage_index(text, len) + len));
        if (size_t(keys - buffer) + 8 * size_t(len) <= 18 * size_t(len) + 80 &&
            two_stage(src, dst, len, index, text, mode, reinterpret_cast<uint64_t*>(keys)) ==
                Outcome::kDone)
            return kelOk;
    }
    return two_stage(src, dst, len, index, text, mode, nullptr) == Outcome::kDone
               ? kelOk
               : kelWarnBudgetExhausted;
}

} // namespace kel::bzip2
