// The high-compression LZ4 encoder: the engine, a template over the matchers' CRC-32C hash,
// built with the table form and (x86) with the instruction inside an SSE4.2 wrapper that
// flattens the search into itself; the kernel is picked once per call.
#include "lz4/hc_encode.hpp"

#include "lz4/sequence.hpp"

namespace kel::lz4 {
namespace {

using namespace detail;

template <class H, bool kSep> KelResult encode_hc_body(const HcJob& job, int32_t& written) noexcept
{
    const int32_t sidx = job.sidx;
    const int32_t end = sidx + job.n;
    const int32_t mlimit = end - 5;
    const int32_t slimit = end - 13;
    const int32_t lowest = kSep ? (sidx > job.dict_len ? sidx - job.dict_len : 0) : 0;
    // Stream position q is at base + q (the source side; on the dictionary path positions
    // below sidx are at dbase + q instead).
    const uint8_t* const base = job.src - static_cast<ptrdiff_t>(sidx);
    const uint8_t* const dbase =
        kSep ? job.dict + (static_cast<ptrdiff_t>(job.dict_len) - sidx) : nullptr;
    uint8_t* const head = job.head;
    uint8_t* const chain = job.chain;
    uint8_t* op = job.dst;
    uint8_t* const oend = job.dst + job.cap;
    const int32_t max_cand = job.max_cand;

    auto byte_at = [&](int32_t q) -> uint8_t {
        if constexpr (kSep) {
            if (q < sidx) return dbase[q];
        }
        return base[q];
    };
    auto get = [](const uint8_t* t, uint32_t i) -> int32_t {
        int32_t v;
        std::memcpy(&v, t + 4 * static_cast<size_t>(i), 4);
        return v;
    };
    auto put = [](uint8_t* t, uint32_t i, int32_t v) {
        std::memcpy(t + 4 * static_cast<size_t>(i), &v, 4);
    };

    int32_t next_insert = sidx;
    // Inserts positions next_insert .. p; returns the head that p displaced (0: no candidate).
    auto insert_to = [&](int32_t p) -> int32_t {
        int32_t first = 0;
        for (int32_t q = next_insert; q <= p; ++q) {
            const uint32_t h = H::step(0, load32(base + q)) & 0x7FFFu;
            const int32_t old = get(head, h);
            put(chain, static_cast<uint32_t>(q) & 0xFFFFu, old);
            put(head, h, q);
            if (q == p) first = old;
        }
        next_insert = p + 1;
        return first;
    };
    // The walk from p visits candidates in [lo, p) only: lo is the highest of 1, p - 65,534 and
    // (on the dictionary path) the lowest dictionary position; one unsigned compare tests both
    // ends.
    auto walk_low = [&](int32_t p) -> int32_t {
        int32_t lo = p - 65534 > 1 ? p - 65534 : 1;
        if (kSep && lowest > lo) lo = lowest;
        return lo;
    };
    auto stop = [](int32_t c, int32_t p, int32_t lo) -> bool {
        return static_cast<uint32_t>(c) - static_cast<uint32_t>(lo) >=
               static_cast<uint32_t>(p) - static_cast<uint32_t>(lo);
    };
    auto next = [&](int32_t c) -> int32_t {
        return get(chain, static_cast<uint32_t>(c) & 0xFFFFu);
    };
    // Asks for the bytes of the candidate after c early, while c is examined (a hint only: the
    // address is formed as an integer, since that candidate may be anything).
    auto prefetch_next = [&](int32_t c, int32_t at) {
        const int32_t cn = next(c);
        __builtin_prefetch(
            reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(base) +
                                          static_cast<uintptr_t>(static_cast<intptr_t>(cn) + at)));
    };
    // Equal bytes from p and c (c < p, p >= sidx), at most max.
    auto forward = [&](int32_t p, int32_t c, int32_t max) -> int32_t {
        if constexpr (kSep) {
            if (c < sidx) {
                const int32_t k1 = sidx - c < max ? sidx - c : max;
                const int32_t k = common_prefix(base + p, dbase + c, k1);
                if (k < k1 || k1 == max) return k;
                return k1 + common_prefix(base + p + k1, base + sidx, max - k1);
            }
        }
        return common_prefix(base + p, base + c, max);
    };

    // Whether the 4 bytes at p + k - 3 .. p + k equal those at c + k - 3 .. c + k (k >= 3,
    // p + k before the end): a candidate must pass this to be longer than k bytes.
    auto tail_equal = [&](int32_t p, int32_t c, int32_t k) -> bool {
        if constexpr (kSep) {
            if (c + k - 3 < sidx) {
                for (int32_t j = k - 3; j <= k; ++j)
                    if (base[p + j] != byte_at(c + j)) return false;
                return true;
            }
        }
        return load32(base + p + k - 3) == load32(base + c + k - 3);
    };

    struct Match {
        int32_t start, ref, len;
    };
    auto best_match = [&](int32_t p) -> Match {
        Match m{p, 0, 3};
        int32_t c = insert_to(p);
        const int32_t room = mlimit - p;
        if (room <= m.len) return m; // no candidate can be longer
        const int32_t lo = walk_low(p);
        // The words at p and at the end of the best length, read again only when it grows.
        const uint32_t head_word = load32(base + p);
        uint32_t end_word = head_word;
        for (int32_t k = 0; k < max_cand && !stop(c, p, lo); ++k, c = next(c)) {
            prefetch_next(c, m.len);
            if (kSep && c < sidx) {
                if (!tail_equal(p, c, m.len)) continue;
                if (m.len > 3 && !tail_equal(p, c, 3)) continue;
            } else {
                if (load32(base + c + m.len - 3) != end_word) continue;
                if (m.len > 3 && load32(base + c) != head_word) continue;
            }
            const int32_t len = forward(p, c, room);
            if (len > m.len) {
                m.len = len;
                m.ref = c;
                if (room <= len) break;
                end_word = load32(base + p + len - 3);
            }
        }
        return m;
    };
    auto wider = [&](int32_t p, int32_t low, int32_t len) -> Match {
        Match m{p, 0, len};
        int32_t c = insert_to(p);
        const bool end_rule = kSep || p <= mlimit - 16;
        // Equal bytes before p and c0, at most max_back: 8 at a time from the top end where
        // both sides lie in one buffer, then one at a time.
        auto count_back = [&](int32_t c0, int32_t max_back) {
            int32_t back = 0;
            if (!kSep || c0 - max_back >= sidx) {
                while (back + 8 <= max_back) {
                    const uint64_t x =
                        load64(base + (p - back - 8)) ^ load64(base + (c0 - back - 8));
                    if (x != 0) return back + (__builtin_clzll(x) >> 3);
                    back += 8;
                }
            }
            // The last 1..7 bytes with one 8-byte compare where both words lie in the source
            // (c0 < p, so the candidate's word is the lower one).
            if (back < max_back && c0 - back - 8 >= sidx) {
                const uint64_t x = load64(base + (p - back - 8)) ^ load64(base + (c0 - back - 8));
                const int32_t eq = x != 0 ? __builtin_clzll(x) >> 3 : 8;
                const int32_t r = max_back - back;
                return back + (eq < r ? eq : r);
            }
            while (back < max_back && base[p - back - 1] == byte_at(c0 - back - 1))
                ++back;
            return back;
        };
        const int32_t lo = walk_low(p);
        const int32_t span = p - low;
        // Values that change only with the best length: whether the end rule is armed, and
        // the shortcut's test position for candidates whose backward reach is the whole span.
        int32_t t = p + m.len - mlimit;
        bool armed = end_rule && t >= 0;
        int32_t qs = m.len - span;
        uint32_t pword = qs >= 3 && p + qs < mlimit ? load32(base + p + qs - 3) : 0;
        for (int32_t k = 0; k < max_cand && !stop(c, p, lo); ++k, c = next(c)) {
            prefetch_next(c, m.len - span);
            int32_t max_back = c < span ? c : span;
            if (kSep && c - lowest < max_back) max_back = c - lowest;
            // The walk ends at a candidate whose backward extension reaches the end margin:
            // (p - back) + len >= mlimit, which only a back of at most p + len - mlimit meets.
            int32_t back = -1;
            if (armed) {
                back = count_back(c, max_back);
                if (back <= t) break;
            }
            if (kSep && c < sidx && p + m.len < end && base[p + m.len] != byte_at(c + m.len))
                continue;
            // back + fwd must exceed len: with back at most max_back, fwd must pass
            // q = len - max_back, so the byte there must match (a pure shortcut).
            const int32_t q = m.len - (back >= 0 ? back : max_back);
            if (q >= 0) {
                if (p + q >= mlimit) continue;
                if (q == qs && q >= 3 && (!kSep || c + q - 3 >= sidx)) {
                    if (load32(base + c + q - 3) != pword) continue;
                } else if (q >= 3 ? !tail_equal(p, c, q) : base[p + q] != byte_at(c + q)) {
                    continue;
                }
            }
            const int32_t fwd = forward(p, c, mlimit - p);
            if (fwd + max_back <= m.len) continue;
            if (back < 0) back = count_back(c, max_back);
            if (back + fwd > m.len) {
                m = {p - back, c - back, back + fwd};
                t = p + m.len - mlimit;
                armed = end_rule && t >= 0;
                qs = m.len - span;
                pword = qs >= 3 && p + qs < mlimit ? load32(base + p + qs - 3) : 0;
            }
        }
        return m;
    };

    int32_t anchor = sidx;
    auto emit = [&](int32_t q, int32_t m, int32_t r) -> bool {
        const int32_t lit = q - anchor;
        const int64_t size = 3 + static_cast<int64_t>(lit) + ext_len(lit) + ext_len(m - 4);
        if (size > oend - op) return false;
        uint8_t* const token = op++;
        if (lit >= 15) {
            *token = 0xF0;
            op = put_ext(op, static_cast<uint32_t>(lit - 15));
        } else {
            *token = static_cast<uint8_t>(lit << 4);
        }
        std::memcpy(op, base + anchor, static_cast<size_t>(lit));
        op += lit;
        const auto d = static_cast<uint32_t>(q - r);
        *op++ = static_cast<uint8_t>(d);
        *op++ = static_cast<uint8_t>(d >> 8);
        if (m - 4 >= 15) {
            *token |= 15;
            op = put_ext(op, static_cast<uint32_t>(m - 19));
        } else {
            *token |= static_cast<uint8_t>(m - 4);
        }
        anchor = q + m;
        return true;
    };

    int32_t ip = sidx + 1;
    while (ip < slimit) {
        Match mm = best_match(ip);
        if (mm.len < 4) {
            ++ip;
            continue;
        }
        int32_t ref = mm.ref, ml = mm.len;
        int32_t start0 = ip, ref0 = ref, ml0 = ml;
        int32_t start2 = ip, ref2 = 0, ml2 = ml;
        int32_t start3 = ip, ref3 = 0, ml3 = ml;
    step2:
        if (ip + ml < slimit) {
            const Match w = wider(ip + ml - 2, ip, ml);
            start2 = w.start, ref2 = w.ref, ml2 = w.len;
        } else {
            ml2 = ml;
        }
        if (ml2 == ml) {
            if (!emit(ip, ml, ref)) return kelWarnDstFull;
            ip = anchor;
            continue;
        }
        if (start0 < ip && start2 < ip + ml0) {
            ip = start0, ref = ref0, ml = ml0;
        }
        if (start2 - ip < 3) {
            ip = start2, ref = ref2, ml = ml2;
            goto step2;
        }
    step5:
        if (start2 - ip < 18) {
            int32_t k = ml < 18 ? ml : 18;
            if (ip + k > start2 + ml2 - 4) k = start2 - ip + ml2 - 4;
            const int32_t d = k - (start2 - ip);
            if (d > 0) start2 += d, ref2 += d, ml2 -= d;
        }
        if (start2 + ml2 < slimit) {
            const Match w = wider(start2 + ml2 - 3, start2, ml2);
            start3 = w.start, ref3 = w.ref, ml3 = w.len;
        } else {
            ml3 = ml2;
        }
        if (ml3 == ml2) {
            if (start2 < ip + ml) ml = start2 - ip;
            if (!emit(ip, ml, ref)) return kelWarnDstFull;
            if (!emit(start2, ml2, ref2)) return kelWarnDstFull;
            ip = anchor;
            continue;
        }
        if (start3 < ip + ml + 3) {
            if (start3 >= ip + ml) {
                if (start2 < ip + ml) {
                    const int32_t d = ip + ml - start2;
                    start2 += d, ref2 += d, ml2 -= d;
                    if (ml2 < 4) start2 = start3, ref2 = ref3, ml2 = ml3;
                }
                if (!emit(ip, ml, ref)) return kelWarnDstFull;
                ip = start3, ref = ref3, ml = ml3;
                start0 = start2, ref0 = ref2, ml0 = ml2;
                goto step2;
            }
            start2 = start3, ref2 = ref3, ml2 = ml3;
            goto step5;
        }
        if (start2 < ip + ml) {
            if (start2 - ip < 15) {
                if (ml > 18) ml = 18;
                if (ip + ml > start2 + ml2 - 4) ml = start2 - ip + ml2 - 4;
                const int32_t d = ml - (start2 - ip);
                if (d > 0) start2 += d, ref2 += d, ml2 -= d;
            } else {
                ml = start2 - ip;
            }
        }
        if (!emit(ip, ml, ref)) return kelWarnDstFull;
        ip = start2, ref = ref2, ml = ml2;
        start2 = start3, ref2 = ref3, ml2 = ml3;
        goto step5;
    }

    const int32_t r = end - anchor;
    if (1 + static_cast<int64_t>(ext_len(r)) + r > oend - op) return kelWarnDstFull;
    op = put_last_literals(op, base + anchor, r);
    written = static_cast<int32_t>(op - job.dst);
    return kelOk;
}

#if defined(__x86_64__) || defined(__i386__)
using HashSse42 = core::Crc32cHashSse42;

template <bool kSep>
[[gnu::target("sse4.2"), gnu::flatten]] KelResult hc_kernel(const HcJob& job,
                                                            int32_t& written) noexcept
{
    return encode_hc_body<HashSse42, kSep>(job, written);
}
#endif

} // namespace

KelResult encode_hc_portable(const HcJob& job, int32_t& written) noexcept
{
    return job.dict != nullptr ? encode_hc_body<HashPortable, true>(job, written)
                               : encode_hc_body<HashPortable, false>(job, written);
}

#if defined(__x86_64__) || defined(__i386__)
KelResult encode_hc_sse42(const HcJob& job, int32_t& written) noexcept
{
    return job.dict != nullptr ? hc_kernel<true>(job, written) : hc_kernel<false>(job, written);
}
#endif

KelResult encode_hc(const HcJob& job, int32_t& written) noexcept
{
    if (have_crc32c_instruction()) return encode_hc_sse42(job, written);
    return encode_hc_portable(job, written);
}

} // namespace kel::lz4
