// Code tables and the dynamic block header of the fastest path.
//
// Lengths: a Huffman merge over the counts, where each merged node goes back into the sorted list
// before the first node at least as heavy (kept as two queues, leaves and merged nodes); when the
// deepest leaf is too deep, the merge is redone with every count raised by k = 1, 2, ... which
// flattens the tree step by step.
#include "core/vector.hpp"
#include "deflate/fastest/fastest.hpp"
#include "deflate/fastest/tables.hpp"

#include <algorithm>
#include <array>

namespace kel::deflate::fastest {
namespace {

constexpr uint32_t kMaxRaise = 4095;
constexpr uint32_t kMaxSyms = 286;

// One merge with every count raised by k; returns the depth of the deepest leaf and, if `depth`
// is given, the depths of the leaves (in `order`) into it. Each merged node goes before the first
// remaining node at least as heavy. Merged weights never decrease, so the remaining nodes are the
// leaves not yet taken (in order) and the merged nodes not yet taken (sorted by weight, the newest
// first among equal weights), and the two lightest come from the fronts of these two queues, a
// merged node first when the weights tie.
uint32_t merge_depths(const uint32_t* count, const uint16_t* order, uint32_t n, uint32_t k,
                      uint16_t* depth)
{
    if (n <= 2) {
        for (uint32_t i = 0; depth && i < n; ++i)
            depth[i] = 1;
        return n ? 1 : 0;
    }
    uint64_t weight[2 * kMaxSyms];
    uint16_t parent[2 * kMaxSyms];
    uint16_t node_depth[2 * kMaxSyms];
    uint8_t height[2 * kMaxSyms]; // of the subtree below each node
    uint16_t merged[kMaxSyms];
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t w = uint64_t(count[order[i]]) + k;
        weight[i] = w == 0 ? 1 : w;
        height[i] = 0;
    }
    uint32_t leaf = 0;       // next leaf not taken
    uint32_t mb = 0, me = 0; // merged nodes not taken: merged[mb, me)
    uint32_t next = n;
    auto take = [&]() -> uint16_t {
        if (mb < me && (leaf == n || weight[merged[mb]] <= weight[leaf])) return merged[mb++];
        return static_cast<uint16_t>(leaf++);
    };
    for (uint32_t m = 0; m + 2 < n; ++m) {
        const uint16_t a = take();
        const uint16_t b = take();
        const uint64_t w = weight[a] + weight[b];
        const uint16_t id = static_cast<uint16_t>(next++);
        weight[id] = w;
        height[id] = static_cast<uint8_t>(std::max(height[a], height[b]) + 1);
        parent[a] = parent[b] = id;
        // Before the merged nodes of the same weight (none is heavier).
        uint32_t pos = me;
        while (pos > mb && weight[merged[pos - 1]] == w) {
            merged[pos] = merged[pos - 1];
            --pos;
        }
        merged[pos] = id;
        ++me;
    }
    // The two nodes left hang from the root.
    const uint16_t r1 = take();
    const uint16_t r2 = take();
    if (depth == nullptr) return uint32_t(std::max(height[r1], height[r2])) + 1;
    uint32_t deepest = 0;
    for (uint32_t id = next; id-- > 0;) {
        node_depth[id] =
            (id == r1 || id == r2) ? 1 : static_cast<uint16_t>(node_depth[parent[id]] + 1);
        if (id < n) {
            depth[id] = node_depth[id];
            deepest = std::max<uint32_t>(deepest, node_depth[id]);
        }
    }
    return deepest;
}

} // namespace

bool limited_lengths(const uint32_t* count, uint32_t n, uint32_t maxLen, uint16_t* len) noexcept
{
    // The symbols by count, equal counts by symbol: each key holds the count above the symbol.
    // Raising every count by the same k keeps this order, so one sort serves every try (zero
    // counts weigh as 1 when k is 0, which ties them with the ones; ties may go either way).
    uint64_t key[kMaxSyms];
    for (uint32_t i = 0; i < n; ++i)
        key[i] = (uint64_t(count[i]) << 16) | i;
    std::sort(key, key + n);
    uint16_t order[kMaxSyms];
    for (uint32_t i = 0; i < n; ++i)
        order[i] = static_cast<uint16_t>(key[i]);
    // The tries measure the depth only; the lengths come from the one that fits, or the last.
    uint32_t k = 0;
    while (k < kMaxRaise && merge_depths(count, order, n, k, nullptr) > maxLen)
        ++k;
    uint16_t depth[kMaxSyms];
    const bool ok = merge_depths(count, order, n, k, depth) <= maxLen;
    for (uint32_t i = 0; i < n; ++i)
        len[order[i]] = depth[i];
    return ok;
}

KelResult gen_tables(const uint32_t* litFreq, const uint32_t* distFreq, KelHuffEntry* litCodes,
                     KelHuffEntry* distCodes) noexcept
{
    uint16_t ll[286], dl[30];
    const bool ok1 = limited_lengths(litFreq, 286, 15, ll);
    const bool ok2 = limited_lengths(distFreq, 30, 9, dl);
    canonical_codes(ll, 286, litCodes);
    canonical_codes(dl, 30, distCodes);
    return ok1 && ok2 ? kelOk : kelErrCodeLimit;
}

namespace {

struct BitBuf {
    uint8_t* out;
    uint32_t bits = 0;
    void put(uint32_t v, uint32_t n)
    {
        for (uint32_t i = 0; i < n; ++i, ++bits)
            if ((v >> i) & 1u) out[bits >> 3] |= static_cast<uint8_t>(1u << (bits & 7));
    }
};

struct RleSym {
    uint8_t sym, extra;
};

// Run-length codes one list of code lengths.
uint32_t rle(const uint16_t* len, uint32_t n, RleSym* out)
{
    uint32_t k = 0;
    int32_t prev = -1;
    for (uint32_t i = 0; i < n;) {
        const uint32_t l = len[i];
        if (l == 0) {
            uint32_t z = 0;
            while (i + z < n && len[i + z] == 0 && z < 138)
                ++z;
            if (z >= 11)
                out[k++] = {18, static_cast<uint8_t>(z - 11)};
            else if (z >= 3)
                out[k++] = {17, static_cast<uint8_t>(z - 3)};
            else
                for (uint32_t j = 0; j < z; ++j)
                    out[k++] = {0, 0};
            prev = -1;
            i += z;
        } else if (int32_t(l) != prev) {
            out[k++] = {static_cast<uint8_t>(l), 0};
            prev = int32_t(l);
            ++i;
        } else {
            uint32_t r = 0;
            while (i + r < n && len[i + r] == l && r < 6)
                ++r;
            if (r >= 3)
                out[k++] = {16, static_cast<uint8_t>(r - 3)};
            else
                for (uint32_t j = 0; j < r; ++j)
                    out[k++] = {static_cast<uint8_t>(l), 0};
            i += r;
        }
    }
    return k;
}

constexpr uint8_t kClOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
constexpr uint8_t kClExtra[19] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};

} // namespace

KelResult gen_header(const KelHuffEntry* litCodes, const KelHuffEntry* distCodes, uint8_t* header,
                     uint32_t* headerBytes, uint32_t* headerBits) noexcept
{
    uint16_t ll[286], dl[30];
    for (uint32_t i = 0; i < 286; ++i)
        ll[i] = litCodes[i].len;
    for (uint32_t i = 0; i < 30; ++i)
        dl[i] = distCodes[i].len;
    // A length above 15 has no code-length symbol: no header can carry it.
    for (uint16_t l : ll)
        if (l > 15) return kelErrCodeLimit;
    for (uint16_t l : dl)
        if (l > 15) return kelErrCodeLimit;

    RleSym syms[316];
    uint32_t ns = rle(ll, 286, syms);
    ns += rle(dl, 30, syms + ns);

    uint32_t freq[19] = {};
    for (uint32_t i = 0; i < ns; ++i)
        ++freq[syms[i].sym];
    uint32_t used_count[19], used_sym[19], nu = 0;
    for (uint32_t s = 0; s < 19; ++s)
        if (freq[s] != 0) {
            used_count[nu] = freq[s];
            used_sym[nu++] = s;
        }
    uint16_t ul[19];
    limited_lengths(used_count, nu, 7, ul);
    uint16_t cl_len[19] = {};
    for (uint32_t i = 0; i < nu; ++i)
        cl_len[used_sym[i]] = ul[i];
    KelHuffEntry cl[19];
    canonical_codes(cl_len, 19, cl);

    uint32_t c = 19;
    while (c > 4 && cl_len[kClOrder[c - 1]] == 0)
        --c;

    uint8_t buf[288] = {};
    BitBuf w{buf};
    w.put(1, 1);
    w.put(2, 2);
    w.put(29, 5);
    w.put(29, 5);
    w.put(c - 4, 4);
    for (uint32_t i = 0; i < c; ++i)
        w.put(cl_len[kClOrder[i]], 3);
    for (uint32_t i = 0; i < ns; ++i) {
        w.put(cl[syms[i].sym].freq, cl[syms[i].sym].len);
        w.put(syms[i].extra, kClExtra[syms[i].sym]);
    }
    const uint32_t bytes = (w.bits + 7) / 8;
    const KelResult r = core::ownCopy_8u(buf, header, static_cast<int32_t>(bytes));
    if (r != kelOk) return r;
    *headerBytes = bytes;
    *headerBits = w.bits;
    return kelOk;
}

} // namespace kel::deflate::fastest
