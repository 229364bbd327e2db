/* The binary interface of liblz4.so.1 (lz4 1.9.x): record sizes, the frame API's records and
 * codes, and the exported functions, declared here so that the drop-in library builds without
 * the peer's development files. Programs built against the system headers call us with these
 * layouts; they must not change. */
#ifndef KELDC_COMPAT_LZ4_ABI_H
#define KELDC_COMPAT_LZ4_ABI_H

#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#pragma GCC visibility push(default)

/* Callers may place this union on the stack or in static storage, so its size is compiled into
   their programs. Whatever state the library keeps in it must fit in 16416 bytes. The integer
   member raises the alignment above that of a plain char array. */
typedef union {
    char minStateSize[16416];
    unsigned long long align;
} LZ4_stream_t;
typedef union {
    char minStateSize[32];
    unsigned long long align;
} LZ4_streamDecode_t;
/* Here the alignment comes from a pointer, so it follows the platform's pointer width. The size
   stays 262200 either way, since that number divides by both 4 and 8. */
typedef union {
    char minStateSize[262200];
    void* align;
} LZ4_streamHC_t;

int LZ4_versionNumber(void);
const char* LZ4_versionString(void);
/* LZ4 can enlarge data that does not compress, so the worst case is inputSize + inputSize / 255 +
   16: 1000 bytes need room for 1000 + 3 + 16 = 1019. An input size outside the supported range
   gives 0. */
int LZ4_compressBound(int inputSize);
int LZ4_sizeofState(void);
int LZ4_sizeofStreamState(void);
int LZ4_sizeofStateHC(void);
int LZ4_sizeofStreamStateHC(void);

/* A result of 0 means the output did not fit, and dst then holds nothing usable. A capacity of
   LZ4_compressBound(srcSize) rules that out. */
int LZ4_compress_default(const char* src, char* dst, int srcSize, int dstCapacity);
int LZ4_compress_fast(const char* src, char* dst, int srcSize, int dstCapacity, int acceleration);
/* The caller supplies the working memory, at least LZ4_sizeofState() bytes and aligned as
   LZ4_stream_t is, which avoids an allocation per call. */
int LZ4_compress_fast_extState(void* state, const char* src, char* dst, int srcSize,
                               int dstCapacity, int acceleration);
/* srcSizePtr works both ways: it brings in the bytes available and takes back the bytes consumed.
   The caller must resume from that point, not from the end of its input. */
int LZ4_compress_destSize(const char* src, char* dst, int* srcSizePtr, int targetDstSize);
/* No capacity is passed, so dst must already have room for the worst case that LZ4_compressBound
   gives. */
int LZ4_compress(const char* src, char* dst, int srcSize);
int LZ4_compress_limitedOutput(const char* src, char* dst, int srcSize, int maxOut);
int LZ4_compress_withState(void* state, const char* src, char* dst, int srcSize);
int LZ4_compress_limitedOutput_withState(void* state, const char* src, char* dst, int srcSize,
                                         int maxOut);

LZ4_stream_t* LZ4_initStream(void* buffer, size_t size);
LZ4_stream_t* LZ4_createStream(void);
int LZ4_freeStream(LZ4_stream_t* stream);
void LZ4_resetStream(LZ4_stream_t* stream);
void LZ4_resetStream_fast(LZ4_stream_t* stream);
/* The stream refers to the dictionary in place, so those bytes must stay readable and unchanged
   while later blocks depend on them. LZ4 offsets reach back less than 64 KB, so just the tail of a
   longer dictionary matters. */
int LZ4_loadDict(LZ4_stream_t* stream, const char* dictionary, int dictSize);
/* Moves the recent history into safeBuffer, so that the caller can overwrite its old input before
   compressing the next block. The result is the number of bytes kept, which may be less than
   maxDictSize. */
int LZ4_saveDict(LZ4_stream_t* stream, char* safeBuffer, int maxDictSize);
/* Matches may point into earlier blocks, so up to 64 KB of previous input must remain intact at
   its old address, unless LZ4_saveDict has moved it. */
int LZ4_compress_fast_continue(LZ4_stream_t* stream, const char* src, char* dst, int srcSize,
                               int dstCapacity, int acceleration);
int LZ4_compress_continue(LZ4_stream_t* stream, const char* src, char* dst, int srcSize);
int LZ4_compress_limitedOutput_continue(LZ4_stream_t* stream, const char* src, char* dst,
                                        int srcSize, int maxOut);
void* LZ4_create(char* inputBuffer);
int LZ4_resetStreamState(void* state, char* inputBuffer);
char* LZ4_slideInputBuffer(void* state);

/* A negative result reports malformed input or too little room; zero or more is the number of
   bytes written. */
int LZ4_decompress_safe(const char* src, char* dst, int compressedSize, int dstCapacity);
int LZ4_decompress_safe_partial(const char* src, char* dst, int compressedSize,
                                int targetOutputSize, int dstCapacity);
int LZ4_decompress_safe_partial_usingDict(const char* src, char* dst, int compressedSize,
                                          int targetOutputSize, int dstCapacity,
                                          const char* dictStart, int dictSize);
int LZ4_decompress_safe_usingDict(const char* src, char* dst, int srcSize, int dstCapacity,
                                  const char* dictStart, int dictSize);
int LZ4_decompress_safe_withPrefix64k(const char* src, char* dst, int compressedSize,
                                      int maxOutputSize);
/* The size given is that of the decoded data, and the result is the number of compressed bytes
   read. Nothing here bounds src, so originalSize must be exact and the block complete. */
int LZ4_decompress_fast(const char* src, char* dst, int originalSize);
int LZ4_decompress_fast_withPrefix64k(const char* src, char* dst, int originalSize);
int LZ4_decompress_fast_usingDict(const char* src, char* dst, int originalSize,
                                  const char* dictStart, int dictSize);
int LZ4_uncompress(const char* src, char* dst, int outputSize);
int LZ4_uncompress_unknownOutputSize(const char* src, char* dst, int isize, int maxOutputSize);
LZ4_streamDecode_t* LZ4_createStreamDecode(void);
int LZ4_freeStreamDecode(LZ4_streamDecode_t* stream);
int LZ4_setStreamDecode(LZ4_streamDecode_t* stream, const char* dictionary, int dictSize);
int LZ4_decoderRingBufferSize(int maxBlockSize);
/* Blocks must be decoded in the order they were compressed, with up to 64 KB of earlier output
   still in place, because matches refer to it. LZ4_setStreamDecode starts a new sequence. */
int LZ4_decompress_safe_continue(LZ4_streamDecode_t* stream, const char* src, char* dst,
                                 int srcSize, int dstCapacity);
int LZ4_decompress_fast_continue(LZ4_streamDecode_t* stream, const char* src, char* dst,
                                 int originalSize);

int LZ4_compress_HC(const char* src, char* dst, int srcSize, int dstCapacity, int compressionLevel);
int LZ4_compress_HC_extStateHC(void* state, const char* src, char* dst, int srcSize, int maxDstSize,
                               int compressionLevel);
int LZ4_compress_HC_destSize(void* state, const char* src, char* dst, int* srcSizePtr,
                             int targetDstSize, int compressionLevel);
LZ4_streamHC_t* LZ4_initStreamHC(void* buffer, size_t size);
LZ4_streamHC_t* LZ4_createStreamHC(void);
int LZ4_freeStreamHC(LZ4_streamHC_t* stream);
void LZ4_resetStreamHC_fast(LZ4_streamHC_t* stream, int compressionLevel);
void LZ4_resetStreamHC(LZ4_streamHC_t* stream, int compressionLevel);
int LZ4_loadDictHC(LZ4_streamHC_t* stream, const char* dictionary, int dictSize);
int LZ4_saveDictHC(LZ4_streamHC_t* stream, char* safeBuffer, int maxDictSize);
/* There is no level argument: the level is the one given to the stream when it was reset. */
int LZ4_compress_HC_continue(LZ4_streamHC_t* stream, const char* src, char* dst, int srcSize,
                             int maxDstSize);
int LZ4_compress_HC_continue_destSize(LZ4_streamHC_t* stream, const char* src, char* dst,
                                      int* srcSizePtr, int targetDstSize);
int LZ4_compressHC(const char* src, char* dst, int srcSize);
int LZ4_compressHC_limitedOutput(const char* src, char* dst, int srcSize, int maxDstSize);
int LZ4_compressHC2(const char* src, char* dst, int srcSize, int cLevel);
int LZ4_compressHC2_limitedOutput(const char* src, char* dst, int srcSize, int maxDstSize,
                                  int cLevel);
int LZ4_compressHC_withStateHC(void* state, const char* src, char* dst, int srcSize);
int LZ4_compressHC_limitedOutput_withStateHC(void* state, const char* src, char* dst, int srcSize,
                                             int maxDstSize);
int LZ4_compressHC2_withStateHC(void* state, const char* src, char* dst, int srcSize, int cLevel);
int LZ4_compressHC2_limitedOutput_withStateHC(void* state, const char* src, char* dst, int srcSize,
                                              int maxDstSize, int cLevel);
int LZ4_compressHC_continue(LZ4_streamHC_t* ctx, const char* src, char* dst, int srcSize);
int LZ4_compressHC_limitedOutput_continue(LZ4_streamHC_t* ctx, const char* src, char* dst,
                                          int srcSize, int maxDstSize);
void* LZ4_createHC(const char* inputBuffer);
int LZ4_freeHC(void* ctx);
int LZ4_compressHC2_continue(void* ctx, const char* src, char* dst, int srcSize, int cLevel);
int LZ4_compressHC2_limitedOutput_continue(void* ctx, const char* src, char* dst, int srcSize,
                                           int dstCapacity, int cLevel);
int LZ4_resetStreamStateHC(void* state, char* inputBuffer);
char* LZ4_slideInputBufferHC(void* ctx);

/* --- Frame API --- */
typedef size_t LZ4F_errorCode_t;
/* For the named sizes, the block holds 2^(8 + 2 * id) bytes: id 4 gives 2^16 (64 KB) and id 7
   gives 2^22 (4 MB). Zero leaves the choice to the library. */
typedef enum {
    LZ4F_default = 0,
    LZ4F_max64KB = 4,
    LZ4F_max256KB = 5,
    LZ4F_max1MB = 6,
    LZ4F_max4MB = 7
} LZ4F_blockSizeID_t;
/* In this and the next three enums, zero is the default, so a zeroed record asks for linked
   blocks, no checksums and an ordinary frame. */
typedef enum { LZ4F_blockLinked = 0, LZ4F_blockIndependent } LZ4F_blockMode_t;
typedef enum { LZ4F_noContentChecksum = 0, LZ4F_contentChecksumEnabled } LZ4F_contentChecksum_t;
typedef enum { LZ4F_noBlockChecksum = 0, LZ4F_blockChecksumEnabled } LZ4F_blockChecksum_t;
typedef enum { LZ4F_frame = 0, LZ4F_skippableFrame } LZ4F_frameType_t;
/* The four leading enums fill 16 bytes where an enum takes four, which puts contentSize at offset
   16 without padding and makes the record 32 bytes. A contentSize of 0 means unknown, and a dictID
   of 0 means none given. */
typedef struct {
    LZ4F_blockSizeID_t blockSizeID;
    LZ4F_blockMode_t blockMode;
    LZ4F_contentChecksum_t contentChecksumFlag;
    LZ4F_frameType_t frameType;
    unsigned long long contentSize;
    unsigned dictID;
    LZ4F_blockChecksum_t blockChecksumFlag;
} LZ4F_frameInfo_t;
/* Callers should zero the whole record before setting fields, so that the reserved words are 0 and
   unset choices keep their defaults. */
typedef struct {
    LZ4F_frameInfo_t frameInfo;
    int compressionLevel;
    unsigned autoFlush;
    unsigned favorDecSpeed;
    unsigned reserved[3];
} LZ4F_preferences_t;
typedef struct {
    /* Nonzero is the caller's promise that earlier input stays in place, which lets linked blocks
       refer to it without a copy. */
    unsigned stableSrc;
    unsigned reserved[3];
} LZ4F_compressOptions_t;
typedef struct {
    /* Nonzero promises that recently decoded output stays where it was written, so the decoder can
       use it as history. */
    unsigned stableDst;
    unsigned skipChecksums;
    unsigned reserved1;
    unsigned reserved0;
} LZ4F_decompressOptions_t;
/* The context types stay incomplete here, so callers hold pointers alone and the private layouts
   can change without breaking them. */
typedef struct LZ4F_cctx_s LZ4F_cctx;
typedef struct LZ4F_dctx_s LZ4F_dctx;
typedef struct LZ4F_CDict_s LZ4F_CDict;
typedef struct LZ4_readFile_s LZ4_readFile_t;
typedef struct LZ4_writeFile_s LZ4_writeFile_t;
typedef void* (*LZ4F_AllocFunction)(void* opaqueState, size_t size);
typedef void* (*LZ4F_CallocFunction)(void* opaqueState, size_t size);
typedef void (*LZ4F_FreeFunction)(void* opaqueState, void* address);
typedef struct {
    LZ4F_AllocFunction customAlloc;
    LZ4F_CallocFunction customCalloc;
    LZ4F_FreeFunction customFree;
    void* opaqueState;
} LZ4F_CustomMem;

/* Position fixes each value, so a new code may go just before LZ4F_ERROR_maxCode. Functions
   returning size_t report an error as its negated value: dstMaxSize_tooSmall is 11 and comes back
   as (size_t)-11, close to the top of the range. */
typedef enum {
    LZ4F_OK_NoError,
    LZ4F_ERROR_GENERIC,
    LZ4F_ERROR_maxBlockSize_invalid,
    LZ4F_ERROR_blockMode_invalid,
    LZ4F_ERROR_contentChecksumFlag_invalid,
    LZ4F_ERROR_compressionLevel_invalid,
    LZ4F_ERROR_headerVersion_wrong,
    LZ4F_ERROR_blockChecksum_invalid,
    LZ4F_ERROR_reservedFlag_set,
    LZ4F_ERROR_allocation_failed,
    LZ4F_ERROR_srcSize_tooLarge,
    LZ4F_ERROR_dstMaxSize_tooSmall,
    LZ4F_ERROR_frameHeader_incomplete,
    LZ4F_ERROR_frameType_unknown,
    LZ4F_ERROR_frameSize_wrong,
    LZ4F_ERROR_srcPtr_wrong,
    LZ4F_ERROR_decompressionFailed,
    LZ4F_ERROR_headerChecksum_invalid,
    LZ4F_ERROR_contentChecksum_invalid,
    LZ4F_ERROR_frameDecoding_alreadyStarted,
    LZ4F_ERROR_compressionState_uninitialized,
    LZ4F_ERROR_parameter_null,
    LZ4F_ERROR_maxCode
} LZ4F_errorCodes;

/* Test a size_t result with this before using it as a length, since a negated error code looks
   like a huge size. */
unsigned LZ4F_isError(LZ4F_errorCode_t code);
const char* LZ4F_getErrorName(LZ4F_errorCode_t code);
LZ4F_errorCodes LZ4F_getErrorCode(size_t functionResult);
int LZ4F_compressionLevel_max(void);
unsigned LZ4F_getVersion(void);
size_t LZ4F_getBlockSize(LZ4F_blockSizeID_t blockSizeID);
size_t LZ4F_compressFrameBound(size_t srcSize, const LZ4F_preferences_t* prefs);
size_t LZ4F_compressFrame(void* dst, size_t dstCapacity, const void* src, size_t srcSize,
                          const LZ4F_preferences_t* prefs);
size_t LZ4F_compressFrame_usingCDict(LZ4F_cctx* cctx, void* dst, size_t dstCapacity,
                                     const void* src, size_t srcSize, const LZ4F_CDict* cdict,
                                     const LZ4F_preferences_t* prefs);
LZ4F_errorCode_t LZ4F_createCompressionContext(LZ4F_cctx** cctxPtr, unsigned version);
LZ4F_cctx* LZ4F_createCompressionContext_advanced(LZ4F_CustomMem customMem, unsigned version);
LZ4F_errorCode_t LZ4F_freeCompressionContext(LZ4F_cctx* cctx);
/* Writes the frame header and must come before any update. Updates and flushes follow, then
   LZ4F_compressEnd, with each output appended after the last. */
size_t LZ4F_compressBegin(LZ4F_cctx* cctx, void* dst, size_t dstCapacity,
                          const LZ4F_preferences_t* prefs);
size_t LZ4F_compressBegin_usingCDict(LZ4F_cctx* cctx, void* dst, size_t dstCapacity,
                                     const LZ4F_CDict* cdict, const LZ4F_preferences_t* prefs);
size_t LZ4F_compressBound(size_t srcSize, const LZ4F_preferences_t* prefs);
/* A result of 0 is not a failure: the input may be waiting in the context until a block fills.
   Size dst with LZ4F_compressBound, which allows for data buffered earlier. */
size_t LZ4F_compressUpdate(LZ4F_cctx* cctx, void* dst, size_t dstCapacity, const void* src,
                           size_t srcSize, const LZ4F_compressOptions_t* opt);
size_t LZ4F_uncompressedUpdate(LZ4F_cctx* cctx, void* dst, size_t dstCapacity, const void* src,
                               size_t srcSize, const LZ4F_compressOptions_t* opt);
size_t LZ4F_flush(LZ4F_cctx* cctx, void* dst, size_t dstCapacity,
                  const LZ4F_compressOptions_t* opt);
size_t LZ4F_compressEnd(LZ4F_cctx* cctx, void* dst, size_t dstCapacity,
                        const LZ4F_compressOptions_t* opt);
LZ4F_CDict* LZ4F_createCDict(const void* dict, size_t dictSize);
LZ4F_CDict* LZ4F_createCDict_advanced(LZ4F_CustomMem customMem, const void* dict, size_t dictSize);
void LZ4F_freeCDict(LZ4F_CDict* cdict);
LZ4F_errorCode_t LZ4F_createDecompressionContext(LZ4F_dctx** dctxPtr, unsigned version);
LZ4F_dctx* LZ4F_createDecompressionContext_advanced(LZ4F_CustomMem customMem, unsigned version);
LZ4F_errorCode_t LZ4F_freeDecompressionContext(LZ4F_dctx* dctx);
void LZ4F_resetDecompressionContext(LZ4F_dctx* dctx);
size_t LZ4F_headerSize(const void* src, size_t srcSize);
/* On return srcSizePtr holds the header bytes consumed, and decoding must continue after them. */
size_t LZ4F_getFrameInfo(LZ4F_dctx* dctx, LZ4F_frameInfo_t* info, const void* src,
                         size_t* srcSizePtr);
/* Both sizes carry capacity in and the amount used out, so the caller must reload them for each
   call and advance its pointers. A result of 0 means the frame is complete; another non-error
   value is a hint for the next input size. */
size_t LZ4F_decompress(LZ4F_dctx* dctx, void* dst, size_t* dstSizePtr, const void* src,
                       size_t* srcSizePtr, const LZ4F_decompressOptions_t* opt);
size_t LZ4F_decompress_usingDict(LZ4F_dctx* dctx, void* dst, size_t* dstSizePtr, const void* src,
                                 size_t* srcSizePtr, const void* dict, size_t dictSize,
                                 const LZ4F_decompressOptions_t* opt);
LZ4F_errorCode_t LZ4F_readOpen(LZ4_readFile_t** lz4fRead, FILE* fp);
size_t LZ4F_read(LZ4_readFile_t* lz4fRead, void* buf, size_t size);
LZ4F_errorCode_t LZ4F_readClose(LZ4_readFile_t* lz4fRead);
LZ4F_errorCode_t LZ4F_writeOpen(LZ4_writeFile_t** lz4fWrite, FILE* fp,
                                const LZ4F_preferences_t* prefs);
size_t LZ4F_write(LZ4_writeFile_t* lz4fWrite, void* buf, size_t size);
/* Closing is what completes the frame, so its result must be checked as well as those of the
   writes. */
LZ4F_errorCode_t LZ4F_writeClose(LZ4_writeFile_t* lz4fWrite);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif
