// Decoding side of the bzip2 Huffman stage: the table section (table count, selectors, delta-coded
// code lengths) into per-table lookup tables, then the block's symbols. Both stop when the source
// runs out and continue from the state when called again.
#include "bzip2/entropy/entropy.hpp"
#include "core/bytes.hpp"

#include <cstddef>
#include <cstdint>

namespace kel::bzip2::entropy {
namespace {

// Decodes a block in two steps that share one state record: dec_unpack has to finish the table
// section, which returns phase to 0, before dec_symbols accepts the record. Past its argument
// check, each loads the caller's pending bits into a BitReader and stores them back on return, so
// bytes already fetched travel in the caller's accumulator. Between calls, phase, tableIndex,
// symbolIndex and curLen mark the place in the section. The field progress serves both steps,
// counting selectors in the first and groups in the second, so it is cleared between them.
constexpr int32_t kSymbolBits = 20; // made pending before each symbol: the longest code

// The caller's accumulator widened to 64 bits (left-aligned). Bytes are taken one at a time, only
// while fewer bits are pending than the next step needs, so the count stays at or below 32 and
// fits back into the caller's word.
struct BitReader {
    uint64_t buf;
    int32_t cnt;
    const uint8_t* p;
    int32_t left;

    // Zero pending bits are a separate case because a 64-bit shift of a 64-bit value is undefined.
    // The mask clears everything below the pending bits, since need() ORs new bytes into that
    // space.
    BitReader(uint32_t code, int32_t bits, const uint8_t* src, int32_t len)
        : buf(bits == 0 ? 0 : (static_cast<uint64_t>(code) << 32) & (~uint64_t{0} << (64 - bits))),
          cnt(bits), p(src), left(len)
    {
    }

    // On false, the bytes that were available have still been moved into buf, so the caller must
    // store() them or they are lost.
    bool need(int32_t n)
    {
        while (cnt < n && left > 0) {
            buf |= static_cast<uint64_t>(*p++) << (56 - cnt);
            cnt += 8;
            --left;
        }
        return cnt >= n;
    }
    // Valid for n from 1 to 32; n = 0 would shift by 64.
    uint32_t peek(int32_t n) const { return static_cast<uint32_t>(buf >> (64 - n)); }
    void drop(int32_t n)
    {
        buf <<= n;
        cnt -= n;
    }
    void store(uint32_t& code, int32_t& bits, const uint8_t*& src, int32_t& len) const
    {
        // Only the upper 32 bits survive, which is why cnt must not exceed 32 here.
        code = static_cast<uint32_t>(buf >> 32);
        bits = cnt;
        src = p;
        len = left;
    }
};

// A limit can reach 2^32, one past the largest window: a full set of 8-bit codes gives 256 << 24.
// It is held as 0xFFFFFFFF.
uint32_t clamp32(uint64_t v)
{
    return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

// Lookup tables of table t from st.lengths[0..A): codes of up to 8 bits fill every first-level
// entry their prefix covers; longer ones are found through left-aligned limits per length.
void build_table(KelBz2HuffDecState& st, int t, int A)
{
    int32_t* count = st.lenCount;
    // Starts at 1 because lenCount[0] holds the selector capacity, not a count. The lengths are 1
    // to 20 by now, so the counting below leaves it alone too.
    for (int L = 1; L <= kMaxDecLen; ++L)
        count[L] = 0;
    int maxL = 0;
    for (int s = 0; s < A; ++s) {
        ++count[st.lengths[s]];
        maxL = st.lengths[s] > maxL ? st.lengths[s] : maxL;
    }
    uint64_t first[kMaxDecLen + 2];
    uint64_t c = 0;
    // First canonical code of each length. Lengths 1, 2, 3, 3 give first[1] = 0, first[2] = (0 +
    // 1) * 2 = 2 and first[3] = (2 + 1) * 2 = 6, so the codes are 0, 10, 110 and 111.
    for (int L = 1; L <= kMaxDecLen; ++L) {
        first[L] = c;
        c = (c + static_cast<uint64_t>(count[L])) << 1;
    }
    uint16_t* fsym = st.firstSym[t];
    uint8_t* flen = st.firstLen[t];
    // A length of 0 marks a prefix that no short code covers; dec_symbols treats it as bad data.
    for (int i = 0; i < 256; ++i)
        flen[i] = 0, fsym[i] = 0;
    uint64_t next[kMaxDecLen + 2];
    for (int L = 1; L <= kMaxDecLen; ++L)
        next[L] = first[L];
    // Long codes by length, then symbol: their first index per length.
    int start[kMaxDecLen + 2];
    int idx = 0;
    for (int L = 9; L <= kMaxDecLen; ++L) {
        start[L] = idx;
        idx += count[L];
    }
    const int numLong = idx;
    int fill[kMaxDecLen + 2];
    for (int L = 9; L <= kMaxDecLen; ++L)
        fill[L] = start[L];
    for (int s = 0; s < A; ++s) {
        const int L = st.lengths[s];
        if (L <= 8) {
            // The code 10 of length 2 covers entries 2 << 6 = 128 up to 191, one for each value of
            // the six bits that follow it.
            const uint64_t lo = next[L] << (8 - L);
            const uint64_t hi = (next[L] + 1) << (8 - L);
            ++next[L];
            // Lengths that claim more codes than exist can push next[L] past the 8-bit range; the
            // e < 256 test keeps the writes inside the table.
            for (uint64_t e = lo; e < hi && e < 256; ++e) {
                fsym[e] = static_cast<uint16_t>(s);
                flen[e] = static_cast<uint8_t>(L);
            }
        } else {
            st.longSym[t][fill[L]++] = static_cast<uint16_t>(s);
        }
    }
    // First window value above all codes of up to 8 bits. Each later limit ends the codes of
    // length L and, as codes are canonical, also starts those of length L + 1.
    st.limit[t][0] = clamp32((first[8] + static_cast<uint64_t>(count[8])) << 24);
    uint16_t high = 0;
    for (int L = 9; L <= kMaxDecLen; ++L) {
        st.limit[t][L - 8] = clamp32((first[L] + static_cast<uint64_t>(count[L])) << (32 - L));
        // An offset can be as large as 258 and needs nine bits: the low eight go here and the
        // ninth into bit L - 9 of high. An offset of 257 is stored as 1 with its bit set.
        st.longOffset[t][L - 9] = static_cast<uint8_t>(start[L] & 0xFF);
        if (start[L] > 0xFF) high = static_cast<uint16_t>(high | (1u << (L - 9)));
    }
    st.longOffset[t][12] = 0;
    // The two slots after the 256 lookup entries carry the ninth offset bits and the number of
    // long codes.
    fsym[256] = high;
    fsym[257] = static_cast<uint16_t>(numLong);
    // Stored less 9, and dec_symbols adds it back. The 0 of a table without long codes is not
    // read, because numLong is then 0.
    st.maxLen[t] = static_cast<uint8_t>(maxL > 8 ? maxL - 9 : 0);
}

void reset_progress(KelBz2HuffDecState& st)
{
    st.phase = 0;
    st.tableIndex = 0;
    st.progress = 0;
    st.symbolIndex = 0;
    st.groupPos = 0;
    st.curLen = 0;
}

} // namespace

size_t dec_state_size(int32_t len) noexcept
{
    // The init cannot see len, so every record gets the area the init's capacity promises; a
    // larger len keeps its own (longer) area.
    const int64_t groups = (static_cast<int64_t>(len) + 49) / 50;
    // The area takes one byte per selector. A len of 1,000,000 gives 20,000 groups and gets 20,000
    // bytes, while a small len still gets 18,002.
    const int64_t area = groups > kSelectorCapacity ? groups : kSelectorCapacity;
    return sizeof(KelBz2HuffDecState) + static_cast<size_t>(area);
}

void dec_init(int32_t alphaSize, KelBz2HuffDecState& st, uint8_t* record) noexcept
{
    reset_progress(st);
    st.numTables = 0;
    st.numSelectors = 0;
    st.alphaSize = alphaSize;
    using S = KelBz2HuffDecState;
    st.pLimit = reinterpret_cast<uint32_t*>(record + offsetof(S, limit));
    st.pFirstSym = reinterpret_cast<uint16_t*>(record + offsetof(S, firstSym));
    st.pLongSym = reinterpret_cast<uint16_t*>(record + offsetof(S, longSym));
    st.pFirstLen = record + offsetof(S, firstLen);
    st.pLongOffset = record + offsetof(S, longOffset);
    st.pMaxLen = record + offsetof(S, maxLen);
    st.pSelectors = record + sizeof(S);
    st.pLengths = reinterpret_cast<int32_t*>(record + offsetof(S, lengths));
    st.pLenCount = reinterpret_cast<int32_t*>(record + offsetof(S, lenCount));
    st.lenCount[0] = kSelectorCapacity;
}

KelResult dec_unpack(uint32_t& code, int32_t& codeLenBits, const uint8_t*& src, int32_t& srcLen,
                     KelBz2HuffDecState& st, uint8_t* record) noexcept
{
    if (st.phase < 0 || st.phase > 2 || st.alphaSize > kMaxAlpha || st.alphaSize < 1)
        return kelErrBadArg;
    BitReader br(code, codeLenBits, src, srcLen);
    const int A = st.alphaSize;
    uint8_t* sel = record + sizeof(KelBz2HuffDecState);
    KelResult res = kelOk;
    auto fail = [&]() {
        st.numTables = 0;
        br.store(code, codeLenBits, src, srcLen);
        return kelErrSrcData;
    };

    if (st.phase == 0) {
        if (!br.need(18)) {
            res = kelWarnSrcExhausted;
            goto out;
        }
        const int32_t nT = static_cast<int32_t>(br.peek(3));
        const int32_t nSel = static_cast<int32_t>(br.peek(18) & 0x7FFF);
        br.drop(18);
        if (nT < 2 || nT > kMaxTables || nSel < 1) return fail();
        st.numTables = nT;
        st.numSelectors = nSel;
        st.progress = 0;
        st.phase = 1;
    }
    if (st.phase == 1) {
        int32_t cap = st.lenCount[0];
        cap = cap < 0 ? 0 : (cap > kMaxSelectors ? kMaxSelectors : cap);
        const int32_t nT = st.numTables;
        while (st.progress < st.numSelectors) {
            // A selector is its value in unary; it is taken only when all its bits are here.
            br.need(7);
            int32_t ones = 0;
            while (ones < br.cnt && ones < nT && ((br.buf >> (63 - ones)) & 1u) != 0)
                ++ones;
            if (ones >= nT) return fail();
            if (ones == br.cnt) {
                res = kelWarnSrcExhausted;
                goto out;
            }
            br.drop(ones + 1);
            if (st.progress < cap) sel[st.progress] = static_cast<uint8_t>(ones);
            ++st.progress;
        }
        // Selectors beyond the capacity are checked but not kept.
        const int32_t kept = st.numSelectors < cap ? st.numSelectors : cap;
        uint8_t list[kMaxTables] = {0, 1, 2, 3, 4, 5};
        for (int32_t g = 0; g < kept; ++g) {
            const uint8_t r = sel[g];
            const uint8_t v = list[r];
            for (int k = r; k > 0; --k)
                list[k] = list[k - 1];
            list[0] = v;
            sel[g] = v;
        }
        st.numSelectors = kept;
        st.phase = 2;
        st.tableIndex = 0;
        st.symbolIndex = 0;
        st.curLen = 0;
    }
    if (st.phase == 2) {
        while (st.tableIndex < st.numTables) {
            if (st.curLen == 0) {
                if (!br.need(5)) {
                    res = kelWarnSrcExhausted;
                    goto out;
                }
                const int32_t v = static_cast<int32_t>(br.peek(5));
                br.drop(5);
                if (v < 1 || v > kMaxDecLen) return fail();
                st.curLen = v;
                st.symbolIndex = 0;
                st.lengths[0] = v; // the start length of the symbol being read
            }
            while (st.symbolIndex < A) {
                if (!br.need(1)) {
                    res = kelWarnSrcExhausted;
                    goto out;
                }
                if ((br.buf >> 63) == 0) {
                    br.drop(1);
                    const int s = st.symbolIndex;
                    st.lengths[s] = st.curLen;
                    if (s + 1 < A) st.lengths[s + 1] = st.curLen;
                    ++st.symbolIndex;
                    continue;
                }
                if (!br.need(2)) {
                    res = kelWarnSrcExhausted;
                    goto out;
                }
                const bool down = ((br.buf >> 62) & 1u) != 0;
                br.drop(2);
                const int32_t startLen = st.lengths[st.symbolIndex];
                if ((down && st.curLen > startLen) || (!down && st.curLen < startLen))
                    return fail();
                st.curLen += down ? -1 : 1;
                if (st.curLen < 1 || st.curLen > kMaxDecLen) return fail();
            }
            build_table(st, st.tableIndex, A);
            ++st.tableIndex;
            st.curLen = 0;
        }
        reset_progress(st);
        res = kelOk;
    }
out:
    br.store(code, codeLenBits, src, srcLen);
    return res;
}

KelResult dec_symbols(uint32_t& code, int32_t& codeLenBits, const uint8_t*& src, int32_t& srcLen,
                      uint16_t* dst, int32_t& dstLen, KelBz2HuffDecState& st,
                      const uint8_t* record) noexcept
{
    if (st.phase != 0 || st.numTables < 2 || st.numTables > kMaxTables || st.alphaSize < 1 ||
        st.alphaSize > kMaxAlpha)
        return kelErrBadArg;
    // While at least eight bytes are left, the window is refilled eight bytes at a time, and
    // the bytes it holds beyond those the one-byte-at-a-time rule would have taken are handed
    // back at the end: the caller sees exactly the state that rule leaves. A symbol's outcome
    // depends only on its own code bits, so the extra bits below them change nothing.
    const int32_t bits0 = codeLenBits;
    const int32_t len0 = srcLen;
    uint64_t buf = bits0 == 0 ? 0 : (uint64_t{code} << 32) & (~uint64_t{0} << (64 - bits0));
    int32_t cnt = bits0;
    const uint8_t* p = src;
    int32_t left = srcLen;
    int64_t used = 0;     // bits taken by symbols in this call
    int64_t atNeed = 0;   // bits taken before the last symbol that had its bits made pending
    bool drained = false; // the source ran out before a symbol had its bits

    const uint8_t* sel = record + sizeof(KelBz2HuffDecState);
    const uint16_t eob = static_cast<uint16_t>(st.alphaSize - 1);
    const int32_t cap = dstLen;
    const int32_t nSel = st.numSelectors;
    int32_t g = st.progress;
    int32_t pos = st.groupPos;
    int32_t out = 0;
    KelResult res;
    bool done = false;

    int t = -1;
    const uint32_t* limit = nullptr;
    const uint16_t* fsym = nullptr;
    const uint8_t* flen = nullptr;
    const uint16_t* lsym = nullptr;
    const uint8_t* loff = nullptr;
    uint16_t numLong = 0;
    uint16_t highOff = 0;
    int maxL = 9;

    while (true) {
        if (out == cap) {
            res = kelWarnDstFull; // or exhausted: decided on the handed-back state below
            break;
        }
        atNeed = used;
        if (cnt < kSymbolBits) {
            if (left >= 8) {
                buf |= core::load_be64(p) >> cnt;
                const int32_t take = (63 - cnt) >> 3;
                p += take;
                left -= take;
                cnt += 8 * take;
            } else {
                while (cnt < kSymbolBits && left > 0) {
                    buf |= static_cast<uint64_t>(*p++) << (56 - cnt);
                    cnt += 8;
                    --left;
                }
                if (cnt < kSymbolBits) {
                    res = kelWarnSrcExhausted;
                    drained = true;
                    break;
                }
            }
        }
        if (g >= nSel) {
            res = kelErrSrcData;
            break;
        }
        if (sel[g] != t) {
            t = sel[g];
            limit = st.limit[t];
            fsym = st.firstSym[t];
            flen = st.firstLen[t];
            lsym = st.longSym[t];
            loff = st.longOffset[t];
            numLong = fsym[257];
            highOff = fsym[256];
            maxL = st.maxLen[t] + 9;
        }
        const uint32_t window = static_cast<uint32_t>(buf >> 32);
        uint16_t sym;
        int32_t L;
        if (numLong == 0 || window < limit[0]) {
            const uint32_t e = window >> 24;
            L = flen[e];
            if (L == 0) {
                res = kelErrSrcData;
                break;
            }
            sym = fsym[e];
        } else {
            L = 9;
            while (L < maxL && window >= limit[L - 8])
                ++L;
            const uint32_t m = limit[L - 9];
            const uint32_t off = loff[L - 9] | (((highOff >> (L - 9)) & 1u) << 8);
            const uint32_t idx = off + ((window - m) >> (32 - L));
            if (idx >= numLong) {
                res = kelErrSrcData;
                break;
            }
            sym = lsym[idx];
        }
        buf <<= L;
        cnt -= L;
        used += L;
        dst[out] = sym;
        if (sym == eob) {
            done = true;
            res = kelOk;
            break;
        }
        ++out;
        if (++pos == kGroupSize) {
            pos = 0;
            ++g;
        }
    }
    if (!drained) {
        // Bytes the one-byte rule would have taken: enough for kSymbolBits pending before the
        // last symbol that made its bits pending.
        const int64_t want = atNeed + kSymbolBits - bits0;
        int64_t taken = want <= 0 ? 0 : (want + 7) / 8;
        if (taken > len0) taken = len0;
        const int32_t back = (len0 - left) - static_cast<int32_t>(taken);
        p -= back;
        left += back;
        cnt -= 8 * back;
        buf &= cnt == 0 ? 0 : ~uint64_t{0} << (64 - cnt);
        if (res == kelWarnDstFull && left == 0 && cnt < kSymbolBits) res = kelWarnSrcExhausted;
    }
    code = static_cast<uint32_t>(buf >> 32);
    codeLenBits = cnt;
    src = p;
    srcLen = left;
    if (done) {
        reset_progress(st);
        dstLen = out;
        return kelOk;
    }
    st.progress = g;
    st.groupPos = pos;
    dstLen = out;
    return res;
}

} // namespace kel::bzip2::entropy
