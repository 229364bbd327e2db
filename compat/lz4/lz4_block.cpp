// liblz4.so.1 on kelDC: the block API (one-shot, streaming with dictionaries and ring buffers)
// and the HC API, on the library's LZ4 encoders and decoders.
//
// The fast stream record (LZ4_stream_t, 16,416 bytes) holds the encoder's hash table of stream
// positions followed by the stream's own fields. The HC tables (384 KiB) do not fit into the
// 262,200 bytes of LZ4_streamHC_t that programs declare: a record that was sized by
// LZ4_sizeofStateHC() (LZ4_createStreamHC, LZ4_initStreamHC with that size) keeps them inside,
// any other gets them for the duration of each call, with the dictionary hashed in again.
#include "keldc.h"
#include "lz4_abi.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// The largest input accepted, 2,113,929,216 bytes. At this size bound() gives 2,113,929,216 +
// 8,289,918 + 16 = 2,122,219,150, which still fits an int, so raising the limit means checking
// that sum again.
constexpr int kMaxInput = 0x7E000000;
// LZ4 stores match offsets in 16 bits, so a match reaches back at most 65,535 bytes. History older
// than this window is useless to encoder and decoder alike, and the code trims it.
constexpr uint32_t kWindow = 65536;
constexpr int32_t kHashBytes = 16384;
// The tags mark a record as initialised. Programs may hand in a record they never initialised, and
// fast_of and hc_of look for the tag before they believe the other fields.
constexpr uint64_t kStreamTag = 0x6b656c4c5a347374ull; // "kelLZ4st"
constexpr uint64_t kHcTag = 0x6b656c4c5a344843ull;     // "kelLZ4HC"
// Byte sizes of the two HC tables, which lie one after the other: 131,072 + 262,144 = 393,216
// bytes.
constexpr size_t kHcHead = 131072, kHcChain = 262144;

// --- Fast encoder --------------------------------------------------------------------------

struct FastStream {
    // Has to stay the first member, filling all but 32 bytes of the record. The encoder stores
    // stream positions here, not addresses, so history may move in memory while its entries stay
    // usable.
    uint8_t table[kHashBytes];
    uint64_t tag;
    // Borrowed, not copied: the caller must keep these bytes alive and unchanged until newer
    // history replaces them or LZ4_saveDict moves them.
    const uint8_t* dict; // the dictionary: the dictSize bytes before stream position `pos`
    uint32_t dictSize;
    // Position that the next source byte will get. It is at least dictSize, because the dictionary
    // occupies the positions just below it.
    uint32_t pos;
    uint64_t spare;
};
// Programs allocate this record by the size in the public header, so the layout must come to
// exactly 16,384 + 32 bytes.
static_assert(sizeof(FastStream) == 16416, "LZ4_stream_t size");

// Worst-case block size for incompressible input: one extra length byte per 255 literals plus a
// fixed margin, so 1,000 bytes need 1,000 + 3 + 16 = 1,019. Sizes out of range give 0, which the
// wrappers pass on as a capacity; the encoders then refuse the size itself.
int bound(int n)
{
    return (n < 0 || n > kMaxInput) ? 0 : n + n / 255 + 16;
}

// Empty input: one token of no literals.
int empty_block(char* dst, int cap)
{
    if (cap < 1 || !dst) return 0;
    dst[0] = 0;
    return 1;
}

// Codes one independent block and returns its size, or 0 for bad arguments or a block that does
// not fit. The table is working memory supplied by the caller; no history is read or recorded.
int fast_block(uint8_t* table, const char* src, char* dst, int n, int cap)
{
    if (!src || !dst || n < 0 || n > kMaxInput || cap < 0) return 0;
    if (n == 0) return empty_block(dst, cap);
    int32_t len = 0;
    // The encoder in this branch is told no capacity, so this test is what keeps its output inside
    // dst. Because n was checked above, bound(n) cannot be the 0 that stands for an invalid size.
    if (cap >= bound(n)) {
        if (kelsEncodeLZ4_8u(reinterpret_cast<const uint8_t*>(src), n,
                             reinterpret_cast<uint8_t*>(dst), &len, table) != kelOk)
            return 0;
        return len;
    }
    if (cap < 1) return 0;
    // Both values go in as limits and come back as results: covered as the input bytes coded, len
    // as the bytes written. A warning that dst is full counts as failure here, because the caller
    // has no way to learn that only part of the input was coded.
    int32_t covered = n;
    len = cap;
    if (kelsEncodeLZ4Safe_8u(reinterpret_cast<const uint8_t*>(src), &covered,
                             reinterpret_cast<uint8_t*>(dst), &len, table) != kelOk)
        return 0;
    return len;
}

// Forgets all history. It reads nothing from the record, so it also works on raw memory.
void stream_reset(FastStream* s)
{
    std::memset(s->table, 0, sizeof(s->table));
    s->tag = kStreamTag;
    s->dict = nullptr;
    s->dictSize = 0;
    s->pos = 0;
}

// Gets the stream's own record from the public type and resets it when the tag is absent, so a
// record that was merely zeroed by the program starts as an empty stream.
FastStream* fast_of(LZ4_stream_t* p)
{
    auto* s = reinterpret_cast<FastStream*>(p);
    if (s->tag != kStreamTag) stream_reset(s);
    return s;
}

// After a block of n bytes at src: the dictionary becomes the last 64 KiB of history.
void slide_dict(const uint8_t*& dict, uint32_t& dictSize, const uint8_t* src, uint32_t n)
{
    // A block that starts right where the history ends extends it; any other address replaces it,
    // since dict can describe only one contiguous run of bytes.
    if (dict && dict + dictSize == src) {
        dictSize += n;
    } else {
        dict = src;
        dictSize = n;
    }
    // Keeps the newest 64 KiB. With 60,000 bytes of history and a contiguous block of 10,000,
    // dictSize reaches 70,000, dict moves up by 4,464 and dictSize becomes 65,536.
    if (dictSize > kWindow) {
        dict += dictSize - kWindow;
        dictSize = kWindow;
    }
}

// Codes one block that may refer to earlier blocks through the stream's dictionary, then makes the
// block part of that dictionary. The work is done on local copies of dict and dictLen, which go
// back into the record after the encoder has succeeded.
int fast_continue(FastStream* s, const char* source, char* dst, int n, int cap)
{
    if (!source || !dst || n < 0 || n > kMaxInput || cap < 0) return 0;
    if (n == 0) return empty_block(dst, cap);
    const auto* src = reinterpret_cast<const uint8_t*>(source);
    uint32_t dictLen = s->dictSize;
    const uint8_t* dict = s->dict;
    // With no history the positions can restart at 0, which also puts off the day they run out.
    if (dictLen == 0 || !dict) {
        s->pos = 0;
        dict = nullptr;
        // The encoder takes positions as int32_t, so position plus block must stay below 2^31. For
        // example, position 2,146,400,000 with a block of 65,536 passes the limit of
        // 2,146,435,072, and the block is then coded from position dictLen. The largest input
        // after a full 64 KiB dictionary still fits below the limit.
        dictLen = 0;
    } else if (static_cast<uint64_t>(s->pos) + static_cast<uint64_t>(n) > 0x7FF00000u) {
        // Positions start again after the dictionary; older table entries are then only
        // candidates that the encoder checks against the bytes.
        s->pos = dictLen;
    }
    // The dictionary overlapping the new source cannot serve as history.
    if (dict && src < dict + dictLen && src + n > dict) {
        // Happens when a ring buffer writes over its oldest bytes: with history at buffer offsets
        // 1,000 to 66,535 and a new block at 0 to 1,999, the ranges cross and the whole history is
        // given up. A source starting exactly at the end of the history does not count as
        // overlapping.
        dict = nullptr;
        dictLen = 0;
        s->pos = 0;
    }
    int32_t len = 0;
    KelResult r;
    if (cap >= bound(n)) {
        r = kelsEncodeLZ4Dict_8u(src, static_cast<int32_t>(s->pos), n,
                                 reinterpret_cast<uint8_t*>(dst), &len, s->table, dict,
                                 static_cast<int32_t>(dictLen));
    } else {
        if (cap < 1) return 0;
        int32_t covered = n;
        len = cap;
        r = kelsEncodeLZ4DictSafe_8u(src, static_cast<int32_t>(s->pos), &covered,
                                     reinterpret_cast<uint8_t*>(dst), &len, s->table, dict,
                                     static_cast<int32_t>(dictLen));
        // Too little room: no block, but the bytes are history all the same.
        if (r == kelWarnDstFull) len = 0, r = kelOk;
    }
    // After a real error the table may not match the history any more, so the stream starts over
    // and the next block will be independent.
    if (r != kelOk) {
        stream_reset(s);
        return 0;
    }
    // Position and dictionary have to advance together: the table entries just made are on this
    // count, and the next block finds their bytes through dict.
    s->pos += static_cast<uint32_t>(n);
    const uint8_t* d = dict;
    uint32_t ds = dictLen;
    slide_dict(d, ds, src, static_cast<uint32_t>(n));
    s->dict = d;
    s->dictSize = ds;
    return len;
}

// --- HC encoder ----------------------------------------------------------------------------

struct HcStream {
    uint64_t tag;
    // Address of the record itself. A record copied byte for byte to another place keeps the old
    // address here, and hc_of then treats it as new instead of looking for tables behind a copy
    // that may have no room for them.
    HcStream* self;
    int level;
    // Nonzero promises that kHcFull bytes were allocated. It must never be set on a record of
    // unknown size, because hc_init and the encoder write to the tables behind the record.
    int inside; // tables follow the record
    const uint8_t* dict;
    uint32_t dictSize;
    uint32_t pos;
};
// Rounds the record up to a multiple of 64 so the tables start at such an offset: 40 bytes of
// fields on a 64-bit platform put them at offset 64.
constexpr size_t kHcInside = (sizeof(HcStream) + 63) / 64 * 64;
constexpr size_t kHcFull = kHcInside + kHcHead + kHcChain;
static_assert(sizeof(HcStream) <= 262200, "LZ4_streamHC_t size");

int hc_level(int level)
{
    // liblz4's levels 1 to 12 by the number of candidates searched: levels 1 and 2 search 2,
    // level L from 3 to 9 searches 2^(L-1), and 10 to 12 take the deepest search, level 9.
    if (level < 1) level = 9;
    // Examples: 0 and negative levels become 9, 1 becomes 2, 5 stays 5 and 12 becomes 9.
    if (level <= 2) return 2;
    if (level >= 9) return 9;
    return level;
}

// Lends one call its pair of HC tables, either those behind the record or a heap block that the
// destructor frees on every return path. Check ok before using t, which stays unset when the
// allocation fails. The contents are not initialised here; hc_continue does that through hc_load
// for heap tables.
struct HcTables {
    uint8_t* t[2];
    void* heap = nullptr;
    bool ok = false;
    explicit HcTables(uint8_t* inside)
    {
        uint8_t* base = inside;
        if (!base) base = static_cast<uint8_t*>(heap = std::malloc(kHcHead + kHcChain));
        if (!base) return;
        t[0] = base;
        t[1] = base + kHcHead;
        ok = true;
    }
    // For tables inside the record heap is null and free does nothing. Copying is forbidden
    // because two owners would free the same block.
    ~HcTables() { std::free(heap); }
    HcTables(const HcTables&) = delete;
    HcTables& operator=(const HcTables&) = delete;
};

uint8_t* hc_inside(HcStream* s)
{
    return s->inside ? reinterpret_cast<uint8_t*>(s) + kHcInside : nullptr;
}

// Sets up an empty stream without reading the record, so it accepts raw memory. The caller vouches
// with inside that the tables fit behind the record.
void hc_init(HcStream* s, bool inside, int level)
{
    s->tag = kHcTag;
    s->self = s;
    s->level = level;
    s->inside = inside ? 1 : 0;
    s->dict = nullptr;
    s->dictSize = 0;
    s->pos = 0;
    // The record's fields must be set before this, since hc_inside returns null while s->inside is
    // 0.
    if (inside) {
        uint8_t* t[2] = {hc_inside(s), hc_inside(s) + kHcHead};
        kelsEncodeLZ4HCHashTableInit_8u(t);
    }
}

// An unknown or copied record becomes an empty stream of level 9 with tables outside, as nothing
// tells how large its memory is. A copied stream therefore loses its dictionary and level.
HcStream* hc_of(LZ4_streamHC_t* p)
{
    auto* s = reinterpret_cast<HcStream*>(p);
    if (s->tag != kHcTag || s->self != s) hc_init(s, false, 9);
    return s;
}

// Enters the dictionary's positions into fresh tables: coding it once fills them.
bool hc_load(uint8_t** t, const uint8_t* dict, uint32_t dictLen)
{
    kelsEncodeLZ4HCHashTableInit_8u(t);
    if (dictLen == 0) return true;
    // Callers pass at most 64 KiB, so the scratch block is at most 65,536 + 257 + 16 = 65,809
    // bytes.
    const size_t room = dictLen + dictLen / 255 + 16;
    auto* scratch = static_cast<uint8_t*>(std::malloc(room));
    if (!scratch) return false;
    int32_t n = static_cast<int32_t>(dictLen);
    int32_t cap = static_cast<int32_t>(room);
    // Only the table entries matter: the coded bytes are thrown away and the result is not looked
    // at. Level 1 is passed directly, not through hc_level.
    kelsEncodeLZ4HC_8u(dict, 0, &n, scratch, &cap, t, nullptr, 0, 1);
    std::free(scratch);
    return true;
}

// One HC block of the stream; destSize: fill the destination with as much input as fits.
int hc_continue(HcStream* s, const char* source, char* dst, int* srcSizePtr, int cap, bool destSize)
{
    // The size comes by pointer because destSize reports back through it how much input went into
    // the block. Without destSize the value is left as it was.
    int n = *srcSizePtr;
    if (!source || !dst || n < 0 || n > kMaxInput || cap < 0) return 0;
    if (n == 0) return empty_block(dst, cap);
    const auto* src = reinterpret_cast<const uint8_t*>(source);
    HcTables tables(hc_inside(s));
    if (!tables.ok) return 0;
    const uint8_t* dict = s->dict;
    uint32_t dictLen = dict ? s->dictSize : 0;
    // As in the fast encoder, a source that overlaps the history makes it unusable, and the block
    // is coded without it.
    if (dict && src < dict + dictLen && src + n > dict) dictLen = 0;
    if (dictLen == 0) dict = nullptr;
    uint32_t pos = s->pos;
    // Tables kept inside the record already know the history and are used as they are. They are
    // rebuilt when they were just allocated, when there is no history, or when the positions would
    // run past the int32_t range. Without tables inside, this costs a pass over up to 64 KiB of
    // dictionary for each block.
    if (!s->inside || dictLen == 0 ||
        static_cast<uint64_t>(pos) + static_cast<uint64_t>(n) > 0x7FF00000u) {
        // Fresh tables hold the dictionary at positions 0 .. dictLen - 1.
        if (!hc_load(tables.t, dict, dictLen)) return 0;
        pos = dictLen;
    }
    int32_t len = cap;
    int32_t in = n;
    // Preset to an error so that a capacity of 0 skips the encoder and ends in the failure return
    // below.
    KelResult r = kelErrSize;
    if (cap >= 1) {
        r = kelsEncodeLZ4HC_8u(src, static_cast<int32_t>(pos), &in, reinterpret_cast<uint8_t*>(dst),
                               &len, tables.t, dict, static_cast<int32_t>(dictLen),
                               hc_level(s->level));
    }
    if (r == kelWarnDstFull && destSize) {
        // The HC encoder does not cut its input: the fast encoder's fit rule fills the
        // destination instead.
        uint8_t table[kHashBytes];
        int32_t covered = n;
        len = cap;
        kelsEncodeLZ4HashTableInit_8u(table, n);
        // Gets no dictionary, so this block can be decoded on its own. A full destination is the
        // expected outcome here, and covered comes back as the input that did fit.
        r = kelsEncodeLZ4Safe_8u(src, &covered, reinterpret_cast<uint8_t*>(dst), &len, table);
        if (r == kelWarnDstFull) r = kelOk;
        n = covered;
        *srcSizePtr = covered;
        // The next block cannot use this history (the tables did not see it): start again.
        dict = nullptr;
        dictLen = 0;
        s->dict = nullptr;
        s->dictSize = 0;
        s->pos = 0;
        if (r != kelOk) return 0;
        if (s->inside) kelsEncodeLZ4HCHashTableInit_8u(tables.t);
        const uint8_t* d = nullptr;
        uint32_t ds = 0;
        slide_dict(d, ds, src, static_cast<uint32_t>(n));
        s->dict = d;
        s->dictSize = ds;
        return len;
    }
    if (r == kelWarnDstFull) len = 0, r = kelOk; // no block; the bytes are history all the same
    if (r != kelOk) return 0;
    s->pos = pos + static_cast<uint32_t>(n);
    const uint8_t* d = dict;
    uint32_t ds = dictLen;
    slide_dict(d, ds, src, static_cast<uint32_t>(n));
    s->dict = d;
    s->dictSize = ds;
    return len;
}

// The record lives on the stack and has no room behind it, so the tables come from the heap for
// this call.
int hc_oneshot(const char* src, char* dst, int n, int cap, int level)
{
    HcStream s;
    hc_init(&s, false, level);
    return hc_continue(&s, src, dst, &n, cap, false);
}

// --- Decoders ------------------------------------------------------------------------------

// Safe decoding with history: `prefix` bytes in front of dst, then an external dictionary in
// front of those. Returns the decoded size or -1.
int decode_safe(const char* source, char* dst, int cSize, int cap, const uint8_t* dict,
                uint32_t dictLen, uint32_t prefix)
{
    if (!source || !dst || cSize < 0 || cap < 0) return -1;
    // Even an empty block has its token byte, so a compressed size of 0 is an error. With no room
    // for output, just the single zero token is accepted.
    if (cSize == 0) return -1;
    if (cap == 0) return (cSize == 1 && source[0] == 0) ? 0 : -1;
    const auto* src = reinterpret_cast<const uint8_t*>(source);
    auto* out = reinterpret_cast<uint8_t*>(dst);
    const uintptr_t s = reinterpret_cast<uintptr_t>(src), d = reinterpret_cast<uintptr_t>(out);
    // Tests whether the two address ranges cross. The copy lies in its own allocation, so the
    // inner call does not come back here and the recursion is one level deep.
    if (s < d + static_cast<size_t>(cap) && d < s + static_cast<size_t>(cSize)) {
        // In-place decoding (the block at the end of the output buffer): the decoder wants
        // separate buffers, so the block is copied first.
        void* copy = std::malloc(static_cast<size_t>(cSize));
        if (!copy) return -1;
        std::memcpy(copy, src, static_cast<size_t>(cSize));
        const int r =
            decode_safe(static_cast<const char*>(copy), dst, cSize, cap, dict, dictLen, prefix);
        std::free(copy);
        return r;
    }
    if (prefix > kWindow) prefix = kWindow;
    int32_t in = cSize;
    int32_t len = cap;
    KelResult r;
    if (dictLen == 0 || !dict) {
        // The output is addressed as a base and an index: the base lies prefix bytes before dst
        // and writing starts at index prefix, so matches can reach the earlier output in front of
        // dst.
        r = kelsDecodeLZ4Dict_8u(src, &in, out - prefix, static_cast<int32_t>(prefix), &len,
                                 nullptr, 0);
        // The decoder leaves in in the number of source bytes it used; bytes left over mean the
        // size given was not that of the block.
        if (r == kelOk && in != cSize) return -1;
    } else {
        // Keeps the end of the dictionary, the part nearest to the output and the only one that
        // 16-bit offsets can reach.
        if (dictLen > kWindow) {
            dict += dictLen - kWindow;
            dictLen = kWindow;
        }
        // Dictionary and prefix share one count of positions. With dictLen 4,000 and prefix 1,000
        // the base is dst - 5,000 and writing starts at index 5,000: indexes 0 to 3,999 stand for
        // the dictionary and 4,000 to 4,999 for the bytes before dst.
        r = kelsDecodeLZ4Dict_8u(src, &in, out - prefix - dictLen,
                                 static_cast<int32_t>(dictLen + prefix), &len, dict,
                                 static_cast<int32_t>(dictLen));
    }
    return r == kelOk ? len : -1;
}

// A sequence walker for the forms the block decoders do not offer: decoding that stops after
// `target` output bytes (partial decoding), and the "fast" forms that know the output size but
// not the input size (srcEnd null). History below `low` comes from dict. Returns the output
// size (or with `consumed` the input size), or -1.
int walk(const uint8_t* src, const uint8_t* srcEnd, uint8_t* dst, size_t target, const uint8_t* low,
         const uint8_t* dict, size_t dictSize, size_t* consumed)
{
    const uint8_t* ip = src;
    uint8_t* op = dst;
    uint8_t* const end = dst + target;
    // With srcEnd null each of these tests passes, and the end of the block is recognised from the
    // output size alone.
    auto more = [&](size_t k) { return !srcEnd || static_cast<size_t>(srcEnd - ip) >= k; };
    while (true) {
        if (!more(1)) return -1;
        const unsigned token = *ip++;
        size_t lit = token >> 4;
        // A nibble of 15 means that more length bytes follow, each added until one is below 255:
        // 15, 255, 10 makes 280 literals.
        if (lit == 15) {
            unsigned b;
            do {
                if (!more(1)) return -1;
                b = *ip++;
                lit += b;
            } while (b == 255);
        }
        if (!more(lit)) return -1;
        const size_t room = static_cast<size_t>(end - op);
        // The literals reach the target. Partial decoding copies what fits and stops; the fast
        // forms need them to end exactly at the target, since a longer run would contradict the
        // stated size. ip advances by the bytes copied, which makes the consumed count right for
        // the fast forms.
        if (lit >= room) {
            if (srcEnd == nullptr && lit > room) return -1;
            std::memcpy(op, ip, room);
            ip += room;
            op = end;
            break;
        }
        std::memcpy(op, ip, lit);
        ip += lit;
        op += lit;
        // A block ends with literals and has no offset after them. Partial decoding gets here when
        // the block holds less than the target, and returns the smaller size.
        if (srcEnd && ip == srcEnd) break;
        if (!more(2)) return -1;
        const size_t off = static_cast<size_t>(ip[0]) | (static_cast<size_t>(ip[1]) << 8);
        ip += 2;
        // The shortest match is 4 bytes, so the nibble stores the length minus 4; 15 is extended
        // by further bytes as for literals.
        size_t mlen = (token & 15) + 4u;
        if ((token & 15) == 15) {
            unsigned b;
            do {
                if (!more(1)) return -1;
                b = *ip++;
                mlen += b;
            } while (b == 255);
        }
        if (off == 0) return -1;
        // Bytes of history that lie directly before op. An offset beyond them counts back from the
        // end of dict, and one that goes past the start of dict is an error.
        const size_t avail = static_cast<size_t>(op - low);
        if (off > avail + (dict ? dictSize : 0)) return -1;
        size_t left = static_cast<size_t>(end - op);
        if (srcEnd == nullptr && mlen > left) return -1;
        // Cuts the last match at the target for partial decoding; the fast forms have already
        // refused a match that is too long.
        size_t k = mlen < left ? mlen : left;
        if (off > avail) {
            // Starts in the dictionary and may continue at the start of the prefix.
            size_t back = off - avail;
            const uint8_t* from = dict + dictSize - back;
            const size_t part = back < k ? back : k;
            std::memmove(op, from, part);
            op += part;
            k -= part;
            const uint8_t* m = low;
            while (k-- > 0)
                *op++ = *m++;
        } else {
            // Has to go forward byte by byte, because a match may overlap its own output: offset 1
            // with length 8 repeats the previous byte eight times, which a block copy would not
            // do.
            const uint8_t* m = op - off;
            while (k-- > 0)
                *op++ = *m++;
        }
        if (op == end) {
            if (srcEnd == nullptr) return -1; // the fast forms must end on literals
            break;
        }
    }
    if (consumed) *consumed = static_cast<size_t>(ip - src);
    return static_cast<int>(op - dst);
}

// Decodes at most target bytes and may return fewer. Reaching the target ends the work, so the
// rest of the block is not examined. With low equal to dst, history before the output comes from
// dict alone.
int decode_partial(const char* src, char* dst, int cSize, int target, int cap, const uint8_t* dict,
                   size_t dictSize)
{
    if (!src || !dst || cSize <= 0 || target < 0 || cap < 0) return -1;
    if (target > cap) target = cap;
    if (target == 0) return 0;
    if (dictSize > kWindow) {
        dict += dictSize - kWindow;
        dictSize = kWindow;
    }
    return walk(reinterpret_cast<const uint8_t*>(src),
                reinterpret_cast<const uint8_t*>(src) + cSize, reinterpret_cast<uint8_t*>(dst),
                static_cast<size_t>(target), reinterpret_cast<uint8_t*>(dst), dict,
                dict ? dictSize : 0, nullptr);
}

// Unlike the safe decoders it returns the number of source bytes read, not the output size. low is
// the lowest address in front of dst that matches may read.
int decode_fast(const char* src, char* dst, int originalSize, const uint8_t* low,
                const uint8_t* dict, size_t dictSize)
{
    if (!src || !dst || originalSize < 0) return -1;
    // Empty output is coded as one zero token, so 1 source byte is used.
    if (originalSize == 0) return src[0] == 0 ? 1 : -1;
    size_t used = 0;
    const int r =
        walk(reinterpret_cast<const uint8_t*>(src), nullptr, reinterpret_cast<uint8_t*>(dst),
             static_cast<size_t>(originalSize), low, dict, dictSize, &used);
    return r < 0 ? -1 : static_cast<int>(used);
}

// The decoder's history as two runs: the prefix, which is the contiguous output ending at
// prefixEnd, and extDict, the run decoded before it at another address. Both point into the
// caller's buffers, which must keep the last 64 KiB intact. There is no tag, so the record has to
// be zeroed or set by LZ4_setStreamDecode before use.
struct DecodeStream {
    const uint8_t* extDict;
    size_t extDictSize;
    const uint8_t* prefixEnd;
    size_t prefixSize;
};
static_assert(sizeof(DecodeStream) <= 32, "LZ4_streamDecode_t size");

DecodeStream* dec_of(LZ4_streamDecode_t* p)
{
    return reinterpret_cast<DecodeStream*>(p);
}

// Records a decoded block in the stream's history.
void dec_advance(DecodeStream* d, const char* dst, int n)
{
    const auto* out = reinterpret_cast<const uint8_t*>(dst);
    if (d->prefixSize > 0 && d->prefixEnd == out) {
        d->prefixSize += static_cast<size_t>(n);
        d->prefixEnd += n;
    } else {
        // The old prefix becomes the external dictionary and replaces the one before it. If the
        // prefix is empty, extDict stays, so a block that decodes to nothing at a new address does
        // not lose the history.
        if (d->prefixSize > 0) {
            d->extDict = d->prefixEnd - d->prefixSize;
            d->extDictSize = d->prefixSize;
        }
        d->prefixSize = static_cast<size_t>(n);
        d->prefixEnd = out + n;
    }
}

} // namespace

// --- Version and sizes -------------------------------------------------------------------------

int LZ4_versionNumber(void)
{
    // Major * 10000 + minor * 100 + release, so 1.9.4 gives 10904. Change it together with the
    // string below.
    return 10904;
}
const char* LZ4_versionString(void)
{
    return "1.9.4";
}
int LZ4_compressBound(int inputSize)
{
    return bound(inputSize);
}
int LZ4_sizeofState(void)
{
    return static_cast<int>(sizeof(FastStream));
}
int LZ4_sizeofStreamState(void)
{
    return static_cast<int>(sizeof(FastStream));
}
int LZ4_sizeofStateHC(void)
{
    // Includes the tables. A buffer of this size given to LZ4_initStreamHC keeps them inside and
    // saves the hashing of the dictionary on each call.
    return static_cast<int>(kHcFull);
}
int LZ4_sizeofStreamStateHC(void)
{
    return static_cast<int>(kHcFull);
}

// --- One-shot block compression ----------------------------------------------------------------

int LZ4_compress_fast_extState(void* state, const char* src, char* dst, int srcSize,
                               int dstCapacity, int acceleration)
{
    (void)acceleration;
    if (!state) return 0;
    auto* s = static_cast<FastStream*>(state);
    const int r = fast_block(s->table, src, dst, srcSize, dstCapacity);
    // Leaves the state as an empty stream, so the positions of this block cannot be taken for
    // history if the state is used for streaming next.
    stream_reset(s);
    return r;
}

int LZ4_compress_fast(const char* src, char* dst, int srcSize, int dstCapacity, int acceleration)
{
    (void)acceleration;
    uint8_t table[kHashBytes];
    return fast_block(table, src, dst, srcSize, dstCapacity);
}

int LZ4_compress_default(const char* src, char* dst, int srcSize, int dstCapacity)
{
    return LZ4_compress_fast(src, dst, srcSize, dstCapacity, 1);
}

// Codes as much input as fits into targetDstSize and reports the amount through srcSizePtr. This
// is the reverse of LZ4_compress_default, where a block that does not fit gives 0.
int LZ4_compress_destSize(const char* src, char* dst, int* srcSizePtr, int targetDstSize)
{
    if (!src || !dst || !srcSizePtr || *srcSizePtr < 0 || targetDstSize < 1) return 0;
    if (*srcSizePtr == 0) return empty_block(dst, targetDstSize);
    uint8_t table[kHashBytes];
    // Input beyond the limit is not refused here: the first kMaxInput bytes are offered, and the
    // reported count tells the caller where to go on.
    int32_t covered = *srcSizePtr > kMaxInput ? kMaxInput : *srcSizePtr;
    int32_t len = targetDstSize;
    const KelResult r = kelsEncodeLZ4Safe_8u(reinterpret_cast<const uint8_t*>(src), &covered,
                                             reinterpret_cast<uint8_t*>(dst), &len, table);
    if (r != kelOk && r != kelWarnDstFull) return 0;
    *srcSizePtr = covered;
    return len;
}

// Deprecated names of the same operations.
int LZ4_compress(const char* src, char* dst, int srcSize)
{
    // The old interface has no capacity argument, so dst must have room for bound(srcSize) bytes.
    return LZ4_compress_default(src, dst, srcSize, bound(srcSize));
}
int LZ4_compress_limitedOutput(const char* src, char* dst, int srcSize, int maxOut)
{
    return LZ4_compress_default(src, dst, srcSize, maxOut);
}
int LZ4_compress_withState(void* state, const char* src, char* dst, int srcSize)
{
    return LZ4_compress_fast_extState(state, src, dst, srcSize, bound(srcSize), 1);
}
int LZ4_compress_limitedOutput_withState(void* state, const char* src, char* dst, int srcSize,
                                         int maxOut)
{
    return LZ4_compress_fast_extState(state, src, dst, srcSize, maxOut, 1);
}

// --- Streaming compression -----------------------------------------------------------------------

LZ4_stream_t* LZ4_initStream(void* buffer, size_t size)
{
    // The record holds 64-bit fields and pointers, so the buffer has to be aligned to 8 bytes.
    // Null tells the caller that nothing was initialised.
    if (!buffer || size < sizeof(FastStream) || (reinterpret_cast<uintptr_t>(buffer) & 7))
        return nullptr;
    stream_reset(static_cast<FastStream*>(buffer));
    return static_cast<LZ4_stream_t*>(buffer);
}

LZ4_stream_t* LZ4_createStream(void)
{
    void* p = std::malloc(sizeof(FastStream));
    return p ? LZ4_initStream(p, sizeof(FastStream)) : nullptr;
}

int LZ4_freeStream(LZ4_stream_t* stream)
{
    std::free(stream);
    return 0;
}

// Does not look at the tag, so it is the right call for a record declared by the program and never
// initialised. The _fast form does the same full reset, clearing of the table included.
void LZ4_resetStream(LZ4_stream_t* stream)
{
    if (stream) stream_reset(reinterpret_cast<FastStream*>(stream));
}
void LZ4_resetStream_fast(LZ4_stream_t* stream)
{
    LZ4_resetStream(stream);
}

// Replaces any history by the dictionary and returns the number of bytes kept, so 100,000 bytes
// give 65,536. The dictionary is referenced, not copied, and has to outlive its use.
int LZ4_loadDict(LZ4_stream_t* stream, const char* dictionary, int dictSize)
{
    if (!stream) return 0;
    FastStream* s = reinterpret_cast<FastStream*>(stream);
    stream_reset(s);
    // The stream has been reset by now, so a refused dictionary still leaves an empty, usable
    // stream.
    if (!dictionary || dictSize < 8) return 0;
    const auto* dict = reinterpret_cast<const uint8_t*>(dictionary);
    if (static_cast<uint32_t>(dictSize) > kWindow) {
        dict += dictSize - static_cast<int>(kWindow);
        dictSize = static_cast<int>(kWindow);
    }
    // Coding the dictionary once enters its positions into the table.
    const size_t room = static_cast<size_t>(bound(dictSize));
    auto* scratch = static_cast<uint8_t*>(std::malloc(room));
    if (!scratch) return 0;
    int32_t len = 0;
    const KelResult r =
        kelsEncodeLZ4Dict_8u(dict, 0, dictSize, scratch, &len, s->table, nullptr, 0);
    std::free(scratch);
    if (r != kelOk) {
        stream_reset(s);
        return 0;
    }
    s->dict = dict;
    s->dictSize = static_cast<uint32_t>(dictSize);
    // The dictionary took positions 0 to dictSize - 1 in the table, so the first source byte
    // continues from there.
    s->pos = static_cast<uint32_t>(dictSize);
    return dictSize;
}

// Moves the newest history into the caller's buffer so that the old input buffers can be reused.
// Table and pos stay as they are, because positions do not depend on where the bytes lie.
int LZ4_saveDict(LZ4_stream_t* stream, char* safeBuffer, int maxDictSize)
{
    if (!stream) return 0;
    FastStream* s = fast_of(stream);
    uint32_t n = maxDictSize < 0 ? 0 : static_cast<uint32_t>(maxDictSize);
    if (n > kWindow) n = kWindow;
    if (n > s->dictSize) n = s->dictSize;
    // Takes the tail of the history: with 65,536 bytes held and maxDictSize 1,000 it copies the
    // last 1,000. The move allows safeBuffer to lie inside the history itself.
    if (n > 0 && safeBuffer) std::memmove(safeBuffer, s->dict + s->dictSize - n, n);
    // Without a buffer there is nothing to refer to, so the history is dropped and the next block
    // starts at position 0.
    if (!safeBuffer) n = 0;
    s->dict = reinterpret_cast<const uint8_t*>(safeBuffer);
    s->dictSize = n;
    return static_cast<int>(n);
}

int LZ4_compress_fast_continue(LZ4_stream_t* stream, const char* src, char* dst, int srcSize,
                               int dstCapacity, int acceleration)
{
    (void)acceleration;
    if (!stream) return 0;
    return fast_continue(fast_of(stream), src, dst, srcSize, dstCapacity);
}

int LZ4_compress_continue(LZ4_stream_t* stream, const char* src, char* dst, int srcSize)
{
    return LZ4_compress_fast_continue(stream, src, dst, srcSize, bound(srcSize), 1);
}
int LZ4_compress_limitedOutput_continue(LZ4_stream_t* stream, const char* src, char* dst,
                                        int srcSize, int maxOut)
{
    return LZ4_compress_fast_continue(stream, src, dst, srcSize, maxOut, 1);
}

void* LZ4_create(char* inputBuffer)
{
    (void)inputBuffer;
    return LZ4_createStream();
}
int LZ4_resetStreamState(void* state, char* inputBuffer)
{
    (void)inputBuffer;
    LZ4_resetStream(static_cast<LZ4_stream_t*>(state));
    return 0;
}
char* LZ4_slideInputBuffer(void* state)
{
    FastStream* s = fast_of(static_cast<LZ4_stream_t*>(state));
    return const_cast<char*>(reinterpret_cast<const char*>(s->dict));
}

// --- Block decompression -----------------------------------------------------------------------

int LZ4_decompress_safe(const char* src, char* dst, int compressedSize, int dstCapacity)
{
    return decode_safe(src, dst, compressedSize, dstCapacity, nullptr, 0, 0);
}

int LZ4_decompress_safe_partial(const char* src, char* dst, int compressedSize,
                                int targetOutputSize, int dstCapacity)
{
    return decode_partial(src, dst, compressedSize, targetOutputSize, dstCapacity, nullptr, 0);
}

int LZ4_decompress_safe_partial_usingDict(const char* src, char* dst, int compressedSize,
                                          int targetOutputSize, int dstCapacity,
                                          const char* dictStart, int dictSize)
{
    if (dictSize < 0) return -1;
    return decode_partial(src, dst, compressedSize, targetOutputSize, dstCapacity,
                          reinterpret_cast<const uint8_t*>(dictStart),
                          dictStart ? static_cast<size_t>(dictSize) : 0);
}

int LZ4_decompress_safe_usingDict(const char* src, char* dst, int srcSize, int dstCapacity,
                                  const char* dictStart, int dictSize)
{
    if (dictSize < 0) return -1;
    if (dictSize == 0 || !dictStart) return LZ4_decompress_safe(src, dst, srcSize, dstCapacity);
    // A dictionary that ends where the output begins is passed as a prefix, so history and output
    // form one run and no external dictionary is needed.
    if (dictStart + dictSize == dst)
        return decode_safe(src, dst, srcSize, dstCapacity, nullptr, 0,
                           static_cast<uint32_t>(dictSize));
    return decode_safe(src, dst, srcSize, dstCapacity, reinterpret_cast<const uint8_t*>(dictStart),
                       static_cast<uint32_t>(dictSize), 0);
}

// The caller guarantees 64 KiB of earlier output directly before dst, since matches may read that
// far back.
int LZ4_decompress_safe_withPrefix64k(const char* src, char* dst, int compressedSize,
                                      int maxOutputSize)
{
    return decode_safe(src, dst, compressedSize, maxOutputSize, nullptr, 0, kWindow);
}

int LZ4_decompress_fast(const char* src, char* dst, int originalSize)
{
    return decode_fast(src, dst, originalSize, reinterpret_cast<uint8_t*>(dst), nullptr, 0);
}

// Setting low 64 KiB below dst makes every 16-bit offset fall into the prefix, so no dictionary is
// passed.
int LZ4_decompress_fast_withPrefix64k(const char* src, char* dst, int originalSize)
{
    return decode_fast(src, dst, originalSize, reinterpret_cast<uint8_t*>(dst) - kWindow, nullptr,
                       0);
}

int LZ4_decompress_fast_usingDict(const char* src, char* dst, int originalSize,
                                  const char* dictStart, int dictSize)
{
    if (dictSize < 0) return -1;
    const auto* d = reinterpret_cast<const uint8_t*>(dictStart);
    if (!d || dictSize == 0) return LZ4_decompress_fast(src, dst, originalSize);
    if (dictStart + dictSize == dst)
        return decode_fast(src, dst, originalSize, reinterpret_cast<uint8_t*>(dst) - dictSize,
                           nullptr, 0);
    return decode_fast(src, dst, originalSize, reinterpret_cast<uint8_t*>(dst), d,
                       static_cast<size_t>(dictSize));
}

int LZ4_uncompress(const char* src, char* dst, int outputSize)
{
    return LZ4_decompress_fast(src, dst, outputSize);
}
int LZ4_uncompress_unknownOutputSize(const char* src, char* dst, int isize, int maxOutputSize)
{
    return LZ4_decompress_safe(src, dst, isize, maxOutputSize);
}

LZ4_streamDecode_t* LZ4_createStreamDecode(void)
{
    // Zeroed memory is a valid start: both history sizes are 0, which the continue functions take
    // as no history.
    auto* p = static_cast<LZ4_streamDecode_t*>(std::calloc(1, sizeof(LZ4_streamDecode_t)));
    return p;
}

int LZ4_freeStreamDecode(LZ4_streamDecode_t* stream)
{
    std::free(stream);
    return 0;
}

// Installs the dictionary as the prefix. Output that starts right after it counts as contiguous,
// while output elsewhere makes the first block use it as an external dictionary.
int LZ4_setStreamDecode(LZ4_streamDecode_t* stream, const char* dictionary, int dictSize)
{
    if (!stream) return 0;
    DecodeStream* d = dec_of(stream);
    d->extDict = nullptr;
    d->extDictSize = 0;
    d->prefixSize = dictionary && dictSize > 0 ? static_cast<size_t>(dictSize) : 0;
    d->prefixEnd = reinterpret_cast<const uint8_t*>(dictionary) + (d->prefixSize);
    return 1;
}

int LZ4_decoderRingBufferSize(int maxBlockSize)
{
    if (maxBlockSize < 0 || maxBlockSize > kMaxInput) return 0;
    if (maxBlockSize < 16) maxBlockSize = 16;
    // Smallest ring buffer for blocks up to the given size: the 64 KiB window, a margin of 14 and
    // one block. A size of 1,000 gives 66,550, and sizes below 16 count as 16.
    return 65536 + 14 + maxBlockSize;
}

// Picks the history by comparing dst with the end of the previous output, decodes, and then
// records the new block. Blocks have to be decoded in the order they were coded.
int LZ4_decompress_safe_continue(LZ4_streamDecode_t* stream, const char* src, char* dst,
                                 int srcSize, int dstCapacity)
{
    if (!stream) return -1;
    DecodeStream* d = dec_of(stream);
    const auto* out = reinterpret_cast<const uint8_t*>(dst);
    int r;
    if (d->prefixSize > 0 && d->prefixEnd == out) {
        // Contiguous with the previous output; the external dictionary extends a short prefix.
        const bool useExt = d->prefixSize < kWindow && d->extDictSize > 0;
        r = decode_safe(src, dst, srcSize, dstCapacity, useExt ? d->extDict : nullptr,
                        useExt ? static_cast<uint32_t>(d->extDictSize) : 0,
                        static_cast<uint32_t>(d->prefixSize > kWindow ? kWindow : d->prefixSize));
    } else if (d->prefixSize > 0) {
        // A new buffer (a ring buffer that wrapped): the previous output is the dictionary.
        r = decode_safe(
            src, dst, srcSize, dstCapacity, d->prefixEnd - d->prefixSize,
            static_cast<uint32_t>(d->prefixSize > 0x7FFFFFFF ? 0x7FFFFFFF : d->prefixSize), 0);
    } else {
        // No prefix: either the stream is fresh and extDictSize is 0, or the last block was empty
        // at a new address and the history sits in extDict.
        r = decode_safe(src, dst, srcSize, dstCapacity, d->extDict,
                        static_cast<uint32_t>(d->extDictSize), 0);
    }
    // A failed block leaves the history untouched, so the stream still describes the last good
    // output.
    if (r < 0) return r;
    dec_advance(d, dst, r);
    return r;
}

int LZ4_decompress_fast_continue(LZ4_streamDecode_t* stream, const char* src, char* dst,
                                 int originalSize)
{
    if (!stream) return -1;
    DecodeStream* d = dec_of(stream);
    auto* out = reinterpret_cast<uint8_t*>(dst);
    int r;
    if (d->prefixSize > 0 && d->prefixEnd == out) {
        const size_t pre = d->prefixSize > kWindow ? kWindow : d->prefixSize;
        // Once the prefix covers the whole window, no offset can reach past it and the external
        // dictionary is left out.
        const bool useExt = d->prefixSize < kWindow && d->extDictSize > 0;
        r = decode_fast(src, dst, originalSize, out - pre, useExt ? d->extDict : nullptr,
                        useExt ? d->extDictSize : 0);
    } else if (d->prefixSize > 0) {
        const size_t n = d->prefixSize > kWindow ? kWindow : d->prefixSize;
        r = decode_fast(src, dst, originalSize, out, d->prefixEnd - n, n);
    } else {
        r = decode_fast(src, dst, originalSize, out, d->extDict, d->extDictSize);
    }
    if (r < 0) return r;
    // Advances by the output size, while r is the number of source bytes read and goes back to the
    // caller.
    dec_advance(d, dst, originalSize);
    return r;
}

// --- HC
// --------------------------------------------------------------------------------------------

int LZ4_compress_HC(const char* src, char* dst, int srcSize, int dstCapacity, int compressionLevel)
{
    return hc_oneshot(src, dst, srcSize, dstCapacity, compressionLevel);
}

int LZ4_compress_HC_extStateHC(void* state, const char* src, char* dst, int srcSize, int maxDstSize,
                               int compressionLevel)
{
    if (!state) return 0;
    HcStream* s = static_cast<HcStream*>(state);
    // The state comes without a size and may be just an LZ4_streamHC_t, so the tables are not
    // assumed to be inside and the call takes them from the heap.
    hc_init(s, false, compressionLevel);
    return hc_continue(s, src, dst, &srcSize, maxDstSize, false);
}

int LZ4_compress_HC_destSize(void* state, const char* src, char* dst, int* srcSizePtr,
                             int targetDstSize, int compressionLevel)
{
    if (!state || !srcSizePtr) return 0;
    HcStream* s = static_cast<HcStream*>(state);
    hc_init(s, false, compressionLevel);
    return hc_continue(s, src, dst, srcSizePtr, targetDstSize, true);
}

LZ4_streamHC_t* LZ4_initStreamHC(void* buffer, size_t size)
{
    if (!buffer || size < sizeof(HcStream) || (reinterpret_cast<uintptr_t>(buffer) & 7))
        return nullptr;
    // The size decides where the tables live: from kHcFull bytes on they go behind the record, and
    // a smaller buffer makes each call allocate them.
    hc_init(static_cast<HcStream*>(buffer), size >= kHcFull, 9);
    return static_cast<LZ4_streamHC_t*>(buffer);
}

LZ4_streamHC_t* LZ4_createStreamHC(void)
{
    void* p = std::malloc(kHcFull);
    return p ? LZ4_initStreamHC(p, kHcFull) : nullptr;
}

int LZ4_freeStreamHC(LZ4_streamHC_t* stream)
{
    std::free(stream);
    return 0;
}

void LZ4_resetStreamHC_fast(LZ4_streamHC_t* stream, int compressionLevel)
{
    if (!stream) return;
    auto* s = reinterpret_cast<HcStream*>(stream);
    // Tables inside are kept only if the record proves to be a stream at its own address. In a raw
    // or copied record the flag could be anything, and trusting it would write behind the record.
    const bool inside = s->tag == kHcTag && s->self == s && s->inside;
    hc_init(s, inside, compressionLevel);
}

void LZ4_resetStreamHC(LZ4_streamHC_t* stream, int compressionLevel)
{
    LZ4_resetStreamHC_fast(stream, compressionLevel);
}

int LZ4_loadDictHC(LZ4_streamHC_t* stream, const char* dictionary, int dictSize)
{
    if (!stream) return 0;
    HcStream* s = hc_of(stream);
    const int level = s->level;
    // Clears history and tables but carries over the level and the place of the tables, which
    // hc_init would otherwise set anew.
    hc_init(s, s->inside != 0, level);
    if (!dictionary || dictSize <= 0) return 0;
    const auto* dict = reinterpret_cast<const uint8_t*>(dictionary);
    if (static_cast<uint32_t>(dictSize) > kWindow) {
        dict += dictSize - static_cast<int>(kWindow);
        dictSize = static_cast<int>(kWindow);
    }
    // Only tables that last between calls are filled now; with tables outside, hc_continue enters
    // the dictionary again for each block. If filling fails, the fields below are not set and the
    // stream stays without a dictionary.
    if (s->inside) {
        uint8_t* t[2] = {hc_inside(s), hc_inside(s) + kHcHead};
        if (!hc_load(t, dict, static_cast<uint32_t>(dictSize))) return 0;
    }
    s->dict = dict;
    s->dictSize = static_cast<uint32_t>(dictSize);
    s->pos = static_cast<uint32_t>(dictSize);
    return dictSize;
}

int LZ4_saveDictHC(LZ4_streamHC_t* stream, char* safeBuffer, int maxDictSize)
{
    if (!stream) return 0;
    HcStream* s = hc_of(stream);
    uint32_t n = maxDictSize < 0 ? 0 : static_cast<uint32_t>(maxDictSize);
    if (n > kWindow) n = kWindow;
    if (n > s->dictSize) n = s->dictSize;
    if (n > 0 && safeBuffer) std::memmove(safeBuffer, s->dict + s->dictSize - n, n);
    if (!safeBuffer) n = 0;
    // pos and the tables are left alone: tables inside the record hold positions, which stay right
    // for the moved bytes, and tables outside are rebuilt from the new address.
    s->dict = reinterpret_cast<const uint8_t*>(safeBuffer);
    s->dictSize = n;
    return static_cast<int>(n);
}

int LZ4_compress_HC_continue(LZ4_streamHC_t* stream, const char* src, char* dst, int srcSize,
                             int maxDstSize)
{
    if (!stream) return 0;
    // The address of the local parameter is enough here, because without destSize nothing is
    // reported through it.
    return hc_continue(hc_of(stream), src, dst, &srcSize, maxDstSize, false);
}

int LZ4_compress_HC_continue_destSize(LZ4_streamHC_t* stream, const char* src, char* dst,
                                      int* srcSizePtr, int targetDstSize)
{
    if (!stream || !srcSizePtr) return 0;
    return hc_continue(hc_of(stream), src, dst, srcSizePtr, targetDstSize, true);
}

// Deprecated HC names.
int LZ4_compressHC(const char* src, char* dst, int srcSize)
{
    // Level 0 asks for the default, which hc_level turns into 9; the other old names without a
    // level do the same.
    return LZ4_compress_HC(src, dst, srcSize, bound(srcSize), 0);
}
int LZ4_compressHC_limitedOutput(const char* src, char* dst, int srcSize, int maxDstSize)
{
    return LZ4_compress_HC(src, dst, srcSize, maxDstSize, 0);
}
int LZ4_compressHC2(const char* src, char* dst, int srcSize, int cLevel)
{
    return LZ4_compress_HC(src, dst, srcSize, bound(srcSize), cLevel);
}
int LZ4_compressHC2_limitedOutput(const char* src, char* dst, int srcSize, int maxDstSize,
                                  int cLevel)
{
    return LZ4_compress_HC(src, dst, srcSize, maxDstSize, cLevel);
}
int LZ4_compressHC_withStateHC(void* state, const char* src, char* dst, int srcSize)
{
    return LZ4_compress_HC_extStateHC(state, src, dst, srcSize, bound(srcSize), 0);
}
int LZ4_compressHC_limitedOutput_withStateHC(void* state, const char* src, char* dst, int srcSize,
                                             int maxDstSize)
{
    return LZ4_compress_HC_extStateHC(state, src, dst, srcSize, maxDstSize, 0);
}
int LZ4_compressHC2_withStateHC(void* state, const char* src, char* dst, int srcSize, int cLevel)
{
    return LZ4_compress_HC_extStateHC(state, src, dst, srcSize, bound(srcSize), cLevel);
}
int LZ4_compressHC2_limitedOutput_withStateHC(void* state, const char* src, char* dst, int srcSize,
                                              int maxDstSize, int cLevel)
{
    return LZ4_compress_HC_extStateHC(state, src, dst, srcSize, maxDstSize, cLevel);
}
int LZ4_compressHC_continue(LZ4_streamHC_t* ctx, const char* src, char* dst, int srcSize)
{
    return LZ4_compress_HC_continue(ctx, src, dst, srcSize, bound(srcSize));
}
int LZ4_compressHC_limitedOutput_continue(LZ4_streamHC_t* ctx, const char* src, char* dst,
                                          int srcSize, int maxDstSize)
{
    return LZ4_compress_HC_continue(ctx, src, dst, srcSize, maxDstSize);
}
void* LZ4_createHC(const char* inputBuffer)
{
    (void)inputBuffer;
    return LZ4_createStreamHC();
}
int LZ4_freeHC(void* ctx)
{
    return LZ4_freeStreamHC(static_cast<LZ4_streamHC_t*>(ctx));
}
int LZ4_compressHC2_continue(void* ctx, const char* src, char* dst, int srcSize, int cLevel)
{
    if (!ctx) return 0;
    HcStream* s = hc_of(static_cast<LZ4_streamHC_t*>(ctx));
    // The level stays in the stream, so later calls that pass none go on with it.
    s->level = cLevel;
    return hc_continue(s, src, dst, &srcSize, bound(srcSize), false);
}
int LZ4_compressHC2_limitedOutput_continue(void* ctx, const char* src, char* dst, int srcSize,
                                           int dstCapacity, int cLevel)
{
    if (!ctx) return 0;
    HcStream* s = hc_of(static_cast<LZ4_streamHC_t*>(ctx));
    s->level = cLevel;
    return hc_continue(s, src, dst, &srcSize, dstCapacity, false);
}
int LZ4_resetStreamStateHC(void* state, char* inputBuffer)
{
    (void)inputBuffer;
    // The return value is reversed from most functions here: 1 reports a null state and 0 success.
    if (!state) return 1;
    LZ4_resetStreamHC(static_cast<LZ4_streamHC_t*>(state), 9);
    return 0;
}
char* LZ4_slideInputBufferHC(void* ctx)
{
    HcStream* s = hc_of(static_cast<LZ4_streamHC_t*>(ctx));
    // The address just past the history, where contiguous input would continue; a fresh stream
    // gives null.
    return const_cast<char*>(reinterpret_cast<const char*>(s->dict + s->dictSize));
}
