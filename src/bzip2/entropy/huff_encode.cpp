// Huffman coding of a bzip2 block: choice of 2 to 6 tables and of one table per group of 50
// symbols, length-limited canonical codes, the table section, and the symbol coder.
#include "bzip2/entropy/entropy.hpp"
#include "core/vector.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kel::bzip2::entropy {
namespace {

constexpr uint8_t kExpensive = 15; // initial length of symbols outside a table's cheap run
constexpr int kRounds = 4;

// Bits bound for the 32-bit accumulator the caller shares with us: internally we keep up to 64
// bits, left-aligned; whatever would not fit in 32 bits with a full destination is lost.
struct BitWriter {
    uint64_t buf;
    int32_t cnt;
    uint8_t* dst;
    int32_t cap;
    int32_t pos;
    bool lost;

    BitWriter(uint32_t code, int32_t bits, uint8_t* d, int32_t c)
        : buf(bits == 0 ? 0 : (static_cast<uint64_t>(code) << 32) & (~uint64_t{0} << (64 - bits))),
          cnt(bits), dst(d), cap(c), pos(0), lost(false)
    {
    }

    void drain()
    {
        while (cnt >= 8 && pos < cap) {
            dst[pos++] = static_cast<uint8_t>(buf >> 56);
            buf <<= 8;
            cnt -= 8;
        }
    }

    // Appends n <= 32 bits (the low n of v) below the pending ones.
    void put(uint32_t v, int32_t n)
    {
        if (cnt + n > 64) {
            lost = true;
            return;
        }
        buf |= static_cast<uint64_t>(v & ((uint64_t{1} << n) - 1)) << (64 - cnt - n);
        cnt += n;
        if (cnt > 32) lost = lost || pos == cap;
    }

    KelResult finish(uint32_t& code, int32_t& bits, int32_t& dstLen)
    {
        const bool over = lost || cnt > 32;
        code = static_cast<uint32_t>(buf >> 32);
        bits = cnt > 32 ? 32 : cnt;
        dstLen = pos;
        return over ? kelWarnDstFull : kelOk;
    }
};

int tables_for(int32_t len)
{
    if (len < 200) return 2;
    if (len < 600) return 3;
    if (len < 1200) return 4;
    if (len < 2400) return 5;
    return 6;
}

// Canonical codes from lengths: shorter codes first, increasing symbol order within a length.
void assign_codes(const uint8_t* lens, int n, uint32_t* codes)
{
    uint32_t count[kMaxDecLen + 2] = {};
    for (int s = 0; s < n; ++s)
        ++count[lens[s]];
    uint32_t next[kMaxDecLen + 2] = {};
    next[1] = 0;
    for (int L = 2; L <= kMaxDecLen; ++L)
        next[L] = (next[L - 1] + count[L - 1]) << 1;
    for (int s = 0; s < n; ++s)
        codes[s] = lens[s] == 0 ? 0 : next[lens[s]]++;
}

} // namespace

void build_code_lengths(const uint32_t* weights, int n, int maxLen, uint8_t* lens) noexcept
{
    if (n < 1 || n > kMaxAlpha) return;
    if (n == 1) {
        lens[0] = 1;
        return;
    }
    // Symbols by ascending weight; equal weights keep symbol order.
    uint16_t order[kMaxAlpha];
    uint64_t w[kMaxAlpha];
    for (int i = 0; i < n; ++i) {
        const uint64_t wi = weights[i] == 0 ? 1 : weights[i];
        int j = i;
        while (j > 0 && w[j - 1] > wi) {
            w[j] = w[j - 1];
            order[j] = order[j - 1];
            --j;
        }
        w[j] = wi;
        order[j] = static_cast<uint16_t>(i);
    }
    // The two lightest items are joined again and again; a new node goes behind every item of
    // equal weight. Leaves stay sorted and nodes are made in non-decreasing weight, so the list
    // is the merge of two queues, leaves first on ties.
    uint64_t nodeW[kMaxAlpha];
    int16_t parent[2 * kMaxAlpha]; // leaves 0..n-1 (sorted position), nodes n..
    int leaf = 0, node = 0, made = 0;
    auto take = [&]() -> int {
        if (leaf < n && (node == made || w[leaf] <= nodeW[node])) return leaf++;
        return n + node++;
    };
    auto weight_of = [&](int id) { return id < n ? w[id] : nodeW[id - n]; };
    while (made < n - 1) {
        const int a = take();
        const int b = take();
        nodeW[made] = weight_of(a) + weight_of(b);
        parent[a] = static_cast<int16_t>(n + made);
        parent[b] = static_cast<int16_t>(n + made);
        ++made;
    }
    uint8_t depth[2 * kMaxAlpha];
    const int root = n + made - 1;
    if (root >= 2 * kMaxAlpha) return;
    depth[root] = 0;
    for (int id = root - 1; id >= 0; --id)
        depth[id] = static_cast<uint8_t>(depth[parent[id]] + 1);
    // depth[] of leaves is indexed by sorted position.
    int maxDepth = 0;
    for (int i = 0; i < n; ++i)
        maxDepth = depth[i] > maxDepth ? depth[i] : maxDepth;
    if (maxDepth > maxLen) {
        int count[2 * kMaxAlpha + 2] = {};
        for (int i = 0; i < n; ++i)
            ++count[depth[i]];
        int lowest = maxLen;
        for (int i = maxDepth; i > maxLen; --i) {
            const int reps = (count[i] + 1) / 2;
            for (int r = 0; r < reps; ++r) {
                int j = maxLen - 1;
                while (count[j] == 0)
                    --j;
                --count[j];
                count[j + 1] += 2;
                ++count[i - 1];
                lowest = j < lowest ? j : lowest;
            }
            count[i] = 0;
        }
        // The lightest symbols take the longest lengths again, down to the lowest length the
        // rebalancing touched; shorter lengths stay.
        int pos = 0;
        for (int L = maxLen; L >= lowest; --L)
            for (int k = 0; k < count[L]; ++k)
                depth[pos++] = static_cast<uint8_t>(L);
    }
    for (int i = 0; i < n; ++i)
        lens[order[i]] = depth[i];
}

size_t enc_state_size(int32_t len) noexcept
{
    const int64_t groups = (static_cast<int64_t>(len) + 49) / 50;
    return sizeof(KelBz2HuffEncState) + static_cast<size_t>(groups) * 2;
}

KelResult enc_init(int32_t alphaSize, const uint32_t* freq, const uint16_t* src, int32_t len,
                   KelBz2HuffEncState& st, uint8_t* record) noexcept
{
    const int A = alphaSize;
    // The largest symbol, without an exit in the loop so that it runs on whole vectors.
    uint16_t largest = 0;
    for (int32_t i = 0; i < len; ++i)
        largest = src[i] > largest ? src[i] : largest;
    if (largest >= A) return kelErrBadArg;

    const int nT = tables_for(len);
    const int32_t nSel = (len + kGroupSize - 1) / kGroupSize;
    st.alphaSize = alphaSize;
    st.numSelectors = nSel;
    st.numTables = nT;
    st.pCodes = reinterpret_cast<uint32_t*>(record + offsetof(KelBz2HuffEncState, codes));
    st.pLens = record + offsetof(KelBz2HuffEncState, lens);
    st.pSelectors = record + sizeof(KelBz2HuffEncState);
    uint8_t* sel = st.pSelectors;

    uint8_t(*lens)[kMaxAlpha] = reinterpret_cast<uint8_t(*)[kMaxAlpha]>(st.lens);
    core::ownSetBytes(kExpensive, st.lens, sizeof(st.lens));

    // Initial tables: each gets a run of consecutive symbols, by cumulative frequency, for free.
    {
        int nPart = nT;
        int64_t remaining = len;
        int gs = 0;
        int filled = 0;
        while (nPart > 0) {
            const int t = nPart - 1;
            const int64_t target = remaining / nPart;
            int64_t sum = 0;
            int ge = gs; // one past the run
            while (sum < target && ge < A)
                sum += freq[ge++];
            ++filled;
            if ((filled == 2 || filled == 4) && nPart != 1 && ge > gs &&
                sum > static_cast<int64_t>(freq[ge - 1])) {
                --ge;
                sum -= freq[ge];
            }
            for (int s = gs; s < ge; ++s)
                lens[t][s] = 0;
            gs = ge;
            remaining -= sum;
            --nPart;
        }
    }

    // Four sets of counters, by position modulo 4, so that a run of one symbol does not wait
    // on each increment in turn; summed after each round.
    uint32_t counts[4][kMaxTables][kMaxAlpha];
    for (int round = 0; round < kRounds; ++round) {
        for (auto& set : counts)
            std::memset(set, 0, sizeof(set[0]) * static_cast<size_t>(nT));
        // Lengths of all tables side by side: tables 0-3 in 16-bit lanes of one word, 4-5 in
        // another, so a group's cost for every table is one sum over its symbols.
        uint64_t packLo[kMaxAlpha];
        uint32_t packHi[kMaxAlpha];
        for (int s = 0; s < A; ++s) {
            uint64_t lo = 0;
            uint32_t hi = 0;
            for (int t = 0; t < nT && t < 4; ++t)
                lo |= static_cast<uint64_t>(lens[t][s]) << (16 * t);
            for (int t = 4; t < nT; ++t)
                hi |= static_cast<uint32_t>(lens[t][s]) << (16 * (t - 4));
            packLo[s] = lo;
            packHi[s] = hi;
        }
        for (int32_t g = 0; g < nSel; ++g) {
            const int32_t b = g * kGroupSize;
            const int32_t e = len - b < kGroupSize ? len : b + kGroupSize;
            uint64_t lo = 0;
            uint32_t hi = 0;
            for (int32_t i = b; i < e; ++i) {
                lo += packLo[src[i]];
                hi += packHi[src[i]];
            }
            uint32_t best = 0xFFFFFFFFu;
            int bt = 0;
            for (int t = 0; t < nT; ++t) {
                const uint32_t c = t < 4 ? static_cast<uint32_t>((lo >> (16 * t)) & 0xFFFF)
                                         : (hi >> (16 * (t - 4))) & 0xFFFF;
                if (c < best) {
                    best = c;
                    bt = t;
                }
            }
            sel[g] = static_cast<uint8_t>(bt);
            uint32_t* c0 = counts[0][bt];
            uint32_t* c1 = counts[1][bt];
            uint32_t* c2 = counts[2][bt];
            uint32_t* c3 = counts[3][bt];
            int32_t i = b;
            for (; i + 3 < e; i += 4) {
                ++c0[src[i]];
                ++c1[src[i + 1]];
                ++c2[src[i + 2]];
                ++c3[src[i + 3]];
            }
            for (; i < e; ++i)
                ++c0[src[i]];
        }
        for (int t = 0; t < nT; ++t) {
            for (int s = 0; s < A; ++s)
                counts[0][t][s] += counts[1][t][s] + counts[2][t][s] + counts[3][t][s];
            build_code_lengths(counts[0][t], A, kMaxEncLen, lens[t]);
        }
    }
    for (int t = 0; t < nT; ++t) {
        for (int s = A; s < kMaxAlpha; ++s)
            lens[t][s] = 0;
        assign_codes(lens[t], kMaxAlpha, st.codes + t * kMaxAlpha);
    }
    for (int t = nT; t < kMaxTables; ++t) {
        for (int s = 0; s < kMaxAlpha; ++s)
            lens[t][s] = 0;
        for (int s = 0; s < kMaxAlpha; ++s)
            st.codes[t * kMaxAlpha + s] = 0;
    }
    return kelOk;
}

KelResult enc_pack(uint32_t& code, int32_t& codeLenBits, uint8_t* dst, int32_t& dstLen,
                   KelBz2HuffEncState& st) noexcept
{
    BitWriter w(code, codeLenBits, dst, dstLen);
    const int nT = st.numTables;
    const int32_t nSel = st.numSelectors;
    const int A = st.alphaSize;
    w.drain();
    w.put(static_cast<uint32_t>(nT), 3);
    w.drain();
    w.put(static_cast<uint32_t>(nSel), 15);
    w.drain();
    uint8_t* sel = st.pSelectors;
    uint8_t* mtf = sel + nSel;
    uint8_t list[kMaxTables] = {0, 1, 2, 3, 4, 5};
    for (int32_t g = 0; g < nSel; ++g) {
        const uint8_t v = sel[g];
        uint8_t r = 0;
        while (list[r] != v)
            ++r;
        for (int k = r; k > 0; --k)
            list[k] = list[k - 1];
        list[0] = v;
        mtf[g] = r;
        // r one-bits and a zero-bit.
        w.put(((1u << r) - 1u) << 1, r + 1);
        w.drain();
    }
    for (int t = 0; t < nT; ++t) {
        const uint8_t* l = st.lens + t * kMaxAlpha;
        int cur = l[0];
        w.put(static_cast<uint32_t>(cur), 5);
        w.drain();
        for (int s = 0; s < A; ++s) {
            while (cur < l[s]) {
                w.put(2, 2);
                w.drain();
                ++cur;
            }
            while (cur > l[s]) {
                w.put(3, 2);
                w.drain();
                --cur;
            }
            w.put(0, 1);
            w.drain();
        }
    }
    return w.finish(code, codeLenBits, dstLen);
}

KelResult enc_symbols(uint32_t& code, int32_t& codeLenBits, const uint16_t*& src, int32_t& srcLen,
                      uint8_t* dst, int32_t& dstLen, KelBz2HuffEncState& st) noexcept
{
    const int32_t n = srcLen;
    const uint16_t* in = src;
    const int A = st.alphaSize;
    const int32_t nSel = st.numSelectors;
    const uint8_t* sel = st.pSelectors;
    int32_t limit = n;
    KelResult bad = kelOk;
    if (static_cast<int64_t>(nSel) * kGroupSize < n) {
        limit = nSel * kGroupSize;
        bad = kelErrBadArg;
    }
    for (int32_t i = 0; i < limit; ++i)
        if (in[i] >= A) {
            limit = i;
            bad = kelErrBadArg;
            break;
        }

    BitWriter w(code, codeLenBits, dst, dstLen);
    int32_t i = 0;
    // Fast path while the room surely suffices (and the record's alphabet fits its tables): the
    // output moves on by whole 32-bit words. The last code is appended after a full drain, as
    // the per-code drain would leave it.
    const int64_t need = (static_cast<int64_t>(w.cnt) + 17 * static_cast<int64_t>(limit)) / 8 + 8;
    if (need <= dstLen && limit > 0 && A <= kMaxAlpha) {
        uint64_t buf = w.buf;
        int32_t cnt = w.cnt;
        uint8_t* out = dst;
        while (cnt >= 8) {
            *out++ = static_cast<uint8_t>(buf >> 56);
            buf <<= 8;
            cnt -= 8;
        }
        // Code and length of a symbol in one word, the code above its five length bits: for
        // a long run of symbols from a table of such words (one load a symbol), else from the
        // record.
        uint32_t packed[kMaxTables][kMaxAlpha];
        const bool pack = limit >= 1024;
        if (pack)
            for (int t = 0; t < kMaxTables; ++t)
                for (int s = 0; s < A; ++s)
                    packed[t][s] = (st.codes[t * kMaxAlpha + s] << 5) | st.lens[t * kMaxAlpha + s];
        // The pending bits are kept right-aligned in `acc` from here on: a code is a shift and
        // an or, and whatever lies above the newest 32 pending bits is never read again.
        uint64_t acc = cnt == 0 ? 0 : buf >> (64 - cnt);
        uint32_t bits = static_cast<uint32_t>(cnt);
        const int32_t end = limit - 1;
        auto code_run = [&](auto entry) {
            while (i < end) {
                // A selector names one of the record's tables (the initialisation writes no
                // other; a record changed since is kept within its tables).
                const int t = sel[i / kGroupSize] < kMaxTables ? sel[i / kGroupSize] : 0;
                const int32_t left = kGroupSize - i % kGroupSize;
                const int32_t stop = end - i < left ? end : i + left;
                for (; i < stop; ++i) {
                    const uint32_t e = entry(t, in[i]);
                    acc = (acc << (e & 31)) | (e >> 5);
                    bits += e & 31;
                    // The top word leaves every step; the output moves on only past whole
                    // words, so that the next step rewrites a word that is not yet complete.
                    const uint32_t word = static_cast<uint32_t>(acc >> ((bits - 32) & 63));
                    out[0] = static_cast<uint8_t>(word >> 24);
                    out[1] = static_cast<uint8_t>(word >> 16);
                    out[2] = static_cast<uint8_t>(word >> 8);
                    out[3] = static_cast<uint8_t>(word);
                    out += 4 * (bits >> 5);
                    bits &= 31;
                }
            }
        };
        if (pack)
            code_run([&](int t, uint16_t sym) { return packed[t][sym]; });
        else
            code_run([&](int t, uint16_t sym) {
                return (st.codes[t * kMaxAlpha + sym] << 5) | st.lens[t * kMaxAlpha + sym];
            });
        cnt = static_cast<int32_t>(bits);
        buf = cnt == 0 ? 0 : acc << (64 - cnt);
        w.buf = buf;
        w.cnt = cnt;
        w.pos = static_cast<int32_t>(out - dst);
    }
    for (; i < limit; ++i) {
        const int t = sel[i / kGroupSize] < kMaxTables ? sel[i / kGroupSize] : 0;
        const uint16_t s = in[i];
        w.drain();
        w.put(st.codes[t * kMaxAlpha + s], st.lens[t * kMaxAlpha + s]);
    }
    src = in + limit;
    srcLen = n - limit;
    const KelResult r = w.finish(code, codeLenBits, dstLen);
    return bad != kelOk ? bad : r;
}

} // namespace kel::bzip2::entropy
