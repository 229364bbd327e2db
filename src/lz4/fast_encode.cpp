// The fast and dictionary LZ4 encoders: the engine, a template over the matchers' CRC-32C hash,
// built with the table form and (x86) with the instruction inside one SSE4.2 wrapper per layout
// that flattens the whole search loop into itself; the kernel is picked once per call.
#include "lz4/fast_encode.hpp"

#include "core/cpu.hpp"
#include "lz4/sequence.hpp"

namespace kel::lz4 {
namespace {

using namespace detail;

// The low 12 bits of a hash as a table index, held in a register of its own: the compilers
// otherwise fold the mask into the scaling and spend an extra shift and add per table access.
inline size_t table_index(uint32_t h) noexcept
{
    size_t x = h & 0xFFFu;
#if defined(__GNUC__)
    asm("" : "+r"(x));
#endif
    return x;
}

struct Candidate {
    const uint8_t* ptr; // its bytes
    int64_t back;       // bytes before ptr that a backward extension may reach
    int32_t fwd;        // most bytes a match from ptr may take
    uint32_t dist;      // offset
};

template <class H, Layout kL, bool kBounded>
FastResult encode_fast_body(const FastJob& job) noexcept
{
    const uint8_t* const src = job.src;
    const int32_t n = job.n;
    // The plain encoder counts positions from source[0]: a constant 0 frees a register.
    const int32_t sidx = (kL == Layout::kT16 || kL == Layout::kT32) ? 0 : job.sidx;
    uint8_t* const dst = job.dst;
    uint8_t* op = dst;
    uint8_t* const table = job.table;
    const int32_t send = n - 28;
    const int32_t mlimit = n - 12;

    auto read_entry = [&](size_t h) -> int32_t {
        if constexpr (kL == Layout::kT16) {
            uint16_t e;
            std::memcpy(&e, table + 2 * h, 2);
            return e;
        } else {
            int32_t e;
            std::memcpy(&e, table + 4 * h, 4);
            return e;
        }
    };
    auto write_entry = [&](size_t h, int32_t i) {
        if constexpr (kL == Layout::kT16) {
            const auto v = static_cast<uint16_t>(i);
            std::memcpy(table + 2 * h, &v, 2);
        } else {
            const int32_t v = sidx + i;
            std::memcpy(table + 4 * h, &v, 4);
        }
    };
    // Tests entry e as a candidate for position i. kFar: the probe is one of the accelerating
    // steps deep into a long literal run (see kFarK).
    auto accept = [&]<bool kFar = false>(int32_t e, int32_t i, uint32_t word, Candidate & c)->bool
    {
        if constexpr (kL == Layout::kT16) {
            if (load32(src + e) != word) return false;
            c = {src + e, e, 0x7FFFFFFF, static_cast<uint32_t>(i - e)};
            return true;
        } else if constexpr (kL == Layout::kT32) {
            // One branch for both tests (e is an earlier position, so its word is readable),
            // which is nearly always "no" while a literal run goes on. kFar (deep into a long
            // run): the distance goes first, so that a far candidate is rejected without
            // touching its bytes, which on incompressible input are mostly out of the cache.
            const auto dist = static_cast<uint32_t>(i - e);
            if (kFar && dist > 65535) return false;
            if ((dist > 65535) | (load32(src + e) != word)) return false;
            c = {src + e, e, 0x7FFFFFFF, dist};
            return true;
        } else {
            const int32_t p = sidx + i;
            const uint32_t dist = static_cast<uint32_t>(p) - static_cast<uint32_t>(e);
            if (dist > 65535 || e < 0) return false;
            if (kL == Layout::kSame || e >= sidx) {
                const uint8_t* q = src + (static_cast<int64_t>(e) - sidx);
                if (load32(q) != word) return false;
                c = {q, kL == Layout::kSame ? e : e - sidx, 0x7FFFFFFF, dist};
                return true;
            }
            const int64_t di =
                static_cast<int64_t>(job.dict_len) - (sidx - static_cast<int64_t>(e));
            if (di < 0 || di > static_cast<int64_t>(job.dict_len) - 8) return false;
            const uint8_t* q = job.dict + di;
            if (load32(q) != word) return false;
            c = {q, di, static_cast<int32_t>(job.dict_len - di), dist};
            return true;
        }
    };
    auto probe = [&]<bool kFar = false>(int32_t i, Candidate & c)->bool
    {
        // The hash of the word at i with the byte after it.
        const uint32_t w = load32(src + i);
        const size_t h = table_index(H::step(src[i + 4], w));
        const int32_t e = read_entry(h);
        write_entry(h, i);
        return accept.template operator()<kFar>(e, i, w, c);
    };
    // Three positions at once: hashes and entries first, then the stores, then the tests. The
    // words and the bytes after them are read from memory one by one: separate loads cost less
    // than shifting them out of one register.
    auto probe3 = [&](int32_t i, Candidate& c) -> int32_t {
        const uint8_t* const p = src + i;
        const size_t h0 = table_index(H::step(p[4], load32(p)));
        const size_t h1 = table_index(H::step(p[5], load32(p + 1)));
        const size_t h2 = table_index(H::step(p[6], load32(p + 2)));
        const int32_t e0 = read_entry(h0), e1 = read_entry(h1), e2 = read_entry(h2);
        write_entry(h0, i);
        write_entry(h1, i + 1);
        write_entry(h2, i + 2);
        // The words are read again for the tests (registers are scarce here).
        if (accept(e0, i, load32(p), c)) return 0;
        if (accept(e1, i + 1, load32(p + 1), c)) return 1;
        if (accept(e2, i + 2, load32(p + 2), c)) return 2;
        return -1;
    };

    constexpr int32_t kSingles = kL == Layout::kT16 ? 16 : 63;
    constexpr uint32_t kFirstK = kL == Layout::kT16 ? 16 : 64;
    constexpr uint32_t kFirstShift = kL == Layout::kT16 ? 4 : 6;
    // From this probe counter on (steps of 32 bytes with 32-bit entries, after some 30 KB
    // without a match), the input is taken for incompressible and far candidates are rejected
    // before their bytes are read. Earlier, one branch for both tests predicts better.
    constexpr uint32_t kFarK = 2048;

    int32_t anchor = 0;
    int32_t prev_lit = 0;
    bool first = true;
    for (;;) {
        int32_t i;
        Candidate c;
        if (first) {
            i = 1;
            for (int32_t s = 0; s < kSingles; ++s, ++i) {
                if (i >= send) [[unlikely]]
                    goto done;
                if (probe(i, c)) [[unlikely]]
                    goto found;
            }
            uint32_t k = kFirstK;
            for (; k < kFarK; ++k) {
                if (i >= send) [[unlikely]]
                    goto done;
                if (probe(i, c)) [[unlikely]]
                    goto found;
                i += static_cast<int32_t>(k >> kFirstShift);
            }
            for (;; ++k) {
                if (i >= send) [[unlikely]]
                    goto done;
                if (probe.template operator()<true>(i, c)) [[unlikely]]
                    goto found;
                i += static_cast<int32_t>(k >> kFirstShift);
            }
        } else {
            i = anchor;
            if (prev_lit < 64) {
                for (int g = 0; g < 16; ++g) {
                    if (i >= send) [[unlikely]]
                        goto done;
                    const int32_t w = probe3(i, c);
                    if (w >= 0) [[unlikely]] {
                        i += w;
                        goto found;
                    }
                    i += 3;
                }
            }
            uint32_t k = 128;
            for (; k < kFarK; ++k) {
                if (i >= send) [[unlikely]]
                    goto done;
                if (probe(i, c)) [[unlikely]]
                    goto found;
                i += static_cast<int32_t>(k >> 6);
            }
            for (;; ++k) {
                if (i >= send) [[unlikely]]
                    goto done;
                if (probe.template operator()<true>(i, c)) [[unlikely]]
                    goto found;
                i += static_cast<int32_t>(k >> 6);
            }
        }
    found : {
        int32_t m;
        if constexpr (kL != Layout::kSep) {
            // The candidate may run to the match limit, which is more than 16 bytes away (i is
            // below n - 28): the first 8 bytes after the 4 equal ones need no limit test.
            const uint64_t x = load64(src + i + 4) ^ load64(c.ptr + 4);
            if (x != 0)
                m = 4 + (__builtin_ctzll(x) >> 3);
            else
                m = 12 + common_prefix(src + i + 12, c.ptr + 12, mlimit - i - 12);
        } else {
            const int32_t fwd_max = mlimit - i < c.fwd ? mlimit - i : c.fwd;
            m = 4 + common_prefix(src + i + 4, c.ptr + 4, fwd_max - 4);
        }
        if (!first) {
            while (c.back > 0 && i > anchor && src[i - 1] == c.ptr[-1]) {
                --i;
                --c.ptr;
                --c.back;
                ++m;
            }
        }
        const int32_t lit = i - anchor;
        if constexpr (kBounded) {
            const int64_t need = static_cast<int64_t>(lit) + 3 + ext_len(lit) + ext_len(m);
            if ((op - dst) + need >= static_cast<int64_t>(job.cap) - 8) goto done;
        }
        // The token is put together in a register and stored once.
        const uint32_t tok_ml = m - 4 < 15 ? static_cast<uint32_t>(m - 4) : 15u;
        const uint8_t* const s = src + anchor;
        if (lit < 15) {
            *op++ = static_cast<uint8_t>(static_cast<uint32_t>(lit) << 4 | tok_ml);
            // 8-byte words or one 16-byte word: the bytes written beyond the run are overwritten
            // later (the offset and at least the 13-byte final run follow; the bounded form
            // keeps 9 bytes of capacity free). Reading up to 15 bytes beyond stays below n - 13.
            if constexpr (kBounded) {
                for (int32_t k = 0; k < lit; k += 8)
                    std::memcpy(op + k, s + k, 8);
            } else {
                if (lit > 0) std::memcpy(op, s, 16);
            }
        } else {
            *op++ = static_cast<uint8_t>(0xF0u | tok_ml);
            op = put_ext(op, static_cast<uint32_t>(lit - 15));
            if constexpr (kBounded) {
                for (int32_t k = 0; k < lit; k += 8)
                    std::memcpy(op + k, s + k, 8);
            } else {
                for (int32_t k = 0; k < lit; k += 16)
                    std::memcpy(op + k, s + k, 16);
            }
        }
        first = false;
        op += lit;
        *op++ = static_cast<uint8_t>(c.dist);
        *op++ = static_cast<uint8_t>(c.dist >> 8);
        if (m - 4 >= 15) op = put_ext(op, static_cast<uint32_t>(m - 19));
        anchor = i + m;
        prev_lit = lit;
    }
    }

done:
    int32_t r = n - anchor;
    if constexpr (kBounded) {
        const int64_t a = static_cast<int64_t>(job.cap) - (op - dst);
        if (r >= a) r = static_cast<int32_t>(a - 1);
        while (r + 1 + ext_len(r) > a)
            --r;
    }
    op = put_last_literals(op, src + anchor, r);
    return {anchor + r, static_cast<int32_t>(op - dst)};
}

// Calls K::run<layout, bounded>: one instantiation of the engine per layout and bound.
template <class K>
FastResult encode_fast_all(Layout layout, bool bounded, const FastJob& job) noexcept
{
    switch (layout) {
    case Layout::kT16:
        return bounded ? K::template run<Layout::kT16, true>(job)
                       : K::template run<Layout::kT16, false>(job);
    case Layout::kT32:
        return bounded ? K::template run<Layout::kT32, true>(job)
                       : K::template run<Layout::kT32, false>(job);
    case Layout::kSame:
        return bounded ? K::template run<Layout::kSame, true>(job)
                       : K::template run<Layout::kSame, false>(job);
    case Layout::kSep:
        break;
    }
    return bounded ? K::template run<Layout::kSep, true>(job)
                   : K::template run<Layout::kSep, false>(job);
}

struct KernelPortable {
    template <Layout kL, bool kBounded> static FastResult run(const FastJob& job) noexcept
    {
        return encode_fast_body<HashPortable, kL, kBounded>(job);
    }
};

#if defined(__x86_64__) || defined(__i386__)
using HashSse42 = core::Crc32cHashSse42;

// The whole search loop is flattened into each kernel so that the instruction inlines in it.
struct KernelSse42 {
    template <Layout kL, bool kBounded>
    [[gnu::target("sse4.2"), gnu::flatten]] static FastResult run(const FastJob& job) noexcept
    {
        return encode_fast_body<HashSse42, kL, kBounded>(job);
    }
};
#endif

} // namespace

FastResult encode_fast_portable(Layout layout, bool bounded, const FastJob& job) noexcept
{
    return encode_fast_all<KernelPortable>(layout, bounded, job);
}

#if defined(__x86_64__) || defined(__i386__)
FastResult encode_fast_sse42(Layout layout, bool bounded, const FastJob& job) noexcept
{
    return encode_fast_all<KernelSse42>(layout, bounded, job);
}

[[gnu::target("sse4.2")]] uint32_t crc32c_step_sse42(uint32_t crc, uint32_t word) noexcept
{
    return HashSse42::step(crc, word);
}
#endif

FastResult encode_fast(Layout layout, bool bounded, const FastJob& job) noexcept
{
    if (have_crc32c_instruction()) return encode_fast_sse42(layout, bounded, job);
    return encode_fast_portable(layout, bounded, job);
}

} // namespace kel::lz4
