// bzip2's first run-length stage: after four equal bytes a count byte gives the further copies
// (a run holds at most 4 + 255 bytes). Plus the dense-code mapping of the block's symbol map.
#include "bzip2/rle.hpp"

#include "core/bytes.hpp"
#include "core/vector.hpp"

namespace kel::bzip2 {
namespace {

constexpr int32_t kRunMax = 259;
constexpr int32_t kNone = -1;
// Merged back-to-back runs stop growing the pending count before it could overflow; the rest
// is decoded by the next round, which writes the same bytes.
constexpr int32_t kPendingMax = INT32_MAX - 4 - 255;

// Counts the four coded bytes of a run of b at src[i..] (three copies and a count) and the
// runs of b that follow back to back (four copies and a count each). Returns the copies.
int32_t take_run(const uint8_t* src, int32_t n, int32_t& i, uint8_t b)
{
    int32_t p = src[i + 3] + 3;
    i += 4;
    while (n - i >= 5 && p <= kPendingMax && src[i] == b && src[i + 1] == b && src[i + 2] == b &&
           src[i + 3] == b) {
        p += src[i + 4] + 4;
        i += 5;
    }
    return p;
}

bool run_starts(const uint8_t* src, int32_t i, int32_t b)
{
    return b >= 0 && src[i] == b && src[i + 1] == b && src[i + 2] == b;
}

} // namespace

KelResult rle_encode(const uint8_t*& src_ref, int32_t& src_len, uint8_t* dst, int32_t& dst_len,
                     KelBz2RleState& state) noexcept
{
    const uint8_t* src = src_ref;
    const int32_t n = src_len, cap = dst_len;
    int32_t i = 0, o = 0;
    int32_t b = state.lastByte, run = state.runCount;
    uint8_t* in_use = state.inUse;
    for (;;) {
        while (run < 4 && i < n && o < cap) {
            const uint8_t x = src[i++];
            dst[o++] = x;
            in_use[x] = 1;
            run = x == b ? run + 1 : 1;
            b = x;
        }
        if (o == cap) break;
        // The run began `run` bytes before i, possibly in an earlier call.
        while (run < kRunMax && i < n && src[i] == b)
            ++i, ++run;
        if (i == n) break; // the run stays open until more source or the flush
        if (run >= 4) {
            const uint8_t count = uint8_t(run - 4);
            dst[o++] = count;
            in_use[count] = 1;
            run = 0;
        }
    }
    src_ref = src + i;
    src_len = n - i;
    dst_len = o;
    state.lastByte = b;
    state.runCount = run;
    return i < n ? kelWarnDstFull : kelOk;
}

void rle_encode_flush(uint8_t* dst, int32_t& dst_len, KelBz2RleState& state) noexcept
{
    dst_len = 0;
    if (state.runCount >= 4) {
        const uint8_t count = uint8_t(state.runCount - 4);
        dst[0] = count;
        state.inUse[count] = 1;
        state.runCount = 0;
        dst_len = 1;
    }
}

namespace {

constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;

// Bit 7 of each byte of the result is set exactly where that byte of v is zero.
inline uint64_t zero_bytes(uint64_t v)
{
    return ~(((v & kLow7) + kLow7) | v | kLow7);
}

// Writes k copies of v; runs of up to 16 bytes are stored as words in place.
inline void set_run(uint8_t v, uint8_t* dst, int32_t k)
{
    const uint64_t w = 0x0101010101010101ull * v;
    if (k >= 8 && k <= 16) {
        core::store64(dst, w);
        core::store64(dst + k - 8, w);
    } else if (k >= 4 && k < 8) {
        core::store32(dst, uint32_t(w));
        core::store32(dst + k - 4, uint32_t(w));
    } else if (k < 4) {
        dst[0] = v; // k is 1 to 3: these three stores cover it
        dst[k / 2] = v;
        dst[k - 1] = v;
    } else {
        core::ownSetBytes(v, dst, size_t(k));
    }
}

// Copies the literal bytes src[i..] to dst as far as `last` (the last position that may be
// copied), stopping after the first byte that begins four equal bytes, since a run may start
// after it. Returns the number of bytes copied (at least 1). Eight positions are tested per
// step: a byte of (w ^ w1) | (w ^ w2) | (w ^ w3), with wk the word k bytes further on, is zero
// where four equal bytes begin. A step stores all eight bytes of w even when it stops early at
// byte k; the call rewrites the 7 - k extra ones before it returns, since the 10 - k or more
// source bytes after the stop give at least 7 - k bytes (a run's four or five coded bytes give
// three or more), or else the output reaches the end of its room.
inline int32_t copy_literals(const uint8_t* src, int32_t i, int32_t n, int32_t last, uint8_t* dst)
{
    int32_t q = i;
    while (last - q >= 7 && n - q >= 11) {
        const uint64_t w = core::load64(src + q);
        const uint64_t same =
            zero_bytes((w ^ core::load64(src + q + 1)) | (w ^ core::load64(src + q + 2)) |
                       (w ^ core::load64(src + q + 3)));
        core::store64(dst + (q - i), w);
        if (same != 0) return q + int32_t(std::countr_zero(same) >> 3) + 1 - i;
        q += 8;
    }
    for (; q <= last; ++q) {
        const uint8_t x = src[q];
        dst[q - i] = x;
        if (src[q + 1] == x && src[q + 2] == x && src[q + 3] == x) return q + 1 - i;
    }
    return q - i;
}

} // namespace

KelResult rle_decode(const uint8_t*& src_ref, int32_t& src_len, uint8_t*& dst_ref, int32_t& dst_len,
                     KelBz2RleState& state) noexcept
{
    const uint8_t* src = src_ref;
    uint8_t* dst = dst_ref;
    const int32_t n = src_len, cap = dst_len;
    int32_t i = 0, o = 0;
    int32_t b = state.lastByte, p = state.runCount;

    auto finish = [&](KelResult r) {
        src_ref = src + i;
        src_len = n - i;
        dst_ref = dst + o;
        dst_len = cap - o;
        state.lastByte = b;
        state.runCount = p;
        return r;
    };

    if (p > 0) {
        if (p > cap) {
            core::ownSetBytes(uint8_t(b), dst, size_t(cap));
            o = cap;
            p -= cap;
            return finish(kelWarnDstFull);
        }
        core::ownSetBytes(uint8_t(b), dst, size_t(p));
        o = p;
        p = 0;
        b = kNone;
    }
    if (p < 0) p = 0; // a state never initialised: nothing is pending

    while (o < cap && n - i >= 4) {
        if (run_starts(src, i, b)) {
            p = take_run(src, n, i, uint8_t(b));
            const int32_t room = cap - o;
            if (p > room) {
                set_run(uint8_t(b), dst + o, room);
                o = cap;
                p -= room;
                return finish(kelWarnDstFull);
            }
            set_run(uint8_t(b), dst + o, p);
            o += p;
            p = 0;
            b = kNone;
        } else if (cap - o < 8) {
            b = src[i++]; // too little room for a word: one byte per round
            dst[o++] = uint8_t(b);
        } else {
            const int32_t last = n - 4 < i + (cap - o) - 1 ? n - 4 : i + (cap - o) - 1;
            const int32_t k = copy_literals(src, i, n, last, dst + o);
            i += k;
            o += k;
            b = src[i - 1];
        }
    }
    if (n - i >= 4) {
        // The destination is full: a run whose first byte was the last one written is taken
        // now, its copies left pending.
        if (run_starts(src, i, b)) p = take_run(src, n, i, uint8_t(b));
        return finish(kelWarnDstFull);
    }
    // Fewer than four bytes left: no run can start there.
    while (i < n && o < cap)
        dst[o++] = src[i++];
    b = kNone;
    return finish(i < n || p > 0 ? kelWarnDstFull : kelOk);
}

KelResult rle_decode_flush(KelBz2RleState& state, uint8_t*& dst, int32_t& dst_len) noexcept
{
    const int32_t pending = state.runCount > 0 ? state.runCount : 0;
    const int32_t room = dst_len > 0 ? dst_len : 0;
    const int32_t k = pending < room ? pending : room;
    core::ownSetBytes(uint8_t(state.lastByte), dst, size_t(k));
    dst += k;
    dst_len -= k;
    state.runCount = pending - k;
    if (state.runCount == 0) {
        state.lastByte = kNone;
        return kelOk;
    }
    return kelWarnDstFull;
}

int32_t reduce_dictionary(const uint8_t* in_use, uint8_t* data, size_t len) noexcept
{
    uint8_t code[256];
    int32_t k = 0;
    for (uint32_t s = 0; s < 256; ++s) {
        code[s] = uint8_t(k);
        k += in_use[s];
    }
    size_t i = 0;
    for (; i + 4 <= len; i += 4) {
        const uint8_t a = code[data[i]], b = code[data[i + 1]];
        const uint8_t c = code[data[i + 2]], d = code[data[i + 3]];
        data[i] = a;
        data[i + 1] = b;
        data[i + 2] = c;
        data[i + 3] = d;
    }
    for (; i < len; ++i)
        data[i] = code[data[i]];
    return k;
}

KelResult expand_dictionary(const uint8_t* in_use, uint8_t* data, size_t len,
                            uint32_t size) noexcept
{
    // Position k holds the k-th used value; codes of no used value map to the last one stored
    // there (0 when none). Entries above 1 push k past 255, where no code can reach.
    uint8_t value[256] = {};
    uint32_t k = 0;
    for (uint32_t s = 0; s < 256; ++s) {
        if (k < 256) value[k] = uint8_t(s);
        k += in_use[s];
    }
    if (k != size) return kelErrBadArg;
    size_t i = 0;
    for (; i + 4 <= len; i += 4) {
        const uint8_t a = value[data[i]], b = value[data[i + 1]];
        const uint8_t c = value[data[i + 2]], d = value[data[i + 3]];
        data[i] = a;
        data[i + 1] = b;
        data[i + 2] = c;
        data[i + 3] = d;
    }
    for (; i < len; ++i)
        data[i] = value[data[i]];
    return kelOk;
}

} // namespace kel::bzip2
