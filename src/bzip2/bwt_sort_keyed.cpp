// Keyed comparison sort of the two-stage sort's B* buckets: eight bytes of each rotation sit
// beside the index array, so partitions read the key array in order instead of the text at
// random, and a range whose keys agree loads the eight bytes after them once.
#include "bzip2/bwt_sort.hpp"
#include "core/bytes.hpp"

namespace kel::bzip2::detail {
namespace {

using core::load_be64;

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
        const uint32_t d = common_prefix(pa, pb, n);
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
            const uint32_t d = common_prefix(first, text + uint32_t(idx[i]) + from, common);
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
    [[gnu::always_inline]] void sort(int32_t lo0, int32_t hi0, uint32_t depth0)
    {
        SortRange stack[kStackDepth];
        int top = 0;
        fill(lo0, hi0, depth0);
        stack[top++] = {lo0, hi0, depth0};
        while (top > 0 && !stopped()) {
            const SortRange r = stack[--top];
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
            smallest_on_top(stack, first, top);
        }
    }
};

// Budget of the keyed sort per block byte, in key loads, partitioned entries and compared
// words: blocks that need more (long repeats) are sorted faster by the induced sort.
constexpr int64_t kKeyedBudget = 20;

} // namespace

KeyedOutcome keyed_sort(const uint8_t* T, uint32_t len, int32_t* idx, uint64_t* keys,
                        const uint32_t* bstart, const uint32_t* fill, uint32_t minChar,
                        uint32_t maxChar)
{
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
    if (ks.equal) return KeyedOutcome::kRepetition;
    if (ks.stopped()) return KeyedOutcome::kStopped;
    return KeyedOutcome::kSorted;
}

} // namespace kel::bzip2::detail
