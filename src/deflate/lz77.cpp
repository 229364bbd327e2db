// The LZ77 stage: the greedy, single-probe and lazy matchers over hash chains, written once as
// templates over the matchers' CRC-32C hash and built twice, with the table form and (x86) with
// the CRC-32C instruction; both give the same pairs. The choice is made once per call.
//
// Offsets: the engine works with i = p - p0 (0..srcLen) for the current position; a candidate at
// position c is read at src + (c - p0) when c >= p0 and at window + (c - p0) in the history.
#include "deflate/lz77.hpp"

#include "core/bytes.hpp"
#include "core/cpu.hpp"
#include "core/crc32c_hash.hpp"
#include "deflate/tables.hpp"

#include <algorithm>
#include <cstring>

namespace kel::deflate {
namespace {

using core::load32;
using core::load64;

// First offset, after a match of length len and distance d < len at offset i, whose position is
// inserted: the last positions of an overlapping match are the only ones a later match can use.
inline uint32_t overlap_start(uint32_t i, uint32_t len, uint32_t d)
{
    const int32_t k = static_cast<int32_t>(len) - static_cast<int32_t>(d) - 3;
    return i + static_cast<uint32_t>(k > 1 ? k : 1);
}

// Common length of a and b, at most cap bytes; never reads at or past a + cap, b + cap. The
// chain matchers' own form of core::common_prefix, sixteen bytes a step: they extend many long
// matches, and the lazy matcher loses speed when its tail is shared.
inline uint32_t match_len(const uint8_t* a, const uint8_t* b, uint32_t cap)
{
    uint32_t k = 0;
    while (k + 16 <= cap) {
        const uint64_t x = load64(a + k) ^ load64(b + k);
        if (x != 0) return k + static_cast<uint32_t>(__builtin_ctzll(x) >> 3);
        const uint64_t y = load64(a + k + 8) ^ load64(b + k + 8);
        if (y != 0) return k + 8 + static_cast<uint32_t>(__builtin_ctzll(y) >> 3);
        k += 16;
    }
    while (k + 8 <= cap) {
        const uint64_t x = load64(a + k) ^ load64(b + k);
        if (x != 0) return k + static_cast<uint32_t>(__builtin_ctzll(x) >> 3);
        k += 8;
    }
    while (k < cap && a[k] == b[k])
        ++k;
    return k;
}

// kSame: the history is read through the source pointer (window == src), the usual layout.
template <class Hash, bool kSame> struct Engine {
    const uint8_t* src;
    const uint8_t* window;
    uint32_t end; // srcLen
    int32_t p0;
    uint32_t wmask;
    uint32_t hmask;
    int32_t wsize;
    int32_t* head;
    int32_t* prev;
    KelHuffEntry* lit;
    KelHuffEntry* dist;
    uint8_t* outLit;
    uint16_t* outDist;
    uint32_t space;
    uint32_t n;       // pairs written
    uintptr_t origin; // address of stream position 0 in the history's address space

    const uint8_t* at(int32_t pos) const
    {
        if constexpr (kSame) {
            // src - p0 + pos in address arithmetic: one add per candidate.
            return reinterpret_cast<const uint8_t*>(
                origin + static_cast<uintptr_t>(static_cast<intptr_t>(pos)));
        } else {
            const int32_t off = pos - p0;
            return (off >= 0 ? src : window) + off;
        }
    }

    // Whether a chain entry is a usable candidate for pos: 1 <= pos - cand <= windowSize - 1 (in
    // modular arithmetic, so entries of any value are safe).
    bool in_window(int32_t pos, int32_t cand) const
    {
        return static_cast<uint32_t>(pos) - static_cast<uint32_t>(cand) - 1u <
               static_cast<uint32_t>(wsize) - 1u;
    }

    void literal(uint8_t b)
    {
        outLit[n] = b;
        outDist[n] = 0;
        ++n;
        ++lit[b].freq;
    }

    void match(uint32_t len, uint32_t d)
    {
        const uint8_t v = static_cast<uint8_t>(len - 3);
        outLit[n] = v;
        outDist[n] = static_cast<uint16_t>(d);
        ++n;
        ++lit[257 + kLengthCode[v]].freq;
        ++dist[dist_code((d - 1) & 0xFFFF)].freq;
    }

    // Chain mode: inserts the position at offset i and returns the previous head of its chain.
    int32_t insert(uint32_t i)
    {
        const int32_t pos = p0 + static_cast<int32_t>(i);
        const uint32_t h = Hash::word(load32(src + i)) & hmask;
        const int32_t cand = head[h];
        prev[static_cast<uint32_t>(pos) & wmask] = cand;
        head[h] = pos;
        return cand;
    }

    // Chain mode: inserts the position at offset i, whose hash is h.
    int32_t insert_hashed(uint32_t i, uint32_t h)
    {
        const int32_t pos = p0 + static_cast<int32_t>(i);
        const int32_t cand = head[h];
        prev[static_cast<uint32_t>(pos) & wmask] = cand;
        head[h] = pos;
        return cand;
    }

    // Starts loading the head slot of the position at offset i (which must have four bytes).
    void prefetch_head(uint32_t i) const
    {
        __builtin_prefetch(head + (Hash::word(load32(src + i)) & hmask));
    }

    // The same, keeping the hash for the position's insert.
    void prefetch_head(uint32_t i, uint32_t& at, uint32_t& h) const
    {
        at = i;
        h = Hash::word(load32(src + i)) & hmask;
        __builtin_prefetch(head + h);
    }

    // Starts loading the first chain entries of the next position, whose hash is h, while this
    // position's walk runs: each step of a walk waits for the previous entry's load, mostly from
    // the second-level cache. The head slot and the chain entries of the first two candidates
    // are read (only to bring them in: the walk reads them again, after the insert that may
    // change the head), and the third candidate's entry is prefetched.
    void warm_chain(uint32_t h) const
    {
        uint32_t c = static_cast<uint32_t>(head[h]);
        c = static_cast<uint32_t>(prev[c & wmask]);
        c = static_cast<uint32_t>(prev[c & wmask]);
        __builtin_prefetch(prev + (c & wmask));
    }

    // Offsets from..to-1. The hashes of a piece are computed first and their head slots start
    // loading before the inserts, which then run in order (a slot hit twice keeps the later).
    void insert_range(uint32_t from, uint32_t to)
    {
        constexpr uint32_t kPiece = 64;
        uint32_t hs[kPiece];
        while (from < to) {
            const uint32_t m = std::min<uint32_t>(to - from, kPiece);
            for (uint32_t j = 0; j < m; ++j) {
                hs[j] = Hash::word(load32(src + from + j)) & hmask;
                __builtin_prefetch(head + hs[j]);
            }
            int32_t pos = p0 + static_cast<int32_t>(from);
            for (uint32_t j = 0; j < m; ++j, ++pos) {
                prev[static_cast<uint32_t>(pos) & wmask] = head[hs[j]];
                head[hs[j]] = pos;
            }
            from += m;
        }
    }

    // The last positions of a flushed source (fewer than four bytes left) are not inserted; their
    // chain slots are cleared when they hold a position that cannot be an older neighbour.
    void tail(uint32_t& i)
    {
        while (i < end && n < space) {
            if (end - i >= 4) {
                insert(i);
            } else {
                const int32_t pos = p0 + static_cast<int32_t>(i);
                int32_t& slot = prev[static_cast<uint32_t>(pos) & wmask];
                if (slot >= pos || slot < p0) slot = -wsize;
            }
            literal(src[i]);
            ++i;
        }
    }

    // ---- Fast path, chain mode
    // -------------------------------------------------------------------

    // hashedAt, hashed: the offset whose hash was computed with its head slot's prefetch.
    void fast_step(uint32_t& i, uint32_t cap, bool main, const KelLZ77Params& q, uint32_t& hashedAt,
                   uint32_t& hashed)
    {
        const int32_t pos = p0 + static_cast<int32_t>(i);
        const uint32_t h = hashedAt == i ? hashed : Hash::word(load32(src + i)) & hmask;
        if (main) {
            prefetch_head(i + 1, hashedAt, hashed);
            warm_chain(hashed);
        }
        int32_t cand = insert_hashed(i, h);
        const uint8_t* cur = src + i;
        uint32_t best = 3;
        int32_t bestPos = 0;
        int32_t budget = q.maxChain;
        int32_t count = 0;
        while (in_window(pos, cand)) {
            const int32_t next = prev[static_cast<uint32_t>(cand) & wmask];
            const uint8_t* c = at(cand);
            if (load32(cur + best - 3) == load32(c + best - 3)) {
                const uint32_t len = match_len(cur, c, cap);
                if (len > best) {
                    if (main && best < 16 &&
                        std::min<uint32_t>(len, 16) >= static_cast<uint32_t>(q.goodLength) &&
                        budget == q.maxChain)
                        budget = q.maxChain >> 2;
                    best = len;
                    bestPos = cand;
                }
                if (best >= static_cast<uint32_t>(q.niceLength)) break;
            }
            if (++count >= budget) break;
            cand = next;
        }
        if (best >= 4) {
            const uint32_t d = static_cast<uint32_t>(pos - bestPos);
            match(best, d);
            const uint32_t lazy = static_cast<uint32_t>(q.lazyLimit);
            if (d >= best) {
                if (best <= lazy) insert_range(i + 1, i + best);
            } else if (d <= lazy) {
                insert_range(overlap_start(i, best, d), i + best);
            }
            i += best;
        } else {
            literal(*cur);
            ++i;
        }
    }

    void fast_chain(const KelLZ77Params& q, bool flush)
    {
        uint32_t i = 0;
        uint32_t limit = end > kLookahead ? end - kLookahead : 0;
        if (!flush && end == kLookahead) limit = 1;
        uint32_t hashedAt = UINT32_MAX;
        uint32_t hashed = 0;
        while (i < limit && n < space)
            fast_step(i, kMaxMatch, true, q, hashedAt, hashed);
        if (flush) {
            while (i + 3 < end && n < space)
                fast_step(i, std::min<uint32_t>(kMaxMatch, end - 3 - i), false, q, hashedAt,
                          hashed);
            tail(i);
        }
        consumed_ = i;
    }

    // ---- Fast path, single-probe mode
    // --------------------------------------------------------------

    void probe_step(uint32_t& i, uint32_t& h, uint32_t cap)
    {
        const int32_t pos = p0 + static_cast<int32_t>(i);
        h = ((h << 5) ^ src[i + 2]) & hmask;
        const int32_t cand = head[h];
        head[h] = pos;
        const int64_t d = static_cast<int64_t>(pos) - cand;
        if (d > 0 && d < wsize) {
            const uint32_t len = match_len(src + i, at(cand), cap);
            if (len >= 3) {
                match(len, static_cast<uint32_t>(d));
                // Roll through the match's positions; the mask is applied only to the index
                // (bits above it never reach the low bits of a left-shifting hash).
                uint32_t r = h;
                const uint8_t* b = src + i + 2;
                int32_t pk = pos + 1;
                uint32_t k = 1;
                for (; k + 1 < len; k += 2, pk += 2) {
                    r = (r << 5) ^ b[k];
                    head[r & hmask] = pk;
                    r = (r << 5) ^ b[k + 1];
                    head[r & hmask] = pk + 1;
                }
                if (k < len) {
                    r = (r << 5) ^ b[k];
                    head[r & hmask] = pk;
                }
                h = r & hmask;
                i += len;
                return;
            }
        }
        literal(src[i]);
        ++i;
    }

    // The state of the single-probe main loop, kept in locals while it runs.
    struct ProbeState {
        uint32_t i;
        uint32_t h;
        uint32_t k; // pairs written
        bool lastMatch;
    };

    // Single-probe main-loop steps while i < until and pairs are fewer than space; returns how
    // many of the probed slots held no usable candidate. kSelect: a slot without a candidate is
    // told apart by a select that feeds the first compare (no branch to mispredict where such
    // slots are frequent, as in binary data); otherwise by a branch, which costs nothing where
    // nearly every slot has one and keeps the select's latency off the step. After a match the
    // next one is likely to follow at once: the head slots three to five bytes on (where a
    // match of 3 to 5 bytes ends) start loading before the length is known.
    template <bool kSelect> uint32_t probe_run(ProbeState& st, uint32_t until)
    {
        uint32_t i = st.i;
        uint32_t h = st.h;
        uint32_t k = st.k;
        bool lastMatch = st.lastMatch;
        uint32_t empty = 0;
        const uint32_t room = space;
        const uint32_t mask = hmask;
        const int64_t w = wsize;
        int32_t* const hd = head;
        const uint8_t* const s = src;
        uint8_t* const oLit = outLit;
        uint16_t* const oDist = outDist;
        KelHuffEntry* const ls = lit;
        KelHuffEntry* const ds = dist;
        // Each step writes one pair and consumes at least one byte: below this bound the pairs
        // cannot reach the room (the caller comes back for the rest).
        if (room - k < until - i) until = i + (room - k);
        while (i < until) {
            const int32_t pos = p0 + static_cast<int32_t>(i);
            h = ((h << 5) ^ s[i + 2]) & mask;
            if (lastMatch) {
                // The hashes rolled on from this position's (bits above the mask never reach
                // the low bits).
                const uint32_t r1 = (h << 5) ^ s[i + 3];
                const uint32_t r2 = (r1 << 5) ^ s[i + 4];
                const uint32_t r3 = (r2 << 5) ^ s[i + 5];
                const uint32_t r4 = (r3 << 5) ^ s[i + 6];
                const uint32_t r5 = (r4 << 5) ^ s[i + 7];
                __builtin_prefetch(hd + (r3 & mask));
                __builtin_prefetch(hd + (r4 & mask));
                __builtin_prefetch(hd + (r5 & mask));
            }
            const int32_t cand = hd[h];
            hd[h] = pos;
            const int64_t d = static_cast<int64_t>(pos) - cand;
            const bool usable = static_cast<uint64_t>(d - 1) < static_cast<uint64_t>(w - 1);
            uint32_t len = 0;
            if constexpr (kSelect) {
                empty += !usable;
                // Without a candidate the position is compared with itself, and the low bit
                // set in the difference makes the length 0.
                const uint8_t* c = usable ? at(cand) : s + i;
                const uint64_t x = (load64(s + i) ^ load64(c)) | static_cast<uint64_t>(!usable);
                if (x != 0) [[likely]]
                    len = static_cast<uint32_t>(__builtin_ctzll(x) >> 3);
                else
                    len = 8 + match_len(s + i + 8, c + 8, kMaxMatch - 8);
            } else {
                if (usable)
                    len = match_len(s + i, at(cand), kMaxMatch);
                else
                    ++empty;
            }
            if (len < 3) {
                const uint8_t b = s[i];
                oLit[k] = b;
                oDist[k] = 0;
                ++k;
                ++ls[b].freq;
                ++i;
                lastMatch = false;
                continue;
            }
            lastMatch = true;
            const uint8_t v = static_cast<uint8_t>(len - 3);
            const uint32_t t = static_cast<uint32_t>(d - 1);
            oLit[k] = v;
            oDist[k] = static_cast<uint16_t>(d);
            ++k;
            ++ls[257 + kLengthCode[v]].freq;
            ++ds[kDistCode[t < 256 ? t : 256 + (t >> 7)]].freq;
            // Positions i + 1..i + len - 1, in order; the rolled value r keeps bits above the
            // mask, which never reach the low bits.
            const uint8_t* b = s + i + 2;
            uint32_t r = h;
            int32_t pk = pos + 1;
            for (uint32_t j = 1; j < len; ++j, ++pk) {
                r = (r << 5) ^ b[j];
                hd[r & mask] = pk;
            }
            h = r & mask;
            i += len;
        }
        st = {i, h, k, lastMatch};
        return empty;
    }

    // The main loop of the single-probe mode (at least 261 bytes ahead of every position), in
    // stretches of kStretch positions; a stretch takes the select form when more than a quarter
    // of the previous stretch's steps met a slot without a candidate (both forms give the same
    // pairs).
    void probe_main(uint32_t& iRef, uint32_t& hRef)
    {
        constexpr uint32_t kStretch = 1024;
        const uint32_t stop = end - 260;
        ProbeState st{iRef, hRef, n, false};
        bool select = false;
        while (st.i < stop && st.k < space) {
            const uint32_t from = st.i;
            const uint32_t until = stop - from > kStretch ? from + kStretch : stop;
            const uint32_t steps = st.k;
            const uint32_t empty =
                select ? probe_run<true>(st, until) : probe_run<false>(st, until);
            select = empty * 4 > st.k - steps;
        }
        n = st.k;
        iRef = st.i;
        hRef = st.h;
    }

    void fast_probe(bool flush)
    {
        uint32_t i = 0;
        uint32_t h = end >= 3 ? (static_cast<uint32_t>(src[0]) << 5) ^ src[1] : 0;
        if (end - i > 260 && n < space) probe_main(i, h);
        if (flush) {
            while (i + 2 < end && n < space)
                probe_step(i, h, std::min<uint32_t>(kMaxMatch, end - i - 2));
            while (i < end && n < space) {
                literal(src[i]);
                ++i;
            }
        }
        consumed_ = i;
    }

    // ---- Slow path
    // ---------------------------------------------------------------------------------

    // Greedy matching for calls with too little pair space or look-ahead for the lazy loop.
    void greedy_step(uint32_t& i, uint32_t cap, int32_t maxChain)
    {
        const int32_t pos = p0 + static_cast<int32_t>(i);
        int32_t cand = insert(i);
        const uint8_t* cur = src + i;
        uint32_t best = 3;
        int32_t bestPos = 0;
        int32_t count = 0;
        while (in_window(pos, cand)) {
            const int32_t next = prev[static_cast<uint32_t>(cand) & wmask];
            const uint8_t* c = at(cand);
            if (load32(cur + best - 3) == load32(c + best - 3)) {
                const uint32_t len = match_len(cur, c, cap);
                if (len > best) {
                    best = len;
                    bestPos = cand;
                    if (best >= cap) break;
                }
            }
            if (++count >= maxChain) break;
            cand = next;
        }
        if (best >= 4) {
            const uint32_t d = static_cast<uint32_t>(pos - bestPos);
            match(best, d);
            insert_range(d >= best ? i + 1 : overlap_start(i, best, d), i + best);
            i += best;
        } else {
            literal(*cur);
            ++i;
        }
    }

    void slow_greedy(const KelLZ77Params& q, bool flush)
    {
        uint32_t i = 0;
        uint32_t limit = end > kLookahead ? end - kLookahead : 0;
        uint32_t cap = kMaxMatch;
        if (!flush && end == kLookahead) {
            limit = 1;
            cap = kMaxMatch - 1;
        }
        while (i < limit && n < space)
            greedy_step(i, cap, q.maxChain);
        if (flush) {
            while (i + 3 < end && n < space)
                greedy_step(i, std::min<uint32_t>(kMaxMatch, end - 3 - i), q.maxChain);
            tail(i);
        }
        consumed_ = i;
    }

    void slow_lazy(const KelLZ77Params& q, bool flush)
    {
        const uint32_t limit = end > kLookahead ? end - kLookahead : 0;
        if (space < 2 || limit == 0) {
            slow_greedy(q, flush);
            return;
        }
        const uint32_t nice = static_cast<uint32_t>(std::max(q.niceLength, 16));
        const uint32_t lazy = static_cast<uint32_t>(q.lazyLimit);
        const uint32_t good = static_cast<uint32_t>(q.goodLength);
        uint32_t i = 0;
        uint32_t prevLen = 0;
        uint32_t prevDist = 0;
        uint8_t prevByte = 0;
        // The hash of the offset hashedAt, computed when its head slot was prefetched.
        uint32_t hashedAt = UINT32_MAX;
        uint32_t hashed = 0;
        // Phase 0 keeps the full look-ahead; phase 1 (flush only) runs on to three bytes before
        // the end with capped lengths, carrying the pending item across.
        for (int phase = 0; phase < (flush ? 2 : 1); ++phase) {
            const bool main = phase == 0;
            const uint32_t stop = main ? limit : (end > 3 ? end - 3 : 0);
            while (i < stop && n < space - 1) {
                const int32_t pos = p0 + static_cast<int32_t>(i);
                const uint32_t h = hashedAt == i ? hashed : Hash::word(load32(src + i)) & hmask;
                if (main) {
                    prefetch_head(i + 1, hashedAt, hashed);
                    warm_chain(hashed);
                }
                int32_t cand = insert_hashed(i, h);
                uint32_t cur = prevLen;
                int32_t bestPos = 0;
                if (prevLen < lazy) {
                    const uint32_t cap =
                        main ? kMaxMatch : std::min<uint32_t>(kMaxMatch, end - 3 - i);
                    const int32_t budget = prevLen >= good ? q.maxChain >> 2 : q.maxChain;
                    const uint8_t* s = src + i;
                    uint32_t best = std::max<uint32_t>(3, prevLen);
                    // The four bytes a candidate must repeat to be measured, reloaded only when
                    // the best length changes; the window test in one subtraction.
                    uint32_t want = load32(s + best - 3);
                    const uint32_t near = static_cast<uint32_t>(pos) - 1u;
                    const uint32_t span = static_cast<uint32_t>(wsize) - 1u;
                    int32_t left = budget;
                    while (near - static_cast<uint32_t>(cand) < span) {
                        const int32_t next = prev[static_cast<uint32_t>(cand) & wmask];
                        const uint8_t* c = at(cand);
                        if (load32(c + best - 3) == want) {
                            const uint32_t len = match_len(s, c, cap);
                            // Below 16 a tie takes the later candidate (main phase only).
                            if (len > best || (main && best < 16 && len == best)) {
                                best = len;
                                bestPos = cand;
                                want = load32(s + best - 3);
                            }
                            if (best >= nice) break;
                        }
                        if (--left <= 0) break;
                        cand = next;
                    }
                    cur = best;
                }
                if (prevLen > 1) {
                    if (prevLen < cur || prevLen <= 3) {
                        literal(prevByte);
                    } else {
                        match(prevLen, prevDist);
                        if (main) // the next position searched
                            prefetch_head(i + prevLen - 1, hashedAt, hashed);
                        const uint32_t d = prevDist;
                        insert_range(d < prevLen ? overlap_start(i, prevLen, d) : i + 1,
                                     i + prevLen - 1);
                        i += prevLen - 2;
                        cur = 0;
                    }
                }
                prevLen = cur;
                prevDist = static_cast<uint32_t>(p0 + static_cast<int32_t>(i) - bestPos) & 0xFFFF;
                prevByte = src[i];
                ++i;
            }
        }
        // The pending item ends with the call.
        if (prevLen > 1) {
            if (prevLen <= 3) {
                literal(prevByte);
            } else {
                match(prevLen, prevDist);
                insert_range(i + 1, i + prevLen - 1);
                i += prevLen - 1;
            }
        }
        if (flush) tail(i);
        consumed_ = i;
    }

    uint32_t consumed_ = 0;
};

template <class Hash, bool kSame> inline Engine<Hash, kSame> make_engine(const Lz77Job& j)
{
    Engine<Hash, kSame> e{};
    e.src = j.src;
    e.window = j.window;
    e.end = j.srcLen;
    e.p0 = j.p0;
    e.wmask = j.windowSize - 1;
    e.hmask = j.hashSize - 1;
    e.wsize = static_cast<int32_t>(j.windowSize);
    e.head = j.head;
    e.prev = j.prev;
    e.lit = j.litStats;
    e.dist = j.distStats;
    e.outLit = j.pairLitLen;
    e.outDist = j.pairDist;
    e.space = j.space;
    e.n = 0;
    e.origin = reinterpret_cast<uintptr_t>(kSame ? j.src : j.window) -
               static_cast<uintptr_t>(static_cast<intptr_t>(j.p0));
    return e;
}

template <class Hash, bool kSame> inline void run_fast_as(Lz77Job& j)
{
    Engine<Hash, kSame> e = make_engine<Hash, kSame>(j);
    if (j.params.maxChain == 0)
        e.fast_probe(j.flush);
    else
        e.fast_chain(j.params, j.flush);
    j.consumed = e.consumed_;
    j.pairs = e.n;
}

template <class Hash, bool kSame> inline void run_slow_as(Lz77Job& j)
{
    Engine<Hash, kSame> e = make_engine<Hash, kSame>(j);
    e.slow_lazy(j.params, j.flush);
    j.consumed = e.consumed_;
    j.pairs = e.n;
}

template <class Hash> inline void run_fast(Lz77Job& j)
{
    if (j.window == j.src)
        run_fast_as<Hash, true>(j);
    else
        run_fast_as<Hash, false>(j);
}

template <class Hash> inline void run_slow(Lz77Job& j)
{
    if (j.window == j.src)
        run_slow_as<Hash, true>(j);
    else
        run_slow_as<Hash, false>(j);
}

template <class Hash>
inline void run_insert_chain(const uint8_t* bytes, uint32_t len, int32_t pos0, int32_t* head,
                             uint32_t hashSize, int32_t* prev, uint32_t windowSize)
{
    if (len < 4) return;
    const uint32_t hmask = hashSize - 1;
    const uint32_t wmask = windowSize - 1;
    for (uint32_t i = 0; i + 4 <= len; ++i) {
        const int32_t pos = pos0 + static_cast<int32_t>(i);
        const uint32_t h = Hash::word(load32(bytes + i)) & hmask;
        prev[static_cast<uint32_t>(pos) & wmask] = head[h];
        head[h] = pos;
    }
}

bool use_sse42() noexcept
{
    return core::has_crc32c_instruction();
}

} // namespace

using HashTable = core::Crc32cHashTable;

void lz77_fast_portable(Lz77Job& job) noexcept
{
    run_fast<HashTable>(job);
}
void lz77_slow_portable(Lz77Job& job) noexcept
{
    run_slow<HashTable>(job);
}
void insert_chain_portable(const uint8_t* bytes, uint32_t len, int32_t pos0, int32_t* head,
                           uint32_t hashSize, int32_t* prev, uint32_t windowSize) noexcept
{
    run_insert_chain<HashTable>(bytes, len, pos0, head, hashSize, prev, windowSize);
}
uint32_t hash_word_portable(uint32_t w) noexcept
{
    return HashTable::word(w);
}

#if defined(__x86_64__) || defined(__i386__)
// The SSE4.2 builds: each wrapper flattens the engine into itself, so the CRC-32C instruction
// inlines in the search loops.
#define KELDC_SSE42 [[gnu::target("sse4.2"), gnu::flatten]]
using HashSse42 = core::Crc32cHashSse42;

KELDC_SSE42 void lz77_fast_sse42(Lz77Job& job) noexcept
{
    run_fast<HashSse42>(job);
}
KELDC_SSE42 void lz77_slow_sse42(Lz77Job& job) noexcept
{
    run_slow<HashSse42>(job);
}
KELDC_SSE42 void insert_chain_sse42(const uint8_t* bytes, uint32_t len, int32_t pos0, int32_t* head,
                                    uint32_t hashSize, int32_t* prev, uint32_t windowSize) noexcept
{
    run_insert_chain<HashSse42>(bytes, len, pos0, head, hashSize, prev, windowSize);
}
KELDC_SSE42 uint32_t hash_word_sse42(uint32_t w) noexcept
{
    return HashSse42::word(w);
}
#undef KELDC_SSE42
#endif

void lz77_fast(Lz77Job& job) noexcept
{
    if (use_sse42())
        lz77_fast_sse42(job);
    else
        lz77_fast_portable(job);
}

void lz77_slow(Lz77Job& job) noexcept
{
    if (use_sse42())
        lz77_slow_sse42(job);
    else
        lz77_slow_portable(job);
}

void insert_chain(const uint8_t* bytes, uint32_t len, int32_t pos0, int32_t* head,
                  uint32_t hashSize, int32_t* prev, uint32_t windowSize) noexcept
{
    if (use_sse42())
        insert_chain_sse42(bytes, len, pos0, head, hashSize, prev, windowSize);
    else
        insert_chain_portable(bytes, len, pos0, head, hashSize, prev, windowSize);
}

} // namespace kel::deflate
