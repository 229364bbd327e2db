/*
 * kelDC: data-compression primitives behind a plain C interface.
 *
 * Every function does one step of a pipeline (checksums, deflate LZ77 and Huffman stages,
 * inflate, the bzip2 stages, LZ4, LZO1X, LZSS, ZFP); the caller assembles the steps into the
 * container it writes. The library keeps no global state, allocates nothing and owns no threads:
 * whatever lives across calls is in records that the caller allocates (sized by the size
 * queries) and prepares with the init functions.
 *
 * Results: every function except keldcGetLibVersion returns a KelResult: 0 success, negative
 * errors, positive warnings. Arguments are checked before any memory is touched, in the order
 * required pointers (kelErrNullPointer), lengths (kelErrSize), then modes and tags
 * (kelErrBadMode, kelErrContextMismatch); a failed check leaves the outputs unchanged unless the
 * function's comment says otherwise.
 *
 * Parameter names follow the convention of each family, stated at the top of its header together
 * with the one thing, if any, that the family calls "fast".
 *
 * This header is valid C99 and C++.
 */
#ifndef KELDC_H
#define KELDC_H

#include <stddef.h>
#include <stdint.h>

/* Calling convention of every export: stdcall on 32-bit x86 (the callee removes its arguments),
 * the platform's default elsewhere. */
#if defined(_M_IX86) || defined(__i386__)
#if defined(_MSC_VER)
#define KEL_CALL __stdcall
#else
#define KEL_CALL __attribute__((stdcall))
#endif
#else
#define KEL_CALL
#endif

/* Declarations of the exports: imported from keldcp8.dll by Windows applications (define
 * KELDC_STATIC when linking the library statically). */
#ifndef KEL_API
#if defined(_WIN32) && !defined(KELDC_STATIC) && !defined(KELDC_BUILDING)
#define KEL_API __declspec(dllimport)
#else
#define KEL_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------------------------
 * Result codes
 * ------------------------------------------------------------------------------------------- */

typedef int32_t KelResult;

enum {
    kelOk = 0,                   /* the operation completed */
    kelWarnSrcExhausted = 32,    /* the source ended before the operation could complete */
    kelWarnDstFull = 33,         /* the destination filled before the source was used up */
    kelWarnBudgetExhausted = 47, /* the forward BWT sort ran out of its work budget */
    kelErrCodeLimit = -1,        /* a Huffman code could not be fitted within its length limit */
    kelErrBadArg = -2,           /* the contents of an argument are inconsistent */
    kelErrOutOfRange = -4,       /* a ZFP bit stream would run past the end of its buffer */
    kelErrBadMode = -5,          /* unsupported mode, method or level */
    kelErrSize = -6,             /* a length, count or size argument is out of range */
    kelErrNullPointer = -8,      /* a required pointer argument is null */
    kelErrContextMismatch = -13, /* a ZFP state does not carry its identity tag */
    kelErrSrcData = -200,        /* the compressed source or a table of code lengths is invalid */
    kelErrBrokenStream = -214    /* an LZO compressed stream is malformed */
};

/* ---------------------------------------------------------------------------------------------
 * Library version
 * ------------------------------------------------------------------------------------------- */

/* The constant record that keldcGetLibVersion returns. Callers must neither change nor free it. */
typedef struct KelLibraryVersion {
    int32_t versionMajor;      /* 2021 */
    int32_t versionMinor;      /* 1 */
    int32_t versionPatch;      /* 0 */
    uint32_t revision;         /* 0xE13A8835, the source revision */
    char cpuTag[4];            /* "p8" and two zero bytes: the processor-specific build */
    const char* nameText;      /* "kelDC SSE4.2 (p8)" */
    const char* versionText;   /* "2021.1 (r0xe13a8835)" */
    const char* buildDateText; /* "Nov 12 2020" */
} KelLibraryVersion;

/* Returns the library's version record: the same pointer on every call. Cannot fail. */
KEL_API const KelLibraryVersion* KEL_CALL keldcGetLibVersion(void);

/* The 4-byte entry of the deflate symbol tables: a frequency counter in the LZ77 stage, the code
 * bits in the Huffman stage, then the code length. Literal/length tables have 286 entries,
 * distance tables 30. */
typedef struct KelHuffEntry {
    uint16_t freq; /* frequency counter (LZ77 stage); the code bits (Huffman stage) */
    uint16_t len;  /* code length in bits */
} KelHuffEntry;

#ifdef __cplusplus
}
#endif

/* Each family's records and functions. */
#include "keldc/bzip2.h"
#include "keldc/bzip2_entropy.h"
#include "keldc/checksum.h"
#include "keldc/deflate.h"
#include "keldc/deflate_fastest.h"
#include "keldc/inflate.h"
#include "keldc/lz4.h"
#include "keldc/lzo.h"
#include "keldc/lzss.h"
#include "keldc/zfp.h"

#endif /* KELDC_H */
