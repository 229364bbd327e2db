// Helpers for the LZ77-stage tests: a set of tables, one stage call, and the pairs it wrote in a
// readable form.
#pragma once

#include "keldc.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kel::test {

struct Tables {
    uint32_t windowSize;
    uint32_t hashSize;
    std::vector<int32_t> head, prev;
    KelHuffEntry lit[286] = {};
    KelHuffEntry dist[30] = {};
    explicit Tables(uint32_t w = 32768, uint32_t h = 65536)
        : windowSize(w), hashSize(h), head(h, -int32_t(w)), prev(w, -int32_t(w))
    {
    }
};

struct Pair {
    uint32_t len; // 0 for a literal
    uint32_t dist;
    uint8_t byte;
    bool operator==(const Pair&) const = default;
};

struct Call {
    KelResult result;
    uint32_t consumed;
    int32_t pos;  // *srcPos after the call
    int32_t room; // *pairSpace after the call
    std::vector<Pair> pairs;
};

enum class Entry { kLevel, kFast, kSlow };

// One call of an LZ77 entry point on data[0..len) at stream position pos, with window == src.
inline Call lz77(Tables& t, const uint8_t* data, uint32_t len, int32_t pos, Entry entry,
                 int32_t level, const KelLZ77Params* params, int32_t flush, int32_t space = 1 << 20)
{
    std::vector<uint8_t> pl(size_t(space > 0 ? space : 0) + 1);
    std::vector<uint16_t> pd(pl.size());
    const uint8_t* src = data;
    uint32_t srcLen = len;
    int32_t srcPos = pos;
    int32_t room = space;
    KelResult r;
    if (entry == Entry::kLevel)
        r = kelsDeflateLZ77_8u(&src, &srcLen, &srcPos, data, t.windowSize, t.head.data(),
                               t.prev.data(), t.hashSize, t.lit, t.dist, pl.data(), pd.data(),
                               &room, level, flush);
    else
        r = (entry == Entry::kFast ? kelsDeflateLZ77Fast_8u : kelsDeflateLZ77Slow_8u)(
            &src, &srcLen, &srcPos, data, t.windowSize, t.head.data(), t.prev.data(), t.hashSize,
            t.lit, t.dist, pl.data(), pd.data(), &room, params, flush);
    Call c{r, len - srcLen, srcPos, room, {}};
    for (int32_t i = 0; i < space - room; ++i)
        c.pairs.push_back(pd[size_t(i)] == 0 ? Pair{0, 0, pl[size_t(i)]}
                                             : Pair{pl[size_t(i)] + 3u, pd[size_t(i)], 0});
    EXPECT_EQ(size_t(src - data), size_t(c.consumed));
    return c;
}

inline Call level_call(Tables& t, const std::vector<uint8_t>& d, int32_t level, int32_t flush,
                       int32_t space = 1 << 20)
{
    return lz77(t, d.data(), uint32_t(d.size()), 0, Entry::kLevel, level, nullptr, flush, space);
}

// "a b (7,5)": literals as characters (or \xNN), matches as (length,distance).
inline std::string show(const std::vector<Pair>& pairs)
{
    std::string s;
    for (const auto& p : pairs) {
        if (!s.empty()) s += ' ';
        if (p.len == 0) {
            if (p.byte >= 0x21 && p.byte < 0x7F)
                s += char(p.byte);
            else
                s += "\\x" + std::string(1, "0123456789abcdef"[p.byte >> 4]) +
                     "0123456789abcdef"[p.byte & 15];
        } else {
            s += "(" + std::to_string(p.len) + "," + std::to_string(p.dist) + ")";
        }
    }
    return s;
}

// Appends the bytes the pairs stand for to `out` (which holds the history before them).
inline bool expand(const std::vector<Pair>& pairs, std::vector<uint8_t>& out)
{
    for (const auto& p : pairs) {
        if (p.len == 0) {
            out.push_back(p.byte);
            continue;
        }
        if (p.dist == 0 || p.dist > out.size()) return false;
        for (uint32_t k = 0; k < p.len; ++k)
            out.push_back(out[out.size() - p.dist]);
    }
    return true;
}

} // namespace kel::test
