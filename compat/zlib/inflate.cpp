// inflate: the zlib, gzip and raw framing, block headers, stored blocks and the history window
// around the library's block decoder (kelsInflate_8u), with zlib's stream interface.
#include "keldc.h"
#include "zlib_internal.hpp"

namespace kel::zcompat {
namespace {

// The order of the values is relied on: state_of accepts HEAD to SYNC as the valid range, and
// inflate_run compares with CHECK and BAD to decide whether output still has to go into the
// history. A new state must be put on the right side of those two.
enum Mode {
    HEAD,
    FLAGS,
    TIME,
    OS,
    EXLEN,
    EXTRA,
    NAME,
    COMMENT,
    HCRC,
    DICTID,
    DICT,
    TYPE,
    TYPEDO,
    STORED,
    COPY_,
    COPY,
    TABLE,
    LENLENS,
    CODELENS,
    LEN_,
    LEN,
    CHECK,
    LENGTH,
    DONE,
    BAD,
    MEM,
    SYNC
};

// The order in which a dynamic block sends the lengths of its code-length code, 3 bits each. With
// ncode = 4 the lengths of symbols 16, 17, 18 and 0 are read, and the LENLENS state sets the other
// fifteen to zero.
constexpr uint8_t kLenOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                   11, 4,  12, 3, 13, 2, 14, 1, 15};
// Extra bits of the length symbols, indexed by symbol - 257: symbol 265 is entry 8 and has 1 extra
// bit, symbol 285 is the last entry and has none. classify_error needs it to step over a length
// and reach the distance code.
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};

// Zero-filled with memset at creation and duplicated with memcpy in inflateCopy, so members must
// stay plain data. The strm and window pointers are the two that a copy has to replace.
struct InflateCore {
    z_streamp strm;
    Mode mode;
    // The final-block bit of the current block. It is acted on at the next TYPEDO, after that
    // block has been decoded, where it leads to CHECK in place of another block header.
    int last;
    int wrap; // bit 0 zlib, bit 1 gzip, bit 2 check the trailer
    int havedict;
    int flags; // gzip header flags; 0 for a zlib header, -1 before any header
    // Has three uses in turn: the CRC of a gzip header, the dictionary id a zlib header asks for,
    // then the running check of the output. It is set to its start value again between them.
    uint32_t check;
    // Output of the finished calls modulo 2^32, which is the form the gzip length trailer has.
    uint32_t total;
    gz_headerp head;
    // Base-2 logarithm of the window size; 0 until a header supplies it.
    int wbits;
    // whave counts the valid history bytes and does not exceed wsize. wnext is the place of the
    // next write: equal to whave while the history fills, 0 at the moment it becomes full, then
    // running around the ring.
    uint32_t wsize, whave, wnext;
    uint8_t* window; // 2 * wsize bytes: linear history until full, then the ring
    // The next bit of the stream is bit 0, and new bytes enter above the `bits` bits already held.
    uint64_t hold;
    uint32_t bits;
    // Shared by states that do not overlap: bytes left of the gzip extra field, write index into
    // the name or comment, bytes left of a stored block. Each use leaves it at zero for the next.
    uint32_t length;
    // `have` counts the code lengths read so far, so that LENLENS and CODELENS can stop for input
    // and go on at the same entry.
    uint32_t nlen, ndist, ncode, have;
    // Literal/length code lengths first, the distance lengths directly behind them at index nlen.
    // At most 286 + 30 = 316 entries are used.
    uint16_t lens[320];
    uint8_t clLens[19];
    bool fixedBlock;
    int back;
    // How many bytes of the 00 00 FF FF pattern inflateSync has matched, kept between its calls.
    uint32_t syncHave;
    uint64_t codesUsed;
    KelInflateState ks;
    // Where the block decoder stopped, at a symbol start or inside a symbol; handed back to it on
    // the next round.
    KelInflateMode kmode;
    unsigned char* backWindow; // inflateBack: the caller's output window
};

// Gate for the entry points. The back pointer must match, so a z_stream duplicated by plain
// assignment is refused: its state still names the original stream, and only inflateCopy makes a
// usable second one.
InflateCore* state_of(z_streamp strm)
{
    if (strm == nullptr || strm->zalloc == nullptr || strm->zfree == nullptr) return nullptr;
    auto* s = reinterpret_cast<InflateCore*>(strm->state);
    if (s == nullptr || s->strm != strm || s->mode < HEAD || s->mode > SYNC) return nullptr;
    return s;
}

// The history is allocated on first use, so wbits must have its final value by then. The buffer
// has twice the window size because the block decoder may write its output directly behind a
// history that is still filling.
bool ensure_window(InflateCore* s)
{
    if (s->window != nullptr) return true;
    s->wsize = 1u << s->wbits;
    s->window = static_cast<uint8_t*>(zmalloc(s->strm, 2 * size_t{s->wsize}));
    if (s->window == nullptr) return false;
    std::memset(s->window, 0, 2 * size_t{s->wsize});
    s->whave = s->wnext = 0;
    return true;
}

// Appends output to the history: linear until wsize bytes are held, then a ring.
bool history_add(InflateCore* s, const uint8_t* p, uint32_t n)
{
    if (n == 0) return true;
    if (!ensure_window(s)) return false;
    const uint32_t w = s->wsize;
    if (s->whave < w) {
        // Strictly less: a history that reaches exactly wsize takes the path below, which marks it
        // full and turns it into a ring.
        if (s->whave + n < w) {
            std::memcpy(s->window + s->whave, p, n);
            s->whave += n;
            s->wnext = s->whave;
            return true;
        }
        if (n >= w) {
            std::memcpy(s->window, p + (n - w), w);
        } else {
            // Keeps the newest bytes that still fit. With w = 32768, whave = 30000 and n = 5000,
            // keep is 27768: bytes 2232 to 29999 move to the front and the new 5000 follow. As
            // whave + n >= w here, keep is no larger than whave and the source offset cannot go
            // negative.
            const uint32_t keep = w - n;
            std::memmove(s->window, s->window + (s->whave - keep), keep);
            std::memcpy(s->window + keep, p, n);
        }
        // The oldest byte is now at index 0, so that is the next one to be overwritten.
        s->whave = w;
        s->wnext = 0;
        return true;
    }
    if (n >= w) {
        std::memcpy(s->window, p + (n - w), w);
        s->wnext = 0;
        return true;
    }
    // A write that passes the end of the ring is split. With w = 32768, wnext = 32000 and n =
    // 1000, 768 bytes go to the end, 232 to the front, and wnext becomes 33000 & 32767 = 232. The
    // mask works because w is a power of two.
    const uint32_t first = n < w - s->wnext ? n : w - s->wnext;
    std::memcpy(s->window + s->wnext, p, first);
    std::memcpy(s->window, p + first, n - first);
    s->wnext = (s->wnext + n) & (w - 1);
    return true;
}

// Canonical decoding from code lengths, bit by bit: the header's code-length code and the
// classification of a symbol the block decoder refused. Returns the symbol, -1 for no code,
// -2 when `avail` bits do not hold the code.
int slow_decode(const uint8_t* lensU8, const uint16_t* lens16, int n, uint64_t bits, uint32_t avail,
                uint32_t* used)
{
    uint16_t count[16] = {};
    for (int i = 0; i < n; ++i)
        ++count[lensU8 ? lensU8[i] : lens16[i]];
    count[0] = 0;
    int code = 0, first = 0;
    for (uint32_t len = 1; len <= 15; ++len) {
        // Tested after all shorter lengths have failed to match, so -2 means that more bits could
        // still complete a code.
        if (len > avail) return -2;
        // Huffman codes come with their most significant bit first, so each new stream bit is
        // appended at the low end of code.
        code |= static_cast<int>((bits >> (len - 1)) & 1);
        const int c = count[len];
        // first is the smallest code of this length and c the number of such codes, so this holds
        // when code lies among them. With lengths {1, 2, 2} and stream bits 1, 0: at length 1 code
        // 1 is past the single code 0; at length 2 code is 2, first is 2, so k = 0 picks the first
        // symbol of length 2, symbol 1.
        if (code - c < first) {
            int k = code - first;
            for (int i = 0; i < n; ++i) {
                const int l = lensU8 ? lensU8[i] : lens16[i];
                // The short circuit matters: k is counted down only for symbols of the matching
                // length.
                if (l == static_cast<int>(len) && k-- == 0) {
                    *used = len;
                    return i;
                }
            }
            return -1;
        }
        first += c;
        first <<= 1;
        code <<= 1;
    }
    // No code matched in 15 bits, which an incomplete code makes possible.
    return -1;
}

// Why the block decoder stopped with an error at the current bit position.
const char* classify_error(InflateCore* s, const uint8_t* next, uint32_t have, bool resumed)
{
    // Works on copies of the bit buffer and the input position, so finding the message consumes
    // nothing.
    uint64_t bits = s->hold;
    uint32_t avail = s->bits;
    // The limit of 56 keeps the shifted byte inside 64 bits. That is ample for a length code, its
    // extra bits and a distance code, at most 15 + 5 + 15 bits.
    while (avail <= 56 && have > 0) {
        bits |= uint64_t{*next++} << avail;
        avail += 8;
        --have;
    }
    // The fixed code has 288 and 32 entries although symbols 286, 287, 30 and 31 have no meaning.
    // They must take part in the code assignment, and the range tests below reject them.
    uint16_t fixedLens[288 + 32];
    const uint16_t* litLens = s->lens;
    const uint16_t* distLens = s->lens + s->nlen;
    int nl = static_cast<int>(s->nlen), nd = static_cast<int>(s->ndist);
    if (s->fixedBlock) {
        for (int i = 0; i < 288; ++i)
            fixedLens[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
        for (int i = 0; i < 32; ++i)
            fixedLens[288 + i] = 5;
        litLens = fixedLens;
        distLens = fixedLens + 288;
        nl = 288;
        nd = 32;
    }
    uint32_t used = 0;
    // A resumed symbol has had its length part decoded already, so the bits start at the distance
    // code and the first step is skipped.
    if (!resumed) {
        const int sym = slow_decode(nullptr, litLens, nl, bits, avail, &used);
        if (sym == -2) return "invalid distance too far back";
        if (sym < 0 || sym >= 286) return "invalid literal/length code";
        if (sym < 257) return "invalid literal/length code";
        // Steps over the length code and its extra bits to bring the distance code to bit 0.
        bits >>= used;
        avail -= used;
        const uint32_t extra = kLengthExtra[sym - 257];
        bits >>= extra;
        avail = avail > extra ? avail - extra : 0;
    }
    const int d = slow_decode(nullptr, distLens, nd, bits, avail, &used);
    if (d == -2) return "invalid distance too far back";
    if (d < 0 || d >= 30) return "invalid distance code";
    // Both codes are valid, so what remains is a distance that reaches before the available
    // history.
    return "invalid distance too far back";
}

// Checks a set of code lengths as zlib's decoder does: 0 fine, -1 over-subscribed or an
// incomplete code that is not a single code of length 1.
int check_lengths(const uint16_t* lens, uint32_t n, bool completeRequired)
{
    uint32_t count[16] = {};
    for (uint32_t i = 0; i < n; ++i)
        ++count[lens[i]];
    int max = 15;
    while (max >= 1 && count[max] == 0)
        --max;
    // An empty set passes: a block without matches may have no distance codes. The caller has to
    // deal with empty sets where they matter, as CODELENS does with its allZero case.
    if (max == 0) return 0;
    // left is the number of codes still free at the current length. Lengths 1, 2, 2 give 2 - 1 =
    // 1, then 2 - 2 = 0, a complete code; three codes of length 1 give 2 - 3 = -1, more codes than
    // bit patterns.
    int left = 1;
    for (int len = 1; len <= 15; ++len) {
        left <<= 1;
        left -= static_cast<int>(count[len]);
        if (left < 0) return -1;
    }
    if (left > 0 && (completeRequired || max != 1)) return -1;
    return 0;
}

// Returns to the state before the header but leaves the window and its fill counts alone, so the
// history survives. codesUsed also goes on counting across resets.
void reset_keep(InflateCore* s)
{
    z_streamp strm = s->strm;
    strm->total_in = strm->total_out = 0;
    s->total = 0;
    strm->msg = nullptr;
    // Start value of the check as the caller sees it: 1 when zlib framing is allowed, 0 for gzip
    // alone. For raw data strm->adler is left untouched.
    if (s->wrap) strm->adler = static_cast<uLong>(s->wrap & 1);
    s->mode = HEAD;
    s->last = 0;
    s->havedict = 0;
    // Marks that no header has been seen; inflateSync decides by it whether to go on as a raw
    // stream.
    s->flags = -1;
    // Drops the caller's header record, so inflateGetHeader has to be called after a reset, not
    // before.
    s->head = nullptr;
    s->hold = 0;
    s->bits = 0;
    s->back = -1;
    s->kmode = kelInflateSymbolStart;
    s->fixedBlock = false;
    s->syncHave = 0;
}

// Empties the history without freeing the buffer, which serves the next stream if the window size
// stays the same.
int reset_window(InflateCore* s)
{
    s->whave = 0;
    s->wnext = 0;
    reset_keep(s);
    return Z_OK;
}

// Splits zlib's windowBits into framing and window size. Everything is validated before the state
// is touched, so a refused value leaves the stream as it was.
int reset2(InflateCore* s, int windowBits)
{
    int wrap;
    if (windowBits < 0) {
        if (windowBits < -15) return Z_STREAM_ERROR;
        wrap = 0;
        windowBits = -windowBits;
    } else {
        // The +5 sets the zlib and check bits for the plain range: 15 gives 5 (zlib), 31 gives 6
        // (gzip), 47 gives 7 (either, detected from the header).
        wrap = (windowBits >> 4) + 5;
        // Values of 48 and more are not reduced, so the range test below rejects them.
        if (windowBits < 48) windowBits &= 15;
    }
    // Zero stays allowed and means that the header decides.
    if (windowBits != 0 && (windowBits < 8 || windowBits > 15)) return Z_STREAM_ERROR;
    // The buffer was sized from the old wbits; dropping it makes ensure_window allocate one of the
    // new size when needed.
    if (s->window != nullptr && s->wbits != windowBits) {
        zfree_mem(s->strm, s->window);
        s->window = nullptr;
    }
    s->wrap = wrap;
    s->wbits = windowBits;
    return reset_window(s);
}

// The output written at [from, to) enters the running check value.
void update_check(InflateCore* s, const uint8_t* from, const uint8_t* to)
{
    if (!(s->wrap & 4) || to == from) return;
    const size_t n = static_cast<size_t>(to - from);
    // A gzip stream has nonzero flags even with no option set, because the low byte holds the
    // method number 8. A zlib stream has exactly 0, so this picks CRC-32 or Adler-32.
    s->check = s->flags ? crc32_update(s->check, from, n) : adler32_update(s->check, from, n);
    s->strm->adler = s->check;
}

// After the block decoder used up its source and stopped short of the end of the block: true
// when it waits for input (the bits held do not finish the next code or extra bits), false when
// it waits for output room with a decoded literal or match in its record. Only a stop inside a
// symbol with no room left can be either; a probe on a copy of the record, with no input and
// one byte of room but no history, tells them apart: a literal is written, a match is refused
// for its distance, a symbol that needs more bits stops again with nothing written.
bool waits_for_input(KelInflateMode km, const KelInflateState& ks, uint64_t hold, uint32_t bits,
                     uint32_t roomLeft)
{
    // At a symbol start no decoded literal or match can be pending, and with room left the decoder
    // would have written it, so in both cases it is input that is lacking.
    if (km != kelInflateInSymbol || roomLeft != 0) return true;
    // The probe runs on copies of the record, the bits and the mode, so the real decoding position
    // does not move.
    KelInflateState probe;
    std::memcpy(&probe, &ks, sizeof probe);
    probe.window = nullptr;
    const uint8_t none = 0;
    const uint8_t* src = &none;
    uint32_t srcLen = 0;
    auto code = static_cast<uint32_t>(hold);
    uint32_t codeBits = bits;
    uint8_t byte = 0;
    uint8_t* dst = &byte;
    uint32_t dstLen = 1;
    KelInflateMode mode = km;
    const KelResult r =
        kelsInflate_8u(&src, &srcLen, &code, &codeBits, 0, &dst, &dstLen, 0, &mode, &probe);
    return r == kelOk && dstLen == 1 && mode == kelInflateInSymbol;
}

// Reverses the bytes of a 32-bit field. zlib stores its check value and dictionary id with the
// high byte first, while hold collects the first byte lowest: bytes 00 00 00 01 arrive as
// 0x01000000 and become 1.
uint32_t swap32(uint64_t v)
{
    const auto x = static_cast<uint32_t>(v);
    return (x >> 24) | ((x >> 8) & 0xFF00) | ((x & 0xFF00) << 8) | (x << 24);
}

} // namespace

// The decoder proper, shared by inflate and inflateBack.
int inflate_run(z_streamp strm, int flush)
{
    InflateCore* s = state_of(strm);
    if (s == nullptr || strm->next_out == nullptr ||
        (strm->next_in == nullptr && strm->avail_in != 0))
        return Z_STREAM_ERROR;
    // A call that starts at a block boundary has to get past it, or Z_BLOCK would stop at the same
    // place forever. TYPE stops there, TYPEDO does not.
    if (s->mode == TYPE) s->mode = TYPEDO;

    // The stream position is kept in locals and written back at `leave`. Until then strm->next_out
    // still marks where this call's output began, which the LENGTH state uses.
    const uint8_t* next = strm->next_in;
    uint32_t have = strm->avail_in;
    uint8_t* put = strm->next_out;
    uint32_t left = strm->avail_out;
    const uint32_t in0 = have, out0 = left;
    uint8_t* synced = put;  // output before this is in the history
    uint8_t* checked = put; // output before this is in the check value
    int ret = Z_OK;

    // Fills hold to at least n bits. On failure the bytes read so far stay in hold, so a state
    // that leaves here is entered again later and goes on without loss.
    auto pull = [&](uint32_t n) -> bool {
        while (s->bits < n) {
            if (have == 0) return false;
            s->hold |= uint64_t{*next++} << s->bits;
            s->bits += 8;
            --have;
        }
        return true;
    };
    // Removes n bits without checking that they are there; a pull or a test of s->bits has to come
    // first.
    auto take = [&](uint32_t n) -> uint32_t {
        const auto v = static_cast<uint32_t>(s->hold & ((uint64_t{1} << n) - 1));
        s->hold >>= n;
        s->bits -= n;
        return v;
    };
    auto peek = [&](uint32_t n) -> uint32_t {
        return static_cast<uint32_t>(s->hold & ((uint64_t{1} << n) - 1));
    };
    auto init_bits = [&]() {
        s->hold = 0;
        s->bits = 0;
    };
    // The mode stays BAD until a reset or a successful inflateSync, so later calls report
    // Z_DATA_ERROR again with the same message.
    auto bad = [&](const char* why) {
        strm->msg = why;
        s->mode = BAD;
    };
    // Feeds a header field to the header CRC in stream order, low byte first, when the header
    // announces a CRC and checking is on.
    auto hdr_crc = [&](uint32_t v, int bytes) {
        if ((s->flags & 0x0200) && (s->wrap & 4)) {
            uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                            static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
            s->check = crc32_update(s->check, b, static_cast<size_t>(bytes));
        }
    };

    // A state falls through to its successor, breaks to dispatch on the mode it has set, or
    // leaves. States short of input leave with their mode unchanged, which makes the machine
    // resumable at any byte.
    for (bool running = true; running;) {
        switch (s->mode) {
        case HEAD:
            if (s->wrap == 0) {
                s->mode = TYPEDO;
                break;
            }
            if (!pull(16)) goto leave;
            if ((s->wrap & 2) && s->hold == 0x8B1F) {
                // A gzip header carries no window size, so the largest one is assumed.
                if (s->wbits == 0) s->wbits = 15;
                s->check = 0;
                s->flags = 0x0200; // so that hdr_crc takes the two magic bytes
                hdr_crc(0x8B1F, 2);
                s->flags = 0;
                init_bits();
                s->mode = FLAGS;
                break;
            }
            // Tells a caller waiting for a gzip header that this stream has none.
            if (s->head != nullptr) s->head->done = -1;
            // The two bytes read with the first one high must be a multiple of 31. For 78 9C that
            // is 0x789C = 30876 = 31 * 996.
            if (!(s->wrap & 1) || ((peek(8) << 8) + ((s->hold >> 8) & 0xFF)) % 31) {
                bad("incorrect header check");
                break;
            }
            if (peek(4) != Z_DEFLATED) {
                bad("unknown compression method");
                break;
            }
            take(4);
            {
                // With the method nibble removed, the low four bits are the window size less 8: a
                // first byte of 0x78 gives 7 + 8 = 15.
                const int len = static_cast<int>(peek(4)) + 8;
                if (s->wbits == 0) s->wbits = len;
                // A stream that needs a larger window than the caller configured is refused here,
                // since its distances could reach beyond the history.
                if (len > 15 || len > s->wbits) {
                    bad("invalid window size");
                    break;
                }
            }
            s->flags = 0;
            strm->adler = s->check = 1;
            // The dictionary flag is bit 5 of the second byte, bit 13 of the field; after the 4
            // bits taken above it sits at bit 9, hence 0x200.
            s->mode = (s->hold & 0x200) ? DICTID : TYPE;
            init_bits();
            break;
        case FLAGS:
            if (!pull(16)) goto leave;
            // The low byte is the method, the high byte the gzip flag byte. The later tests
            // therefore use shifted masks: 0x0200 header CRC, 0x0400 extra field, 0x0800 name,
            // 0x1000 comment.
            s->flags = static_cast<int>(s->hold);
            if ((s->flags & 0xFF) != Z_DEFLATED) {
                bad("unknown compression method");
                break;
            }
            if (s->flags & 0xE000) {
                bad("unknown header flags set");
                break;
            }
            if (s->head != nullptr) s->head->text = static_cast<int>((s->hold >> 8) & 1);
            hdr_crc(static_cast<uint32_t>(s->hold), 2);
            init_bits();
            s->mode = TIME;
            [[fallthrough]];
        case TIME:
            if (!pull(32)) goto leave;
            if (s->head != nullptr) s->head->time = static_cast<uLong>(s->hold & 0xFFFFFFFFu);
            hdr_crc(static_cast<uint32_t>(s->hold), 4);
            init_bits();
            s->mode = OS;
            [[fallthrough]];
        case OS:
            if (!pull(16)) goto leave;
            if (s->head != nullptr) {
                s->head->xflags = static_cast<int>(s->hold & 0xFF);
                s->head->os = static_cast<int>((s->hold >> 8) & 0xFF);
            }
            hdr_crc(static_cast<uint32_t>(s->hold), 2);
            init_bits();
            s->mode = EXLEN;
            [[fallthrough]];
        case EXLEN:
            if (s->flags & 0x0400) {
                if (!pull(16)) goto leave;
                s->length = static_cast<uint32_t>(s->hold & 0xFFFF);
                if (s->head != nullptr) s->head->extra_len = s->length;
                hdr_crc(static_cast<uint32_t>(s->hold), 2);
                init_bits();
            } else if (s->head != nullptr) {
                // A null pointer tells the caller that the field is absent; name and comment are
                // treated in the same way.
                s->head->extra = nullptr;
            }
            s->mode = EXTRA;
            [[fallthrough]];
        case EXTRA:
            if (s->flags & 0x0400) {
                uint32_t copy = s->length < have ? s->length : have;
                if (copy) {
                    if (s->head != nullptr && s->head->extra != nullptr) {
                        // Offset of this piece within the whole field: with extra_len 100 and 40
                        // bytes left, 60 have been passed already. Bytes beyond extra_max are not
                        // stored but are still consumed and entered in the header CRC.
                        const uint32_t at = s->head->extra_len - s->length;
                        if (at < s->head->extra_max) {
                            const uint32_t n =
                                at + copy > s->head->extra_max ? s->head->extra_max - at : copy;
                            std::memcpy(s->head->extra + at, next, n);
                        }
                    }
                    if ((s->flags & 0x0200) && (s->wrap & 4))
                        s->check = crc32_update(s->check, next, copy);
                    have -= copy;
                    next += copy;
                    s->length -= copy;
                }
                if (s->length) goto leave;
            }
            // length becomes the write index for the name, so it must start at zero.
            s->length = 0;
            s->mode = NAME;
            [[fallthrough]];
        case NAME:
        case COMMENT:
            // Name and comment are both zero-terminated strings, so one loop handles them in turn,
            // comment second.
            while (s->mode == NAME || s->mode == COMMENT) {
                const bool isName = s->mode == NAME;
                const int bit = isName ? 0x0800 : 0x1000;
                if (s->flags & bit) {
                    if (have == 0) goto leave;
                    uint32_t copy = 0;
                    unsigned c;
                    Byte* dst = s->head ? (isName ? s->head->name : s->head->comment) : nullptr;
                    const uint32_t max =
                        s->head ? (isName ? s->head->name_max : s->head->comm_max) : 0;
                    do {
                        c = next[copy++];
                        // The terminating zero is stored like any other byte, so a string longer
                        // than the buffer is cut off without one.
                        if (dst != nullptr && s->length < max)
                            dst[s->length++] = static_cast<Byte>(c);
                    } while (c != 0 && copy < have);
                    if ((s->flags & 0x0200) && (s->wrap & 4))
                        s->check = crc32_update(s->check, next, copy);
                    have -= copy;
                    next += copy;
                    // The input ended before the terminator. length keeps the write index, and the
                    // next call appends from there.
                    if (c != 0) goto leave;
                } else if (s->head != nullptr) {
                    (isName ? s->head->name : s->head->comment) = nullptr;
                }
                s->length = 0;
                s->mode = isName ? COMMENT : HCRC;
            }
            [[fallthrough]];
        case HCRC:
            if (s->flags & 0x0200) {
                if (!pull(16)) goto leave;
                // The stored value is the low half of the CRC-32 over the header bytes before it.
                if ((s->wrap & 4) && s->hold != (s->check & 0xFFFF)) {
                    bad("header crc mismatch");
                    break;
                }
                init_bits();
            }
            if (s->head != nullptr) {
                s->head->hcrc = (s->flags >> 9) & 1;
                s->head->done = 1;
            }
            // From here on check covers the decompressed data and starts afresh.
            strm->adler = s->check = 0;
            s->mode = TYPE;
            break;
        case DICTID:
            if (!pull(32)) goto leave;
            // The id is published in strm->adler so that the caller can choose the dictionary, and
            // kept in check so that inflateSetDictionary can verify it.
            strm->adler = s->check = swap32(s->hold);
            init_bits();
            s->mode = DICT;
            [[fallthrough]];
        case DICT:
            // Each call ends with Z_NEED_DICT here until inflateSetDictionary has set havedict.
            if (s->havedict == 0) {
                ret = Z_NEED_DICT;
                goto leave;
            }
            // The dictionary is not part of the data check, so Adler-32 starts again at 1.
            strm->adler = s->check = 1;
            s->mode = TYPE;
            [[fallthrough]];
        case TYPE:
            if (flush == Z_BLOCK || flush == Z_TREES) goto leave;
            [[fallthrough]];
        case TYPEDO:
            if (s->last) {
                // The trailer begins on a byte boundary; the rest of the last block's final byte
                // is padding.
                take(s->bits & 7);
                s->mode = CHECK;
                break;
            }
            if (!pull(3)) goto leave;
            s->last = static_cast<int>(take(1));
            switch (take(2)) {
            case 0:
                s->mode = STORED;
                break;
            case 1:
                // No table is built for a fixed block: tableKind is set to 0 here, and fixedBlock
                // tells classify_error to use the fixed lengths in place of lens.
                s->fixedBlock = true;
                s->ks.tableKind = 0;
                s->kmode = kelInflateSymbolStart;
                s->mode = LEN_;
                if (flush == Z_TREES) goto leave;
                break;
            case 2:
                s->mode = TABLE;
                break;
            default:
                bad("invalid block type");
            }
            break;
        case STORED:
            // Stored data starts on a byte boundary. If the pull below fails and the state is
            // entered again, whole bytes are held and this takes nothing.
            take(s->bits & 7);
            if (!pull(32)) goto leave;
            // The length is followed by its complement. A length of 5 arrives as 05 00 FA FF, hold
            // 0xFFFA0005, and 0xFFFA ^ 0xFFFF is 5 again.
            if ((s->hold & 0xFFFF) != (((s->hold >> 16) & 0xFFFF) ^ 0xFFFF)) {
                bad("invalid stored block lengths");
                break;
            }
            s->length = static_cast<uint32_t>(s->hold & 0xFFFF);
            init_bits();
            s->mode = COPY_;
            if (flush == Z_TREES) goto leave;
            [[fallthrough]];
        case COPY_:
            s->mode = COPY;
            [[fallthrough]];
        case COPY:
            // Copies in pieces as input and output room allow. The bytes are not entered in the
            // history here: synced stays behind put, and either the LEN state or the code at
            // `leave` accounts for them.
            if (s->length) {
                uint32_t copy = s->length;
                if (copy > have) copy = have;
                if (copy > left) copy = left;
                if (copy == 0) goto leave;
                std::memcpy(put, next, copy);
                have -= copy;
                next += copy;
                left -= copy;
                put += copy;
                s->length -= copy;
                break;
            }
            s->mode = TYPE;
            break;
        case TABLE:
            if (!pull(14)) goto leave;
            s->nlen = take(5) + 257;
            s->ndist = take(5) + 1;
            s->ncode = take(4) + 4;
            // The 5-bit fields could express up to 288 and 32, but symbols above 285 and 29 are
            // not valid. The limit also keeps the lengths within lens.
            if (s->nlen > 286 || s->ndist > 30) {
                bad("too many length or distance symbols");
                break;
            }
            s->have = 0;
            s->mode = LENLENS;
            [[fallthrough]];
        case LENLENS:
            while (s->have < s->ncode) {
                if (!pull(3)) goto leave;
                s->clLens[kLenOrder[s->have++]] = static_cast<uint8_t>(take(3));
            }
            while (s->have < 19)
                s->clLens[kLenOrder[s->have++]] = 0;
            {
                uint16_t l16[19];
                for (int i = 0; i < 19; ++i)
                    l16[i] = s->clLens[i];
                if (check_lengths(l16, 19, true) != 0) {
                    bad("invalid code lengths set");
                    break;
                }
            }
            s->have = 0;
            s->mode = CODELENS;
            [[fallthrough]];
        case CODELENS: {
            // If the code-length code is empty, each bit is read as a length of 0. The block then
            // fails below for want of an end-of-block code.
            bool allZero = true;
            for (int i = 0; i < 19; ++i)
                allZero = allZero && s->clLens[i] == 0;
            while (s->have < s->nlen + s->ndist) {
                int sym;
                uint32_t used = 0;
                // Adds one byte at a time until a whole code is held. If the input ends first,
                // nothing of the symbol has been consumed and the next call decodes it again.
                for (;;) {
                    if (allZero) {
                        sym = s->bits >= 1 ? 0 : -2;
                        used = 1;
                    } else {
                        sym = slow_decode(s->clLens, nullptr, 19, s->hold, s->bits, &used);
                    }
                    if (sym != -2) break;
                    if (have == 0) goto leave;
                    s->hold |= uint64_t{*next++} << s->bits;
                    s->bits += 8;
                    --have;
                }
                if (sym < 0) {
                    bad("invalid code lengths set");
                    break;
                }
                if (sym < 16) {
                    take(used);
                    s->lens[s->have++] = static_cast<uint16_t>(sym);
                    continue;
                }
                const uint32_t extraBits = sym == 16 ? 2 : sym == 17 ? 3 : 7;
                // Waits for the code and its extra bits together before taking either. Taking the
                // code first would lose the symbol if the input ended in between.
                if (!pull(used + extraBits)) goto leave;
                take(used);
                uint16_t len = 0;
                uint32_t copy;
                // Symbol 16 repeats the previous length 3 to 6 times, 17 writes 3 to 10 zeros and
                // 18 writes 11 to 138.
                if (sym == 16) {
                    if (s->have == 0) {
                        bad("invalid bit length repeat");
                        break;
                    }
                    len = s->lens[s->have - 1];
                    copy = 3 + take(2);
                } else if (sym == 17) {
                    copy = 3 + take(3);
                } else {
                    copy = 11 + take(7);
                }
                // A run may cross from the literal/length part into the distance part, since both
                // are one sequence, but it must not pass the end of it.
                if (s->have + copy > s->nlen + s->ndist) {
                    bad("invalid bit length repeat");
                    break;
                }
                while (copy--)
                    s->lens[s->have++] = len;
            }
            // The breaks inside the loop above leave only that loop, so an error has to be caught
            // here before the unfinished lengths are used.
            if (s->mode == BAD) break;
            // Without a code for symbol 256 the block could never end.
            if (s->lens[256] == 0) {
                bad("invalid code -- missing end-of-block");
                break;
            }
            if (check_lengths(s->lens, s->nlen, false) != 0) {
                bad("invalid literal/lengths set");
                break;
            }
            if (check_lengths(s->lens + s->nlen, s->ndist, false) != 0) {
                bad("invalid distances set");
                break;
            }
            if (kelsInflateBuildHuffTable(s->lens, s->nlen, s->ndist, &s->ks) != kelOk) {
                bad("invalid literal/lengths set");
                break;
            }
            // Counts the lengths sent by dynamic blocks, the value inflateCodesUsed reports.
            s->codesUsed += s->nlen + s->ndist;
            s->fixedBlock = false;
            s->kmode = kelInflateSymbolStart;
            s->mode = LEN_;
            if (flush == Z_TREES) goto leave;
        }
            [[fallthrough]];
        case LEN_:
            s->mode = LEN;
            [[fallthrough]];
        case LEN:
            for (;;) {
                // With no room left the next symbol is still decoded, as zlib decodes it: a
                // literal or match waits in the record, an end-of-block code ends the block.
                // History reachable by distances: the output of this call not yet in the window
                // (dstIdx bytes before put), then the window once it is full. While it is filling,
                // the window is linear and the block decoder writes behind its contents, so that
                // a distance past the start of the stream is found and refused.
                const bool filling = s->whave > 0 && s->whave < (1u << s->wbits);
                if (filling) {
                    // Output of this call not yet in the window, such as that of a preceding
                    // stored block, must go in first: the decoder is about to see the window
                    // buffer as its whole history.
                    if (!history_add(s, synced, static_cast<uint32_t>(put - synced))) {
                        s->mode = MEM;
                        return Z_MEM_ERROR;
                    }
                    synced = put;
                }
                // Tested again, because the call above may just have filled the window.
                const bool viaWindow = s->whave > 0 && s->whave < s->wsize;
                // The decoder takes a 32-bit bit buffer, so no more than 32 bits may be held on
                // arrival.
                uint32_t code = static_cast<uint32_t>(s->hold), codeBits = s->bits;
                const uint8_t* src = next;
                uint32_t srcLen = have;
                uint8_t* dst;
                uint32_t dstLen, dstIdx, winIdx;
                if (viaWindow) {
                    dst = s->window + s->whave;
                    dstLen = 2 * s->wsize - s->whave;
                    if (dstLen > left) dstLen = left;
                    dstIdx = s->whave;
                    winIdx = 0;
                    // The history lies directly before dst in the same buffer, so dstIdx covers it
                    // and no separate window is passed.
                    s->ks.window = nullptr;
                    s->ks.windowSize = s->wsize;
                } else {
                    dst = put;
                    dstLen = left;
                    // Bytes of this call before put that the window does not hold yet; distances
                    // reach these first and the ring after them.
                    dstIdx = static_cast<uint32_t>(put - synced);
                    const bool full = s->whave != 0;
                    s->ks.window = full ? s->window : nullptr;
                    s->ks.windowSize = 1u << s->wbits;
                    winIdx = full ? s->wnext : 0;
                }
                uint8_t* const dst0 = dst;
                const KelInflateMode modeIn = s->kmode;
                KelInflateMode km = s->kmode;
                const KelResult r = kelsInflate_8u(&src, &srcLen, &code, &codeBits, winIdx, &dst,
                                                   &dstLen, dstIdx, &km, &s->ks);
                s->hold = code;
                s->bits = codeBits;
                next = src;
                have = srcLen;
                const auto produced = static_cast<uint32_t>(dst - dst0);
                if (viaWindow && produced) {
                    std::memcpy(put, dst0, produced);
                    s->whave += produced;
                    // Slides the newest wsize bytes to the front once the window is full. With
                    // wsize = 32768, whave = 30000 and 10000 bytes produced, the total is 40000
                    // and the bytes from offset 7232 on are kept. The ranges overlap, hence
                    // memmove.
                    if (s->whave >= s->wsize) {
                        std::memmove(s->window, s->window + (s->whave - s->wsize), s->wsize);
                        s->whave = s->wsize;
                        s->wnext = 0;
                    } else {
                        s->wnext = s->whave;
                    }
                }
                put += produced;
                left -= produced;
                // These bytes are in the history already; without this they would be added a
                // second time at `leave`.
                if (viaWindow) synced = put;
                // Whole bytes read ahead go back to the input, except when the decoder stopped
                // for want of input: then the bits held are the start of a symbol, and all of
                // the input is taken, as zlib takes it.
                const bool waiting = r == kelOk && km != kelInflateBlockEnd && srcLen == 0 &&
                                     waits_for_input(km, s->ks, s->hold, s->bits, dstLen);
                // With 19 bits held, 2 bytes go back and 3 bits stay. Bytes that came from an
                // earlier call cannot be returned to this call's input, so the number is limited
                // by what this call consumed.
                uint32_t back = waiting ? 0 : s->bits / 8;
                const uint32_t consumed = in0 - have;
                if (back > consumed) back = consumed;
                next -= back;
                have += back;
                s->bits -= 8 * back;
                s->hold &= (uint64_t{1} << s->bits) - 1;
                if (r != kelOk) {
                    // Started inside a symbol and wrote nothing, so the error lies in the distance
                    // part of that symbol.
                    const bool resumed = modeIn == kelInflateInSymbol && produced == 0;
                    bad(classify_error(s, next, have, resumed));
                    break;
                }
                s->kmode = km;
                if (km == kelInflateBlockEnd) {
                    s->kmode = kelInflateSymbolStart;
                    s->mode = TYPE;
                    break;
                }
                // Stopped inside a symbol: the output is full or the input is used up (the
                // decoder took all of it into the bit buffer); otherwise the window buffer of a
                // filling history was full, and the next round decodes straight to the output.
                if (left == 0 || srcLen == 0 || !viaWindow) goto leave;
            }
            break;
        case CHECK:
            if (s->wrap) {
                // All output so far must be in the check before the comparison. Moving checked up
                // prevents `leave` from adding the same bytes again.
                update_check(s, checked, put);
                checked = put;
                if (!pull(32)) goto leave;
                // gzip stores its CRC low byte first, as hold has it; zlib stores Adler-32 high
                // byte first.
                const uint32_t stored = s->flags ? static_cast<uint32_t>(s->hold) : swap32(s->hold);
                if ((s->wrap & 4) && stored != s->check) {
                    bad("incorrect data check");
                    break;
                }
                init_bits();
            }
            s->mode = LENGTH;
            [[fallthrough]];
        case LENGTH:
            if (s->wrap && s->flags) {
                if (!pull(32)) goto leave;
                // s->total is brought up to date at `leave`, so this call's output is added here.
                // The sum wraps at 32 bits, as the stored length does.
                const uint32_t total = s->total + static_cast<uint32_t>(put - strm->next_out);
                if ((s->wrap & 4) && static_cast<uint32_t>(s->hold) != total) {
                    bad("incorrect length check");
                    break;
                }
                init_bits();
            }
            s->mode = DONE;
            [[fallthrough]];
        case DONE:
            ret = Z_STREAM_END;
            goto leave;
        case BAD:
            ret = Z_DATA_ERROR;
            goto leave;
        case MEM:
            return Z_MEM_ERROR;
        // After a failed inflateSync, decoding is refused until a sync succeeds or the stream is
        // reset.
        case SYNC:
        default:
            return Z_STREAM_ERROR;
        }
    }

leave:
    // Saves the tail of the output for later distances. It is skipped when the last block is done,
    // no window exists and the caller passed Z_FINISH, so decompressing in a single call needs no
    // window allocation.
    if (put != synced && s->mode < BAD &&
        (s->window != nullptr || s->mode < CHECK || flush != Z_FINISH)) {
        if (!history_add(s, synced, static_cast<uint32_t>(put - synced))) {
            s->mode = MEM;
            return Z_MEM_ERROR;
        }
    }
    {
        const uint32_t in = in0 - have, out = out0 - left;
        strm->next_in = next;
        strm->avail_in = have;
        strm->next_out = put;
        strm->avail_out = left;
        strm->total_in += in;
        strm->total_out += out;
        s->total += out;
        update_check(s, checked, put);
        // The low part is the number of unused bits held, plus 64 in the last block, 128 at a
        // block boundary and 256 right after a block header. A stop after the header of a last
        // fixed block with 3 bits held gives 3 + 64 + 256 = 323.
        strm->data_type = static_cast<int>(s->bits) + (s->last ? 64 : 0) +
                          (s->mode == TYPE ? 128 : 0) +
                          (s->mode == LEN_ || s->mode == COPY_ ? 256 : 0);
        // Z_BUF_ERROR reports a call without progress, or Z_FINISH that did not reach the end. The
        // state stays valid, and the caller may go on with more input or room.
        if (((in == 0 && out == 0) || flush == Z_FINISH) && ret == Z_OK) ret = Z_BUF_ERROR;
    }
    return ret;
}

} // namespace kel::zcompat

using namespace kel::zcompat;

extern "C" {

int inflateResetKeep(z_streamp strm)
{
    InflateCore* s = state_of(strm);
    if (s == nullptr) return Z_STREAM_ERROR;
    reset_keep(s);
    return Z_OK;
}

int inflateReset(z_streamp strm)
{
    InflateCore* s = state_of(strm);
    if (s == nullptr) return Z_STREAM_ERROR;
    return reset_window(s);
}

int inflateReset2(z_streamp strm, int windowBits)
{
    InflateCore* s = state_of(strm);
    if (s == nullptr) return Z_STREAM_ERROR;
    return reset2(s, windowBits);
}

int inflateInit2_(z_streamp strm, int windowBits, const char* version, int stream_size)
{
    // Checked before anything in the stream is touched, because stream_size guards against a
    // caller built with a different z_stream layout.
    if (!version_ok(version, stream_size)) return Z_VERSION_ERROR;
    if (strm == nullptr) return Z_STREAM_ERROR;
    strm->msg = nullptr;
    install_default_allocator(strm);
    auto* s = static_cast<InflateCore*>(zmalloc(strm, sizeof(InflateCore)));
    if (s == nullptr) return Z_MEM_ERROR;
    std::memset(static_cast<void*>(s), 0, sizeof(InflateCore));
    strm->state = reinterpret_cast<internal_state*>(s);
    // Must be set before reset2, which reaches the stream and its allocator through this pointer.
    s->strm = strm;
    s->window = nullptr;
    s->mode = HEAD;
    const int ret = reset2(s, windowBits);
    if (ret != Z_OK) {
        // On failure strm->state is cleared as well, so that later calls find no state rather than
        // a freed one.
        zfree_mem(strm, s);
        strm->state = nullptr;
    }
    return ret;
}

int inflateInit_(z_streamp strm, const char* version, int stream_size)
{
    return inflateInit2_(strm, 15, version, stream_size);
}

int inflate(z_streamp strm, int flush)
{
    return inflate_run(strm, flush);
}

int inflateEnd(z_streamp strm)
{
    InflateCore* s = state_of(strm);
    if (s == nullptr) return Z_STREAM_ERROR;
    // The window is freed first, because its pointer is in the state block freed next.
    zfree_mem(strm, s->window);
    zfree_mem(strm, s);
    strm->state = nullptr;
    return Z_OK;
}

int inflateGetDictionary(z_streamp strm, Byte* dictionary, uInt* dictLength)
{
    InflateCore* s = state_of(strm);
    if (s == nullptr) return Z_STREAM_ERROR;
    // With a null dictionary only the length is reported. Otherwise the buffer must have room for
    // whave bytes, which can be the full window size.
    if (s->whave && dictionary != nullptr) {
        if (s->whave == s->wsize) {
            // In a full ring the oldest byte is at wnext, so the part from there to the end comes
            // first and the front part after it. The caller gets the history in stream order.
            std::memcpy(dictionary, s->window + s->wnext, s->whave - s->wnext);
            std::memcpy(dictionary + (s->whave - s->wnext), s->window, s->wnext);
        } else {
            std::memcpy(dictionary, s->window, s->whave);
        }
    }
    if (dictLength != nullptr) *dictLength = s->whave;
    return Z_OK;
}

int inflateSetDictionary(z_streamp strm, const Byte* dictionary, uInt dictLength)
{
    InflateCore* s = state_of(strm);
    if (s == nullptr) return Z_STREAM_ERROR;
    // A framed stream takes a dictionary only when its header asked for one; a raw stream takes it
    // at any time, without a check.
    if (s->wrap != 0 && s->mode != DICT) return Z_STREAM_ERROR;
    if (s->mode == DICT) {
        if (adler32_update(1, dictionary, dictLength) != s->check) return Z_DATA_ERROR;
    }
    // ensure_window derives the buffer size from wbits, so an unset value gets the maximum first.
    if (s->wbits == 0) s->wbits = 15;
    if (!history_add(s, dictionary, dictLength)) {
        s->mode = MEM;
        return Z_MEM_ERROR;
    }
    s->havedict = 1;
    return Z_OK;
}

int inflateGetHeader(z_streamp strm, gz_headerp head)
{
    InflateCore* s = state_of(strm);
    if (s == nullptr) return Z_STREAM_ERROR;
    if ((s->wrap & 2) == 0) return Z_STREAM_ERROR;
    // The pointer is kept and filled in by later inflate calls, so the record must live until done
    // becomes 1, or -1 for a stream that is not gzip.
    s->head = head;
    head->done = 0;
    return Z_OK;
}

int inflateSync(z_streamp strm)
{
    InflateCore* s = state_of(strm);
    if (s == nullptr) return Z_STREAM_ERROR;
    if (strm->avail_in == 0 && s->bits < 8) return Z_BUF_ERROR;
    // Looks for the 00 00 FF FF of an empty stored block; `found` counts the matched bytes.
    auto search = [](uint32_t* found, const uint8_t* p, uint32_t n) {
        // After a mismatch a zero byte may still belong to a new match. In 00 00 00 FF FF the
        // third zero gives 4 - 2 = 2, so two zeros still count; in 00 00 FF 00 it gives 4 - 3 = 1.
        // Any other byte starts over.
        uint32_t got = *found, i = 0;
        for (; i < n && got < 4; ++i) {
            if (p[i] == (got < 2 ? 0 : 0xFF))
                ++got;
            else if (p[i])
                got = 0;
            else
                got = 4 - got;
        }
        *found = got;
        return i;
    };
    // The first call enters SYNC mode and starts the count; later calls skip this and go on with
    // syncHave, so a pattern split over two inputs is found.
    if (s->mode != SYNC) {
        s->mode = SYNC;
        s->hold <<= s->bits & 7;
        s->bits -= s->bits & 7;
        uint8_t buf[8];
        uint32_t n = 0;
        while (s->bits >= 8) {
            buf[n++] = static_cast<uint8_t>(s->hold);
            s->hold >>= 8;
            s->bits -= 8;
        }
        s->syncHave = 0;
        search(&s->syncHave, buf, n);
    }
    const uint32_t used = search(&s->syncHave, strm->next_in, strm->avail_in);
    strm->avail_in -= used;
    strm->next_in += used;
    strm->total_in += used;
    // The mode stays SYNC, and the caller can try again with more input.
    if (s->syncHave != 4) return Z_DATA_ERROR;
    // Without a header the rest is treated as raw data. With one the framing stays, but the check
    // bit is cleared, since the skipped data can no longer match the trailer.
    if (s->flags == -1)
        s->wrap = 0;
    else
        s->wrap &= ~4;
    // The reset clears the totals and the header flags, so they are carried around it. The flags
    // still tell CHECK and LENGTH which trailer to read.
    const int flags = s->flags;
    const uLong in = strm->total_in, out = strm->total_out;
    reset_window(s);
    strm->total_in = in;
    strm->total_out = out;
    s->flags = flags;
    s->mode = TYPE;
    return Z_OK;
}

int inflateSyncPoint(z_streamp strm)
{
    InflateCore* s = state_of(strm);
    if (s == nullptr) return Z_STREAM_ERROR;
    // True when decoding stopped directly after a stored block's header with no bits held, waiting
    // for its length bytes.
    return s->mode == STORED && s->bits == 0;
}

int inflateCopy(z_streamp dest, z_streamp source)
{
    InflateCore* s = state_of(source);
    if (s == nullptr || dest == nullptr) return Z_STREAM_ERROR;
    // Both allocations are made before dest is written, so a failure leaves dest unchanged.
    auto* c = static_cast<InflateCore*>(zmalloc(source, sizeof(InflateCore)));
    if (c == nullptr) return Z_MEM_ERROR;
    uint8_t* win = nullptr;
    if (s->window != nullptr) {
        win = static_cast<uint8_t*>(zmalloc(source, 2 * size_t{s->wsize}));
        if (win == nullptr) {
            zfree_mem(source, c);
            return Z_MEM_ERROR;
        }
        std::memcpy(win, s->window, 2 * size_t{s->wsize});
    }
    std::memcpy(static_cast<void*>(dest), source, sizeof(z_stream));
    std::memcpy(static_cast<void*>(c), s, sizeof(InflateCore));
    // state_of compares this pointer, so the copy would be refused if it still named the source.
    // The window is separate too, because each stream frees its own. ks.window may still point to
    // the source's window, but the LEN state sets it before each decoder call.
    c->strm = dest;
    c->window = win;
    dest->state = reinterpret_cast<internal_state*>(c);
    return Z_OK;
}

int inflatePrime(z_streamp strm, int bits, int value)
{
    InflateCore* s = state_of(strm);
    if (s == nullptr) return Z_STREAM_ERROR;
    // A negative count empties the bit buffer.
    if (bits < 0) {
        s->hold = 0;
        s->bits = 0;
        return Z_OK;
    }
    // The limit of 32 bits fits the 32-bit word in which the LEN state passes the held bits to the
    // block decoder.
    if (bits > 16 || s->bits + static_cast<uint32_t>(bits) > 32) return Z_STREAM_ERROR;
    const uint64_t v =
        static_cast<uint64_t>(static_cast<uint32_t>(value)) & ((uint64_t{1} << bits) - 1);
    s->hold += v << s->bits;
    s->bits += static_cast<uint32_t>(bits);
    return Z_OK;
}

long inflateMark(z_streamp strm)
{
    InflateCore* s = state_of(strm);
    if (s == nullptr) return -(1L << 16);
    // The upper part is 0 between symbols of a block and -1 otherwise; the lower part is what is
    // left of a stored block. With 100 stored bytes left the result is -65536 + 100 = -65436.
    const long back = s->mode == LEN && s->kmode != kelInflateInSymbol ? 0 : -1;
    return static_cast<long>(static_cast<unsigned long>(back) << 16) +
           (s->mode == COPY ? static_cast<long>(s->length) : 0);
}

int inflateUndermine(z_streamp strm, int)
{
    InflateCore* s = state_of(strm);
    if (s == nullptr) return Z_STREAM_ERROR;
    // Nothing is changed: distances too far back go on being refused.
    return Z_DATA_ERROR;
}

int inflateValidate(z_streamp strm, int check)
{
    InflateCore* s = state_of(strm);
    if (s == nullptr) return Z_STREAM_ERROR;
    // The check bit is not set on a raw stream. It would make wrap nonzero, and the CHECK state
    // would then wait for a trailer that raw data does not have.
    if (check && s->wrap)
        s->wrap |= 4;
    else
        s->wrap &= ~4;
    return Z_OK;
}

unsigned long inflateCodesUsed(z_streamp strm)
{
    InflateCore* s = state_of(strm);
    if (s == nullptr) return static_cast<unsigned long>(-1);
    return static_cast<unsigned long>(s->codesUsed);
}

// inflateBack: raw deflate from an input callback to an output callback, through the caller's
// window as the output buffer.
int inflateBackInit_(z_streamp strm, int windowBits, unsigned char* window, const char* version,
                     int stream_size)
{
    if (!version_ok(version, stream_size)) return Z_VERSION_ERROR;
    // Zero is not accepted here, because there is no header to supply the size and the caller's
    // buffer has to match it.
    if (strm == nullptr || window == nullptr || windowBits < 8 || windowBits > 15)
        return Z_STREAM_ERROR;
    const int r = inflateInit2_(strm, -windowBits, version, stream_size);
    if (r != Z_OK) return r;
    // Set after the init call, which zero-fills the state. inflateBack refuses a stream without
    // it.
    reinterpret_cast<InflateCore*>(strm->state)->backWindow = window;
    return Z_OK;
}

int inflateBack(z_streamp strm, in_func in, void* in_desc, out_func out, void* out_desc)
{
    InflateCore* s = state_of(strm);
    if (s == nullptr || s->backWindow == nullptr || in == nullptr || out == nullptr)
        return Z_STREAM_ERROR;
    // Each call decodes a new raw stream from the start, with empty history and bit buffer.
    reset_window(s);
    s->wrap = 0;
    const uint32_t wsize = 1u << s->wbits;
    uint32_t filled = 0;
    strm->msg = nullptr;
    if (strm->next_in == nullptr) strm->avail_in = 0;
    for (;;) {
        if (strm->avail_in == 0) {
            const unsigned char* p = nullptr;
            const unsigned n = in(in_desc, &p);
            if (n == 0 || p == nullptr) {
                // A null next_in together with Z_BUF_ERROR shows that the input callback had
                // nothing more. Output decoded so far is still offered to the output callback.
                strm->next_in = nullptr;
                strm->avail_in = 0;
                if (filled && out(out_desc, s->backWindow, filled)) return Z_BUF_ERROR;
                return Z_BUF_ERROR;
            }
            strm->next_in = p;
            strm->avail_in = n;
        }
        // Output continues behind what is already in the buffer. filled is below wsize here, as a
        // full buffer is emptied at the end of the loop, so there is room in each round.
        strm->next_out = s->backWindow + filled;
        strm->avail_out = wsize - filled;
        const int r = inflate_run(strm, Z_NO_FLUSH);
        filled = wsize - strm->avail_out;
        if (r == Z_STREAM_END) {
            if (filled && out(out_desc, s->backWindow, filled)) return Z_BUF_ERROR;
            return Z_STREAM_END;
        }
        // Z_BUF_ERROR is not in this list: it means the round made no progress, and the loop goes
        // on to fetch input.
        if (r == Z_DATA_ERROR || r == Z_MEM_ERROR || r == Z_STREAM_ERROR) return r;
        // The buffer can be reused from the start once it is delivered, because inflate_run keeps
        // the history in its own window and does not read this one in later rounds.
        if (filled == wsize) {
            if (out(out_desc, s->backWindow, filled)) return Z_BUF_ERROR;
            filled = 0;
        }
    }
}

int inflateBackEnd(z_streamp strm)
{
    // Frees the state and the internal history; the window passed to inflateBackInit_ stays the
    // caller's to free.
    return inflateEnd(strm);
}

} // extern "C"
