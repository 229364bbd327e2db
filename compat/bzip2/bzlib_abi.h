/* The binary interface of libbz2.so.1.0 (bzip2 1.0.x): the stream record, the action and result
 * codes and the exported functions, declared here so that the drop-in library builds without the
 * peer's development files. Layouts and values must not change: programs built against the
 * system header call us with them. */
#ifndef KELDC_COMPAT_BZLIB_ABI_H
#define KELDC_COMPAT_BZLIB_ABI_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* These go in BZ2_bzCompress's action argument. After a flush or finish starts, the same action
   must be repeated until it completes (BZ_RUN_OK for a flush, BZ_STREAM_END for a finish) before
   another is passed. */
#define BZ_RUN 0
#define BZ_FLUSH 1
#define BZ_FINISH 2

#define BZ_OK 0
#define BZ_RUN_OK 1
#define BZ_FLUSH_OK 2
#define BZ_FINISH_OK 3
#define BZ_STREAM_END 4
#define BZ_SEQUENCE_ERROR (-1)
#define BZ_PARAM_ERROR (-2)
#define BZ_MEM_ERROR (-3)
#define BZ_DATA_ERROR (-4)
#define BZ_DATA_ERROR_MAGIC (-5)
#define BZ_IO_ERROR (-6)
#define BZ_UNEXPECTED_EOF (-7)
#define BZ_OUTBUFF_FULL (-8)
#define BZ_CONFIG_ERROR (-9)

#define BZ_MAX_UNUSED 5000

/* The caller allocates this record, so field order and padding are part of the contract. With
   8-byte pointers and 4-byte ints, four padding bytes precede next_out (offset 24) and state
   (offset 48), and the record takes 80 bytes. */
typedef struct {
    char* next_in;
    unsigned int avail_in;
    /* The total is hi * 2^32 + lo, so a carry out of this half must reach the next field. 5 GiB
       (5368709120) is hi 1, lo 1073741824. */
    unsigned int total_in_lo32;
    unsigned int total_in_hi32;

    char* next_out;
    unsigned int avail_out;
    unsigned int total_out_lo32;
    unsigned int total_out_hi32;

    void* state;

    void* (*bzalloc)(void*, int, int);
    void (*bzfree)(void*, void*);
    void* opaque;
} bz_stream;

typedef void BZFILE;

#define BZ_EXPORT __attribute__((visibility("default")))

BZ_EXPORT int BZ2_bzCompressInit(bz_stream* strm, int blockSize100k, int verbosity, int workFactor);
BZ_EXPORT int BZ2_bzCompress(bz_stream* strm, int action);
BZ_EXPORT int BZ2_bzCompressEnd(bz_stream* strm);
BZ_EXPORT int BZ2_bzDecompressInit(bz_stream* strm, int verbosity, int small);
BZ_EXPORT int BZ2_bzDecompress(bz_stream* strm);
BZ_EXPORT int BZ2_bzDecompressEnd(bz_stream* strm);

BZ_EXPORT BZFILE* BZ2_bzReadOpen(int* bzerror, FILE* f, int verbosity, int small, void* unused,
                                 int nUnused);
BZ_EXPORT void BZ2_bzReadClose(int* bzerror, BZFILE* b);
BZ_EXPORT void BZ2_bzReadGetUnused(int* bzerror, BZFILE* b, void** unused, int* nUnused);
BZ_EXPORT int BZ2_bzRead(int* bzerror, BZFILE* b, void* buf, int len);
BZ_EXPORT BZFILE* BZ2_bzWriteOpen(int* bzerror, FILE* f, int blockSize100k, int verbosity,
                                  int workFactor);
BZ_EXPORT void BZ2_bzWrite(int* bzerror, BZFILE* b, void* buf, int len);
BZ_EXPORT void BZ2_bzWriteClose(int* bzerror, BZFILE* b, int abandon, unsigned int* nbytes_in,
                                unsigned int* nbytes_out);
BZ_EXPORT void BZ2_bzWriteClose64(int* bzerror, BZFILE* b, int abandon,
                                  unsigned int* nbytes_in_lo32, unsigned int* nbytes_in_hi32,
                                  unsigned int* nbytes_out_lo32, unsigned int* nbytes_out_hi32);

BZ_EXPORT int BZ2_bzBuffToBuffCompress(char* dest, unsigned int* destLen, char* source,
                                       unsigned int sourceLen, int blockSize100k, int verbosity,
                                       int workFactor);
BZ_EXPORT int BZ2_bzBuffToBuffDecompress(char* dest, unsigned int* destLen, char* source,
                                         unsigned int sourceLen, int small, int verbosity);

BZ_EXPORT const char* BZ2_bzlibVersion(void);
BZ_EXPORT BZFILE* BZ2_bzopen(const char* path, const char* mode);
BZ_EXPORT BZFILE* BZ2_bzdopen(int fd, const char* mode);
BZ_EXPORT int BZ2_bzread(BZFILE* b, void* buf, int len);
BZ_EXPORT int BZ2_bzwrite(BZFILE* b, void* buf, int len);
BZ_EXPORT int BZ2_bzflush(BZFILE* b);
BZ_EXPORT void BZ2_bzclose(BZFILE* b);
BZ_EXPORT const char* BZ2_bzerror(BZFILE* b, int* errnum);

/* Internal entry points that libbz2 also exports (used by nothing outside the library). */
BZ_EXPORT void BZ2_bz__AssertH__fail(int errcode);
/* Halves the range 0..256 until one slot is left, so cftab must be nondecreasing. If cftab[97] is
   10 and cftab[98] is 14, indexes 10 to 13 give 97. */
BZ_EXPORT int BZ2_indexIntoF(int indx, int* cftab);
/* An alphaSize outside 1..258 leaves len untouched, and a lone symbol gets length 1. 2^maxLen must
   be at least alphaSize. Frequencies 1,1,2,4 first give lengths 3,3,2,1; with maxLen 2, halving
   reaches weights 1,1,2,2 and four lengths of 2. */
BZ_EXPORT void BZ2_hbMakeCodeLengths(unsigned char* len, int* freq, int alphaSize, int maxLen);
/* Codes count upward within a length and shift left between lengths: lengths 1,2,2 give binary 0,
   10, 11. */
BZ_EXPORT void BZ2_hbAssignCodes(int* code, unsigned char* length, int minLen, int maxLen,
                                 int alphaSize);
/* limit and base need 23 entries. For lengths 1,2,2, limit[2] is 3 and base[2] is 1, so the
   two-bit code 3 selects perm[3 - 1], symbol 2. */
BZ_EXPORT void BZ2_hbCreateDecodeTables(int* limit, int* base, int* perm, unsigned char* length,
                                        int minLen, int maxLen, int alphaSize);
BZ_EXPORT void BZ2_blockSort(void* s);
BZ_EXPORT void BZ2_compressBlock(void* s, unsigned char is_last_block);
BZ_EXPORT void BZ2_bsInitWrite(void* s);
BZ_EXPORT int BZ2_decompress(void* s);

/* Without extern, this line would define the array in each C++ source that includes the header. */
BZ_EXPORT extern unsigned int BZ2_crc32Table[256];
BZ_EXPORT extern int BZ2_rNums[512];

#ifdef __cplusplus
}
#endif

#endif
