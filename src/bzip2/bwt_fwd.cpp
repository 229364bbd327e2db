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
#include "bzip2/bwt.hpp"
#include "core/bytes.hpp"
#include "core/vector.hpp"

#include <cstring>
#include <iterator>

namespace kel::bzip2 {
namespace {

uint8_t* align64(uint8_t* p)
{
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    return p + ((64 - (a & 63)) & 63);
}

using core::load64;
using core::load_be32;
using core::load_be64;

// Offset of the first byte where a[0..n) and b[0..n) differ, or n.
uint32_t first_difference(const uint8_t* a, const uint8_t* b, uint32_t n)
{
    uint32_t off = 0;
    while (off + 8 <= n) {
        const uint64_t x = load64(a + off) ^ load64(b + off);
        if (x != 0) return off + uint32_t(__builtin_ctzll(x) >> 3);
        off += 8;
    }
    while (off < n && a[off] == b[off])
        ++off;
    return off;
}

// The Shell sort's gaps, each the largest one used for ranges longer than it.
constexpr int32_t kGaps[] = {1,       4,       10,       23,       57,        132,       301,
                             701,     1750,    5250,     15750,    47250,     141750,    425250,
                             1275750, 3827250, 11481750, 34445250, 103335750, 310007250, 930021750};

constexpr int kStackDepth = 40;
constexpr int32_t kShellMax = 11;     // ranges of at most this many entries go to the Shell sort
constexpr uint32_t kBudgetDepth = 14; // under a budget, from this depth on as well

// Sorts ranges of the rotation index array. `text` is the block twice, so rotation p reads as
// text[p .. p + len).
struct RotationSorter {
    const uint8_t* text;
    uint32_t len;
    int32_t* idx;
    bool limited;   // a work budget is in force
    int64_t budget; // bytes the Shell sort may still compare (when limited)

    bool exhausted() const { return limited && budget < 0; }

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
        const uint32_t d = first_difference(pa, pb, n);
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
        struct Range {
            int32_t lo, hi;
            uint32_t depth;
        };
        Range stack[kStackDepth];
        int top = 0;
        stack[top++] = {lo0, hi0, depth0};
        while (top > 0) {
            const Range r = stack[--top];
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
            // Largest at the bottom, smallest on top: the smallest range is sorted next.
            if (top - first >= 2) {
                auto size = [&](int s) { return stack[s].hi - stack[s].lo; };
                auto exchange = [&](int s, int t) {
                    const Range x = stack[s];
                    stack[s] = stack[t];
                    stack[t] = x;
                };
                if (size(first) < size(top - 1)) exchange(first, top - 1);
                for (int s = first; s + 1 < top; ++s)
                    if (size(s) < size(s + 1)) exchange(s, s + 1);
            }
        }
    }
};

// Comparison sort of B* rotations with their next eight bytes kept beside the index array:
// partitions read the key array in order instead of the text at random, and a range whose keys
// agree loads the eight bytes after them once. It stops at the first two rotations found
// equal (only a block that repeats a shorter string has them; such blocks take the sort above,
// which decides which of the equal rows the index names) or when its budget of key loads and
// compared bytes runs out.
struct KeyedSorter {
    const uint8_t* text;
    uint32_t len;
    int32_t* idx;
    uint64_t* keys;
    int64_t budget;
    bool equal = false;
    uint32_t seed = 0x9E3779B9u; // pivot positions: interleaved runs defeat fixed ones

    bool stopped() const { return budget < 0 || equal; }

    int32_t pick(int32_t lo, int32_t hi)
    {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return lo + int32_t(uint64_t(seed) * uint32_t(hi - lo + 1) >> 32);
    }

    // Bytes depth .. depth + 7 of rotation p, big-endian, those past its end as zero.
    uint64_t load_key(int32_t p, uint32_t depth) const
    {
        const uint8_t* s = text + uint32_t(p) + depth;
        if (depth + 8 <= len) return load_be64(s);
        uint64_t k = 0;
        for (uint32_t d = 0; d < 8; ++d)
            k = (k << 8) | (depth + d < len ? s[d] : 0u);
        return k;
    }

    void fill(int32_t lo, int32_t hi, uint32_t depth)
    {
        for (int32_t i = lo; i <= hi; ++i)
            keys[i] = load_key(idx[i], depth);
        budget -= hi - lo + 1;
    }

    // Order of two rotations whose keys at `depth` are ka and kb.
    bool less(uint64_t ka, int32_t a, uint64_t kb, int32_t b, uint32_t depth)
    {
        if (ka != kb) return ka < kb;
        const uint32_t from = depth + 8;
        if (from >= len) { // the keys held the rest of both rotations
            equal = true;
            return false;
        }
        const uint32_t n = len - from;
        const uint8_t* pa = text + uint32_t(a) + from;
        const uint8_t* pb = text + uint32_t(b) + from;
        const uint32_t d = first_difference(pa, pb, n);
        budget -= d >> 3;
        if (d == n) equal = true;
        return d < n && pa[d] < pb[d];
    }

    void insertion_sort(int32_t lo, int32_t hi, uint32_t depth)
    {
        for (int32_t i = lo + 1; i <= hi; ++i) {
            const uint64_t k = keys[i];
            const int32_t v = idx[i];
            int32_t j = i;
            while (j > lo && less(k, v, keys[j - 1], idx[j - 1], depth)) {
                keys[j] = keys[j - 1];
                idx[j] = idx[j - 1];
                --j;
            }
            keys[j] = k;
            idx[j] = v;
            if (stopped()) return;
        }
    }

    // For a range whose keys at `depth` all agree: moves `depth` past the bytes that all its
    // rotations share and loads the keys there, so that a long repeat costs one pass of word
    // compares rather than a partition every eight bytes. False when they are all equal.
    bool skip_common(int32_t lo, int32_t hi, uint32_t& depth)
    {
        const uint32_t from = depth + 8;
        if (from >= len) {
            equal = true;
            return false;
        }
        const uint8_t* first = text + uint32_t(idx[lo]) + from;
        uint32_t common = len - from;
        for (int32_t i = lo + 1; i <= hi && common > 0; ++i) {
            const uint32_t d = first_difference(first, text + uint32_t(idx[i]) + from, common);
            budget -= (d >> 3) + 1;
            common = d;
        }
        if (common == len - from) {
            equal = true;
            return false;
        }
        depth = from + common;
        fill(lo, hi, depth);
        return true;
    }

    bool keys_agree(int32_t lo, int32_t hi) const
    {
        for (int32_t i = lo + 1; i <= hi; ++i)
            if (keys[i] != keys[lo]) return false;
        return true;
    }

    void exchange(int32_t a, int32_t b)
    {
        const uint64_t k = keys[a];
        keys[a] = keys[b];
        keys[b] = k;
        const int32_t t = idx[a];
        idx[a] = idx[b];
        idx[b] = t;
    }

    void swap_blocks(int32_t a, int32_t b, int32_t n)
    {
        for (int32_t k = 0; k < n; ++k)
            exchange(a + k, b + k);
    }

    // Sorts idx[lo..hi], whose rotations agree on their first `depth` bytes.
    void sort(int32_t lo0, int32_t hi0, uint32_t depth0)
    {
        struct Range {
            int32_t lo, hi;
            uint32_t depth;
        };
        Range stack[kStackDepth];
        int top = 0;
        fill(lo0, hi0, depth0);
        stack[top++] = {lo0, hi0, depth0};
        while (top > 0 && !stopped()) {
            const Range r = stack[--top];
            const int32_t lo = r.lo, hi = r.hi;
            uint32_t depth = r.depth;
            if (keys_agree(lo, hi) && !skip_common(lo, hi, depth)) return;
            if (hi - lo < kShellMax || top + 3 > kStackDepth) {
                insertion_sort(lo, hi, depth);
                continue;
            }
            budget -= hi - lo + 1;
            const bool spread = hi - lo >= 64;
            uint64_t a = keys[spread ? pick(lo, hi) : lo];
            uint64_t b = keys[spread ? pick(lo, hi) : (lo + hi) >> 1];
            const uint64_t c = keys[spread ? pick(lo, hi) : hi];
            if (a > b) {
                const uint64_t t = a;
                a = b;
                b = t;
            }
            const uint64_t pivot = b > c ? (a > c ? a : c) : b;

            int32_t unLo = lo, ltLo = lo, unHi = hi, gtHi = hi;
            for (;;) {
                while (unLo <= unHi) {
                    const uint64_t k = keys[unLo];
                    if (k > pivot) break;
                    if (k == pivot) exchange(unLo, ltLo++);
                    ++unLo;
                }
                while (unLo <= unHi) {
                    const uint64_t k = keys[unHi];
                    if (k < pivot) break;
                    if (k == pivot) exchange(unHi, gtHi--);
                    --unHi;
                }
                if (unLo > unHi) break;
                exchange(unLo++, unHi--);
            }

            int32_t eqLo = lo, eqHi = hi, ltHi = lo - 1, gtLo = hi + 1;
            if (gtHi >= ltLo) {
                int32_t k = ltLo - lo < unLo - ltLo ? ltLo - lo : unLo - ltLo;
                swap_blocks(lo, unLo - k, k);
                k = hi - gtHi < gtHi - unHi ? hi - gtHi : gtHi - unHi;
                swap_blocks(unLo, hi - k + 1, k);
                ltHi = lo + (unLo - ltLo) - 1;
                gtLo = hi - (gtHi - unHi) + 1;
                eqLo = ltHi + 1;
                eqHi = gtLo - 1;
            }
            const int first = top;
            if (ltHi > lo) stack[top++] = {lo, ltHi, depth};
            if (eqHi > eqLo) {
                if (depth + 8 >= len) {
                    equal = true;
                    return;
                }
                fill(eqLo, eqHi, depth + 8);
                stack[top++] = {eqLo, eqHi, depth + 8};
            }
            if (hi > gtLo) stack[top++] = {gtLo, hi, depth};
            if (top - first >= 2) {
                auto size = [&](int s) { return stack[s].hi - stack[s].lo; };
                auto swap_ranges = [&](int s, int t) {
                    const Range x = stack[s];
                    stack[s] = stack[t];
                    stack[t] = x;
                };
                if (size(first) < size(top - 1)) swap_ranges(first, top - 1);
                for (int q = first; q + 1 < top; ++q)
                    if (size(q) < size(q + 1)) swap_ranges(q, q + 1);
            }
        }
    }
};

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

// Prefix-doubling sort of the rotations (Larsson and Sadakane). The four arrays of len entries
// follow the doubled text in the work buffer.
class DoublingSort {
  public:
    DoublingSort(const uint8_t* src, uint32_t len, uint8_t* area) : src_(src), len_(len)
    {
        uint32_t* base = reinterpret_cast<uint32_t*>(area);
        pos_ = base;
        glen_ = reinterpret_cast<int32_t*>(base + len);
        group_ = base + 2 * size_t(len);
        key_ = base + 3 * size_t(len);
    }

    void run(uint8_t* dst, int32_t* index)
    {
        const uint32_t n = len_;
        uint32_t count[256] = {};
        for (uint32_t i = 0; i < n; ++i)
            ++count[src_[i]];
        int distinct = 0;
        for (uint32_t c = 0; c < 256; ++c)
            distinct += count[c] != 0;
        if (distinct < 2) {
            core::ownCopyBytes(src_, dst, n);
            *index = 0;
            return;
        }
        uint32_t start[256];
        uint32_t sum = 0;
        for (uint32_t c = 0; c < 256; ++c) {
            start[c] = sum;
            if (count[c] != 0) glen_[sum] = int32_t(count[c]);
            sum += count[c];
        }
        uint32_t fill[256];
        std::memcpy(fill, start, sizeof fill);
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t c = src_[i];
            pos_[fill[c]++] = i;
            group_[i] = start[c];
        }

        for (uint64_t h = 1; h <= n && glen_[0] != -int32_t(n); h *= 2)
            pass(uint32_t(h));

        write_output(src_, reinterpret_cast<const int32_t*>(pos_), n, dst, index);
    }

  private:
    // One doubling step: every unsorted group is sorted by the group of the rotation h further
    // on and split into groups of equal key; sorted entries are merged into negative runs.
    void pass(uint32_t h)
    {
        const uint32_t n = len_;
        uint32_t i = 0;
        int64_t run = -1; // start of the current run of sorted entries
        auto close_run = [&](uint32_t end) {
            if (run >= 0) glen_[run] = -int32_t(end - uint32_t(run));
            run = -1;
        };
        while (i < n) {
            const int32_t v = glen_[i];
            if (v <= 1) {
                if (run < 0) run = i;
                i += v < 0 ? uint32_t(-v) : 1u;
                continue;
            }
            close_run(i);
            const uint32_t g = uint32_t(v);
            for (uint32_t k = i; k < i + g; ++k) {
                uint32_t q = pos_[k] + h;
                if (q >= n) q -= n;
                key_[k] = group_[q];
            }
            sort_range(i, i + g - 1);
            uint32_t a = i;
            while (a < i + g) {
                uint32_t b = a + 1;
                while (b < i + g && key_[b] == key_[a])
                    ++b;
                for (uint32_t k = a; k < b; ++k)
                    group_[pos_[k]] = a;
                if (b - a >= 2) {
                    close_run(a);
                    glen_[a] = int32_t(b - a);
                } else if (run < 0) {
                    run = a;
                }
                a = b;
            }
            i += g;
        }
        close_run(n);
    }

    void exchange(uint32_t a, uint32_t b)
    {
        const uint32_t k = key_[a], p = pos_[a];
        key_[a] = key_[b];
        pos_[a] = pos_[b];
        key_[b] = k;
        pos_[b] = p;
    }

    // Three-way quicksort of entries lo..hi by key, pivot the middle entry's key; selection
    // sort below 10 entries. Recurses into the smaller side only, so the stack stays shallow.
    void sort_range(uint32_t lo, uint32_t hi)
    {
        while (hi > lo) {
            if (hi - lo + 1 < 10) {
                for (uint32_t a = lo; a < hi; ++a) {
                    uint32_t m = a;
                    for (uint32_t b = a + 1; b <= hi; ++b)
                        if (key_[b] < key_[m]) m = b;
                    if (m != a) exchange(a, m);
                }
                return;
            }
            const uint32_t pivot = key_[lo + (hi - lo) / 2];
            uint32_t lt = lo, i = lo, gt = hi;
            while (i <= gt) {
                if (key_[i] < pivot) {
                    exchange(lt++, i++);
                } else if (key_[i] > pivot) {
                    exchange(i, gt);
                    if (gt == 0) break;
                    --gt;
                } else {
                    ++i;
                }
            }
            // [lo, lt) less, [lt, gt] equal, (gt, hi] greater.
            if (lt - lo < hi - gt) {
                if (lt > lo + 1) sort_range(lo, lt - 1);
                lo = gt + 1;
            } else {
                if (hi > gt + 1) sort_range(gt + 1, hi);
                if (lt == 0) return;
                hi = lt - 1;
            }
        }
    }

    const uint8_t* src_;
    uint32_t len_;
    uint32_t* pos_;
    int32_t* glen_;
    uint32_t* group_;
    uint32_t* key_;
};

void doubling_sort(const uint8_t* src, uint32_t len, uint8_t* text_end, uint8_t* dst,
                   int32_t* index)
{
    const uintptr_t a = reinterpret_cast<uintptr_t>(text_end);
    DoublingSort sorter(src, len, text_end + ((4 - (a & 3)) & 3));
    sorter.run(dst, index);
}

// The sort that takes a block over from the comparison sort (or sorts it alone). A block that
// is no repetition has one sorted order, which the induced sort finds in linear time; a
// repetition goes to the doubling sort, whose moves decide which of the equal rows the primary
// index names. text_end has the doubling sort's 16 * len + 17 bytes after it.
void full_sort(const uint8_t* src, uint32_t len, uint8_t* text_end, uint8_t* dst, int32_t* index)
{
    const uintptr_t a = reinterpret_cast<uintptr_t>(text_end);
    uint8_t* area = text_end + ((4 - (a & 3)) & 3);
    if (rotation_sort_size(len) + 8 <= 16 * size_t(len)) {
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

enum class Budget { kNone, kWarn, kFallback };

// Budget of the keyed sort per block byte, in key loads, partitioned entries and compared
// words: blocks that need more (long repeats) are sorted faster by the induced sort.
constexpr int64_t kKeyedBudget = 20;

// How far ahead the induction passes fetch the byte before a rotation. An entry not yet
// written may hold anything, so only in-range values are followed.
constexpr int64_t kAhead = 24;

inline void fetch_before(const uint8_t* T, uint32_t len, int32_t p)
{
    // The byte read is T[p - 1], next to T[p]; rotation 0's (the block's last byte) is left out.
    if (uint32_t(p) - 1u < len - 1u) __builtin_prefetch(T + uint32_t(p) - 1);
}

// The two-stage sort's layout after the doubled text: fill and start counters of the 65,536
// two-byte buckets (and a sentinel), then the index array.
int32_t* two_stage_index(uint8_t* text, uint32_t len)
{
    uint32_t* fill = reinterpret_cast<uint32_t*>(align64(text + 2 * size_t(len)));
    return reinterpret_cast<int32_t*>(align64(reinterpret_cast<uint8_t*>(fill + 2 * 65536 + 1)));
}

enum class Outcome { kDone, kOutOfBudget, kRepetition };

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
        // B* rotations in all, and the budget: a block whose cost so far, scaled up to all of
        // them, is beyond it stops early as well.
        int64_t total = 0;
        for (uint32_t c0 = minChar; c0 < maxChar; ++c0)
            for (uint32_t c1 = c0 + 1; c1 <= maxChar; ++c1)
                total += fill[(c0 << 8) | c1] - bstart[(c0 << 8) | c1];
        const int64_t limit = kKeyedBudget * int64_t(len);
        KeyedSorter ks{T, len, idx, keys, limit};
        int64_t done = 0;
        for (uint32_t c0 = minChar; c0 < maxChar && !ks.stopped(); ++c0) {
            for (uint32_t c1 = c0 + 1; c1 <= maxChar; ++c1) {
                const uint32_t bk = (c0 << 8) | c1;
                const uint32_t lo = bstart[bk], n = fill[bk] - lo;
                if (n < 2) {
                    done += n;
                    continue;
                }
                ks.sort(int32_t(lo), int32_t(lo + n - 1), 2);
                if (ks.stopped()) break;
                done += n;
                // In doubles: the products outgrow 64 bits for blocks of some 700 MB.
                if (done >= total / 16 &&
                    double(limit - ks.budget) * double(total) > double(limit) * double(done)) {
                    ks.budget = -1;
                    break;
                }
            }
        }
        if (ks.equal) return Outcome::kRepetition;
        if (ks.stopped()) {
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
        for (; j >= int64_t(bstart[bound]); --j) {
            // The byte before a rotation a few entries on is read early: those entries are
            // in place already (or are about to be, then the fetch is merely wasted).
            if (j >= kAhead) fetch_before(T, len, idx[j - kAhead]);
            const uint32_t p = uint32_t(idx[j]);
            const uint32_t q = p != 0 ? p - 1 : len - 1;
            const uint32_t cq = T[q];
            if (cq <= c) idx[--bstart[(cq << 8) | (c + 1)]] = int32_t(q);
        }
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
