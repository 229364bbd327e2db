// LZSS encoder: greedy parsing with hash chains over a 32 KB window; tokens are packed into a
// 64-bit left-aligned bit buffer and moved out a byte at a time.
#include "core/bytes.hpp"
#include "lzss/lzss.hpp"

#include <algorithm>
#include <cstring>

namespace kel::lzss {
namespace {

constexpr size_t kWindowBuffer = sizeof(KelLzssState::windowBuffer);

// XORs one entry from each of three consecutive 256-entry tables, one table per byte position. The
// result indexes the head array without a mask, so every table entry has to keep it in range.
inline uint32_t hash3(const uint8_t* p) noexcept
{
    return uint32_t(kHashTables[p[0]] ^ kHashTables[256 + p[1]] ^ kHashTables[512 + p[2]]);
}

struct BitWriter {
    uint64_t bits;  // left-aligned; the bits below `count` are zero
    uint32_t count; // at most 7 before a token is added
    uint8_t* op;
    uint8_t* end;

    // Appends the value directly below the bits already held; it must fit in `width` bits. With 7
    // bits held, a 24-bit token is shifted left by 33 and the count becomes 31.
    void put(uint32_t value, uint32_t width) noexcept
    {
        bits |= uint64_t(value) << (64 - count - width);
        count += width;
    }
    void drain() noexcept
    {
        // Stops early when the room runs out, which can leave up to 31 bits: 7 old ones plus a
        // 24-bit token. That is the limit encode() applies when it reloads the count.
        while (count >= 8 && op != end) {
            *op++ = uint8_t(bits >> 56);
            bits <<= 8;
            count -= 8;
        }
    }
    bool full() const noexcept { return op == end; }
};

void save_bits(KelLzssState& s, const BitWriter& w) noexcept
{
    s.pendingHigh = uint32_t(w.bits >> 32);
    s.pendingLow = uint32_t(w.bits);
    s.pendingCount = int32_t(w.count);
}

} // namespace

void encode_init(KelLzssState& s) noexcept
{
    s.hashTables = kHashTables.data();
    s.chain = s.chainArray;
    s.head = s.headArray;
    s.window = s.windowBuffer;
    s.windowOffset = s.windowBuffer;
    s.streamPos = 0;
    s.pendingCount = 0;
    s.pendingHigh = 0;
    s.pendingLow = 0;
    s.historyLength = 0;
    s.historyStart = 0;
    std::fill_n(s.chainArray, kWindow, kNoPosition);
    std::fill_n(s.headArray, kWindow, kNoPosition);
}

KelResult encode(KelLzssState& s, const uint8_t* src, size_t src_len, uint8_t* dst, size_t dst_len,
                 size_t& consumed, size_t& written) noexcept
{
    BitWriter w{(uint64_t(s.pendingHigh) << 32) | s.pendingLow,
                std::min<uint32_t>(uint32_t(s.pendingCount), 31), dst, dst + dst_len};
    // Bits left by a call that filled its destination go out first.
    w.drain();
    if (w.full()) {
        save_bits(s, w);
        consumed = 0;
        written = dst_len;
        return kelWarnDstFull;
    }

    uint8_t* const window = s.windowBuffer;
    int32_t* const chain = s.chainArray;
    int32_t* const head = s.headArray;
    size_t hist = std::min<size_t>(size_t(std::max(s.historyLength, 0)), kWindow);
    size_t hist_start = std::min<size_t>(size_t(std::max(s.historyStart, 0)), kWindowBuffer - hist);
    if (hist_start + hist + kMaxMatch > kWindowBuffer) {
        std::memmove(window, window + hist_start, hist);
        hist_start = 0;
    }
    // The history followed by the first bytes of the source, so that a match may run from one
    // into the other.
    uint8_t* const cur = window + hist_start + hist;
    const size_t head_bytes = std::min<size_t>(src_len, kMaxMatch);
    std::memcpy(cur, src, head_bytes);

    const uint32_t start = uint32_t(s.streamPos);
    auto insert = [&](size_t q) noexcept {
        uint32_t h = hash3(src + q);
        int32_t prev = head[h];
        chain[(start + uint32_t(q)) & (kWindow - 1)] = prev;
        head[h] = int32_t(start + uint32_t(q));
        return uint32_t(prev);
    };

    size_t p = 0;
    bool cut = false;
    while (p + 2 < src_len) {
        const size_t max_len = std::min<size_t>(src_len - p - 2, kMaxMatch);
        const uint32_t pos = start + uint32_t(p);
        uint32_t cand = insert(p);
        size_t best = 2;
        uint32_t best_dist = 0;
        if (pos - cand < kWindow && max_len >= kMinMatch) {
            const uint8_t* sp = src + p;
            for (uint32_t k = 0; k < kMaxCandidates; ++k) {
                const uint32_t d = pos - cand;
                if (d >= kWindow || d == 0) break;
                const uint8_t* cp;
                if (d <= p) {
                    cp = sp - d;
                } else {
                    size_t back = d - p;
                    if (back > hist) break; // older than anything this stream has seen
                    cp = cur - back;
                }
                uint16_t a, b;
                std::memcpy(&a, cp + best - 1, 2);
                std::memcpy(&b, sp + best - 1, 2);
                if (a == b) {
                    size_t len = core::common_prefix(cp, sp, max_len);
                    if (len > best) {
                        best = len;
                        best_dist = d;
                        if (best >= max_len) break;
                    }
                }
                cand = uint32_t(chain[cand & (kWindow - 1)]);
            }
        }
        if (best >= kMinMatch) {
            w.put((best_dist << 8) | uint32_t(best - kMinMatch), 24);
            for (size_t q = p + 1; q < p + best; ++q)
                insert(q);
            p += best;
        } else {
            w.put(0x100u | src[p], 9);
            p += 1;
        }
        w.drain();
        if (w.full()) {
            cut = true;
            break;
        }
    }
    if (!cut) {
        while (p < src_len) {
            w.put(0x100u | src[p], 9);
            ++p;
            w.drain();
            if (w.full()) break;
        }
    }

    // Keep the last 32768 bytes of history.
    const size_t c = p;
    if (c >= kWindow) {
        std::memcpy(window, src + c - kWindow, kWindow);
        hist_start = 0;
        hist = kWindow;
    } else if (hist_start + hist + c <= kWindowBuffer) {
        if (c > head_bytes) std::memcpy(cur + head_bytes, src + head_bytes, c - head_bytes);
        hist += c;
        if (hist > kWindow) {
            hist_start += hist - kWindow;
            hist = kWindow;
        }
    } else {
        const size_t keep = std::min<size_t>(hist + c, kWindow);
        const size_t old = keep - c;
        std::memmove(window, cur - old, old);
        std::memcpy(window + old, src, c);
        hist_start = 0;
        hist = keep;
    }
    s.historyStart = int32_t(hist_start);
    s.historyLength = int32_t(hist);
    s.streamPos = int32_t(start + uint32_t(c));
    s.windowOffset = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(window) + hist_start +
                                                hist - uintptr_t(uint32_t(s.streamPos)));
    save_bits(s, w);
    consumed = c;
    written = size_t(w.op - dst);
    return w.full() ? kelWarnDstFull : kelOk;
}

KelResult flush(KelLzssState& s, uint8_t* dst, size_t dst_len, size_t& written) noexcept
{
    uint64_t bits = (uint64_t(s.pendingHigh) << 32) | s.pendingLow;
    uint32_t count = std::min<uint32_t>(uint32_t(s.pendingCount), 64);
    uint8_t* op = dst;
    uint8_t* const end = dst + dst_len;
    while (count > 0 && op != end) {
        *op++ = uint8_t(bits >> 56);
        bits <<= 8;
        // The last partial byte goes out padded with zeros: 10 bits become two bytes, the second
        // with 2 real bits. The decoder reads a 0 bit as the start of a 24-bit match, so padding
        // alone never completes a token.
        count = count >= 8 ? count - 8 : 0;
    }
    s.pendingHigh = uint32_t(bits >> 32);
    s.pendingLow = uint32_t(bits);
    s.pendingCount = int32_t(count);
    written = size_t(op - dst);
    return op == end ? kelWarnDstFull : kelOk;
}

} // namespace kel::lzss
