// Decoding of a deflate block's symbols: a fast loop over a 64-bit bit buffer while 16 or more
// source bytes remain (with wide margins while the room is ample, checking the room at each
// symbol near the end of the destination), and a step machine that can stop and resume at any
// bit otherwise.
#include "inflate/decode.hpp"

#include "core/cpu.hpp"
#include "inflate/fast_loop.hpp"
#include "inflate/lookup.hpp"
#include "inflate/tables.hpp"

#include <cstring>

namespace kel::inflate {
namespace {

inline constexpr auto kFixedTables = make_fixed_tables();

// The wide shape pays for deriving its entries only when a call has this much to decode (at
// 2 KB of room it is still ahead of the tight shape on the record's tables).
inline constexpr size_t kFastMinSource = 128;
inline constexpr size_t kFastMinRoom = 1024;
// Pairing literals with lengths costs about as much as decoding 5 KB: worth it only for calls
// that can decode many times that.
inline constexpr size_t kPairMinSource = 16384;
inline constexpr size_t kPairMinRoom = 65536;

enum Step : uint32_t {
    kStepNone = 0,
    kStepLenExtra = 1,
    kStepDistCode = 2,
    kStepDistExtra = 3,
    kStepCopy = 4,
    kStepLiteral = 5,
};

// Bits a code may need before it can be looked up: 11, or one more than the longest code under
// a two-level prefix.
inline uint32_t lookup_bits(const Layout& L, uint64_t bb, bool distance)
{
    if (L.compact) return 11;
    const uint32_t i = static_cast<uint32_t>(bb) & 1023u;
    const uint32_t f = L.t[(distance ? kDistPrimaryFlags : kLlPrimaryFlags) + i] & 15u;
    return f > kRootBits ? f + 1 : 11;
}

struct Machine {
    const uint8_t* in;
    const uint8_t* in_end;
    const uint8_t* in_start;
    uint64_t bb;
    uint32_t bc;
    uint8_t* out;
    uint8_t* out_end;
    uint8_t* out_start;
    uint32_t dst_idx;
    const uint8_t* window;
    uint32_t window_size;
    uint32_t win_idx;
    uint32_t match_len; // a match the fast loop decoded but could not fit
    uint32_t match_dist;

    // Bytes before `out` that distances reach inside the output buffer.
    size_t history() const { return dst_idx + static_cast<size_t>(out - out_start); }
    size_t room() const { return static_cast<size_t>(out_end - out); }

    // Takes source bytes one at a time until `n` bits are held or the source ends.
    void top_up(uint32_t n)
    {
        while (bc < n && in != in_end) {
            bb |= uint64_t{*in++} << bc;
            bc += 8;
        }
    }
    void drop(uint32_t n)
    {
        bb >>= n;
        bc -= n;
    }
    // Gives back whole bytes that were read in this call but not used, then clears the bits
    // above the count.
    void give_back()
    {
        uint32_t k = bc / 8;
        const size_t taken = static_cast<size_t>(in - in_start);
        if (k > taken) k = static_cast<uint32_t>(taken);
        in -= k;
        bc -= 8 * k;
        bb &= low_bits(bc);
    }
};

// A match whose source lies (partly) in the ring, or that is copied in pieces: byte order as if
// copied one at a time. The caller has checked the distance against the history.
void copy_match_slow(Machine& m, uint32_t n, uint32_t dist)
{
    const size_t hist = m.history();
    if (dist > hist) {
        // 1 <= back <= window_size
        uint8_t* const end = copy_from_ring(m.out, n, static_cast<uint32_t>(dist - hist), m.window,
                                            m.window_size, m.win_idx);
        n -= static_cast<uint32_t>(end - m.out);
        m.out = end;
    }
    const uint8_t* from = m.out - dist;
    if (dist >= n)
        std::memcpy(m.out, from, n);
    else
        for (uint32_t i = 0; i < n; ++i)
            m.out[i] = from[i];
    m.out += n;
}

// Runs the fast loop in `shape` from the machine's state and takes its state back, returning
// the whole bytes it preloaded but did not use.
FastStop run_fast(Machine& m, const Layout& L, const FastTables* tables,
                  FastStop (*fast)(FastJob&, FastShape) noexcept, FastShape shape)
{
    FastJob j{m.in,      m.in_end,    m.bb,      m.bc,     m.out,
              m.out_end, m.out_start, m.dst_idx, m.window, m.window_size,
              m.win_idx, L,           tables,    0,        0};
    const FastStop f = fast(j, shape);
    m.in = j.in;
    m.bb = j.bb;
    m.bc = j.bc;
    m.out = j.out;
    m.give_back();
    m.match_len = j.match_len;
    m.match_dist = j.match_dist;
    return f;
}

} // namespace

KelResult decode_block(Stream& s, KelInflateState& state) noexcept
{
    Layout L{};
    if (state.tableKind == 0) {
        L.t = kFixedTables.data();
    } else {
        L.t = state.tables;
        if (state.tableKind == 2) {
            // Maxima beyond the compact limits would index outside the table area.
            if (state.maxLitLenBits > kCompactMaxLlBits || state.maxDistBits > kCompactMaxDistBits)
                return kelErrSrcData;
            L.compact = true;
            L.ll_mask = (1u << state.maxLitLenBits) - 1;
            L.dist_mask = (1u << state.maxDistBits) - 1;
        }
    }

    uint32_t step = kStepNone, len = 0, extra = 0, dist = 0;
    if (s.mode == kelInflateInSymbol) {
        step = state.resumeStep;
        len = state.resumeLength;
        extra = state.resumeExtraBits;
        dist = state.resumeDistance;
        if (step < kStepLenExtra || step > kStepLiteral || extra > 13) return kelErrSrcData;
    }

    using FastFn = FastStop (*)(FastJob&, FastShape) noexcept;
    FastFn fast = fast_loop_portable;
#if defined(__x86_64__) || defined(__i386__)
    if (core::cpu_has(core::kBmi2)) fast = fast_loop_bmi2;
#endif
    const FastTables* fast_tables = nullptr;
    FastTables own_fast; // filled only when the fast loop runs

    Machine m{};
    m.in = s.in;
    m.in_start = s.in;
    m.in_end = s.in + s.in_len;
    m.bc = s.code_bits;
    m.bb = s.code & low_bits(s.code_bits);
    m.out = s.out;
    m.out_start = s.out;
    m.out_end = s.out + s.out_len;
    m.dst_idx = s.dst_idx;
    m.window = state.window;
    m.window_size = state.windowSize;
    m.win_idx = s.win_idx;

    KelResult result = kelOk;
    bool suspend = false; // stop inside a symbol, keeping it in the record
    // Where the current symbol began, when it began in this call: errors are reported there.
    bool sym_here = false;
    const uint8_t* sym_in = m.in;
    uint64_t sym_bb = 0;
    uint32_t sym_bc = 0;
    const auto fail = [&] {
        result = kelErrSrcData;
        if (sym_here) {
            m.in = sym_in;
            m.bb = sym_bb;
            m.bc = sym_bc;
        }
    };
    for (;;) {
        if (step == kStepNone) {
            FastStop f = FastStop::kLow;
            if (static_cast<size_t>(m.in_end - m.in) >= kFastMinSource &&
                m.room() >= kFastMinRoom) {
                if (fast_tables == nullptr) {
                    const bool pairs = static_cast<size_t>(m.in_end - m.in) >= kPairMinSource &&
                                       m.room() >= kPairMinRoom;
                    if (state.tableKind == 0)
                        fast_tables = &kFixedFast;
                    else if (L.compact)
                        convert_compact(L.t, state.maxLitLenBits, state.maxDistBits, pairs,
                                        own_fast);
                    else
                        convert_two_level(L.t, pairs, own_fast);
                    if (fast_tables == nullptr) fast_tables = &own_fast;
                }
                f = run_fast(m, L, fast_tables, fast, FastShape::kWide);
            }
            // The last bytes of room, or a call too small to derive tables for (the fixed
            // code's are always at hand).
            if (f == FastStop::kLow && static_cast<size_t>(m.in_end - m.in) >= kFastInMargin &&
                m.out != m.out_end) {
                if (fast_tables == nullptr && state.tableKind == 0) fast_tables = &kFixedFast;
                f = run_fast(m, L, fast_tables, fast, FastShape::kTight);
            }
            if (f == FastStop::kEob) {
                s.mode = kelInflateBlockEnd;
                break;
            }
            if (f == FastStop::kMatch) {
                len = m.match_len;
                dist = m.match_dist;
                step = kStepCopy;
                continue;
            }
            sym_here = true;
            sym_in = m.in;
            sym_bb = m.bb;
            sym_bc = m.bc;
            m.top_up(11);
            m.top_up(lookup_bits(L, m.bb, false));
            Code c = litlen_code(L, m.bb);
            if (c.len > m.bc) {
                // Only a hand-filled table has an entry longer than its index: take the bits
                // it names, as the fast loop does, rather than wait for them forever.
                m.top_up(c.len);
                c = litlen_code(L, m.bb);
            }
            if (c.len > m.bc) {
                s.mode = kelInflateSymbolStart;
                break;
            }
            if (c.kind == kBad) {
                result = kelErrSrcData;
                break;
            }
            m.drop(c.len);
            if (c.kind == kEob) {
                s.mode = kelInflateBlockEnd;
                break;
            }
            if (c.kind == kLiteral) {
                len = c.value;
                step = kStepLiteral;
                continue;
            }
            len = c.value + 3;
            extra = c.extra;
            step = extra != 0 ? kStepLenExtra : kStepDistCode;
            continue;
        }
        if (step == kStepLenExtra || step == kStepDistExtra) {
            m.top_up(extra + 1);
            if (m.bc < extra) {
                suspend = true;
                break;
            }
            const uint32_t v = static_cast<uint32_t>(m.bb & low_bits(extra));
            m.drop(extra);
            if (step == kStepLenExtra) {
                len += v;
                step = kStepDistCode;
            } else {
                dist += v;
                step = kStepCopy;
            }
            continue;
        }
        if (step == kStepDistCode) {
            m.top_up(11);
            m.top_up(lookup_bits(L, m.bb, true));
            Code d = dist_code(L, m.bb);
            if (d.len > m.bc) {
                m.top_up(d.len);
                d = dist_code(L, m.bb);
            }
            if (d.len > m.bc) {
                suspend = true;
                break;
            }
            if (d.kind == kBad) {
                fail();
                break;
            }
            m.drop(d.len);
            dist = d.value;
            extra = d.extra;
            step = extra != 0 ? kStepDistExtra : kStepCopy;
            continue;
        }
        if (step == kStepCopy) {
            const size_t hist = m.history();
            // Distance 0, or a distance beyond the buffer's history and the ring, is invalid.
            if (dist == 0 ||
                (dist > hist && (m.window == nullptr || dist - hist > m.window_size))) {
                fail();
                break;
            }
            const size_t room = m.room();
            if (room == 0) {
                suspend = true;
                break;
            }
            const uint32_t n = len < room ? len : static_cast<uint32_t>(room);
            copy_match_slow(m, n, dist);
            len -= n;
            if (len != 0) {
                suspend = true;
                break;
            }
            step = kStepNone;
            continue;
        }
        // kStepLiteral
        if (m.out == m.out_end) {
            suspend = true;
            break;
        }
        *m.out++ = static_cast<uint8_t>(len);
        step = kStepNone;
    }

    if (suspend) {
        state.resumeStep = step;
        state.resumeLength = len;
        state.resumeExtraBits = extra;
        state.resumeDistance = dist;
        s.mode = kelInflateInSymbol;
    }
    s.in = m.in;
    s.in_len = static_cast<uint32_t>(m.in_end - m.in);
    s.code = static_cast<uint32_t>(m.bb);
    s.code_bits = m.bc;
    s.out = m.out;
    s.out_len = static_cast<uint32_t>(m.out_end - m.out);
    return result;
}

} // namespace kel::inflate
