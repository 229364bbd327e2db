#include "bz2_parallel.hpp"

#include "keldc.h"
#include "pipeline.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>
#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace keldc {
namespace {

constexpr uint64_t kBlockMagic = 0x314159265359ull;
constexpr uint64_t kEndMagic = 0x177245385090ull;

// Gives the whole pages inside [p, p + n) back to the system; they read as zero when touched
// again. Where that is not available, the pages stay.
void release_pages(uint8_t* p, size_t n)
{
#if defined(__linux__)
    const uintptr_t page = 4096;
    const uintptr_t a = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
    const uintptr_t e = (reinterpret_cast<uintptr_t>(p) + n) & ~(page - 1);
    if (e > a) ::madvise(reinterpret_cast<void*>(a), size_t(e - a), MADV_DONTNEED);
#else
    (void)p;
    (void)n;
#endif
}

// Byte buffers whose new bytes are left uninitialised when they grow: only the pages written
// become resident, so that an input buffer holds the pages of the bytes read into it.
template <class T> struct Uninitialised : std::allocator<T> {
    template <class U> struct rebind {
        using other = Uninitialised<U>;
    };
    Uninitialised() = default;
    template <class U> Uninitialised(const Uninitialised<U>&) noexcept {}
    template <class U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <class U, class... A> void construct(U* p, A&&... a)
    {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
};
using Bytes = std::vector<uint8_t, Uninitialised<uint8_t>>;

// A string of bits written most significant first.
struct Bits {
    std::vector<uint8_t> bytes;
    uint64_t count = 0; // bits
    void put(uint32_t v, int n)
    {
        for (int i = n - 1; i >= 0; --i) {
            if (count % 8 == 0) bytes.push_back(0);
            if ((v >> i) & 1) bytes.back() |= uint8_t(0x80u >> (count % 8));
            ++count;
        }
    }
    // Appends another string at the current bit offset.
    void append(const Bits& b)
    {
        const unsigned shift = unsigned(count % 8);
        if (shift == 0) {
            bytes.insert(bytes.end(), b.bytes.begin(), b.bytes.end());
        } else {
            const size_t at = bytes.size();
            bytes.resize(at + b.bytes.size());
            uint8_t* d = bytes.data() + at - 1; // the partial byte, then room for b's bytes
            for (size_t i = 0; i < b.bytes.size(); ++i) {
                const uint8_t x = b.bytes[i];
                d[i] = uint8_t(d[i] | (x >> shift));
                d[i + 1] = uint8_t(x << (8 - shift));
            }
            // Drop a trailing byte that holds none of b's bits.
            const uint64_t total = count + b.count;
            bytes.resize(size_t((total + 7) / 8));
        }
        count += b.count;
    }
};

// Finds where a block ends: the run-length stage, started afresh at the block's first byte,
// writes four equal bytes in a row and then one count byte for up to 255 more, and the block
// is full when its output reaches `cap` bytes (the count byte of a run still open then follows
// it). Only the output bytes are counted, and stretches without four equal bytes in a row are
// crossed eight positions at a time, so that the block boundaries come well ahead of the
// stage itself, which then runs on the workers, each block from its own first byte.
class BlockEnd {
  public:
    explicit BlockEnd(uint64_t cap) : cap_(cap) {}

    // p: the block's first n bytes (all the rest of the input with `eof`). Returns the block's
    // length in bytes once that is known, else 0: call again with more bytes.
    size_t scan(const uint8_t* p, size_t n, bool eof)
    {
        for (;;) {
            if (!absorbing_) {
                // Bytes go out one for one from r0_ on, until four equal ones in a row (all
                // after r0_) or the block is full.
                if (out_ == cap_) return r0_;
                const uint64_t room = cap_ - out_;
                const size_t to =
                    std::min(room >= 4 ? size_t(r0_ + room - 3) : r0_, n >= 3 ? n - 3 : 0);
                const size_t q = find_run4(p, std::max(next_, r0_), to);
                if (q < to) {
                    out_ += q + 4 - r0_;
                    b_ = p[q];
                    run_ = 4;
                    j_ = q + 4;
                    absorbing_ = true;
                    if (out_ == cap_) return j_; // full at the run's fourth byte
                    continue;
                }
                if (r0_ + room <= n) return size_t(r0_ + room); // full without a run
                if (eof) return n;
                next_ = std::max(to, r0_);
                return 0;
            }
            // A run: up to 255 more equal bytes, then its count byte.
            while (j_ < n && run_ < kRunMax && p[j_] == b_)
                ++j_, ++run_;
            if (j_ == n && run_ < kRunMax) return eof ? n : 0;
            ++out_;
            absorbing_ = false;
            r0_ = next_ = j_;
        }
    }

    // At least this many more bytes are needed before the end can be known.
    size_t wanted(size_t n) const
    {
        if (absorbing_) return 1;
        const uint64_t end = r0_ + (cap_ - out_);
        return end > n ? size_t(end - n) : 1;
    }

  private:
    static constexpr int kRunMax = 4 + 255;

    // The first q in [q, to) where p[q .. q + 3] are equal, or `to`; p[to + 2] must be readable.
    static size_t find_run4(const uint8_t* p, size_t q, size_t to)
    {
        constexpr uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
        for (; q + 8 <= to; q += 8) {
            uint64_t a, b, c, d;
            std::memcpy(&a, p + q, 8);
            std::memcpy(&b, p + q + 1, 8);
            std::memcpy(&c, p + q + 2, 8);
            std::memcpy(&d, p + q + 3, 8);
            // A zero byte of x: the byte there equals the three after it.
            const uint64_t x = (a ^ b) | (a ^ c) | (a ^ d);
            const uint64_t zero = ~(((x & low7) + low7) | x | low7);
            if (zero != 0) {
                const int bit = std::endian::native == std::endian::little ? std::countr_zero(zero)
                                                                           : std::countl_zero(zero);
                return q + size_t(bit / 8);
            }
        }
        for (; q < to; ++q)
            if (p[q] == p[q + 1] && p[q] == p[q + 2] && p[q] == p[q + 3]) return q;
        return to;
    }

    uint64_t cap_;
    uint64_t out_ = 0; // bytes written for the input before r0_ (or through the open run)
    size_t r0_ = 0;    // where the count of equal bytes last started afresh
    size_t next_ = 0;  // where the search for four equal bytes goes on
    size_t j_ = 0;     // the end of the open run so far
    int run_ = 0;      // its length
    bool absorbing_ = false;
    uint8_t b_ = 0; // its byte
};

struct Block {
    Bytes raw; // the block's input (when the worker runs its run-length stage)
    size_t raw_at = 0, raw_len = 0;
    bool rle_done = false; // the reader ran the run-length stage
    bool last = false;     // the input ends with this block (else its next byte follows raw_len)
    size_t id = 0;         // its place in the input
    Bytes rle;
    uint8_t in_use[256];
    uint32_t crc = 0; // the block's CRC, final
    Bits bits;        // the coded block
    bool ok = true;
};

// A worker's buffers, kept from block to block: the transformed block, the Huffman coder's
// state, and the sort's work area, which then holds the symbols and the coder's output. The
// area is allocated once, at the size of the largest method, and left uninitialised: only the
// pages a sort writes become resident, which is the two-stage sort's 6 bytes per byte for all
// but blocks that repeat a shorter string (the induced sort that takes over from an exhausted
// budget reuses the same pages). With several workers the pages go back to the system once the
// sort is done: a worker holds the sort's pages only while it sorts, and then only the pages
// that the symbols and the coded bits fill (which the next sort reuses). The workers' sorts
// overlap only in part, and the peak memory follows.
struct Scratch {
    Bytes last;
    std::vector<uint8_t> st_mem;
    std::unique_ptr<uint64_t[]> area;
    size_t area_bytes = 0;
    std::vector<uint32_t> score_heads; // repeat_score's table
    bool release = false;              // pages go back after each sort (with other workers)
};

// Buffers waiting to be used again: the input buffers that the reader hands to the workers
// (they run the run-length stage from them and give them back), and the run-length buffers of
// blocks whose transform is done. With `release`, their pages go back to the system while they
// wait: at the start every worker takes one of each at about the same time, later only a few
// are in use at once.
struct BufferPool {
    std::mutex m;
    std::vector<Bytes> free;
    bool release = false;
    void put(Bytes& v)
    {
        if (release) release_pages(v.data(), v.capacity());
        std::lock_guard<std::mutex> lk(m);
        free.push_back(std::move(v));
        v = Bytes();
    }
    // A waiting buffer into v, if v has none and one waits.
    void take(Bytes& v)
    {
        std::lock_guard<std::mutex> lk(m);
        if (v.capacity() > 0 || free.empty()) return;
        v = std::move(free.back());
        free.pop_back();
    }
};

// Input buffers whose pages a thread of their own maps (by writing one byte in each) a few
// buffers ahead of the reader, so that the reader, which every block waits for, copies the
// input into mapped pages instead of taking a page fault every 4 kB.
class MappedBuffers {
  public:
    explicit MappedBuffers(size_t size) : size_(size)
    {
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
        }
    }
    ~MappedBuffers()
    {
        {
            std::lock_guard<std::mutex> lk(m_);
            stop_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    // A mapped buffer into v, if one is ready.
    bool take(Bytes& v)
    {
        {
            std::lock_guard<std::mutex> lk(m_);
            if (ready_.empty()) return false;
            v = std::move(ready_.back());
            ready_.pop_back();
        }
        cv_.notify_all();
        return true;
    }

  private:
    static constexpr size_t kAhead = 3;
    void run()
    {
        for (;;) {
            {
                std::unique_lock<std::mutex> lk(m_);
                cv_.wait(lk, [&] { return stop_ || ready_.size() < kAhead; });
                if (stop_) return;
            }
            Bytes v;
            v.resize(size_);
            for (size_t i = 0; i < size_; i += 4096)
                v[i] = 0;
            std::lock_guard<std::mutex> lk(m_);
            ready_.push_back(std::move(v));
        }
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<Bytes> ready_;
    bool stop_ = false;
    const size_t size_;
    std::thread thread_;
};

template <class V> auto* sized(V& v, size_t n)
{
    if (v.size() < n) v.resize(n);
    return v.data();
}

// The worker's work area, at least n bytes; what it held is not kept when it grows (so the old
// and the new area never exist at once).
uint8_t* work_area(Scratch& w, size_t n)
{
    if (w.area_bytes < n) {
        w.area.reset();
        w.area.reset(new uint64_t[(n + 7) / 8]);
        w.area_bytes = n;
    }
    return reinterpret_cast<uint8_t*>(w.area.get());
}

// Whether the block is a repetition of a shorter string: then its rotations are not all
// distinct, and which of the equal rows the primary index names depends on the sort. A
// shortest period divides the length; checking each divisor costs one compare that, on
// ordinary data, stops within a few bytes.
bool repeats_shorter(const uint8_t* p, size_t n)
{
    auto period = [&](size_t d) { return d < n && std::memcmp(p, p + d, n - d) == 0; };
    for (size_t d = 1; d * d <= n; ++d)
        if (n % d == 0 && (period(d) || period(n / d))) return true;
    return false;
}

// Lets at most `limit` workers sort at once, the earliest block in the input first. A sort
// holds five to seven bytes per byte of its block (the block, its work area and, with the
// library's sorts, the transformed block), the other stages about three: the sorts at once
// make the peak memory. The sort is about two thirds of a block's work, so that with a limit of
// three quarters of the workers, the workers that wait for the gate are few and wait briefly,
// the first time most of all, and they sort other blocks' buckets meanwhile; then their sorts
// stay staggered. The order follows the input, because the earliest block holds back the
// writer.
class SortHelp;
bool help_sort(SortHelp* help);

class SortGate {
  public:
    // Besides `limit` blocks, one block of at most `small` bytes may sort: the last block of
    // an input is often short, and it would otherwise wait for a whole sort to end while it
    // needs a fraction of a block's memory.
    SortGate(int limit, size_t small, SortHelp* help)
        : limit_(limit < 1 ? 1 : limit), small_(small), help_(help)
    {
    }
    // Waits for the gate with a block of n bytes and returns whether it took the place of the
    // short block (to be given to leave()); `before_wait` runs first where the worker has to
    // wait (without the lock), so that it gives back the pages it does not need meanwhile.
    template <class F> bool enter(size_t id, size_t n, F&& before_wait)
    {
        std::unique_lock<std::mutex> lk(m_);
        const bool may_be_short = n <= small_;
        if ((sorting_ >= limit_ && !(may_be_short && !short_in_use_)) || !waiting_.empty()) {
            lk.unlock();
            before_wait();
            lk.lock();
        }
        waiting_.push_back(id);
        // The blocks before this one that have not come to the gate yet keep their places:
        // the last block of the input, which is often short and so comes early, does not
        // make the one before it wait for a whole sort. Meanwhile the worker sorts buckets of
        // the blocks being sorted.
        auto regular = [&] { return sorting_ + int(not_yet_before(id)) < limit_; };
        auto turn = [&] {
            return (regular() || (may_be_short && !short_in_use_)) &&
                   *std::min_element(waiting_.begin(), waiting_.end()) == id;
        };
        while (!turn()) {
            lk.unlock();
            const bool helped = help_sort(help_);
            lk.lock();
            if (!helped) cv_.wait_for(lk, std::chrono::milliseconds(1), turn);
        }
        waiting_.erase(std::find(waiting_.begin(), waiting_.end(), id));
        const bool as_short = !regular();
        if (as_short)
            short_in_use_ = true;
        else
            ++sorting_;
        mark(id);
        if (!waiting_.empty()) cv_.notify_all();
        return as_short;
    }
    // The block is coded (or failed) without the gate, if it did not pass it.
    void passed(size_t id)
    {
        {
            std::lock_guard<std::mutex> lk(m_);
            mark(id);
        }
        cv_.notify_all();
    }
    void leave(bool as_short)
    {
        {
            std::lock_guard<std::mutex> lk(m_);
            if (as_short)
                short_in_use_ = false;
            else
                --sorting_;
        }
        cv_.notify_all();
    }

  private:
    // The blocks before `id` that have not passed the gate.
    size_t not_yet_before(size_t id) const
    {
        size_t n = 0;
        for (size_t k = low_; k < id; ++k)
            if (k - low_ >= passed_.size() || !passed_[k - low_]) ++n;
        return n;
    }
    void mark(size_t id)
    {
        if (id < low_) return;
        if (passed_.size() <= id - low_) passed_.resize(id - low_ + 1, 0);
        passed_[id - low_] = 1;
        size_t k = 0;
        while (k < passed_.size() && passed_[k])
            ++k;
        passed_.erase(passed_.begin(), passed_.begin() + long(k));
        low_ += k;
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<size_t> waiting_;
    std::vector<uint8_t> passed_; // by block from low_ on: whether it passed the gate
    size_t low_ = 0;              // all blocks before it passed
    int sorting_ = 0;
    bool short_in_use_ = false;
    const int limit_;
    const size_t small_;
    SortHelp* help_;
};

// Idle workers at the end of the input: once every block has a worker, the workers that have
// none help the others with their symbols.
struct Spare {
    std::atomic<int> busy{0};       // workers coding a block
    std::atomic<int> helpers{0};    // threads helping them
    std::atomic<uint64_t> made{0};  // blocks handed to the workers
    std::atomic<uint64_t> taken{0}; // blocks a worker has started
    std::atomic<bool> read_all{false};
    int workers = 1;
    // Takes up to `want` helpers, if no block waits for a worker; returns how many.
    int take(int want)
    {
        if (!read_all.load() || taken.load() != made.load()) return 0;
        int h = helpers.load();
        for (;;) {
            const int n = std::min(want, workers - busy.load() - h);
            if (n <= 0) return 0;
            if (helpers.compare_exchange_weak(h, h + n)) return n;
        }
    }
    void give(int n) { helpers.fetch_sub(n); }
};

// The symbols of a transformed block (`last`, n bytes, the values in_use), in `pieces` pieces
// on as many threads: the move-to-front list at a piece's start lists the values by their last
// use before it, and a piece starts where the value changes, so that no run of rank 0 (a value
// repeated) crosses into it. The ranks go to `ranks` (n bytes), the symbols of each piece first
// to its own place in `syms`, then together. Returns the symbol count.
int32_t pieces_to_symbols(const uint8_t* in_use, const uint8_t* last, int32_t n, uint8_t* ranks,
                          uint16_t* syms, uint32_t* freq, int pieces)
{
    uint8_t code[256];
    int dict = 0;
    for (int v = 0; v < 256; ++v)
        code[v] = uint8_t(in_use[v] ? dict++ : 0);
    std::vector<int32_t> at;
    at.push_back(0);
    for (int i = 1; i < pieces; ++i) {
        int32_t a = int32_t(int64_t(n) * i / pieces);
        a = std::max(a, at.back() + 1);
        while (a < n && last[a] == last[a - 1])
            ++a;
        if (a >= n) break;
        at.push_back(a);
    }
    at.push_back(n);
    const size_t count = at.size() - 1;
    std::vector<uint32_t> piece_freq(count * 258, 0);
    std::vector<int32_t> piece_syms(count, 0);
    auto piece = [&](size_t k) {
        const int32_t a = at[k], len = at[k + 1] - a;
        KelMtfState mtf;
        kelsMTFInit_8u(&mtf);
        if (a > 0) {
            // Values by their last use before the piece, then the unused ones in order.
            bool seen[256] = {};
            int ranked = 0;
            for (int32_t i = a - 1; i >= 0 && ranked < dict; --i) {
                const uint8_t c = code[last[i]];
                if (!seen[c]) {
                    seen[c] = true;
                    mtf.table[c] = uint8_t(ranked++);
                }
            }
            for (int c = 0; c < 256; ++c)
                if (!seen[c]) mtf.table[c] = uint8_t(ranked++);
        }
        uint8_t* r = ranks + a;
        std::memcpy(r, last + a, size_t(len));
        int32_t d = 0;
        kelsReduceDictionary_8u_I(in_use, r, len, &d);
        kelsMTFFwd_8u(r, r, len, &mtf);
        const uint8_t* rp = r;
        int32_t rl = len, sl = len;
        if (kelsEncodeZ1Z2_BZ2_8u16u(&rp, &rl, syms + a, &sl, &piece_freq[k * 258]) == kelOk)
            piece_syms[k] = sl;
        else
            piece_syms[k] = -1;
    };
    std::vector<std::thread> threads;
    threads.reserve(count);
    size_t k = 1;
    try {
        for (; k < count; ++k)
            threads.emplace_back(piece, k);
    } catch (const std::system_error&) {
        // No thread to be had: the rest on this one.
        for (; k < count; ++k)
            piece(k);
    }
    piece(0);
    for (auto& t : threads)
        t.join();
    int32_t total = 0;
    for (size_t j = 0; j < count; ++j) {
        if (piece_syms[j] < 0) return -1;
        std::memmove(syms + total, syms + at[j], size_t(piece_syms[j]) * 2);
        total += piece_syms[j];
        for (int v = 0; v < 258; ++v)
            freq[v] += piece_freq[j * 258 + size_t(v)];
    }
    return total;
}

// Huffman output room for sl symbols: the tables, the selectors, and at most 17 bits a symbol.
size_t huffman_room(int32_t sl)
{
    return 6 * 1100 + 18002 + size_t(sl) * 17 / 8 + 64;
}

// The two-stage sort on several threads, for blocks whose rotations are all distinct: such a
// block has one sorted order, so the output is the library's whatever sorts it. The rotations
// that start a rise followed by a fall (B* positions) are bucketed by their first two bytes and
// each bucket is sorted by comparison; every other rotation is then placed by two induction
// passes. The buckets go to whichever threads are free (the block's worker, workers waiting
// for the sort gate, idle ones); the passes stay on the block's worker.
//
// The sort reads the block where it is (a rotation that runs past its end goes on at its start)
// and needs the index array and the bucket counters besides; the transformed block is written
// over the index array's first bytes as the last pass consumes it, so that it needs no room of
// its own.

// A range idx[lo..hi] whose rotations agree on their first `depth` bytes.
struct IndexRange {
    int32_t lo, hi;
    uint32_t depth;
};

// Ranges of one block left for any thread to sort.
struct RangeQueue {
    std::mutex m;
    std::vector<IndexRange> ranges;
    std::atomic<size_t> size{0};
    void push(const IndexRange& r)
    {
        std::lock_guard<std::mutex> lk(m);
        ranges.push_back(r);
        size.store(ranges.size(), std::memory_order_relaxed);
    }
    bool pop(IndexRange& r)
    {
        if (size.load(std::memory_order_relaxed) == 0) return false;
        std::lock_guard<std::mutex> lk(m);
        if (ranges.empty()) return false;
        r = ranges.back();
        ranges.pop_back();
        size.store(ranges.size(), std::memory_order_relaxed);
        return true;
    }
};

// Sorts ranges of the index array: a three-way radix quicksort on one byte a round up to depth
// 5, then four bytes big-endian; small or deep ranges go to a Shell sort of whole rotations.
// The bytes found equal are counted against a budget, and the sort stops once it is spent.
struct RangeSorter {
    const uint8_t* text; // the block, and its first kTextPad bytes again after it
    uint32_t len;
    int32_t* idx;
    int64_t budget;
    RangeQueue* queue = nullptr; // where large ranges go, for other threads
    uint64_t handed = 0;         // entries of the ranges put there

    static constexpr int kStack = 40;
    static constexpr int32_t kHandOn = 4096; // ranges of more entries go to the queue
    static constexpr int32_t kShellMax = 11;
    static constexpr uint32_t kDeep = 14;

    bool exhausted() const { return budget < 0; }

    // Bytes past the rotation's end (depth > len - 4) count as zero: only equal rotations,
    // which these blocks do not have, could be ordered by them.
    uint32_t at(int32_t p, uint32_t depth) const
    {
        const uint32_t i = uint32_t(p) + depth;
        return i < len ? i : i - len;
    }

    // Radix keys are read below depth kDeep + 4, within the copy of the block's first bytes
    // after its end.
    uint32_t key(int32_t p, uint32_t depth, bool word) const
    {
        const uint8_t* s = text + uint32_t(p) + depth;
        if (!word) return s[0];
        if (depth + 4 <= len)
            return uint32_t(s[0]) << 24 | uint32_t(s[1]) << 16 | uint32_t(s[2]) << 8 | s[3];
        uint32_t k = 0;
        for (uint32_t d = 0; d < 4; ++d)
            k = (k << 8) | (depth + d < len ? s[d] : 0u);
        return k;
    }

    static uint32_t common(const uint8_t* a, const uint8_t* b, uint32_t n)
    {
        uint32_t k = 0;
        for (; k + 8 <= n; k += 8) {
            uint64_t x, y;
            std::memcpy(&x, a + k, 8);
            std::memcpy(&y, b + k, 8);
            if (x != y) {
                const uint64_t d = x ^ y;
                return k + uint32_t((std::endian::native == std::endian::little
                                         ? std::countr_zero(d)
                                         : std::countl_zero(d)) >>
                                    3);
            }
        }
        while (k < n && a[k] == b[k])
            ++k;
        return k;
    }

    // Whether rotation a is smaller than rotation b, comparing offsets depth .. len - 1; the
    // bytes found equal are charged to the budget.
    bool less(int32_t a, int32_t b, uint32_t depth)
    {
        const uint32_t n = len - depth;
        uint32_t i = at(a, depth), j = at(b, depth), d = 0;
        bool smaller = false;
        // Most rotations differ within their first eight bytes, which the copy after the
        // block's end lets every rotation read in one piece.
        if (n >= 8) {
            uint64_t x, y;
            std::memcpy(&x, text + i, 8);
            std::memcpy(&y, text + j, 8);
            if (x != y) {
                const uint64_t v = x ^ y;
                d = uint32_t((std::endian::native == std::endian::little ? std::countr_zero(v)
                                                                         : std::countl_zero(v)) >>
                             3);
                budget -= d < (n & ~3u) ? (d & ~3u) : d;
                return text[i + d] < text[j + d];
            }
        }
        // In pieces that end where either rotation wraps around the block's end.
        while (d < n) {
            const uint32_t piece = std::min({n - d, len - i, len - j});
            const uint32_t k = common(text + i, text + j, piece);
            if (k < piece) {
                d += k;
                smaller = text[i + k] < text[j + k];
                break;
            }
            d += piece;
            i = i + piece == len ? 0 : i + piece;
            j = j + piece == len ? 0 : j + piece;
        }
        // Counted in whole words while the difference lies in the whole-word part.
        budget -= d < (n & ~3u) ? (d & ~3u) : d;
        return smaller;
    }

    void shell_sort(int32_t lo, int32_t hi, uint32_t depth)
    {
        static constexpr int32_t gaps[] = {1,    4,    10,    23,    57,     132,    301,    701,
                                           1750, 5250, 15750, 47250, 141750, 425250, 1275750};
        const int32_t n = hi - lo + 1;
        int g = 0;
        while (g + 1 < int(std::size(gaps)) && gaps[g + 1] < n)
            ++g;
        if (gaps[g] >= n) return;
        for (; g >= 0; --g) {
            const int32_t h = gaps[g];
            for (int32_t i = lo + h; i <= hi; ++i) {
                const int32_t v = idx[i];
                int32_t j = i;
                while (j - h >= lo && less(v, idx[j - h], depth)) {
                    idx[j] = idx[j - h];
                    j -= h;
                    if (exhausted()) break;
                }
                idx[j] = v;
                if (exhausted()) return;
            }
        }
    }

    void swap_run(int32_t a, int32_t b, int32_t n)
    {
        for (int32_t k = 0; k < n; ++k)
            std::swap(idx[a + k], idx[b + k]);
    }

    void quicksort(int32_t lo0, int32_t hi0, uint32_t depth0)
    {
        using Range = IndexRange;
        Range stack[kStack];
        int top = 0;
        stack[top++] = {lo0, hi0, depth0};
        while (top > 0) {
            const Range r = stack[--top];
            const int32_t lo = r.lo, hi = r.hi;
            const uint32_t depth = r.depth;
            if (depth >= len) continue;
            if (hi - lo < kShellMax || depth >= kDeep || top + 3 > kStack) {
                shell_sort(lo, hi, depth);
                if (exhausted()) return;
                continue;
            }
            const bool word = depth >= 6;
            const uint32_t w = word ? 4 : 1;
            uint32_t a = key(idx[lo], depth, word);
            uint32_t b = key(idx[(lo + hi) >> 1], depth, word);
            const uint32_t c = key(idx[hi], depth, word);
            if (a > b) std::swap(a, b);
            const uint32_t pivot = b > c ? (a > c ? a : c) : b;
            int32_t unLo = lo, ltLo = lo, unHi = hi, gtHi = hi;
            for (;;) {
                while (unLo <= unHi) {
                    const uint32_t k = key(idx[unLo], depth, word);
                    if (k > pivot) break;
                    if (k == pivot) std::swap(idx[unLo], idx[ltLo++]);
                    ++unLo;
                }
                while (unLo <= unHi) {
                    const uint32_t k = key(idx[unHi], depth, word);
                    if (k < pivot) break;
                    if (k == pivot) std::swap(idx[unHi], idx[gtHi--]);
                    --unHi;
                }
                if (unLo > unHi) break;
                std::swap(idx[unLo++], idx[unHi--]);
            }
            if (gtHi < ltLo) {
                stack[top++] = {lo, hi, depth + w};
                continue;
            }
            int32_t k = std::min(ltLo - lo, unLo - ltLo);
            swap_run(lo, unLo - k, k);
            k = std::min(hi - gtHi, gtHi - unHi);
            swap_run(unLo, hi - k + 1, k);
            const int32_t n = lo + (unLo - ltLo) - 1;
            const int32_t m = hi - (gtHi - unHi) + 1;
            // The smallest range on top, so that the stack stays shallow.
            Range part[3];
            int np = 0;
            if (n > lo) part[np++] = {lo, n, depth};
            if (m - 1 > n + 1) part[np++] = {n + 1, m - 1, depth + w};
            if (hi > m) part[np++] = {m, hi, depth};
            std::sort(part, part + np,
                      [](const Range& x, const Range& y) { return x.hi - x.lo > y.hi - y.lo; });
            for (int i = 0; i < np; ++i) {
                if (queue != nullptr && part[i].hi - part[i].lo >= kHandOn) {
                    queue->push(part[i]);
                    handed += uint64_t(part[i].hi - part[i].lo + 1);
                } else {
                    stack[top++] = part[i];
                }
            }
        }
    }
};

// The B* buckets of one block, taken one at a time by the threads that sort them.
struct StarBuckets {
    const uint8_t* text = nullptr;
    uint32_t len = 0;
    int32_t* idx = nullptr;
    const uint32_t* start = nullptr; // bucket bk: idx[start[bk] .. end[bk])
    const uint32_t* end = nullptr;
    std::vector<uint32_t> order;     // the buckets of two or more, largest first
    std::atomic<size_t> next{0};     // the next of them to take
    RangeQueue queue;                // parts of them that any thread may take
    std::atomic<int64_t> budget{0};  // compared bytes left, for all threads together
    int64_t full = 0;                // the budget at the start
    uint64_t entries = 0;            // in all the buckets
    std::atomic<uint64_t> sorted{0}; // in the buckets sorted so far
    int working = 0;                 // threads sorting them (under SortHelp's lock)

    size_t left() const
    {
        const size_t k = next.load(std::memory_order_relaxed);
        return (k < order.size() ? order.size() - k : 0) +
               queue.size.load(std::memory_order_relaxed);
    }
    // Sorts buckets and parts of them until none is left or the budget is spent (then
    // budget < 0). Parts of buckets on other threads may still come.
    void run()
    {
        for (;;) {
            const int64_t have = budget.load(std::memory_order_relaxed);
            if (have < 0) return;
            IndexRange r;
            if (!queue.pop(r)) {
                const size_t k = next.fetch_add(1, std::memory_order_relaxed);
                if (k >= order.size()) return;
                const uint32_t bk = order[k];
                r = {int32_t(start[bk]), int32_t(end[bk]) - 1, 2};
            }
            RangeSorter s{text, len, idx, have, &queue};
            s.quicksort(r.lo, r.hi, r.depth);
            if (s.exhausted()) {
                budget.store(-1, std::memory_order_relaxed);
                return;
            }
            const int64_t spent = full -
                                  budget.fetch_sub(have - s.budget, std::memory_order_relaxed) +
                                  have - s.budget;
            const uint64_t mine = uint64_t(r.hi - r.lo + 1) - s.handed;
            const uint64_t done = sorted.fetch_add(mine) + mine;
            // The largest buckets come first and cost the most for each entry: where the cost so
            // far, for a sixteenth of the entries or more, points to over three times the budget
            // for all of them, the budget is as good as spent.
            if (done * 16 >= entries &&
                double(spent) * double(entries) > 3.0 * double(full) * double(done)) {
                budget.store(-1, std::memory_order_relaxed);
                return;
            }
        }
    }
};

// The blocks whose B* buckets are being sorted, for threads that have time to help.
class SortHelp {
  public:
    void open(StarBuckets& s)
    {
        std::lock_guard<std::mutex> lk(m_);
        open_.push_back(&s);
    }
    // Takes the block off the list once its buckets are all taken, and waits for the threads
    // still sorting one of them.
    void close(StarBuckets& s)
    {
        std::unique_lock<std::mutex> lk(m_);
        for (;;) {
            if (s.working == 0 && s.left() == 0) break;
            if (s.left() > 0 && s.budget.load(std::memory_order_relaxed) >= 0) {
                lk.unlock();
                s.run();
                lk.lock();
            } else if (s.working == 0) {
                break; // the budget is spent: what is left stays unsorted
            } else {
                cv_.wait_for(lk, std::chrono::microseconds(50));
            }
        }
        open_.erase(std::find(open_.begin(), open_.end(), &s));
    }
    // Sorts buckets of the block with the most left, if there is one; returns whether it did.
    bool help_one()
    {
        StarBuckets* s = nullptr;
        {
            std::lock_guard<std::mutex> lk(m_);
            size_t most = 0;
            for (StarBuckets* o : open_)
                if (o->left() > most && o->budget.load(std::memory_order_relaxed) >= 0)
                    most = o->left(), s = o;
            if (s == nullptr) return false;
            ++s->working;
        }
        s->run();
        {
            std::lock_guard<std::mutex> lk(m_);
            --s->working;
        }
        cv_.notify_all();
        return true;
    }
    // Runs the buckets of s on this thread as one of its helpers.
    void join(StarBuckets& s)
    {
        {
            std::lock_guard<std::mutex> lk(m_);
            ++s.working;
        }
        s.run();
        {
            std::lock_guard<std::mutex> lk(m_);
            --s.working;
        }
        cv_.notify_all();
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<StarBuckets*> open_;
};

bool help_sort(SortHelp* help)
{
    return help != nullptr && help->help_one();
}

uint8_t* align64(uint8_t* p)
{
    return p + ((64 - (reinterpret_cast<uintptr_t>(p) & 63)) & 63);
}

// Bytes after a block that the threaded sort reads (a copy of its first bytes).
constexpr size_t kTextPad = 32;

// The work area that threaded_sort needs for a block of n bytes: the index array, then the
// bucket counters.
size_t threaded_sort_bytes(uint32_t n)
{
    return 64 + 4 * size_t(n) + 64 + (2 * 65536 + 1) * 4;
}

// Sorts the rotations of src[0 .. n) (all distinct, with room for kTextPad bytes after them) in
// `area`, with the B* buckets on as many threads as are free. Returns the transformed block (at
// the area's start, n bytes, followed by n bytes free for the caller) and the primary index,
// or nullptr where the budget ran out.
uint8_t* threaded_sort(uint8_t* src, uint32_t n, uint8_t* area, int32_t* index, SortHelp& help,
                       Spare& spare)
{
    std::memcpy(src + n, src, kTextPad);
    const uint8_t* T = src;
    int32_t* const idx = reinterpret_cast<int32_t*>(align64(area));
    uint32_t* const fill =
        reinterpret_cast<uint32_t*>(align64(reinterpret_cast<uint8_t*>(idx + n)));
    uint32_t* const bstart = fill + 65536;

    // Bucket starts by the first two bytes.
    std::memset(bstart, 0, 65537 * sizeof(uint32_t));
    for (uint32_t i = 0, prev = T[0]; i < n; ++i) {
        const uint32_t next = T[i + 1];
        ++bstart[(prev << 8) | next];
        prev = next;
    }
    uint32_t b = 0;
    while (bstart[b] == 0)
        ++b;
    const uint32_t minChar = b >> 8;
    for (uint32_t sum = 0;; ++b) {
        const uint32_t c = bstart[b];
        bstart[b] = sum;
        sum += c;
        if (sum == n) break;
    }
    const uint32_t maxChar = b >> 8;
    for (uint32_t e = b + 1; e <= 256 * (maxChar + 1); ++e)
        bstart[e] = n;
    if (minChar == maxChar) return nullptr; // one value: not a block of distinct rotations
    std::memcpy(fill + 256 * minChar, bstart + 256 * minChar,
                size_t(256) * (maxChar - minChar + 1) * sizeof(uint32_t));

    // Types from the end: B when the rotation is smaller than the next one; B* = B before A.
    bool next_b = false;
    for (uint32_t j = 0;; ++j)
        if (T[j] != T[j + 1]) {
            next_b = T[j + 1] > T[j];
            break;
        }
    for (uint32_t i = n; i-- > 0;) {
        const uint8_t c0 = T[i], c1 = T[i + 1];
        const bool is_b = c0 < c1 || (c0 == c1 && next_b);
        if (is_b && !next_b) idx[fill[(uint32_t(c0) << 8) | c1]++] = int32_t(i);
        next_b = is_b;
    }

    // The B* buckets, on every thread that comes to help.
    StarBuckets star;
    star.text = T;
    star.len = n;
    star.idx = idx;
    star.start = bstart;
    star.end = fill;
    star.full = 25 * int64_t(n);
    star.budget.store(star.full);
    for (uint32_t c0 = minChar; c0 < maxChar; ++c0)
        for (uint32_t c1 = c0 + 1; c1 <= maxChar; ++c1) {
            const uint32_t bk = (c0 << 8) | c1;
            if (fill[bk] - bstart[bk] >= 2) star.order.push_back(bk);
        }
    {
        // The buckets of 64 entries or more by size, largest first (the size above the
        // bucket's number in one word), then the small ones as they come.
        std::vector<uint64_t> large;
        size_t small = 0;
        for (uint32_t bk : star.order) {
            const uint32_t size = fill[bk] - bstart[bk];
            star.entries += size;
            if (size >= 64)
                large.push_back(uint64_t(size) << 32 | bk);
            else
                star.order[small++] = bk;
        }
        std::sort(large.begin(), large.end(), std::greater<uint64_t>());
        std::copy_backward(star.order.begin(), star.order.begin() + long(small), star.order.end());
        for (size_t k = 0; k < large.size(); ++k)
            star.order[k] = uint32_t(large[k]);
    }
    help.open(star);
    const int extra = spare.take(3);
    std::vector<std::thread> threads;
    try {
        for (int t = 0; t < extra; ++t)
            threads.emplace_back([&] { help.join(star); });
    } catch (const std::system_error&) {
    }
    star.run();
    help.close(star);
    for (auto& t : threads)
        t.join();
    if (extra > 0) spare.give(extra);
    if (star.budget.load() < 0) return nullptr;

    // Type-B rotations induced from the right: the rotation before p, if its first byte is not
    // above p's, goes to the end of its bucket.
    constexpr int64_t ahead = 24;
    auto fetch_before = [&](int32_t p) {
        if (uint32_t(p) - 1u < n - 1u) __builtin_prefetch(T + uint32_t(p) - 1);
    };
    for (uint32_t c = maxChar; c-- > minChar;) {
        int64_t j = int64_t(bstart[(c + 1) << 8]) - 1;
        const uint32_t bound = (c << 8) | (c + 1);
        for (int64_t lo; j >= (lo = int64_t(bstart[bound])); --j) {
            if (j - ahead >= lo) fetch_before(idx[j - ahead]);
            const uint32_t p = uint32_t(idx[j]);
            const uint32_t q = p != 0 ? p - 1 : n - 1;
            const uint32_t cq = T[q];
            if (cq <= c) idx[--bstart[(cq << 8) | (c + 1)]] = int32_t(q);
        }
    }
    // The type-A slots start out as 0, so that the look-ahead below reads no stale entry.
    for (uint32_t c = minChar; c <= maxChar; ++c) {
        const uint32_t lo = fill[c << 8], hi = bstart[(c << 8) + c + 1];
        std::memset(idx + lo, 0, size_t(hi - lo) * sizeof(int32_t));
    }
    // Type-A rotations induced from the left, writing the output on the way: its byte j goes
    // into entry j / 4 of the index array, which the pass has read by then. The pass places
    // every type-A rotation after the entry it reads; a type-B rotation that follows one of its
    // own first byte is placed too, over the entry of its bucket that holds it already (at or
    // before the one read): that write is left out, as it would land on the output.
    uint8_t* const dst = reinterpret_cast<uint8_t*>(idx);
    for (uint32_t j = 0; j < n; ++j) {
        if (j + ahead < n) fetch_before(idx[j + ahead]);
        const uint32_t p = uint32_t(idx[j]);
        uint32_t q;
        if (p != 0) {
            q = p - 1;
        } else {
            *index = int32_t(j);
            q = n - 1;
        }
        const uint8_t cq = T[q];
        if (cq >= T[p]) {
            const uint32_t k = fill[uint32_t(cq) << 8]++;
            if (k > j) idx[k] = int32_t(q);
        }
        dst[j] = cq;
    }
    return dst;
}

// The run-length stage of a block whose input the reader found: exactly that input fills the
// block (or ends the stream), else the split was wrong and the block is not coded. The input
// buffer goes back to the reader.
bool run_length(Block& b, int32_t max_block, BufferPool& raws, BufferPool& pool)
{
    pool.take(b.rle);
    b.rle.resize(size_t(max_block) + kTextPad);
    KelBz2RleState st{};
    kelsEncodeRLEInit_BZ2_8u(&st);
    // Given the byte after it too, the stage must stop right before that byte with the block
    // full; the last block must take all of the input.
    const uint8_t* src = b.raw.data() + b.raw_at;
    int32_t src_len = int32_t(b.raw_len + (b.last ? 0 : 1)), cap = max_block - 1;
    const KelResult r = kelsEncodeRLE_BZ2_8u(&src, &src_len, b.rle.data(), &cap, &st);
    const bool exact = b.last ? r == kelOk && src_len == 0
                              : r == kelWarnDstFull && src_len == 1 && cap == max_block - 1;
    b.crc = 0;
    kelsCRC32_BZ2_8u(b.raw.data() + b.raw_at, int32_t(b.raw_len), &b.crc);
    raws.put(b.raw);
    if (!exact) return false;
    int32_t one = 1;
    kelsEncodeRLEFlush_BZ2_8u(b.rle.data() + cap, &one, &st);
    b.rle.resize(size_t(cap + one));
    kelsRLEGetInUseTable_8u(b.in_use, &st);
    return true;
}

// Codes one block (from its block magic to its last symbol) into block.bits.
// How long the repeats in a block are: every fourth position goes into a table by the hash of
// its four bytes, and at every 32nd position the longest match (up to 256 bytes) that the next
// four positions have with the table's earlier positions counts; the score is their mean. A
// full block takes about 0.3 ms. Blocks that score high spend the two-stage sort's budget
// comparing long equal stretches: on the corpus every block that scored 24 or more ran out of
// it, and every block that stayed within it scored below 19.
double repeat_score(const uint8_t* p, size_t n, std::vector<uint32_t>& head)
{
    head.assign(size_t(1) << 16, UINT32_MAX);
    auto hash = [&](size_t i) {
        uint32_t v;
        std::memcpy(&v, p + i, 4);
        return (v * 2654435761u) >> 16;
    };
    uint64_t sum = 0, count = 0;
    for (size_t i = 0; i + 264 < n; i += 4) {
        if ((i & 31) == 0) {
            size_t best = 0;
            for (size_t k = 0; k < 4; ++k) {
                const uint32_t c = head[hash(i + k)];
                if (c == UINT32_MAX) continue;
                size_t l = 0;
                while (l < 256 && p[c + l] == p[i + k + l])
                    ++l;
                best = std::max(best, l);
            }
            sum += best;
            ++count;
        }
        head[hash(i)] = uint32_t(i);
    }
    return count ? double(sum) / double(count) : 0.0;
}

void code_block(Block& b, Scratch& w, BufferPool& pool, Spare& spare, SortGate* gate,
                SortHelp* help)
{
    b.ok = true;
    b.bits.bytes.clear();
    b.bits.count = 0;
    const int32_t n = int32_t(b.rle.size());
    Bits& o = b.bits;
    uint32_t two_stage = 0, large = 0;
    if (kelsBWTFwdGetBufSize_SelectSort_8u(uint32_t(n), &two_stage, kelBwtSortBudgeted) != kelOk ||
        kelsBWTFwdGetBufSize_SelectSort_8u(uint32_t(n), &large, kelBwtSortDoubling) != kelOk)
        return void(b.ok = false);
    // The symbols (two bytes each, and the end of block) and the coded bits follow the sort.
    const size_t syms_bytes = (size_t(n) + 1) * 2;
    const size_t after_sort = syms_bytes + huffman_room(n + 1);
    // After the threaded sort, the transformed block and the ranks' room come first, then the
    // symbols and the coded bits.
    const size_t threaded_bytes =
        help ? std::max(threaded_sort_bytes(uint32_t(n)), 64 + 2 * size_t(n) + after_sort) : 0;
    uint8_t* const area =
        work_area(w, std::max({size_t(two_stage), size_t(large), after_sort, threaded_bytes}));
    uint8_t* last = nullptr;
    uint8_t* ranks = area + syms_bytes;
    uint8_t* syms_at = area;
    int32_t index = 0;
    // The two-stage sort under its budget first. Where the budget runs out (long repeats), the
    // doubling method: the induced sort for a block whose rotations are all distinct (it has
    // one sorted order, so the transform is the same), the doubling sort for a repetition,
    // exactly what the default method falls back to. A block that is no repetition and whose
    // repeats are long goes to the induced sort directly.
    // With helpers at hand, a block that is no repetition takes the threaded sort instead of
    // the library's two-stage sort.
    const bool distinct = !repeats_shorter(b.rle.data(), size_t(n));
    const bool direct =
        distinct && n >= (1 << 16) && repeat_score(b.rle.data(), size_t(n), w.score_heads) >= 24.0;
    const bool threaded = help != nullptr && distinct && !direct && n >= (1 << 16);
    // The previous block's symbols and coded bits still fill the area's first pages; a worker
    // that waits to sort gives them back.
    const bool as_short =
        gate && gate->enter(b.id, size_t(n), [&] { release_pages(area, w.area_bytes); });
    KelResult r = kelWarnBudgetExhausted;
    if (threaded) {
        last = threaded_sort(b.rle.data(), uint32_t(n), area, &index, *help, spare);
        if (last != nullptr) {
            r = kelOk;
            ranks = last + n;
            syms_at = last + 2 * size_t(n);
        }
    }
    if (last == nullptr) last = sized(w.last, size_t(n));
    if (!direct && !threaded)
        r = kelsBWTFwd_SelectSort_8u(b.rle.data(), last, uint32_t(n), &index, area,
                                     kelBwtSortBudgeted);
    if (r == kelWarnBudgetExhausted)
        r = kelsBWTFwd_SelectSort_8u(b.rle.data(), last, uint32_t(n), &index, area,
                                     kelBwtSortDoubling);
    if (gate) gate->leave(as_short);
    if (r != kelOk) return void(b.ok = false);
    pool.put(b.rle);
    // The symbols follow at once in the first pages after the transformed block: those stay
    // (and, where the threaded sort left the transformed block in the area, its pages with the
    // ranks' room).
    const size_t keep = size_t(syms_at - area) + syms_bytes;
    if (w.release) release_pages(area + keep, w.area_bytes - keep);
    int32_t dict = 0;
    for (int v = 0; v < 256; ++v)
        dict += b.in_use[v] ? 1 : 0;
    uint16_t* const syms = reinterpret_cast<uint16_t*>(syms_at);
    uint32_t freq[258] = {};
    int32_t sl = n;
    // Pieces of at least 128 KiB on idle workers, where there are any.
    const int helpers = n >= (1 << 18) ? spare.take(std::min(7, n >> 17) - 1) : 0;
    if (helpers > 0) {
        // The ranks go where the coded bits go later.
        sl = pieces_to_symbols(b.in_use, last, n, ranks, syms, freq, helpers + 1);
        spare.give(helpers);
        if (sl < 0) return void(b.ok = false);
    } else {
        kelsReduceDictionary_8u_I(b.in_use, last, n, &dict);
        KelMtfState mtf;
        kelsMTFInit_8u(&mtf);
        kelsMTFFwd_8u(last, last, n, &mtf);
        const uint8_t* rp = last;
        int32_t rl = n;
        if (kelsEncodeZ1Z2_BZ2_8u16u(&rp, &rl, syms, &sl, freq) != kelOk) return void(b.ok = false);
    }
    // The transformed block is read; its pages too wait for the next sort elsewhere, and so do
    // those of the symbols' room that the symbols left unused (runs take fewer symbols).
    if (w.release) {
        release_pages(last, size_t(n) * (last == w.last.data() ? 1 : 2));
        const size_t used = (size_t(sl) + 1) * 2;
        release_pages(syms_at + used, syms_bytes - used);
    }
    const uint16_t eob = uint16_t(dict + 1);
    syms[size_t(sl)] = eob;
    ++freq[eob];
    ++sl;

    o.put(uint32_t(kBlockMagic >> 24), 24);
    o.put(uint32_t(kBlockMagic & 0xFFFFFF), 24);
    o.put(b.crc >> 16, 16);
    o.put(b.crc & 0xFFFF, 16);
    o.put(0, 1);
    o.put(uint32_t(index), 24);
    uint32_t groups = 0;
    for (int g = 0; g < 16; ++g)
        for (int k = 0; k < 16; ++k)
            if (b.in_use[g * 16 + k]) groups |= 0x8000u >> g;
    o.put(groups, 16);
    for (int g = 0; g < 16; ++g) {
        if (!(groups & (0x8000u >> g))) continue;
        uint32_t m = 0;
        for (int k = 0; k < 16; ++k)
            if (b.in_use[g * 16 + k]) m |= 0x8000u >> k;
        o.put(m, 16);
    }
    int32_t st_size = 0;
    kelsEncodeHuffGetSize_BZ2_16u8u(sl, &st_size);
    auto* st = reinterpret_cast<KelBz2HuffEncState*>(sized(w.st_mem, size_t(st_size)));
    if (kelsEncodeHuffInit_BZ2_16u8u(dict + 2, freq, syms, sl, st) != kelOk)
        return void(b.ok = false);
    // The Huffman stages continue from the header's pending bits (fewer than 8 at this point).
    const unsigned pending = unsigned(o.count % 8);
    uint32_t code = pending ? uint32_t(o.bytes.back()) << 24 : 0;
    int32_t code_bits = int32_t(pending);
    if (pending) o.bytes.pop_back();
    // The Huffman stages write into the worker's buffer; the block keeps only what they wrote.
    const size_t room = huffman_room(sl);
    uint8_t* const coded = syms_at + syms_bytes;
    int32_t cap = int32_t(room);
    if (kelsPackHuffContext_BZ2_16u8u(&code, &code_bits, coded, &cap, st) != kelOk)
        return void(b.ok = false);
    size_t used = size_t(cap);
    const uint16_t* sp = syms;
    int32_t left = sl;
    cap = int32_t(room - used);
    if (kelsEncodeHuff_BZ2_16u8u(&code, &code_bits, &sp, &left, coded + used, &cap, st) != kelOk)
        return void(b.ok = false);
    used += size_t(cap);
    // Exactly the room needed, so that a reused block does not keep twice its bits.
    o.bytes.reserve(o.bytes.size() + used + 8);
    o.bytes.insert(o.bytes.end(), coded, coded + used);
    o.count = uint64_t(o.bytes.size()) * 8;
    // Bits still pending in the accumulator (left-aligned) end the block.
    while (code_bits > 0) {
        const int n = code_bits >= 8 ? 8 : code_bits;
        o.put(code >> (32 - n), n);
        code <<= n;
        code_bits -= n;
    }
}

} // namespace

Status bzip2_compress_parallel(Source& in, Sink& out, int level, int threads)
{
    level = level < 1 ? 1 : level > 9 ? 9 : level;
    const int32_t max_block = level * 100000 - 19;
    const int workers = threads < 1 ? 1 : threads;
    Bits stream;
    stream.put(0x425A68u, 24);
    stream.put(uint32_t('0' + level), 8);
    uint32_t combined = 0;

    KelBz2RleState rle{};
    kelsEncodeRLEInit_BZ2_8u(&rle);
    Bytes buf(1u << 20);
    size_t have = 0, pos = 0;
    bool eof = false;
    std::vector<Scratch> scratch(static_cast<size_t>(workers));
    // One worker sorts all the time: its pages are better kept.
    for (Scratch& sw : scratch)
        sw.release = workers > 1;
    auto flush_stream_bytes = [&]() {
        // Write the whole bytes, keep the partial last byte.
        const size_t whole = size_t(stream.count / 8);
        if (whole == 0) return true;
        if (!out.write(stream.bytes.data(), whole)) return false;
        stream.bytes.erase(stream.bytes.begin(), stream.bytes.begin() + long(whole));
        stream.count -= uint64_t(whole) * 8;
        return true;
    };
    // The run-length stage cuts the blocks in input order, exactly as a one-thread writer.
    BufferPool pool;
    pool.release = workers > 1;
    auto cut = [&](Block& b, bool& got) {
        pool.take(b.rle);
        b.rle.resize(size_t(max_block) + kTextPad);
        int32_t fill = 0;
        uint32_t crc = 0;
        size_t raw = 0;
        bool full = false;
        while (!full) {
            if (pos == have) {
                if (eof) break;
                have = in.read(buf.data(), buf.size());
                pos = 0;
                if (have == 0) {
                    eof = true;
                    break;
                }
            }
            if (max_block - 1 - fill < 1) break;
            const uint8_t* src = buf.data() + pos;
            int32_t src_len = int32_t(have - pos);
            int32_t cap = max_block - 1 - fill;
            const KelResult r =
                kelsEncodeRLE_BZ2_8u(&src, &src_len, b.rle.data() + fill, &cap, &rle);
            if (r < 0) return Status::fail("bzip2 run-length stage failed");
            const size_t used = size_t(src - (buf.data() + pos));
            if (used) kelsCRC32_BZ2_8u(buf.data() + pos, int32_t(used), &crc);
            raw += used;
            pos += used;
            fill += cap;
            if (r == kelWarnDstFull) full = true;
        }
        if (raw == 0) return Status{};
        b.rle_done = true;
        int32_t one = 1;
        kelsEncodeRLEFlush_BZ2_8u(b.rle.data() + fill, &one, &rle);
        fill += one;
        b.rle.resize(size_t(fill));
        kelsRLEGetInUseTable_8u(b.in_use, &rle);
        b.crc = crc;
        kelsEncodeRLEInit_BZ2_8u(&rle);
        got = true;
        return Status{};
    };
    // With several workers the reader only finds where each block ends, and hands the block's
    // input on. A block that spans far more input than it holds (long runs) is cut by the
    // reader as above, so that no worker waits for a large input buffer to fill.
    BufferPool raws;
    // Started once the input turns out to hold more than one block, ended at its end.
    std::optional<MappedBuffers> mapped;
    raws.release = true;
    Spare spare;
    spare.workers = workers;
    // Sorts at once: three quarters of the workers (all of up to three), and a short block.
    SortHelp help;
    SortGate gate(std::max(std::min(workers, 3), (3 * workers + 1) / 4), size_t(max_block) / 2,
                  &help);
    const size_t split_limit = size_t(max_block) * 4;
    // Reads at least `want` more bytes after `have` (fewer at the end of the input), moving
    // the bytes from `pos` on to the front of the buffer or growing it where it is full.
    auto read_more = [&](size_t want) {
        if (have == buf.size()) {
            if (pos > 0) {
                std::memmove(buf.data(), buf.data() + pos, have - pos);
                have -= pos;
                pos = 0;
            } else {
                buf.resize(buf.size() * 2);
            }
        }
        const size_t n = in.read(buf.data() + have, std::min(want, buf.size() - have));
        if (n == 0) eof = true;
        have += n;
    };
    size_t blocks = 0;
    auto split = [&](Block& b, bool& got) {
        b.id = blocks++;
        b.rle_done = false;
        BlockEnd end{uint64_t(max_block - 1)};
        size_t len = 0;
        for (;;) {
            const size_t n = have - pos;
            len = end.scan(buf.data() + pos, n, eof);
            if (len != 0 || eof) break;
            if (n > split_limit) return cut(b, got);
            read_more(std::max(end.wanted(n) + 8, size_t(1) << 16));
        }
        if (len == 0) return Status{};
        // The first byte after the block goes with it: the worker checks that the block ends
        // exactly before it.
        while (!eof && pos + len == have)
            read_more(size_t(1) << 16);
        // The block takes the buffer; what follows its end moves to a fresh one.
        b.last = pos + len == have;
        if (b.last)
            mapped.reset();
        else if (!mapped)
            mapped.emplace(buf.size());
        Bytes next;
        if (!mapped || !mapped->take(next)) raws.take(next);
        if (next.size() < buf.size()) next.resize(buf.size());
        std::memcpy(next.data(), buf.data() + pos + len, have - pos - len);
        b.raw.swap(buf);
        buf.swap(next);
        b.raw_at = pos;
        b.raw_len = len;
        have -= pos + len;
        pos = 0;
        got = true;
        return Status{};
    };
    // Blocks in flight: two per worker and a few more. A block that takes two or three times
    // as long as the others (its sort's budget ran out) holds back the writer while the other
    // workers code the blocks after it; each of those then keeps only its coded bits, and the
    // workers still find new blocks. At most two blocks wait for a worker (the reader finds a
    // block in a fraction of a worker's time per block), so the input and run-length buffers
    // are about one per worker and two more.
    Status s = ordered_pipeline<Block>(
        workers, size_t(workers) * 2 + 4,
        [&](Block& b, bool& got) {
            Status st = workers > 1 ? split(b, got) : cut(b, got);
            if (got)
                spare.made.fetch_add(1);
            else
                spare.read_all.store(true);
            return st;
        },
        [&](Block& b, size_t w) {
            spare.taken.fetch_add(1);
            spare.busy.fetch_add(1);
            const bool ready = b.rle_done || run_length(b, max_block, raws, pool);
            if (ready)
                code_block(b, scratch[w], pool, spare, workers > 1 ? &gate : nullptr,
                           workers > 1 ? &help : nullptr);
            else
                b.ok = false;
            if (workers > 1) gate.passed(b.id);
            spare.busy.fetch_sub(1);
            // No block is left for this worker: it helps the sorts still running.
            if (workers > 1 && spare.read_all.load() && spare.taken.load() == spare.made.load()) {
                spare.helpers.fetch_add(1);
                while (help.help_one()) {
                }
                spare.helpers.fetch_sub(1);
            }
        },
        [&](Block& b) {
            if (!b.ok) return Status::fail("bzip2 block coding failed");
            combined = ((combined << 1) | (combined >> 31)) ^ b.crc;
            stream.append(b.bits);
            // The slot keeps the buffer for a later block, not its pages.
            if (workers > 1) release_pages(b.bits.bytes.data(), b.bits.bytes.capacity());
            return flush_stream_bytes() ? Status{} : Status::fail("write failed");
        },
        2);
    if (!s.ok) return s;
    stream.put(uint32_t(kEndMagic >> 24), 24);
    stream.put(uint32_t(kEndMagic & 0xFFFFFF), 24);
    stream.put(combined >> 16, 16);
    stream.put(combined & 0xFFFF, 16);
    if (stream.count % 8) stream.put(0, int(8 - stream.count % 8));
    if (!flush_stream_bytes()) return Status::fail("write failed");
    return {};
}

} // namespace keldc
