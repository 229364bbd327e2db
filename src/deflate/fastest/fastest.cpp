// The fastest path's search, encoder and statistics pass, written once as templates over a
// kernel type K that supplies `word(w)`, the matchers' CRC-32C hash of a little-endian word, and
// `match_len_258(a, b)`, the common length when 258 bytes may be read from both. Three builds:
// the table hash with 8-byte compares; the CRC-32C instruction with SSE2 compares; and for
// processors with AVX2 and BMI2, 32-byte compares and the bit writer's shifts without the count
// register. Each instruction-set build is one wrapper that flattens the engine into itself, so
// the instructions inline in its loops. All give the same hashes, so the same output; the choice
// is made once per call.
#include "deflate/fastest/fastest.hpp"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "core/bytes.hpp"
#include "core/cpu.hpp"
#include "core/crc32c_hash.hpp"
#include "deflate/fastest/tables.hpp"

namespace kel::deflate::fastest {
namespace {

// The last two bytes of a 258-byte compare after the first 256 matched.
inline uint32_t tail_258(const uint8_t* a, const uint8_t* b)
{
    if (a[256] != b[256]) return 256;
    return a[257] != b[257] ? 257 : 258;
}

struct KernelTable {
    static uint32_t word(uint32_t w) { return core::Crc32cHashTable::word(w); }
    // Eight bytes a step, the first difference found with a count of trailing zeros
    // (little-endian order).
    [[gnu::always_inline]] static uint32_t match_len_258(const uint8_t* a, const uint8_t* b)
    {
        for (uint32_t k = 0; k < 256; k += 8) {
            const uint64_t x = core::load64(a + k) ^ core::load64(b + k);
            if (x != 0) return k + static_cast<uint32_t>(__builtin_ctzll(x) >> 3);
        }
        return tail_258(a, b);
    }
};

#if defined(__x86_64__) || defined(__i386__)
#define KELDC_SSE42 [[gnu::target("sse4.2")]]
#define KELDC_AVX2 [[gnu::target("avx2,bmi,bmi2,sse4.2")]]

struct KernelSse42 {
    KELDC_SSE42 static uint32_t word(uint32_t w) { return core::Crc32cHashSse42::word(w); }
    // Sixteen bytes a step.
    KELDC_SSE42 static uint32_t match_len_258(const uint8_t* a, const uint8_t* b)
    {
        for (uint32_t k = 0; k < 256; k += 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k));
            const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k));
            const uint32_t differ = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))) ^ 0xFFFFu;
            if (differ != 0) return k + static_cast<uint32_t>(__builtin_ctz(differ));
        }
        return tail_258(a, b);
    }
};

struct KernelAvx2 {
    KELDC_AVX2 static uint32_t word(uint32_t w) { return core::Crc32cHashSse42::word(w); }
    // The bytes among the first 16 in which x and y differ, as a bit mask.
    KELDC_AVX2 static uint32_t differ16(const uint8_t* x, const uint8_t* y)
    {
        const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x));
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
        return uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(u, v))) ^ 0xFFFFu;
    }
    // Most matches end within 16 bytes, which a 16-byte load of each side covers (a wider one
    // would cross a cache line more often); longer ones go on 32 bytes a step.
    KELDC_AVX2 static uint32_t match_len_258(const uint8_t* a, const uint8_t* b)
    {
        if (const uint32_t differ = differ16(a, b); differ != 0)
            return static_cast<uint32_t>(__builtin_ctz(differ));
        for (uint32_t k = 16; k < 240; k += 32) {
            const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + k));
            const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + k));
            const uint32_t differ = ~uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, y)));
            if (differ != 0) return k + static_cast<uint32_t>(__builtin_ctz(differ));
        }
        if (const uint32_t differ = differ16(a + 240, b + 240); differ != 0)
            return 240 + static_cast<uint32_t>(__builtin_ctz(differ));
        return tail_258(a, b);
    }
};
#endif

using core::load32;

template <class K> struct Search {
    const uint8_t* src;
    const uint8_t* window;
    int32_t p0;
    int32_t wsize;
    uint32_t hmask;
    int32_t* head;

    const uint8_t* at(int32_t pos) const
    {
        const int32_t off = pos - p0;
        return (off >= 0 ? src : window) + off;
    }

    uint32_t hash(int32_t p) const { return K::word(load32(src + (p - p0))) & hmask; }

    void insert(int32_t p) const { head[hash(p)] = p; }

    // Probes position p (its four bytes must lie in the source) and inserts it. Returns the match
    // length (4..cap) and sets d, or returns 0 for a literal. A candidate counts only when it
    // lies within the window before p, so a table holding positions at or after p (left by an
    // earlier call that was cut short) can never yield a distance of 0.
    uint32_t find(int32_t p, uint32_t cap, uint32_t& d) const
    {
        const uint32_t h = hash(p);
        const int32_t cand = head[h];
        head[h] = p;
        const int64_t back = int64_t(p) - cand;
        if (back <= 0 || back >= wsize) return 0;
        const uint32_t len = core::common_prefix(src + (p - p0), at(cand), cap);
        if (len < 4) return 0;
        d = static_cast<uint32_t>(back);
        return len;
    }
};

struct Sym {
    uint64_t bits;
    uint32_t n;
};

inline Sym literal_sym(const KelHuffEntry* lit, uint8_t b)
{
    return {lit[b].freq, lit[b].len};
}

inline Sym match_sym(const KelHuffEntry* lit, const KelHuffEntry* dist, uint32_t len, uint32_t d)
{
    const uint32_t v = len - 3;
    const uint32_t lc = kCodes.len_code[v];
    const KelHuffEntry& le = lit[257 + lc];
    uint64_t bits = le.freq;
    uint32_t n = le.len;
    bits |= uint64_t(v - kCodes.len_base[lc]) << n;
    n += kCodes.len_extra[lc];
    const uint32_t dc = dist_code(d);
    bits |= uint64_t(dist[dc].freq) << n;
    n += dist[dc].len;
    bits |= uint64_t(d - 1 - kCodes.dist_base[dc]) << n;
    n += kCodes.dist_extra[dc];
    return {bits, n};
}

struct Out {
    uint8_t* dst;
    uint32_t room;
    uint32_t written;
    uint64_t acc;
    uint32_t bits;

    void put(Sym s)
    {
        acc |= s.bits << bits;
        bits += s.n;
    }
    // Byte-wise mode: whole bytes go out as long as there is room.
    void store_bytes()
    {
        while (bits >= 8 && room > 0) {
            dst[written++] = static_cast<uint8_t>(acc);
            acc >>= 8;
            bits -= 8;
            --room;
        }
    }
    // A symbol may be taken only if, once the room is used up, at most 16 bits stay pending
    // (what the caller's 16-bit `code` can keep).
    bool fits(uint32_t n) const { return bits + n <= 16 + 8 * uint64_t(room); }
};

using core::store64;

template <class K> inline void insert_after_match(const Search<K>& s, int32_t p, int64_t e)
{
    // The three positions after a match start; each needs its four bytes inside the source.
    for (int32_t q = p + 1; q <= p + 3; ++q)
        if (int64_t(q) + 4 <= e) s.insert(q);
}

// The search while 258 bytes of look-ahead remain (p < limit): every hash insertion needs no
// bounds check, and the match length needs no cap below 258. The sink takes the symbols:
// `literal(byte)`, `match(len, dist)`, and `more()` tells whether the loop may go on (room in
// the destination). With `Contiguous` the history lies right before the source (the window
// argument is the source itself), so that a candidate is read at a fixed distance back from the
// current byte. Returns the position reached.
template <class K, bool Contiguous, class Sink>
[[gnu::always_inline]] inline int32_t main_loop(const Search<K>& s, int32_t p, int64_t limit,
                                                Sink& sink)
{
    if (int64_t(p) >= limit) return p;
    // One position at a time; step() returns false when the look-ahead is used up.
    struct Loop {
        const uint8_t* src;
        const uint8_t* window;
        int32_t* head;
        uint32_t hmask;
        int64_t wsize;
        int32_t p0;
        const uint8_t* ip;
        const uint8_t* iend;
        int64_t pos;
        uint32_t h;
        Sink& sink;
        [[gnu::always_inline]] bool step()
        {
            const int32_t cand = head[h];
            head[h] = static_cast<int32_t>(pos);
            // The next position's slot, wanted at once after a literal (its load needs no
            // prefetch: the next step issues it early enough).
            const uint32_t h1 = K::word(load32(ip + 1)) & hmask;
            // One branch for "candidate in the window and its first four bytes equal": an invalid
            // candidate compares the position with itself, so that no byte outside is read, and
            // its validity is folded in without a branch of its own (on data with few matches the
            // validity alone would be a coin toss for the branch predictor).
            const int64_t back = pos - cand;
            const bool valid = uint64_t(back - 1) < uint64_t(wsize - 1);
            const uint8_t* cp;
            bool found;
#if defined(__x86_64__)
            if constexpr (Contiguous && Sink::select_candidate()) {
                // The statistics pass (fewer registers in use): an invalid candidate is replaced
                // by a conditional move with the next byte, which is in the source; its four
                // bytes equal the current ones only inside a run, and the validity decides then.
                // (In integers: an invalid distance may point anywhere, and is never read.)
                cp = reinterpret_cast<const uint8_t*>(uintptr_t(ip) - uintptr_t(back));
                __asm__("cmp %[w], %[b1]\n\tcmovae %[n], %[c]"
                        : [c] "+r"(cp)
                        : [b1] "r"(back - 1), [w] "r"(uint64_t(wsize - 1)), [n] "r"(ip + 1)
                        : "cc");
                found = load32(cp) == load32(ip) && valid;
            } else if constexpr (Contiguous) {
                // The encoder: the same choice, its validity kept as a mask for one branch.
                cp = reinterpret_cast<const uint8_t*>(uintptr_t(ip) - uintptr_t(back));
                uint64_t keep;
                __asm__("cmp %[w], %[b1]\n\tcmovae %[n], %[c]\n\tsbb %[k], %[k]"
                        : [c] "+r"(cp), [k] "=&r"(keep)
                        : [b1] "r"(back - 1), [w] "r"(uint64_t(wsize - 1)), [n] "r"(ip + 1)
                        : "cc");
                found = ((load32(ip) ^ load32(cp)) | uint32_t(keep + 1)) == 0;
            } else
#endif
            {
                uintptr_t keep = uintptr_t(0) - uintptr_t(valid);
                // Keeps the compiler from turning the validity back into a branch of its own.
                __asm__("" : "+r"(keep));
                if constexpr (Contiguous) {
                    cp = ip - ptrdiff_t(uintptr_t(back) & keep);
                } else {
                    const ptrdiff_t off = ptrdiff_t(cand) - p0;
                    const uint8_t* const hist = (off >= 0 ? src : window) + off;
                    cp = ip + ptrdiff_t(uintptr_t(hist - ip) & keep);
                }
                found = ((load32(ip) ^ load32(cp)) | uint32_t(keep + 1)) == 0;
            }
            if (found) {
                // The next position is ip + len, known only once the length is: the slots of the
                // nearest ones are fetched meanwhile, so that the table read after a short match
                // (the common kind) finds its line in the first-level cache.
                for (uint32_t k = 4; k < 8; ++k)
                    __builtin_prefetch(head + (K::word(load32(ip + k)) & hmask), 1);
                const uint32_t len = K::match_len_258(ip, cp);
                sink.match(len, static_cast<uint32_t>(back));
                // The three positions after the match start.
                head[h1] = static_cast<int32_t>(pos + 1);
                head[K::word(load32(ip + 2)) & hmask] = static_cast<int32_t>(pos + 2);
                head[K::word(load32(ip + 3)) & hmask] = static_cast<int32_t>(pos + 3);
                ip += len;
                pos += len;
                if (ip >= iend) return false;
                h = K::word(load32(ip)) & hmask;
                return true;
            }
            sink.literal(*ip);
            ++ip;
            ++pos;
            h = h1;
            return true;
        }
    };
    const uint8_t* const ip = s.src + (p - s.p0);
    Loop l{s.src,   s.window,
           s.head,  s.hmask,
           s.wsize, s.p0,
           ip,      s.src + (limit - s.p0),
           p,       K::word(load32(ip)) & s.hmask,
           sink};
    // Stretches that the sink can take without a room check, then position by position with it.
    for (;;) {
        const size_t budget = std::min<size_t>(size_t(l.iend - l.ip), sink.budget());
        if (budget < 64) break;
        const uint8_t* const stop = l.ip + budget;
        // Two steps per check while a step of 258 bytes still leaves the second within bounds.
        if (budget > 2 * 258) {
            const uint8_t* const stop2 = stop - 258;
            while (l.ip < stop2) {
                if (!l.step()) return static_cast<int32_t>(l.pos);
                if (!l.step()) return static_cast<int32_t>(l.pos);
            }
        }
        while (l.ip < stop)
            if (!l.step()) return static_cast<int32_t>(l.pos);
    }
    while (l.ip < l.iend && sink.more())
        if (!l.step()) break;
    return static_cast<int32_t>(l.pos);
}

template <class K> KelResult run_encode(Job& job)
{
    const Search<K> s{job.src, job.window, job.p0, job.windowSize, job.hashMask, job.head};
    const KelHuffEntry* const lit = job.lit;
    const KelHuffEntry* const dist = job.dist;
    Out o{job.dst, job.room, job.written, job.acc, job.bits};
    const int64_t e = int64_t(job.p0) + job.srcLen;
    const int64_t limit = e - 258;
    int32_t p = job.p0;

    if (job.literalFirst && job.srcLen > 0 && o.room > 0) {
        if (job.srcLen >= 4) s.insert(p);
        o.put(literal_sym(lit, job.src[0]));
        o.store_bytes();
        if (o.room < 8) return kelErrSize;
        ++p;
    }

    // Match symbols in few lookups: for each length its code with the extra bits joined, and
    // for each distance code its code, lengths and base.
    struct LenSym {
        uint32_t bits;
        uint32_t n;
    };
    struct DistSym {
        uint32_t code;
        uint8_t ncode; // bits of the code
        uint8_t n;     // bits of the code and the extra bits
        uint16_t base; // first distance - 1
    };
    // Main loop: 258 bytes of look-ahead and more than 8 bytes of room, so that neither the
    // comparisons nor the stores need checks. The bits gather in a 64-bit accumulator; after each
    // symbol its whole bytes are stored with one 8-byte store (at most 7 + 48 bits are pending).
    // The tables live in the sink itself, on the stack, so that the loop addresses them from
    // the stack pointer and keeps its registers for the search.
    struct Emit {
        static constexpr bool select_candidate() { return false; }
        KelHuffEntry lit[256];
        LenSym lens[256];
        DistSym dists[30];
        uint8_t* out;
        uint8_t* out_end;
        uint64_t acc;
        uint32_t bits;
        [[gnu::always_inline]] bool more() const { return out_end - out > 8; }
        // Source bytes that keep more() true on the way: a byte costs at most 15 bits (a literal;
        // a match of 4 or more bytes costs at most 48), so that the stores advance by at most 2
        // bytes per source byte.
        [[gnu::always_inline]] size_t budget() const
        {
            const ptrdiff_t room = out_end - out;
            return room > 9 ? size_t(room - 9) / 2 : 0;
        }
        [[gnu::always_inline]] void flush()
        {
            store64(out, acc);
            out += bits >> 3;
            acc >>= bits & 56u;
            bits &= 7u;
        }
        [[gnu::always_inline]] void literal(uint8_t b)
        {
            acc |= uint64_t(lit[b].freq) << bits;
            bits += lit[b].len;
            flush();
        }
        [[gnu::always_inline]] void match(uint32_t len, uint32_t d)
        {
            const LenSym l = lens[len - 3];
            const uint32_t d1 = d - 1;
            const uint32_t slot = d1 < 256 ? d1 : 256 + (d1 >> 7);
            const DistSym ds = dists[kCodes.dist_code[slot]];
            const uint64_t dbits = ds.code | (uint64_t(d1 - ds.base) << ds.ncode);
            acc |= (l.bits | (dbits << l.n)) << bits;
            bits += l.n + ds.n;
            flush();
        }
    };
    Emit em;
    std::memcpy(em.lit, lit, sizeof em.lit);
    for (uint32_t v = 0; v < 256; ++v) {
        const uint32_t lc = kCodes.len_code[v];
        const KelHuffEntry& le = lit[257 + lc];
        em.lens[v] = {le.freq | ((v - kCodes.len_base[lc]) << le.len),
                      uint32_t(le.len) + kCodes.len_extra[lc]};
    }
    for (uint32_t c = 0; c < 30; ++c)
        em.dists[c] = {dist[c].freq, static_cast<uint8_t>(dist[c].len),
                       static_cast<uint8_t>(dist[c].len + kCodes.dist_extra[c]),
                       kCodes.dist_base[c]};
    em.out = o.dst + o.written;
    em.out_end = o.dst + o.written + o.room;
    em.acc = o.acc;
    em.bits = o.bits;
    // Whole bytes already pending (from the header or a caller's 16 bits) go out first.
    if (em.more()) em.flush();
    p = s.window == s.src ? main_loop<K, true>(s, p, limit, em)
                          : main_loop<K, false>(s, p, limit, em);
    uint64_t acc = em.acc;
    uint32_t bits = em.bits;
    uint8_t* out = em.out;
    uint8_t* const out_end = em.out_end;
    o.acc = acc;
    o.bits = bits;
    o.written = static_cast<uint32_t>(out - o.dst);
    o.room = static_cast<uint32_t>(out_end - out);
    o.store_bytes();

    // Near the end of the destination: byte-wise stores; a match only with at least 4 bytes of
    // room, and any symbol only when its bits can all be stored or kept.
    auto step = [&](uint32_t cap) {
        uint32_t d = 0;
        const uint32_t len = s.find(p, cap, d);
        if (len != 0 && o.room >= 4) {
            const Sym m = match_sym(lit, dist, len, d);
            if (o.fits(m.n)) {
                o.put(m);
                o.store_bytes();
                insert_after_match(s, p, e);
                p += static_cast<int32_t>(len);
                return true;
            }
        }
        const Sym l = literal_sym(lit, s.src[p - s.p0]);
        if (!o.fits(l.n)) return false;
        o.put(l);
        o.store_bytes();
        ++p;
        return true;
    };
    while (p < limit && o.room > 0)
        if (!step(258)) break;

    if (job.flush && p >= limit) {
        while (int64_t(p) + 3 < e && o.room > 0) {
            const uint32_t cap = static_cast<uint32_t>(std::min<int64_t>(258, e - p));
            if (!step(cap)) break;
        }
        while (p < e && o.room > 0) {
            const Sym l = literal_sym(lit, s.src[p - s.p0]);
            if (!o.fits(l.n)) break;
            o.put(l);
            o.store_bytes();
            ++p;
        }
    }

    job.consumed = static_cast<uint32_t>(p - job.p0);
    job.written = o.written;
    job.room = o.room;
    job.acc = o.acc;
    job.bits = o.bits;
    return kelOk;
}

template <class K> void run_count(Job& job)
{
    const Search<K> s{job.src, job.window, job.p0, job.windowSize, job.hashMask, job.head};
    uint32_t* const lf = job.litFreq;
    uint32_t* const df = job.distFreq;
    const int64_t e = int64_t(job.p0) + job.srcLen;
    const int64_t limit = e - 258;
    int32_t p = job.p0;
    auto step = [&](uint32_t cap) {
        uint32_t d = 0;
        const uint32_t len = s.find(p, cap, d);
        if (len != 0) {
            ++lf[257 + kCodes.len_code[len - 3]];
            ++df[dist_code(d)];
            insert_after_match(s, p, e);
            p += static_cast<int32_t>(len);
        } else {
            ++lf[s.src[p - s.p0]];
            ++p;
        }
    };
    // The counts gather on the stack (addressed from the stack pointer, no registers taken) and
    // are added to the caller's at the end.
    struct Counter {
        static constexpr bool select_candidate() { return true; }
        uint32_t lf[286];
        uint32_t df[30];
        [[gnu::always_inline]] bool more() const { return true; }
        [[gnu::always_inline]] size_t budget() const { return SIZE_MAX; }
        [[gnu::always_inline]] void literal(uint8_t b) { ++lf[b]; }
        [[gnu::always_inline]] void match(uint32_t len, uint32_t d)
        {
            ++lf[257 + kCodes.len_code[len - 3]];
            const uint32_t d1 = d - 1;
            ++df[kCodes.dist_code[d1 < 256 ? d1 : 256 + (d1 >> 7)]];
        }
    };
    Counter c{};
    p = s.window == s.src ? main_loop<K, true>(s, p, limit, c)
                          : main_loop<K, false>(s, p, limit, c);
    for (uint32_t i = 0; i < 286; ++i)
        lf[i] += c.lf[i];
    for (uint32_t i = 0; i < 30; ++i)
        df[i] += c.df[i];
    if (job.flush) {
        while (int64_t(p) + 3 < e)
            step(static_cast<uint32_t>(std::min<int64_t>(258, e - p)));
        for (; p < e; ++p)
            ++lf[s.src[p - s.p0]];
    }
    job.consumed = static_cast<uint32_t>(p - job.p0);
}

} // namespace

KelResult encode_portable(Job& job) noexcept
{
    return run_encode<KernelTable>(job);
}
void count_portable(Job& job) noexcept
{
    run_count<KernelTable>(job);
}
uint32_t hash_word_portable(uint32_t w) noexcept
{
    return KernelTable::word(w);
}

#if defined(__x86_64__) || defined(__i386__)
[[gnu::target("sse4.2"), gnu::flatten]] KelResult encode_sse42(Job& job) noexcept
{
    return run_encode<KernelSse42>(job);
}
[[gnu::target("sse4.2"), gnu::flatten]] void count_sse42(Job& job) noexcept
{
    run_count<KernelSse42>(job);
}
[[gnu::target("avx2,bmi,bmi2,sse4.2"), gnu::flatten]] KelResult encode_avx2(Job& job) noexcept
{
    return run_encode<KernelAvx2>(job);
}
[[gnu::target("avx2,bmi,bmi2,sse4.2"), gnu::flatten]] void count_avx2(Job& job) noexcept
{
    run_count<KernelAvx2>(job);
}
#undef KELDC_SSE42
#undef KELDC_AVX2
#endif

constexpr uint32_t kAvx2Build = core::kSse42 | core::kAvx2 | core::kBmi2;

KelResult encode(Job& job) noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    const uint32_t f = core::cpu_features();
    if (core::has(f, kAvx2Build)) return encode_avx2(job);
    if (core::has(f, core::kSse42)) return encode_sse42(job);
#endif
    return encode_portable(job);
}

void count(Job& job) noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    const uint32_t f = core::cpu_features();
    if (core::has(f, kAvx2Build)) return count_avx2(job);
    if (core::has(f, core::kSse42)) return count_sse42(job);
#endif
    count_portable(job);
}

} // namespace kel::deflate::fastest
