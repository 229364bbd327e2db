// liblz4.so.1 on kelDC: the frame API (LZ4F_*) and its FILE* helpers, on the block and HC entry
// points of lz4_block.cpp. Frames: magic 0x184D2204, the frame descriptor with its XXH32 header
// checksum, linked or independent blocks with optional block checksums, the end mark and the
// optional content checksum; skippable frames are passed over.
#include "keldc.h"
#include "lz4_abi.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// --- XXH32 -----------------------------------------------------------------------------------

constexpr uint32_t P1 = 2654435761u, P2 = 2246822519u, P3 = 3266489917u, P4 = 668265263u,
                   P5 = 374761393u;
inline uint32_t rotl(uint32_t x, int r)
{
    return (x << r) | (x >> (32 - r));
}
inline uint32_t rd32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void wr32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 16), p[3] = uint8_t(v >> 24);
}
inline uint32_t round32(uint32_t acc, uint32_t in)
{
    return rotl(acc + in * P2, 13) * P1;
}

// Streaming hash state: v holds the four lanes, mem the 0 to 15 bytes that do not fill a 16-byte
// stripe yet. Between calls memSize stays below 16, so how the input is cut into updates has no
// effect on the digest.
struct Xxh32 {
    uint64_t total;
    uint32_t v[4];
    uint8_t mem[16];
    uint32_t memSize;

    void reset()
    {
        total = 0;
        v[0] = P1 + P2;
        v[1] = P2;
        v[2] = 0;
        // Unsigned wrap-around is intended here and in the sums of reset, round32 and digest; all
        // of the hash is arithmetic modulo 2^32.
        v[3] = 0u - P1;
        memSize = 0;
    }
    void update(const uint8_t* p, size_t n)
    {
        total += n;
        // Too little for a stripe: the bytes are just collected. With memSize 10, an update of 5
        // gives 15 and returns here, while an update of 6 gives 16 and falls through to the
        // mixing.
        if (memSize + n < 16) {
            std::memcpy(mem + memSize, p, n);
            memSize += static_cast<uint32_t>(n);
            return;
        }
        // The stripe begun by an earlier update has to be finished first, because the lanes must
        // take the bytes in stream order.
        if (memSize) {
            const size_t k = 16 - memSize;
            std::memcpy(mem + memSize, p, k);
            for (int i = 0; i < 4; ++i)
                v[i] = round32(v[i], rd32(mem + 4 * i));
            p += k;
            n -= k;
            memSize = 0;
        }
        while (n >= 16) {
            for (int i = 0; i < 4; ++i)
                v[i] = round32(v[i], rd32(p + 4 * i));
            p += 16;
            n -= 16;
        }
        std::memcpy(mem, p, n);
        memSize = static_cast<uint32_t>(n);
    }
    // Works on copies of the lanes and the tail, so the state is unchanged and further updates may
    // follow.
    uint32_t digest() const
    {
        // The test is on total, not memSize: after 32 bytes memSize is 0, yet the lanes hold data.
        // Below 16 bytes no stripe was mixed and v[2] is still the zero seed, so h starts as P5.
        uint32_t h = total >= 16 ? rotl(v[0], 1) + rotl(v[1], 7) + rotl(v[2], 12) + rotl(v[3], 18)
                                 : v[2] + P5;
        // The length enters modulo 2^32, though total counts in 64 bits.
        h += static_cast<uint32_t>(total);
        const uint8_t* p = mem;
        uint32_t n = memSize;
        while (n >= 4) {
            h = rotl(h + rd32(p) * P3, 17) * P4;
            p += 4;
            n -= 4;
        }
        while (n-- > 0)
            h = rotl(h + *p++ * P5, 11) * P1;
        h ^= h >> 15;
        h *= P2;
        h ^= h >> 13;
        h *= P3;
        h ^= h >> 16;
        return h;
    }
};

uint32_t xxh32(const void* p, size_t n)
{
    Xxh32 x;
    x.reset();
    x.update(static_cast<const uint8_t*>(p), n);
    return x.digest();
}

// --- Common ----------------------------------------------------------------------------------

constexpr uint32_t kMagic = 0x184D2204u;
constexpr size_t kWindow = 65536;
constexpr int kHcMin = 3;

// Errors travel in the same size_t as byte counts: code e becomes 2^N - e, at the very top of the
// range. Code 1 turns into SIZE_MAX, a value no real size reaches, and LZ4F_isError separates the
// two by one comparison.
size_t err(LZ4F_errorCodes e)
{
    return static_cast<size_t>(-static_cast<ptrdiff_t>(e));
}

// Allocation hooks of the caller, with malloc and free used where a hook is null. Allocation and
// release choose their hook separately, so a caller that sets customAlloc must set the matching
// customFree too.
struct Mem {
    LZ4F_CustomMem m{};
    void* get(size_t n) const
    {
        return m.customAlloc ? m.customAlloc(m.opaqueState, n) : std::malloc(n);
    }
    // Without a calloc hook the memory comes from get and is cleared here, so customAlloc alone is
    // enough to serve both kinds of request.
    void* zeroed(size_t n) const
    {
        if (m.customCalloc) return m.customCalloc(m.opaqueState, n);
        void* p = get(n);
        if (p) std::memset(p, 0, n);
        return p;
    }
    void put(void* p) const
    {
        if (!p) return;
        if (m.customFree)
            m.customFree(m.opaqueState, p);
        else
            std::free(p);
    }
};

// Maps the block size id of the frame descriptor to bytes, each step from 4 to 7 being four times
// the last. Id 0 is the default and means 64 KiB; 0 as the result marks an invalid id, which
// callers test for.
size_t block_size(int id)
{
    switch (id) {
    case 0:
    case 4:
        return 64 * 1024;
    case 5:
        return 256 * 1024;
    case 6:
        return 1024 * 1024;
    case 7:
        return 4 * 1024 * 1024;
    default:
        return 0;
    }
}

// Largest output of one update followed by the end of the frame. A block that does not shrink is
// stored, so n bytes cost at most n + 4 plus the checksum. For 100000 bytes, null prefs and a full
// buffer: maxSrc is 165535, full 2, last 0, giving (4 + 4) * 2 + 131072 + 8 = 131096.
size_t bound_internal(size_t srcSize, const LZ4F_preferences_t* prefs, size_t alreadyBuffered)
{
    LZ4F_preferences_t worst{};
    worst.frameInfo.contentChecksumFlag = LZ4F_contentChecksumEnabled;
    worst.frameInfo.blockChecksumFlag = LZ4F_blockChecksumEnabled;
    const LZ4F_preferences_t* p = prefs ? prefs : &worst;
    // With no source the call stands for a flush or an end, which writes the partial block too;
    // otherwise a partial block is counted just under autoFlush and stays buffered without it.
    const unsigned flush = p->autoFlush | (srcSize == 0);
    const size_t bs = block_size(p->frameInfo.blockSizeID);
    // A buffer that reaches bs is written at once, so at most bs - 1 bytes can wait. This also
    // tames the SIZE_MAX that LZ4F_compressBound passes for "unknown".
    const size_t maxBuffered = bs - 1;
    const size_t buffered = alreadyBuffered < maxBuffered ? alreadyBuffered : maxBuffered;
    const size_t maxSrc = srcSize + buffered;
    const size_t full = maxSrc / bs;
    // The mask works because block sizes are powers of two; the id must be a valid one, as bs is
    // also the divisor above.
    const size_t partial = maxSrc & (bs - 1);
    const size_t last = flush ? partial : 0;
    const size_t blocks = full + (last > 0);
    const size_t crc = 4 * static_cast<size_t>(p->frameInfo.blockChecksumFlag);
    const size_t end = 4 + 4 * static_cast<size_t>(p->frameInfo.contentChecksumFlag);
    return (4 + crc) * blocks + bs * full + last + end;
}

// Picks the smallest block size that holds the whole source, but none above the requested one. For
// a request of 7 and 300000 bytes, 64 KiB and 256 KiB are too small and id 6 (1 MiB) is returned.
// The default id 0 comes back unchanged, since it is not above 4.
LZ4F_blockSizeID_t optimal_id(LZ4F_blockSizeID_t requested, size_t srcSize)
{
    int proposed = LZ4F_max64KB;
    size_t maxBlock = 64 * 1024;
    while (static_cast<int>(requested) > proposed) {
        if (srcSize <= maxBlock) return static_cast<LZ4F_blockSizeID_t>(proposed);
        ++proposed;
        maxBlock <<= 2;
    }
    return requested;
}

} // namespace

// Owns a private copy of at most the last 64 KiB of the dictionary, so the memory the caller
// passed in can go once it is created.
struct LZ4F_CDict_s {
    Mem mem;
    uint8_t* dict;
    size_t size;
};

// State of one compressor, usable for many frames one after the other. The buffers survive from
// frame to frame and grow when a frame needs more; compressBegin resets the rest. Between calls
// tmpInSize is below blockSize.
struct LZ4F_cctx_s {
    Mem mem;
    LZ4F_preferences_t prefs;
    int stage; // 0: no frame open, 1: frame begun
    size_t blockSize;
    uint8_t* tmpIn;
    size_t tmpInCap, tmpInSize;
    uint8_t* dictBuf; // history of linked blocks (64 KiB)
    LZ4_stream_t* fast;
    LZ4_streamHC_t* hc;
    // Linked blocks of the fast encoder: every block is copied behind the history in one
    // buffer, so that the encoder reads history in front of its source (its fastest form).
    uint8_t* win;
    // winLen counts the bytes in win that are in use, history included; the next block is copied
    // to that position.
    size_t winCap, winLen;
    uint8_t* table;
    // Hash and count of the plain input, advanced by make_block as blocks are written. Bytes that
    // still wait in tmpIn are in neither.
    Xxh32 content;
    uint64_t totalIn;
};

namespace {

bool linked(const LZ4F_cctx* c)
{
    return c->prefs.frameInfo.blockMode == LZ4F_blockLinked;
}
// Levels below 3, negative ones included, take the fast encoder, and its acceleration stays at 1
// whatever the level.
bool use_hc(const LZ4F_cctx* c)
{
    return c->prefs.compressionLevel >= kHcMin;
}

// Writes one block (header, data, optional checksum). Returns its size.
size_t make_block(LZ4F_cctx* c, const uint8_t* src, size_t n, uint8_t* dst, bool raw)
{
    // 0 means "not compressed": it stays so for raw blocks and after an encoder failure, and both
    // lead to the stored form below.
    int cSize = 0;
    const int in = static_cast<int>(n);
    char* out = reinterpret_cast<char*>(dst + 4);
    const char* s = reinterpret_cast<const char*>(src);
    if (linked(c) && !use_hc(c)) {
        // Positions count from the buffer's start; when it is full the last 64 KiB move to the
        // front and positions start again after them.
        if (c->winLen + n > c->winCap) {
            // The room left after the move is enough: winCap is 64 KiB plus at least one block
            // size, and n is at most one block. With 64 KiB blocks winCap is 1114112, so 17 blocks
            // fit and the 18th causes the first move.
            const size_t keep = c->winLen < kWindow ? c->winLen : kWindow;
            std::memmove(c->win, c->win + c->winLen - keep, keep);
            c->winLen = keep;
        }
        uint8_t* at = c->win + c->winLen;
        // Raw blocks are copied as well. The decoder counts them in its output, so match distances
        // of later blocks would be wrong if they were left out of the history.
        std::memcpy(at, src, n);
        if (!raw) {
            int32_t covered = in;
            // One byte less than the input is the limit, so a block that would not shrink fails in
            // the encoder and is stored. For a block of 1 byte the limit is 0 and the encoder is
            // not called.
            int32_t len = in - 1;
            const KelResult r =
                len < 1 ? kelWarnDstFull
                        : kelsEncodeLZ4DictSafe_8u(at, static_cast<int32_t>(c->winLen), &covered,
                                                   reinterpret_cast<uint8_t*>(out), &len, c->table,
                                                   nullptr, 0);
            cSize = r == kelOk ? len : 0;
        }
        // The block becomes history whether it was compressed or stored.
        c->winLen += n;
    } else if (!raw) {
        if (use_hc(c)) {
            // Independent blocks must be decodable alone, so the stream forgets earlier blocks
            // before each one.
            if (!linked(c)) LZ4_resetStreamHC_fast(c->hc, c->prefs.compressionLevel);
            cSize = LZ4_compress_HC_continue(c->hc, s, out, in, in - 1);
        } else if (linked(c)) {
            cSize = LZ4_compress_fast_continue(c->fast, s, out, in, in - 1, 1);
        } else {
            cSize = LZ4_compress_fast_extState(c->fast, s, out, in, in - 1, 1);
        }
    }
    uint32_t word;
    // Stored form: the source itself goes after the header word and bit 31 marks it. A block of
    // 100 bytes that does not shrink gets the word 0x80000064. Callers pass at least 1 byte, and
    // cSize is above 0 in the other branch, so no block is mistaken for the end mark, which is the
    // word 0.
    if (cSize <= 0 || static_cast<size_t>(cSize) >= n) {
        std::memcpy(out, src, n);
        cSize = in;
        word = static_cast<uint32_t>(n) | 0x80000000u;
    } else {
        word = static_cast<uint32_t>(cSize);
    }
    wr32(dst, word);
    size_t total = 4 + static_cast<size_t>(cSize);
    if (c->prefs.frameInfo.blockChecksumFlag) {
        // Hashes the bytes as they stand in the frame, compressed or stored, without the header
        // word. The decoder can thus check a block before it decodes it.
        wr32(dst + total, xxh32(out, static_cast<size_t>(cSize)));
        total += 4;
    }
    if (linked(c) && use_hc(c)) {
        // Keep the history in our own memory: the caller's buffer may be gone by the next block.
        if (raw) {
            // A stored block is history too: hand it to the encoder as its dictionary.
            LZ4_loadDictHC(c->hc, s, in);
        }
        LZ4_saveDictHC(c->hc, reinterpret_cast<char*>(c->dictBuf), static_cast<int>(kWindow));
    }
    // The content checksum covers the plain bytes in block order, so each block must pass through
    // here exactly once.
    if (c->prefs.frameInfo.contentChecksumFlag) c->content.update(src, n);
    c->totalIn += n;
    return total;
}

// Common body of the compressed and uncompressed updates: tops up the buffered block, writes whole
// blocks straight from the source, then buffers or flushes the rest. With 60000 bytes buffered, 64
// KiB blocks and 100000 new bytes, 5536 complete the first block, 65536 form the second and 28928
// wait in tmpIn.
size_t update(LZ4F_cctx* c, void* dstBuffer, size_t dstCapacity, const void* srcBuffer,
              size_t srcSize, bool raw)
{
    if (!c) return err(LZ4F_ERROR_parameter_null);
    if (c->stage != 1) return err(LZ4F_ERROR_compressionState_uninitialized);
    if (srcSize > 0 && !srcBuffer) return err(LZ4F_ERROR_parameter_null);
    // The one capacity check for all blocks of this call; make_block writes without a check of its
    // own. It comes before any state changes, so a caller can retry with a larger buffer.
    if (dstCapacity < bound_internal(srcSize, &c->prefs, c->tmpInSize))
        return err(LZ4F_ERROR_dstMaxSize_tooSmall);
    auto* dst = static_cast<uint8_t*>(dstBuffer);
    const auto* src = static_cast<const uint8_t*>(srcBuffer);
    size_t out = 0;
    const size_t bs = c->blockSize;
    if (c->tmpInSize > 0) {
        const size_t k = bs - c->tmpInSize < srcSize ? bs - c->tmpInSize : srcSize;
        std::memcpy(c->tmpIn + c->tmpInSize, src, k);
        c->tmpInSize += k;
        src += k;
        srcSize -= k;
        if (c->tmpInSize == bs) {
            // Buffered bytes carry no mark of the call that brought them: the call that fills the
            // block decides whether it is raw, and a flush asks for compression.
            out += make_block(c, c->tmpIn, bs, dst + out, raw);
            c->tmpInSize = 0;
        }
    }
    while (srcSize >= bs) {
        out += make_block(c, src, bs, dst + out, raw);
        src += bs;
        srcSize -= bs;
    }
    // If the buffer is still partly full, the source was used up above and srcSize is 0. Reaching
    // this branch therefore means tmpIn is empty, and the copy to its start overwrites nothing.
    if (srcSize > 0) {
        if (c->prefs.autoFlush) {
            out += make_block(c, src, srcSize, dst + out, raw);
        } else {
            std::memcpy(c->tmpIn, src, srcSize);
            c->tmpInSize = srcSize;
        }
    }
    return out;
}

// Makes sure the buffers for the chosen preferences exist; prefs and blockSize must be set first.
// Buffers are replaced when too small and their old contents dropped, which is fine at the start
// of a frame. After a failure the capacity is 0 and the pointer null, so a later begin tries
// again.
bool cctx_buffers(LZ4F_cctx* c)
{
    if (c->tmpInCap < c->blockSize) {
        c->mem.put(c->tmpIn);
        c->tmpIn = static_cast<uint8_t*>(c->mem.get(c->blockSize));
        c->tmpInCap = c->tmpIn ? c->blockSize : 0;
        if (!c->tmpIn) return false;
    }
    if (!c->dictBuf) c->dictBuf = static_cast<uint8_t*>(c->mem.get(kWindow));
    // Left uninitialised here; compressBegin runs LZ4_resetStream on it before a frame of the fast
    // encoder uses it.
    if (!c->fast) c->fast = static_cast<LZ4_stream_t*>(c->mem.get(sizeof(LZ4_stream_t)));
    if (use_hc(c) && !c->hc) {
        const size_t n = static_cast<size_t>(LZ4_sizeofStateHC());
        void* p = c->mem.get(n);
        c->hc = p ? LZ4_initStreamHC(p, n) : nullptr;
    }
    if (linked(c) && !use_hc(c)) {
        // Room for 64 KiB of history and at least 1 MiB of blocks, so that small blocks cause a
        // move of the history about once per MiB and not at each block. For 4 MiB blocks it is
        // 65536 + 4194304 bytes.
        const size_t need = kWindow + (c->blockSize > (1u << 20) ? c->blockSize : (1u << 20));
        if (c->winCap < need) {
            c->mem.put(c->win);
            c->win = static_cast<uint8_t*>(c->mem.get(need));
            c->winCap = c->win ? need : 0;
        }
        if (!c->table) c->table = static_cast<uint8_t*>(c->mem.get(16384));
        if (!c->win || !c->table) return false;
    }
    return c->dictBuf && c->fast && (!use_hc(c) || c->hc);
}

} // namespace

// --- Errors and sizes --------------------------------------------------------------------------

unsigned LZ4F_isError(LZ4F_errorCode_t code)
{
    return code > err(LZ4F_ERROR_maxCode);
}

const char* LZ4F_getErrorName(LZ4F_errorCode_t code)
{
    static const char* const kNames[] = {"OK_NoError",
                                         "ERROR_GENERIC",
                                         "ERROR_maxBlockSize_invalid",
                                         "ERROR_blockMode_invalid",
                                         "ERROR_contentChecksumFlag_invalid",
                                         "ERROR_compressionLevel_invalid",
                                         "ERROR_headerVersion_wrong",
                                         "ERROR_blockChecksum_invalid",
                                         "ERROR_reservedFlag_set",
                                         "ERROR_allocation_failed",
                                         "ERROR_srcSize_tooLarge",
                                         "ERROR_dstMaxSize_tooSmall",
                                         "ERROR_frameHeader_incomplete",
                                         "ERROR_frameType_unknown",
                                         "ERROR_frameSize_wrong",
                                         "ERROR_srcPtr_wrong",
                                         "ERROR_decompressionFailed",
                                         "ERROR_headerChecksum_invalid",
                                         "ERROR_contentChecksum_invalid",
                                         "ERROR_frameDecoding_alreadyStarted",
                                         "ERROR_compressionState_uninitialized",
                                         "ERROR_parameter_null",
                                         "ERROR_maxCode"};
    // Negation turns the result back into the small code, which is used as the index; the table
    // must keep the order of the LZ4F_errorCodes enum. The isError test keeps the index inside the
    // table.
    if (LZ4F_isError(code)) return kNames[-static_cast<ptrdiff_t>(code)];
    return "Unspecified error code";
}

LZ4F_errorCodes LZ4F_getErrorCode(size_t functionResult)
{
    if (!LZ4F_isError(functionResult)) return LZ4F_OK_NoError;
    return static_cast<LZ4F_errorCodes>(-static_cast<ptrdiff_t>(functionResult));
}

int LZ4F_compressionLevel_max(void)
{
    return 12;
}
unsigned LZ4F_getVersion(void)
{
    return 100;
}

size_t LZ4F_getBlockSize(LZ4F_blockSizeID_t id)
{
    const size_t n = block_size(id);
    return n ? n : err(LZ4F_ERROR_maxBlockSize_invalid);
}

// The caller does not say how much is buffered, so the worst case is assumed, unless autoFlush
// guarantees that nothing waits between calls.
size_t LZ4F_compressBound(size_t srcSize, const LZ4F_preferences_t* prefs)
{
    if (prefs && prefs->autoFlush) return bound_internal(srcSize, prefs, 0);
    return bound_internal(srcSize, prefs, static_cast<size_t>(-1));
}

// Bound for a whole frame in one go: the longest header is 19 bytes (magic 4, flags 2, content
// size 8, dictionary id 4, checksum 1). For 100 bytes and null prefs: 19 + 4 + 100 + 4 = 127. It
// repeats the autoFlush and block size choices of LZ4F_compressFrame_usingCDict and has to stay in
// step with them.
size_t LZ4F_compressFrameBound(size_t srcSize, const LZ4F_preferences_t* prefsPtr)
{
    LZ4F_preferences_t prefs{};
    if (prefsPtr) prefs = *prefsPtr;
    prefs.autoFlush = 1;
    prefs.frameInfo.blockSizeID = optimal_id(prefs.frameInfo.blockSizeID, srcSize);
    return 19 + bound_internal(srcSize, &prefs, 0);
}

// --- Compression contexts ----------------------------------------------------------------------

LZ4F_cctx* LZ4F_createCompressionContext_advanced(LZ4F_CustomMem customMem, unsigned version)
{
    (void)version;
    Mem mem{customMem};
    auto* c = static_cast<LZ4F_cctx*>(mem.zeroed(sizeof(LZ4F_cctx)));
    if (!c) return nullptr;
    std::memset(static_cast<void*>(c), 0, sizeof(*c));
    // Comes after the clearing, which would wipe the hooks. The zeroes are a valid idle state:
    // stage 0 and no buffers.
    c->mem = mem;
    return c;
}

LZ4F_errorCode_t LZ4F_createCompressionContext(LZ4F_cctx** cctxPtr, unsigned version)
{
    if (!cctxPtr) return err(LZ4F_ERROR_parameter_null);
    *cctxPtr = LZ4F_createCompressionContext_advanced(LZ4F_CustomMem{}, version);
    return *cctxPtr ? 0 : err(LZ4F_ERROR_allocation_failed);
}

LZ4F_errorCode_t LZ4F_freeCompressionContext(LZ4F_cctx* c)
{
    if (!c) return 0;
    // The hooks live inside the context, so they are copied out before the context itself is
    // released through them. Buffers that were not allocated are null, which put ignores.
    const Mem mem = c->mem;
    mem.put(c->tmpIn);
    mem.put(c->dictBuf);
    mem.put(c->fast);
    mem.put(c->hc);
    mem.put(c->win);
    mem.put(c->table);
    mem.put(c);
    return 0;
}

size_t LZ4F_compressBegin_usingCDict(LZ4F_cctx* c, void* dstBuffer, size_t dstCapacity,
                                     const LZ4F_CDict* cdict, const LZ4F_preferences_t* prefsPtr)
{
    if (!c || !dstBuffer) return err(LZ4F_ERROR_parameter_null);
    if (dstCapacity < 19) return err(LZ4F_ERROR_dstMaxSize_tooSmall);
    LZ4F_preferences_t prefs{};
    if (prefsPtr) prefs = *prefsPtr;
    if (prefs.compressionLevel > 12) prefs.compressionLevel = 12;
    if (block_size(prefs.frameInfo.blockSizeID) == 0) return err(LZ4F_ERROR_maxBlockSize_invalid);
    if (prefs.frameInfo.blockSizeID == LZ4F_default) prefs.frameInfo.blockSizeID = LZ4F_max64KB;
    c->prefs = prefs;
    c->blockSize = block_size(prefs.frameInfo.blockSizeID);
    if (!cctx_buffers(c)) return err(LZ4F_ERROR_allocation_failed);
    c->tmpInSize = 0;
    c->totalIn = 0;
    c->content.reset();
    if (use_hc(c)) {
        LZ4_resetStreamHC_fast(c->hc, prefs.compressionLevel);
        if (cdict)
            LZ4_loadDictHC(c->hc, reinterpret_cast<const char*>(cdict->dict),
                           static_cast<int>(cdict->size));
    } else {
        LZ4_resetStream(c->fast);
        if (cdict)
            LZ4_loadDict(c->fast, reinterpret_cast<const char*>(cdict->dict),
                         static_cast<int>(cdict->size));
        if (linked(c)) {
            c->winLen = 0;
            if (cdict && cdict->size > 0) {
                // The dictionary is the history of the first block: in the buffer and hashed.
                std::memcpy(c->win, cdict->dict, cdict->size);
                c->winLen = cdict->size;
                const size_t room = cdict->size + cdict->size / 255 + 16;
                auto* scratch = static_cast<uint8_t*>(c->mem.get(room));
                if (!scratch) return err(LZ4F_ERROR_allocation_failed);
                int32_t len = 0;
                kelsEncodeLZ4Dict_8u(c->win, 0, static_cast<int32_t>(cdict->size), scratch, &len,
                                     c->table, nullptr, 0);
                c->mem.put(scratch);
            }
        }
    }
    auto* d = static_cast<uint8_t*>(dstBuffer);
    wr32(d, kMagic);
    uint8_t* fd = d + 4;
    size_t n = 0;
    fd[n++] = static_cast<uint8_t>(
        (1u << 6) | ((static_cast<unsigned>(prefs.frameInfo.blockMode) & 1u) << 5) |
        ((static_cast<unsigned>(prefs.frameInfo.blockChecksumFlag) & 1u) << 4) |
        ((prefs.frameInfo.contentSize > 0 ? 1u : 0u) << 3) |
        ((static_cast<unsigned>(prefs.frameInfo.contentChecksumFlag) & 1u) << 2) |
        (prefs.frameInfo.dictID > 0 ? 1u : 0u));
    fd[n++] = static_cast<uint8_t>((prefs.frameInfo.blockSizeID & 7) << 4);
    if (prefs.frameInfo.contentSize) {
        for (int i = 0; i < 8; ++i)
            fd[n++] = static_cast<uint8_t>(prefs.frameInfo.contentSize >> (8 * i));
    }
    if (prefs.frameInfo.dictID) {
        wr32(fd + n, prefs.frameInfo.dictID);
        n += 4;
    }
    fd[n] = static_cast<uint8_t>(xxh32(fd, n) >> 8);
    ++n;
    c->stage = 1;
    return 4 + n;
}

size_t LZ4F_compressBegin(LZ4F_cctx* c, void* dst, size_t dstCapacity,
                          const LZ4F_preferences_t* prefs)
{
    return LZ4F_compressBegin_usingCDict(c, dst, dstCapacity, nullptr, prefs);
}

size_t LZ4F_compressUpdate(LZ4F_cctx* c, void* dst, size_t dstCapacity, const void* src,
                           size_t srcSize, const LZ4F_compressOptions_t*)
{
    return update(c, dst, dstCapacity, src, srcSize, false);
}

size_t LZ4F_uncompressedUpdate(LZ4F_cctx* c, void* dst, size_t dstCapacity, const void* src,
                               size_t srcSize, const LZ4F_compressOptions_t*)
{
    return update(c, dst, dstCapacity, src, srcSize, true);
}

// Writes the partial block as a shorter one and leaves the frame open. With nothing buffered it
// returns 0 before it looks at the destination, so dstBuffer may then be null.
size_t LZ4F_flush(LZ4F_cctx* c, void* dstBuffer, size_t dstCapacity, const LZ4F_compressOptions_t*)
{
    if (!c) return err(LZ4F_ERROR_parameter_null);
    if (c->stage != 1) return err(LZ4F_ERROR_compressionState_uninitialized);
    if (c->tmpInSize == 0) return 0;
    if (!dstBuffer) return err(LZ4F_ERROR_parameter_null);
    // 4 bytes for the header word and 4 for a block checksum, asked for whether or not checksums
    // are on.
    if (dstCapacity < c->tmpInSize + 8) return err(LZ4F_ERROR_dstMaxSize_tooSmall);
    const size_t n = make_block(c, c->tmpIn, c->tmpInSize, static_cast<uint8_t*>(dstBuffer), false);
    c->tmpInSize = 0;
    return n;
}

// Flushes the rest, then writes the end mark and the optional content checksum. The flush must
// come first, as it feeds the last bytes to the checksum and to totalIn.
size_t LZ4F_compressEnd(LZ4F_cctx* c, void* dstBuffer, size_t dstCapacity,
                        const LZ4F_compressOptions_t* opt)
{
    const size_t flushed = LZ4F_flush(c, dstBuffer, dstCapacity, opt);
    if (LZ4F_isError(flushed)) return flushed;
    auto* d = static_cast<uint8_t*>(dstBuffer) + flushed;
    const size_t need = 4 + (c->prefs.frameInfo.contentChecksumFlag ? 4 : 0);
    // The flush may have passed with a null dstBuffer when nothing was buffered, so the pointer is
    // tested again here.
    if (!dstBuffer || dstCapacity - flushed < need) return err(LZ4F_ERROR_dstMaxSize_tooSmall);
    wr32(d, 0);
    if (c->prefs.frameInfo.contentChecksumFlag) wr32(d + 4, c->content.digest());
    // The frame is closed before the size is compared: on a mismatch the end is already written
    // and the context needs a new begin.
    c->stage = 0;
    if (c->prefs.frameInfo.contentSize && c->prefs.frameInfo.contentSize != c->totalIn)
        return err(LZ4F_ERROR_frameSize_wrong);
    return flushed + need;
}

// Whole frame in one call: begin, a single update and end. With autoFlush the update leaves
// nothing buffered. An empty source under default preferences gives 7 + 0 + 4 = 11 bytes.
size_t LZ4F_compressFrame_usingCDict(LZ4F_cctx* c, void* dst, size_t dstCapacity, const void* src,
                                     size_t srcSize, const LZ4F_CDict* cdict,
                                     const LZ4F_preferences_t* prefsPtr)
{
    LZ4F_preferences_t prefs{};
    if (prefsPtr) prefs = *prefsPtr;
    // Any nonzero content size is a request for the field; the real size replaces it, so the check
    // in compressEnd holds.
    if (prefs.frameInfo.contentSize != 0) prefs.frameInfo.contentSize = srcSize;
    prefs.frameInfo.blockSizeID = optimal_id(prefs.frameInfo.blockSizeID, srcSize);
    prefs.autoFlush = 1;
    // A single block has no earlier block to refer to, so it is marked independent, which also
    // spares the window of linked blocks.
    if (srcSize <= block_size(prefs.frameInfo.blockSizeID))
        prefs.frameInfo.blockMode = LZ4F_blockIndependent;
    // Checked once for the whole frame, and large enough for the separate checks in begin, update
    // and end.
    if (dstCapacity < LZ4F_compressFrameBound(srcSize, &prefs))
        return err(LZ4F_ERROR_dstMaxSize_tooSmall);
    auto* d = static_cast<uint8_t*>(dst);
    size_t n = LZ4F_compressBegin_usingCDict(c, d, dstCapacity, cdict, &prefs);
    if (LZ4F_isError(n)) return n;
    size_t r = LZ4F_compressUpdate(c, d + n, dstCapacity - n, src, srcSize, nullptr);
    if (LZ4F_isError(r)) return r;
    n += r;
    r = LZ4F_compressEnd(c, d + n, dstCapacity - n, nullptr);
    if (LZ4F_isError(r)) return r;
    return n + r;
}

size_t LZ4F_compressFrame(void* dst, size_t dstCapacity, const void* src, size_t srcSize,
                          const LZ4F_preferences_t* prefs)
{
    LZ4F_cctx* c = nullptr;
    const size_t e = LZ4F_createCompressionContext(&c, 100);
    if (LZ4F_isError(e)) return e;
    const size_t r =
        LZ4F_compressFrame_usingCDict(c, dst, dstCapacity, src, srcSize, nullptr, prefs);
    LZ4F_freeCompressionContext(c);
    return r;
}

LZ4F_CDict* LZ4F_createCDict_advanced(LZ4F_CustomMem customMem, const void* dict, size_t dictSize)
{
    Mem mem{customMem};
    auto* cd = static_cast<LZ4F_CDict*>(mem.get(sizeof(LZ4F_CDict)));
    if (!cd) return nullptr;
    const auto* p = static_cast<const uint8_t*>(dict);
    if (!p) dictSize = 0;
    // LZ4 offsets are 16 bits wide and reach back at most 65535 bytes, so earlier parts of the
    // dictionary could not be referenced. This limit also lets the dictionary fit into win in
    // compressBegin.
    if (dictSize > kWindow) {
        p += dictSize - kWindow;
        dictSize = kWindow;
    }
    cd->mem = mem;
    cd->size = dictSize;
    // At least 1 byte is requested, so a null result means failure even for an empty dictionary.
    cd->dict = static_cast<uint8_t*>(mem.get(dictSize ? dictSize : 1));
    if (!cd->dict) {
        mem.put(cd);
        return nullptr;
    }
    if (dictSize) std::memcpy(cd->dict, p, dictSize);
    return cd;
}

LZ4F_CDict* LZ4F_createCDict(const void* dict, size_t dictSize)
{
    return LZ4F_createCDict_advanced(LZ4F_CustomMem{}, dict, dictSize);
}

void LZ4F_freeCDict(LZ4F_CDict* cd)
{
    if (!cd) return;
    const Mem mem = cd->mem;
    mem.put(cd->dict);
    mem.put(cd);
}

// --- Decompression -------------------------------------------------------------------------------

namespace {
// A frame goes from D_Header to D_BlockHeader, then repeats D_Block and D_BlockHeader, with
// D_Output between them when the block was decoded into the window. The end mark leads to
// D_Checksum or straight back to D_Header. Skippable frames go from D_Header to D_Skip and back.
enum DStage { D_Header, D_BlockHeader, D_Block, D_Output, D_Checksum, D_Skip };
}

// State of a decoder that can stop at any byte of input or output and go on in the next call. What
// is half read waits in hdr or in, what is half delivered waits in win.
struct LZ4F_dctx_s {
    Mem mem;
    int stage;
    LZ4F_frameInfo_t info;
    uint8_t hdr[19];
    size_t hdrHave, hdrNeed;
    size_t blockSize;
    // Also used for the 4 bytes of a block header and of the content checksum, so inHave must be 0
    // at each change of stage.
    uint8_t* in; // block being collected (data and checksum)
    size_t inCap, inHave, inNeed;
    bool raw;
    uint8_t* win; // history (up to 64 KiB) followed by the block being written out
    // The pending block starts at win + hist; its bytes from outPos to outLen are still to be
    // delivered. hist must not change while they wait.
    size_t winCap, hist, outPos, outLen;
    // Linked blocks decoded straight into the caller's buffer during this call: their output is
    // the newest history, read in front of the next block; it moves to the window when the call
    // ends or a block goes through the window.
    uint8_t* tailStart;
    size_t tailLen;
    uint64_t skip;
    uint64_t produced;
    Xxh32 content;
    // Borrowed from the caller until the header is complete; parse_header then copies its end into
    // the window.
    const uint8_t* dict;
    size_t dictSize;
    // dctx_reset does not clear this, so once requested it also holds for later frames of the
    // context.
    bool skipChecksums;
};

namespace {

// Back to waiting for a new frame. Buffers are kept for reuse, and info is kept so that
// LZ4F_getFrameInfo can still read it when a frame ended inside its own call. A dictionary is
// forgotten and must be passed again.
void dctx_reset(LZ4F_dctx* d)
{
    d->tailStart = nullptr;
    d->tailLen = 0;
    d->stage = D_Header;
    d->hdrHave = 0;
    // The shortest header: magic, two flag bytes and the checksum byte. It holds the flag byte
    // that tells the full length.
    d->hdrNeed = 7;
    d->hist = 0;
    d->outPos = d->outLen = 0;
    d->produced = 0;
    d->dict = nullptr;
    d->dictSize = 0;
}

size_t parse_header(LZ4F_dctx* d)
{
    const uint8_t* h = d->hdr;
    const uint8_t flg = h[4], bd = h[5];
    if ((flg >> 6) != 1) return err(LZ4F_ERROR_headerVersion_wrong);
    if ((flg & 2) || (bd & 0x8F)) return err(LZ4F_ERROR_reservedFlag_set);
    const int id = (bd >> 4) & 7;
    if (id < 4) return err(LZ4F_ERROR_maxBlockSize_invalid);
    size_t n = 2;
    LZ4F_frameInfo_t info{};
    info.blockMode = (flg & 0x20) ? LZ4F_blockIndependent : LZ4F_blockLinked;
    info.blockChecksumFlag = (flg & 0x10) ? LZ4F_blockChecksumEnabled : LZ4F_noBlockChecksum;
    info.contentChecksumFlag = (flg & 0x04) ? LZ4F_contentChecksumEnabled : LZ4F_noContentChecksum;
    info.blockSizeID = static_cast<LZ4F_blockSizeID_t>(id);
    info.frameType = LZ4F_frame;
    if (flg & 0x08) {
        for (unsigned i = 0; i < 8; ++i)
            info.contentSize |= static_cast<unsigned long long>(h[4 + n + i]) << (8 * i);
        n += 8;
    }
    if (flg & 0x01) {
        info.dictID = rd32(h + 4 + n);
        n += 4;
    }
    if (static_cast<uint8_t>(xxh32(h + 4, n) >> 8) != h[4 + n])
        return err(LZ4F_ERROR_headerChecksum_invalid);
    d->info = info;
    d->blockSize = block_size(id);
    const size_t inNeed = d->blockSize + 4;
    if (d->inCap < inNeed) {
        d->mem.put(d->in);
        d->in = static_cast<uint8_t*>(d->mem.get(inNeed));
        d->inCap = d->in ? inNeed : 0;
    }
    const size_t winNeed = kWindow + d->blockSize;
    if (d->winCap < winNeed) {
        d->mem.put(d->win);
        d->win = static_cast<uint8_t*>(d->mem.get(winNeed));
        d->winCap = d->win ? winNeed : 0;
    }
    if (!d->in || !d->win) return err(LZ4F_ERROR_allocation_failed);
    d->content.reset();
    d->hist = 0;
    if (d->dict && d->dictSize) {
        const size_t k = d->dictSize > kWindow ? kWindow : d->dictSize;
        std::memcpy(d->win, d->dict + d->dictSize - k, k);
        d->hist = k;
    }
    d->produced = 0;
    d->stage = D_BlockHeader;
    d->inHave = 0;
    d->inNeed = 4;
    return 0;
}

// Moves the history held in the caller's buffer into the window (its last 64 KiB).
void flush_tail(LZ4F_dctx* d)
{
    // The tail is empty whenever a decoded block waits in the window, as decode_block flushes it
    // first. The history can therefore be moved here without overwriting undelivered bytes.
    if (d->tailLen == 0) return;
    const size_t n = d->tailLen;
    const uint8_t* end = d->tailStart + n;
    if (n >= kWindow) {
        std::memcpy(d->win, end - kWindow, kWindow);
        d->hist = kWindow;
    } else {
        // Keeps as much old history as fits beside the new bytes. With hist 65536 and n 10000, the
        // newest 55536 old bytes move to the front and the 10000 follow, 65536 in all.
        const size_t keep = d->hist + n > kWindow ? kWindow - n : d->hist;
        std::memmove(d->win, d->win + d->hist - keep, keep);
        std::memcpy(d->win + keep, d->tailStart, n);
        d->hist = keep + n;
    }
    d->tailStart = nullptr;
    d->tailLen = 0;
}

// Records `n` bytes just written at `p` in the caller's buffer as history of linked blocks.
void add_tail(LZ4F_dctx* d, uint8_t* p, size_t n)
{
    if (d->info.blockMode == LZ4F_blockIndependent) return;
    // The tail has to be one unbroken run, because it is described by a start and a length.
    if (d->tailLen > 0 && d->tailStart + d->tailLen != p) flush_tail(d);
    if (d->tailLen == 0) d->tailStart = p;
    d->tailLen += n;
}

// Keeps the last 64 KiB of output in front of the window (linked blocks), after `n` new bytes
// that stand at `p` (in the window or in the caller's buffer).
void keep_history(LZ4F_dctx* d, const uint8_t* p, size_t n)
{
    if (d->info.blockMode == LZ4F_blockIndependent) {
        d->hist = 0;
        return;
    }
    if (n >= kWindow) {
        // The new bytes alone fill the history. Source and target may both lie in win and overlap,
        // hence memmove.
        std::memmove(d->win, p + n - kWindow, kWindow);
        d->hist = kWindow;
        return;
    }
    size_t keep = d->hist + n > kWindow ? kWindow - n : d->hist;
    if (p == d->win + d->hist) {
        // Already behind the history: drop the oldest part.
        const size_t total = keep + n;
        // One move shifts the kept history and the new block together. With hist 65536 and n
        // 20000, keep is 45536 and the 65536 bytes from offset 20000 go to the front.
        std::memmove(d->win, d->win + d->hist - keep, total);
        d->hist = total;
        return;
    }
    std::memmove(d->win, d->win + d->hist - keep, keep);
    std::memcpy(d->win + keep, p, n);
    d->hist = keep + n;
}

// Decodes the collected block into dst directly (when it fits) or into the window.
size_t decode_block(LZ4F_dctx* d, const uint8_t* data, size_t size, uint8_t* dst, size_t room,
                    size_t* direct)
{
    *direct = 0;
    // The checksum stands right after the data, so the caller must pass size + 4 readable bytes
    // when the flag is set.
    if (d->info.blockChecksumFlag && !d->skipChecksums && xxh32(data, size) != rd32(data + size))
        return err(LZ4F_ERROR_blockChecksum_invalid);
    if (d->raw) {
        if (size > d->blockSize) return err(LZ4F_ERROR_maxBlockSize_invalid);
        if (dst && room >= size) {
            std::memcpy(dst, data, size);
            *direct = size;
            if (d->info.contentChecksumFlag && !d->skipChecksums) d->content.update(dst, size);
            add_tail(d, dst, size);
            d->produced += size;
            return 0;
        }
        // The tail moves first: it is older than this block and changes hist, which fixes where
        // the block is placed.
        flush_tail(d);
        std::memcpy(d->win + d->hist, data, size);
        d->outPos = 0;
        d->outLen = size;
        return 0;
    }
    int32_t in = static_cast<int32_t>(size);
    int32_t len;
    KelResult r;
    // The decoded size is not known yet, so direct decoding needs room for a full block; a smaller
    // last block may thus go through the window even though it would fit.
    if (dst && room >= d->blockSize) {
        if (d->tailLen > 0 && d->tailStart + d->tailLen != dst) flush_tail(d);
        len = static_cast<int32_t>(d->blockSize);
        // History: the output in front of dst in this call, then the window before it.
        const size_t prefix = d->tailLen > kWindow ? kWindow : d->tailLen;
        // History is at most 64 KiB in reach, so a tail that long makes the window needless.
        // Otherwise the window supplies what came before the tail: with a tail of 30000 and hist
        // 65536, the block starts at position 95536, counted from the oldest byte.
        const size_t older = prefix >= kWindow ? 0 : d->hist;
        if (older > 0) {
            r = kelsDecodeLZ4Dict_8u(data, &in, dst - prefix - older,
                                     static_cast<int32_t>(older + prefix), &len, d->win,
                                     static_cast<int32_t>(older));
        } else {
            r = kelsDecodeLZ4Dict_8u(data, &in, dst - prefix, static_cast<int32_t>(prefix), &len,
                                     nullptr, 0);
            if (r == kelOk && in != static_cast<int32_t>(size)) r = kelErrSrcData;
        }
        if (r != kelOk) return err(LZ4F_ERROR_decompressionFailed);
        *direct = static_cast<size_t>(len);
        if (d->info.contentChecksumFlag && !d->skipChecksums) d->content.update(dst, *direct);
        add_tail(d, dst, *direct);
        d->produced += *direct;
        return 0;
    }
    // Window route: history and output are contiguous, so matches read back from win + hist
    // without a separate dictionary. Checksum and produced are updated in D_Output, after
    // delivery.
    flush_tail(d);
    len = static_cast<int32_t>(d->blockSize);
    r = kelsDecodeLZ4Dict_8u(data, &in, d->win, static_cast<int32_t>(d->hist), &len, nullptr, 0);
    // The block must end exactly at its stated size; unread input is treated as corruption.
    if (r != kelOk || in != static_cast<int32_t>(size)) return err(LZ4F_ERROR_decompressionFailed);
    d->outPos = 0;
    d->outLen = static_cast<size_t>(len);
    return 0;
}

} // namespace

LZ4F_dctx* LZ4F_createDecompressionContext_advanced(LZ4F_CustomMem customMem, unsigned version)
{
    (void)version;
    Mem mem{customMem};
    auto* d = static_cast<LZ4F_dctx*>(mem.zeroed(sizeof(LZ4F_dctx)));
    if (!d) return nullptr;
    std::memset(static_cast<void*>(d), 0, sizeof(*d));
    d->mem = mem;
    dctx_reset(d);
    return d;
}

LZ4F_errorCode_t LZ4F_createDecompressionContext(LZ4F_dctx** dctxPtr, unsigned version)
{
    if (!dctxPtr) return err(LZ4F_ERROR_parameter_null);
    *dctxPtr = LZ4F_createDecompressionContext_advanced(LZ4F_CustomMem{}, version);
    return *dctxPtr ? 0 : err(LZ4F_ERROR_allocation_failed);
}

LZ4F_errorCode_t LZ4F_freeDecompressionContext(LZ4F_dctx* d)
{
    if (!d) return 0;
    const Mem mem = d->mem;
    mem.put(d->in);
    mem.put(d->win);
    mem.put(d);
    return 0;
}

void LZ4F_resetDecompressionContext(LZ4F_dctx* d)
{
    if (d) dctx_reset(d);
}

size_t LZ4F_headerSize(const void* src, size_t srcSize)
{
    if (!src) return err(LZ4F_ERROR_srcPtr_wrong);
    if (srcSize < 5) return err(LZ4F_ERROR_frameHeader_incomplete);
    const auto* p = static_cast<const uint8_t*>(src);
    const uint32_t magic = rd32(p);
    if ((magic & 0xFFFFFFF0u) == 0x184D2A50u) return 8;
    if (magic != kMagic) return err(LZ4F_ERROR_frameType_unknown);
    const uint8_t flg = p[4];
    return 7u + ((flg & 0x08) ? 8u : 0u) + ((flg & 0x01) ? 4u : 0u);
}

namespace {
size_t decompress_run(LZ4F_dctx* d, void* dstBuffer, size_t* dstSizePtr, const void* srcBuffer,
                      size_t* srcSizePtr, const void* dict, size_t dictSize,
                      const LZ4F_decompressOptions_t* opt);
}

size_t LZ4F_decompress_usingDict(LZ4F_dctx* d, void* dstBuffer, size_t* dstSizePtr,
                                 const void* srcBuffer, size_t* srcSizePtr, const void* dict,
                                 size_t dictSize, const LZ4F_decompressOptions_t* opt)
{
    const size_t r =
        decompress_run(d, dstBuffer, dstSizePtr, srcBuffer, srcSizePtr, dict, dictSize, opt);
    // The caller's buffer may change before the next call: its history moves to the window.
    if (d) flush_tail(d);
    return r;
}

namespace {
size_t decompress_run(LZ4F_dctx* d, void* dstBuffer, size_t* dstSizePtr, const void* srcBuffer,
                      size_t* srcSizePtr, const void* dict, size_t dictSize,
                      const LZ4F_decompressOptions_t* opt)
{
    if (!d || !dstSizePtr || !srcSizePtr) return err(LZ4F_ERROR_parameter_null);
    const auto* src = static_cast<const uint8_t*>(srcBuffer);
    auto* dst = static_cast<uint8_t*>(dstBuffer);
    const size_t srcSize = src ? *srcSizePtr : 0;
    const size_t dstSize = dst ? *dstSizePtr : 0;
    size_t ip = 0, op = 0;
    if (opt && opt->skipChecksums) d->skipChecksums = true;
    if (d->stage == D_Header && d->hdrHave == 0 && dict) {
        d->dict = static_cast<const uint8_t*>(dict);
        d->dictSize = dictSize;
    }
    auto fail = [&](size_t e) {
        *srcSizePtr = ip;
        *dstSizePtr = op;
        dctx_reset(d);
        return e;
    };
    while (true) {
        switch (d->stage) {
        case D_Header: {
            while (d->hdrHave < d->hdrNeed && ip < srcSize)
                d->hdr[d->hdrHave++] = src[ip++];
            if (d->hdrHave < d->hdrNeed) {
                *srcSizePtr = ip;
                *dstSizePtr = op;
                return d->hdrNeed - d->hdrHave;
            }
            const uint32_t magic = rd32(d->hdr);
            if ((magic & 0xFFFFFFF0u) == 0x184D2A50u) {
                if (d->hdrNeed < 8) {
                    d->hdrNeed = 8;
                    break;
                }
                d->skip = rd32(d->hdr + 4);
                d->info = LZ4F_frameInfo_t{};
                d->info.frameType = LZ4F_skippableFrame;
                d->stage = D_Skip;
                break;
            }
            if (magic != kMagic) return fail(err(LZ4F_ERROR_frameType_unknown));
            const size_t full =
                7u + ((d->hdr[4] & 0x08) ? 8u : 0u) + ((d->hdr[4] & 0x01) ? 4u : 0u);
            if (d->hdrNeed < full) {
                d->hdrNeed = full;
                break;
            }
            const size_t e = parse_header(d);
            if (LZ4F_isError(e)) return fail(e);
            break;
        }
        case D_Skip: {
            const size_t k = static_cast<uint64_t>(srcSize - ip) < d->skip
                                 ? srcSize - ip
                                 : static_cast<size_t>(d->skip);
            ip += k;
            d->skip -= k;
            if (d->skip > 0) {
                *srcSizePtr = ip;
                *dstSizePtr = op;
                return d->skip > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<size_t>(d->skip);
            }
            dctx_reset(d);
            *srcSizePtr = ip;
            *dstSizePtr = op;
            return 0;
        }
        case D_BlockHeader: {
            while (d->inHave < 4 && ip < srcSize)
                d->in[d->inHave++] = src[ip++];
            if (d->inHave < 4) {
                *srcSizePtr = ip;
                *dstSizePtr = op;
                return 4 - d->inHave;
            }
            const uint32_t word = rd32(d->in);
            d->inHave = 0;
            if (word == 0) {
                if (d->info.contentSize && d->produced != d->info.contentSize)
                    return fail(err(LZ4F_ERROR_frameSize_wrong));
                if (d->info.contentChecksumFlag) {
                    d->stage = D_Checksum;
                    d->inNeed = 4;
                    break;
                }
                dctx_reset(d);
                *srcSizePtr = ip;
                *dstSizePtr = op;
                return 0;
            }
            const size_t size = word & 0x7FFFFFFFu;
            if (size > d->blockSize) return fail(err(LZ4F_ERROR_maxBlockSize_invalid));
            d->raw = (word >> 31) != 0;
            d->inNeed = size + (d->info.blockChecksumFlag ? 4 : 0);
            d->stage = D_Block;
            break;
        }
        case D_Block: {
            const uint8_t* data;
            if (d->inHave == 0 && srcSize - ip >= d->inNeed) {
                data = src + ip;
                ip += d->inNeed;
            } else {
                const size_t k =
                    d->inNeed - d->inHave < srcSize - ip ? d->inNeed - d->inHave : srcSize - ip;
                std::memcpy(d->in + d->inHave, src + ip, k);
                d->inHave += k;
                ip += k;
                if (d->inHave < d->inNeed) {
                    *srcSizePtr = ip;
                    *dstSizePtr = op;
                    return d->inNeed - d->inHave + 4;
                }
                data = d->in;
            }
            d->inHave = 0;
            const size_t size = d->inNeed - (d->info.blockChecksumFlag ? 4 : 0);
            size_t direct = 0;
            const size_t e =
                decode_block(d, data, size, dst ? dst + op : nullptr, dstSize - op, &direct);
            if (LZ4F_isError(e)) return fail(e);
            op += direct;
            d->stage = direct ? D_BlockHeader : D_Output;
            d->inNeed = 4;
            break;
        }
        case D_Output: {
            const size_t k =
                d->outLen - d->outPos < dstSize - op ? d->outLen - d->outPos : dstSize - op;
            if (k > 0) {
                std::memcpy(dst + op, d->win + d->hist + d->outPos, k);
                op += k;
                d->outPos += k;
            }
            if (d->outPos < d->outLen) {
                *srcSizePtr = ip;
                *dstSizePtr = op;
                return 4;
            }
            uint8_t* block = d->win + d->hist;
            if (d->info.contentChecksumFlag && !d->skipChecksums)
                d->content.update(block, d->outLen);
            d->produced += d->outLen;
            keep_history(d, block, d->outLen);
            d->outLen = d->outPos = 0;
            d->stage = D_BlockHeader;
            break;
        }
        case D_Checksum: {
            while (d->inHave < 4 && ip < srcSize)
                d->in[d->inHave++] = src[ip++];
            if (d->inHave < 4) {
                *srcSizePtr = ip;
                *dstSizePtr = op;
                return 4 - d->inHave;
            }
            if (!d->skipChecksums && rd32(d->in) != d->content.digest())
                return fail(err(LZ4F_ERROR_contentChecksum_invalid));
            dctx_reset(d);
            *srcSizePtr = ip;
            *dstSizePtr = op;
            return 0;
        }
        }
    }
}

} // namespace

size_t LZ4F_decompress(LZ4F_dctx* d, void* dst, size_t* dstSizePtr, const void* src,
                       size_t* srcSizePtr, const LZ4F_decompressOptions_t* opt)
{
    return LZ4F_decompress_usingDict(d, dst, dstSizePtr, src, srcSizePtr, nullptr, 0, opt);
}

size_t LZ4F_getFrameInfo(LZ4F_dctx* d, LZ4F_frameInfo_t* info, const void* src, size_t* srcSizePtr)
{
    if (!d || !info || !srcSizePtr) return err(LZ4F_ERROR_parameter_null);
    // The header was read already, so the stored values are returned and no input is consumed.
    if (d->stage != D_Header) {
        *srcSizePtr = 0;
        *info = d->info;
        return 4;
    }
    if (d->hdrHave > 0) {
        *srcSizePtr = 0;
        return err(LZ4F_ERROR_frameDecoding_alreadyStarted);
    }
    const size_t hSize = LZ4F_headerSize(src, *srcSizePtr);
    if (LZ4F_isError(hSize)) {
        *srcSizePtr = 0;
        return hSize;
    }
    if (*srcSizePtr < hSize) {
        *srcSizePtr = 0;
        return err(LZ4F_ERROR_frameHeader_incomplete);
    }
    // Exactly the header is offered with no output room, so decoding stops in front of the first
    // block and the caller goes on at src + hSize. For an ordinary frame the result is 4, the size
    // of the next block header.
    size_t in = hSize, out = 0;
    const size_t r = LZ4F_decompress(d, nullptr, &out, src, &in, nullptr);
    if (LZ4F_isError(r)) {
        *srcSizePtr = 0;
        return r;
    }
    *srcSizePtr = in;
    *info = d->info;
    return r;
}

// --- FILE* helpers -----------------------------------------------------------------------------

struct LZ4_readFile_s {
    LZ4F_dctx* dctx;
    FILE* fp;
    uint8_t* buf;
    size_t next, size;
};
// Writer over a FILE*. It owns the compressor and buf, not fp. failed records a broken stream, so
// that closing does not put an end mark on it.
struct LZ4_writeFile_s {
    LZ4F_cctx* cctx;
    FILE* fp;
    uint8_t* buf;
    size_t cap, blockSize;
    bool failed;
};

namespace {
constexpr size_t kReadBuf = 64 * 1024;
}

// Allocates only; the first bytes are read from fp by LZ4F_read. *r is set on success alone, and a
// failure releases what was allocated.
LZ4F_errorCode_t LZ4F_readOpen(LZ4_readFile_t** r, FILE* fp)
{
    if (!r || !fp) return err(LZ4F_ERROR_parameter_null);
    auto* f = static_cast<LZ4_readFile_t*>(std::calloc(1, sizeof(LZ4_readFile_t)));
    if (!f) return err(LZ4F_ERROR_allocation_failed);
    f->fp = fp;
    f->buf = static_cast<uint8_t*>(std::malloc(kReadBuf));
    if (!f->buf || LZ4F_isError(LZ4F_createDecompressionContext(&f->dctx, 100))) {
        std::free(f->buf);
        std::free(f);
        return err(LZ4F_ERROR_allocation_failed);
    }
    *r = f;
    return 0;
}

size_t LZ4F_read(LZ4_readFile_t* f, void* buf, size_t size)
{
    if (!f || !buf) return err(LZ4F_ERROR_parameter_null);
    auto* out = static_cast<uint8_t*>(buf);
    size_t got = 0;
    while (got < size) {
        if (f->next >= f->size) {
            f->size = std::fread(f->buf, 1, kReadBuf, f->fp);
            f->next = 0;
            // End of file and a read error both end the loop here, and the bytes obtained so far
            // are returned.
            if (f->size == 0) break;
        }
        size_t in = f->size - f->next, o = size - got;
        const size_t r = LZ4F_decompress(f->dctx, out + got, &o, f->buf + f->next, &in, nullptr);
        if (LZ4F_isError(r)) return r;
        f->next += in;
        got += o;
        // The frame is complete, so the call returns even if fewer bytes than asked were
        // delivered. Bytes left in buf stay there, and the next call takes them as the start of
        // another frame.
        if (r == 0) break;
    }
    return got;
}

LZ4F_errorCode_t LZ4F_readClose(LZ4_readFile_t* f)
{
    if (!f) return err(LZ4F_ERROR_parameter_null);
    LZ4F_freeDecompressionContext(f->dctx);
    std::free(f->buf);
    std::free(f);
    return 0;
}

LZ4F_errorCode_t LZ4F_writeOpen(LZ4_writeFile_t** w, FILE* fp, const LZ4F_preferences_t* prefs)
{
    if (!w || !fp) return err(LZ4F_ERROR_parameter_null);
    auto* f = static_cast<LZ4_writeFile_t*>(std::calloc(1, sizeof(LZ4_writeFile_t)));
    if (!f) return err(LZ4F_ERROR_allocation_failed);
    f->fp = fp;
    const int id = prefs ? prefs->frameInfo.blockSizeID : 0;
    f->blockSize = block_size(id);
    if (f->blockSize == 0) {
        std::free(f);
        return err(LZ4F_ERROR_maxBlockSize_invalid);
    }
    // Enough for one update of a full block, with 19 bytes for the header that compressBegin
    // writes into the same buffer. LZ4F_write keeps to this by passing at most blockSize bytes at
    // a time.
    f->cap = LZ4F_compressBound(f->blockSize, prefs) + 19;
    f->buf = static_cast<uint8_t*>(std::malloc(f->cap));
    if (!f->buf || LZ4F_isError(LZ4F_createCompressionContext(&f->cctx, 100))) {
        std::free(f->buf);
        std::free(f);
        return err(LZ4F_ERROR_allocation_failed);
    }
    const size_t n = LZ4F_compressBegin(f->cctx, f->buf, f->cap, prefs);
    // The header goes to the file at once, so even a stream with no writes becomes a valid empty
    // frame when closed.
    if (LZ4F_isError(n) || std::fwrite(f->buf, 1, n, fp) != n) {
        LZ4F_freeCompressionContext(f->cctx);
        std::free(f->buf);
        std::free(f);
        return LZ4F_isError(n) ? n : err(LZ4F_ERROR_GENERIC);
    }
    *w = f;
    return 0;
}

size_t LZ4F_write(LZ4_writeFile_t* f, void* buf, size_t size)
{
    if (!f || !buf) return err(LZ4F_ERROR_parameter_null);
    const auto* p = static_cast<const uint8_t*>(buf);
    size_t left = size;
    while (left > 0) {
        // With 64 KiB blocks and 150000 bytes the slices are 65536, 65536 and 18928. Without
        // autoFlush the last one stays in the compressor until a later write or the close.
        const size_t k = left < f->blockSize ? left : f->blockSize;
        const size_t n = LZ4F_compressUpdate(f->cctx, f->buf, f->cap, p, k, nullptr);
        if (LZ4F_isError(n)) {
            f->failed = true;
            return n;
        }
        // n is 0 when the slice was just buffered; fwrite then returns 0 as well and this is no
        // failure.
        if (std::fwrite(f->buf, 1, n, f->fp) != n) {
            f->failed = true;
            return err(LZ4F_ERROR_GENERIC);
        }
        p += k;
        left -= k;
    }
    // Returns the plain bytes accepted, not the compressed bytes written.
    return size;
}

// Must be called to finish the frame: the last partial block, the end mark and the checksum are
// written here. Memory is released whatever the result, so f is gone after an error too; fp stays
// open for the caller.
LZ4F_errorCode_t LZ4F_writeClose(LZ4_writeFile_t* f)
{
    if (!f) return err(LZ4F_ERROR_parameter_null);
    size_t ret = 0;
    if (!f->failed) {
        const size_t n = LZ4F_compressEnd(f->cctx, f->buf, f->cap, nullptr);
        if (LZ4F_isError(n))
            ret = n;
        else if (std::fwrite(f->buf, 1, n, f->fp) != n)
            ret = err(LZ4F_ERROR_GENERIC);
    }
    LZ4F_freeCompressionContext(f->cctx);
    std::free(f->buf);
    std::free(f);
    return ret;
}
