// Length-limited Huffman codes by package-merge, canonical code assignment and the dynamic block
// header of deflate.
#include "deflate/huffman_build.hpp"

#include <algorithm>
#include <numeric>

namespace kel::formats::deflate {
namespace {

// The order in which the lengths of the code-length code are sent. build_dynamic_header trims zero
// lengths from its end and write_dynamic_header sends what is left, so both must index through
// this table.
constexpr uint8_t kClOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Leaves and packages share one array and name each other by index, which stays valid when the
// vector grows.
struct Node {
    uint64_t weight;
    int32_t leaf; // symbol for a leaf, -1 for a package
    int32_t left; // packages: the two items merged
    int32_t right;
};

// Huffman codes go out from their top bit, but BitWriter fills bytes from the low bit, so codes
// are stored reversed: 110 becomes 011.
uint32_t reverse_bits(uint32_t v, unsigned n)
{
    uint32_t r = 0;
    for (unsigned i = 0; i < n; ++i)
        r |= ((v >> i) & 1u) << (n - 1 - i);
    return r;
}

} // namespace

namespace {

// Unlimited Huffman code lengths of the used symbols (sorted by weight) with the two-queue
// method; returns the longest length.
unsigned huffman_lengths(std::span<const uint32_t> weights, const std::vector<int32_t>& used,
                         std::span<uint8_t> lengths)
{
    // Items 0..m-1 are the leaves in ascending weight and m..2m-2 the merged nodes in order of
    // creation. The caller handles m of 0 and 1, as 2 * m - 1 would wrap for an empty set.
    const size_t m = used.size();
    std::vector<uint64_t> w(2 * m - 1);
    std::vector<uint32_t> parent(2 * m - 1);
    for (size_t i = 0; i < m; ++i)
        w[i] = weights[size_t(used[i])];
    size_t leaf = 0, inner = m;
    // Takes the lighter front of the two queues. `inner >= next` means no merged node is waiting;
    // a tie goes to the leaf, which keeps the longest code short.
    auto take = [&](size_t next) {
        if (leaf < m && (inner >= next || w[leaf] <= w[inner])) return leaf++;
        return inner++;
    };
    for (size_t k = m; k < 2 * m - 1; ++k) {
        const size_t a = take(k), b = take(k);
        w[k] = w[a] + w[b];
        parent[a] = parent[b] = uint32_t(k);
    }
    std::vector<uint8_t> depth(2 * m - 1);
    depth[2 * m - 2] = 0;
    unsigned longest = 0;
    // A parent has a higher index than its children, so walking down finds its depth already set.
    // The cap at 255 keeps the value within a byte.
    for (size_t k = 2 * m - 1; k-- > 0;) {
        if (k != 2 * m - 2) depth[k] = uint8_t(std::min(255, depth[parent[k]] + 1));
        if (k < m) {
            lengths[size_t(used[k])] = depth[k];
            longest = std::max<unsigned>(longest, depth[k]);
        }
    }
    return longest;
}

} // namespace

// Symbols of weight zero get length 0. The used symbols must number at most 2^maxBits, or no such
// code exists and the final list is shorter than 2n - 2.
void limited_code_lengths(std::span<const uint32_t> weights, unsigned maxBits,
                          std::span<uint8_t> lengths)
{
    std::fill(lengths.begin(), lengths.end(), uint8_t{0});
    std::vector<int32_t> used;
    for (size_t i = 0; i < weights.size(); ++i)
        if (weights[i] != 0) used.push_back(static_cast<int32_t>(i));
    if (used.empty()) return;
    // A lone symbol gets one bit, and a second symbol also gets one to complete the code: if only
    // symbol 5 is used, symbol 0 joins it. `lengths` therefore needs at least two entries.
    if (used.size() == 1) {
        lengths[static_cast<size_t>(used[0])] = 1;
        lengths[used[0] == 0 ? 1 : 0] = 1;
        return;
    }
    std::stable_sort(used.begin(), used.end(),
                     [&](int32_t a, int32_t b) { return weights[size_t(a)] < weights[size_t(b)]; });
    // Plain Huffman first; only a code that comes out too long needs package-merge.
    if (huffman_lengths(weights, used, lengths) <= maxBits) return;
    // The rejected Huffman lengths must go, since the last loop counts up from zero.
    std::fill(lengths.begin(), lengths.end(), uint8_t{0});
    std::vector<Node> nodes;
    std::vector<int32_t> leaves;
    for (int32_t s : used) {
        leaves.push_back(static_cast<int32_t>(nodes.size()));
        nodes.push_back({weights[size_t(s)], s, -1, -1});
    }
    // Each level's list: the leaves merged with the packages of the previous level's list.
    std::vector<int32_t> list = leaves;
    // Weights 1, 1, 2, 4 with maxBits 2: plain Huffman gives 3, 3, 2, 1. One round makes packages
    // 2 and 6, and the merged list 1, 1, 2, 2, 4, 6. All six items are taken, and each leaf occurs
    // twice, so every length is 2.
    for (unsigned level = 1; level < maxBits; ++level) {
        std::vector<int32_t> packages;
        // An odd item at the end has no partner and is dropped.
        for (size_t k = 0; k + 1 < list.size(); k += 2) {
            const Node& a = nodes[size_t(list[k])];
            const Node& b = nodes[size_t(list[k + 1])];
            packages.push_back(static_cast<int32_t>(nodes.size()));
            // The new node is built from `a` and `b` before the vector can reallocate; neither
            // reference may be used after this call.
            nodes.push_back({a.weight + b.weight, -1, list[k], list[k + 1]});
        }
        std::vector<int32_t> merged;
        merged.reserve(leaves.size() + packages.size());
        size_t i = 0, j = 0;
        while (i < leaves.size() || j < packages.size()) {
            if (j == packages.size() ||
                (i < leaves.size() &&
                 nodes[size_t(leaves[i])].weight <= nodes[size_t(packages[j])].weight))
                merged.push_back(leaves[i++]);
            else
                merged.push_back(packages[j++]);
        }
        list.swap(merged);
    }
    // A leaf's code length is the number of times it occurs in the first 2n - 2 items.
    std::vector<int32_t> stack;
    const size_t take = 2 * used.size() - 2;
    for (size_t k = 0; k < take; ++k) {
        stack.push_back(list[k]);
        while (!stack.empty()) {
            const Node& nd = nodes[size_t(stack.back())];
            stack.pop_back();
            if (nd.leaf >= 0) {
                ++lengths[size_t(nd.leaf)];
            } else {
                stack.push_back(nd.left);
                stack.push_back(nd.right);
            }
        }
    }
}

// Lengths may be at most 16. The code word, already reversed, is put in `freq`. Lengths 2, 1, 3, 3
// give first codes 0, 2 and 6 for 1, 2 and 3 bits, hence 10, 0, 110, 111.
void canonical_codes(std::span<const uint8_t> lengths, std::span<KelHuffEntry> codes)
{
    uint32_t count[17] = {};
    for (uint8_t l : lengths)
        ++count[l];
    // Unused symbols take no code space, so their count must not shift the first code.
    count[0] = 0;
    uint32_t next[17] = {};
    uint32_t code = 0;
    for (unsigned bits = 1; bits <= 16; ++bits) {
        code = (code + count[bits - 1]) << 1;
        next[bits] = code;
    }
    for (size_t i = 0; i < lengths.size(); ++i) {
        const unsigned l = lengths[i];
        codes[i].len = static_cast<uint16_t>(l);
        codes[i].freq = l ? static_cast<uint16_t>(reverse_bits(next[l]++, l)) : uint16_t{0};
    }
}

void fixed_codes(KelHuffEntry* litLen, KelHuffEntry* dist)
{
    // All 288 symbols take part although 286 are copied out: without the last two, the 9-bit codes
    // would start at (48 + 150) * 2 = 396 instead of 400.
    uint8_t ll[288];
    for (int i = 0; i < 288; ++i)
        ll[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    KelHuffEntry all[288];
    canonical_codes(ll, all);
    std::copy(all, all + 286, litLen);
    uint8_t dl[30];
    std::fill(dl, dl + 30, uint8_t{5});
    canonical_codes(dl, std::span<KelHuffEntry>(dist, 30));
}

// `value` must have no bits set above its low `n`, or they would corrupt what follows. Fewer than
// 8 bits stay pending, and the 32-bit shift leaves room for an `n` of up to 25.
void BitWriter::put(uint32_t value, uint32_t n)
{
    acc |= value << bits;
    bits += n;
    while (bits >= 8) {
        out->push_back(static_cast<uint8_t>(acc));
        acc >>= 8;
        bits -= 8;
    }
}

void BitWriter::align()
{
    // Without the test, an aligned stream would gain a whole zero byte.
    if (bits > 0) put(0, 8 - bits);
}

void build_dynamic_header(const uint8_t* litLens, const uint8_t* distLens, DynamicHeader& h)
{
    std::copy(litLens, litLens + 286, h.litLens);
    std::copy(distLens, distLens + 30, h.distLens);
    // At least 257 lengths remain so that the end-of-block symbol 256 is covered; the header
    // stores the count less 257.
    h.hlit = 286;
    while (h.hlit > 257 && litLens[h.hlit - 1] == 0)
        --h.hlit;
    h.hdist = 30;
    while (h.hdist > 1 && distLens[h.hdist - 1] == 0)
        --h.hdist;
    // Both sets form one sequence, so a run may cross from the literal lengths into the distance
    // lengths.
    std::vector<uint8_t> seq(litLens, litLens + h.hlit);
    seq.insert(seq.end(), distLens, distLens + h.hdist);
    // Run-length code the lengths with symbols 16 (repeat the previous 3..6 times), 17 (3..10
    // zeros) and 18 (11..138 zeros).
    h.runs.clear();
    for (size_t i = 0; i < seq.size();) {
        const uint8_t l = seq[i];
        size_t run = 1;
        while (i + run < seq.size() && seq[i + run] == l)
            ++run;
        size_t left = run;
        if (l == 0) {
            while (left >= 11) {
                const size_t r = std::min<size_t>(left, 138);
                h.runs.push_back(static_cast<uint16_t>(18 | ((r - 11) << 8)));
                left -= r;
            }
            if (left >= 3) {
                h.runs.push_back(static_cast<uint16_t>(17 | ((left - 3) << 8)));
                left = 0;
            }
        } else {
            // Symbol 16 repeats the previous length, so the value itself goes first. Nine 5s
            // become 5, a repeat of 6, then 5, 5. Each entry holds the symbol in its low byte and
            // the extra bits' value above it.
            h.runs.push_back(l);
            --left;
            while (left >= 3) {
                const size_t r = std::min<size_t>(left, 6);
                h.runs.push_back(static_cast<uint16_t>(16 | ((r - 3) << 8)));
                left -= r;
            }
        }
        while (left > 0) {
            h.runs.push_back(l);
            --left;
        }
        i += run;
    }
    uint32_t w[19] = {};
    for (uint16_t r : h.runs)
        ++w[r & 0xFF];
    // The limit is 7 because these lengths are sent in 3 bits each.
    limited_code_lengths(w, 7, h.clLens);
    canonical_codes(h.clLens, h.clCodes);
    h.hclen = 19;
    while (h.hclen > 4 && h.clLens[kClOrder[h.hclen - 1]] == 0)
        --h.hclen;
}

uint64_t dynamic_header_bits(const DynamicHeader& h)
{
    uint64_t bits = 5 + 5 + 4 + 3ull * h.hclen;
    for (uint16_t r : h.runs) {
        const unsigned s = r & 0xFF;
        bits += h.clLens[s] + (s == 16 ? 2u : s == 17 ? 3u : s == 18 ? 7u : 0u);
    }
    return bits;
}

void write_dynamic_header(const DynamicHeader& h, BitWriter& w)
{
    w.put(h.hlit - 257, 5);
    w.put(h.hdist - 1, 5);
    w.put(h.hclen - 4, 4);
    for (uint32_t k = 0; k < h.hclen; ++k)
        w.put(h.clLens[kClOrder[k]], 3);
    for (uint16_t r : h.runs) {
        const unsigned s = r & 0xFF;
        w.put(h.clCodes[s].freq, h.clCodes[s].len);
        if (s == 16)
            w.put(r >> 8, 2);
        else if (s == 17)
            w.put(r >> 8, 3);
        else if (s == 18)
            w.put(r >> 8, 7);
    }
}

} // namespace kel::formats::deflate
