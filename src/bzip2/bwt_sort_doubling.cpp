// Prefix-doubling sort of the rotations (Larsson and Sadakane): its cost grows with the log of the
// longest repeat, not with its length.
#include "bzip2/bwt_sort.hpp"
#include "core/bytes.hpp"
#include "core/vector.hpp"

#include <cstring>

namespace kel::bzip2::detail {
namespace {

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

} // namespace

void doubling_sort(const uint8_t* src, uint32_t len, uint8_t* text_end, uint8_t* dst,
                   int32_t* index)
{
    const uintptr_t a = reinterpret_cast<uintptr_t>(text_end);
    DoublingSort sorter(src, len, text_end + ((4 - (a & 3)) & 3));
    sorter.run(dst, index);
}

} // namespace kel::bzip2::detail
