/* The binary interface of zlib 1.2.13 as this library provides it: the records, constants and
 * entry points that programs built against the system's zlib.h expect, declared in our own
 * words. Valid C and C++. The layout of every record is checked against the system header by
 * the tests. */
#ifndef KELDC_COMPAT_ZABI_H
#define KELDC_COMPAT_ZABI_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Keeps the entry points exported even when the library is built with hidden visibility as the
   default. */
#define ZABI_EXPORT __attribute__((visibility("default")))

typedef unsigned char Byte;
typedef unsigned int uInt;
/* Follows the platform's long: 64 bits on LP64 systems, 32 bits on ILP32 ones, which changes the
   record layouts below. */
typedef unsigned long uLong;
typedef void* voidpf;
/* Both offset types are off_t, so the plain and the 64 variants of a function take the same width. */
typedef off_t z_off_t;
typedef off_t z_off64_t;
typedef size_t z_size_t;
typedef uint32_t z_crc_t;

/* Must return room for items * size bytes, or null when memory runs out. The stream's opaque
   pointer is passed through unchanged. */
typedef voidpf (*alloc_func)(voidpf opaque, uInt items, uInt size);
typedef void (*free_func)(voidpf opaque, voidpf address);

/* Left incomplete so that clients can only carry the pointer, and the state behind it can change
   without altering z_stream. */
struct internal_state;

/* Shared by caller and codec: the caller owns both buffers and refills them between calls. If a
   call produces 30 bytes with avail_out at 100, next_out advances by 30, avail_out drops to 70 and
   total_out grows by 30. Field order and types are part of the binary interface. */
typedef struct z_stream_s {
    const Byte* next_in;
    uInt avail_in;
    uLong total_in;
    Byte* next_out;
    uInt avail_out;
    uLong total_out;
    const char* msg;
    struct internal_state* state;
    /* The allocator fields must be set before an init call; null, as left by the memset in
       compress2, selects the default allocator. */
    alloc_func zalloc;
    free_func zfree;
    voidpf opaque;
    int data_type;
    /* Running checksum of the uncompressed data: Adler-32 for the zlib format, CRC-32 for gzip. */
    uLong adler;
    /* Counts towards sizeof(z_stream), which clients pass to the init functions, so it cannot be
       dropped. */
    uLong reserved;
} z_stream;
typedef z_stream* z_streamp;

/* The stream keeps a pointer to this record, so it and its buffers must stay alive until the
   header has been written or read. */
typedef struct gz_header_s {
    int text;
    uLong time;
    int xflags;
    int os;
    Byte* extra;
    uInt extra_len;
    /* Capacity of extra when reading a header, whereas extra_len is the length of the field
       itself; name_max and comm_max bound their buffers likewise. */
    uInt extra_max;
    Byte* name;
    uInt name_max;
    Byte* comment;
    uInt comm_max;
    int hcrc;
    int done;
} gz_header;
typedef gz_header* gz_headerp;

/* The public head of a gzip file handle: read by the gzgetc macro of clients. */
struct gzFile_s {
    /* Bytes ready at next. While this is nonzero the macro takes a byte directly, decrementing
       have and advancing next and pos; otherwise it calls the function. These three fields must
       therefore agree whenever control returns to the client. */
    unsigned have;
    unsigned char* next;
    z_off64_t pos;
};
typedef struct gzFile_s* gzFile;

/* Returns the number of bytes made available and stores their address through the second argument;
   0 means no more input. */
typedef unsigned (*in_func)(void*, const unsigned char**);
/* Returns nonzero to report a failed write, which stops inflateBack. */
typedef int (*out_func)(void*, unsigned char*, unsigned);

enum {
    Z_NO_FLUSH = 0,
    Z_PARTIAL_FLUSH = 1,
    Z_SYNC_FLUSH = 2,
    Z_FULL_FLUSH = 3,
    Z_FINISH = 4,
    Z_BLOCK = 5,
    Z_TREES = 6
};
/* Negative values are errors, zero and positive ones normal outcomes. The loops in compress2 and
   uncompress2 continue on Z_OK alone, so Z_STREAM_END ends them too. */
enum {
    Z_OK = 0,
    Z_STREAM_END = 1,
    Z_NEED_DICT = 2,
    Z_ERRNO = -1,
    Z_STREAM_ERROR = -2,
    Z_DATA_ERROR = -3,
    Z_MEM_ERROR = -4,
    Z_BUF_ERROR = -5,
    Z_VERSION_ERROR = -6
};
enum { Z_FILTERED = 1, Z_HUFFMAN_ONLY = 2, Z_RLE = 3, Z_FIXED = 4, Z_DEFAULT_STRATEGY = 0 };
enum { Z_BINARY = 0, Z_TEXT = 1, Z_UNKNOWN = 2, Z_DEFLATED = 8 };
/* Lies outside the explicit levels 0 to 9. The parentheses keep the minus sign from combining with
   neighbouring operators. */
#define Z_DEFAULT_COMPRESSION (-1)

/* The version this library answers to: clients compare it with the one they were built for. */
#define ZABI_VERSION "1.2.13"

/* Wraps just the return type, so ZFN(int) deflate(...) expands to the visibility attribute
   followed by an ordinary prototype. */
#define ZFN(ret) ZABI_EXPORT ret

ZFN(const char*) zlibVersion(void);
ZFN(uLong) zlibCompileFlags(void);
ZFN(const char*) zError(int err);

/* Clients normally reach the underscored init functions through macros that add their own version
   string and sizeof(z_stream), so a mismatched build can be refused with Z_VERSION_ERROR. */
ZFN(int) deflateInit_(z_streamp strm, int level, const char* version, int stream_size);
ZFN(int)
deflateInit2_(z_streamp strm, int level, int method, int windowBits, int memLevel, int strategy,
              const char* version, int stream_size);
ZFN(int) deflate(z_streamp strm, int flush);
ZFN(int) deflateEnd(z_streamp strm);
ZFN(int) deflateSetDictionary(z_streamp strm, const Byte* dictionary, uInt dictLength);
ZFN(int) deflateGetDictionary(z_streamp strm, Byte* dictionary, uInt* dictLength);
ZFN(int) deflateCopy(z_streamp dest, z_streamp source);
ZFN(int) deflateReset(z_streamp strm);
ZFN(int) deflateResetKeep(z_streamp strm);
ZFN(int) deflateParams(z_streamp strm, int level, int strategy);
ZFN(int) deflateTune(z_streamp strm, int good_length, int max_lazy, int nice_length, int max_chain);
ZFN(uLong) deflateBound(z_streamp strm, uLong sourceLen);
ZFN(int) deflatePending(z_streamp strm, unsigned* pending, int* bits);
ZFN(int) deflatePrime(z_streamp strm, int bits, int value);
ZFN(int) deflateSetHeader(z_streamp strm, gz_headerp head);

ZFN(int) inflateInit_(z_streamp strm, const char* version, int stream_size);
/* The sign and size of windowBits select the format: 15 is zlib with a 32 KiB window, -15 raw
   deflate, 31 gzip, and 47 detects zlib or gzip. */
ZFN(int) inflateInit2_(z_streamp strm, int windowBits, const char* version, int stream_size);
ZFN(int) inflate(z_streamp strm, int flush);
ZFN(int) inflateEnd(z_streamp strm);
ZFN(int) inflateSetDictionary(z_streamp strm, const Byte* dictionary, uInt dictLength);
ZFN(int) inflateGetDictionary(z_streamp strm, Byte* dictionary, uInt* dictLength);
ZFN(int) inflateSync(z_streamp strm);
ZFN(int) inflateSyncPoint(z_streamp strm);
ZFN(int) inflateCopy(z_streamp dest, z_streamp source);
ZFN(int) inflateReset(z_streamp strm);
ZFN(int) inflateResetKeep(z_streamp strm);
ZFN(int) inflateReset2(z_streamp strm, int windowBits);
ZFN(int) inflatePrime(z_streamp strm, int bits, int value);
ZFN(long) inflateMark(z_streamp strm);
ZFN(int) inflateGetHeader(z_streamp strm, gz_headerp head);
ZFN(int) inflateUndermine(z_streamp strm, int subvert);
ZFN(int) inflateValidate(z_streamp strm, int check);
ZFN(unsigned long) inflateCodesUsed(z_streamp strm);
/* The caller supplies the window, 1 << windowBits bytes (32768 for 15), and must keep it until
   inflateBackEnd. */
ZFN(int)
inflateBackInit_(z_streamp strm, int windowBits, unsigned char* window, const char* version,
                 int stream_size);
ZFN(int) inflateBack(z_streamp strm, in_func in, void* in_desc, out_func out, void* out_desc);
ZFN(int) inflateBackEnd(z_streamp strm);

ZFN(int) compress(Byte* dest, uLong* destLen, const Byte* source, uLong sourceLen);
ZFN(int) compress2(Byte* dest, uLong* destLen, const Byte* source, uLong sourceLen, int level);
ZFN(uLong) compressBound(uLong sourceLen);
ZFN(int) uncompress(Byte* dest, uLong* destLen, const Byte* source, uLong sourceLen);
ZFN(int) uncompress2(Byte* dest, uLong* destLen, const Byte* source, uLong* sourceLen);

/* A running checksum starts from 1 here but from 0 for crc32; a null buf returns that starting
   value. */
ZFN(uLong) adler32(uLong adler, const Byte* buf, uInt len);
ZFN(uLong) adler32_z(uLong adler, const Byte* buf, z_size_t len);
/* len2 is the length of the second block; the first block's length is not needed. */
ZFN(uLong) adler32_combine(uLong adler1, uLong adler2, z_off_t len2);
ZFN(uLong) adler32_combine64(uLong adler1, uLong adler2, z_off64_t len2);
ZFN(uLong) crc32(uLong crc, const Byte* buf, uInt len);
ZFN(uLong) crc32_z(uLong crc, const Byte* buf, z_size_t len);
ZFN(uLong) crc32_combine(uLong crc1, uLong crc2, z_off_t len2);
ZFN(uLong) crc32_combine64(uLong crc1, uLong crc2, z_off64_t len2);
/* Builds an operator for one len2, which crc32_combine_op can then apply to many checksum pairs
   without repeating that work. */
ZFN(uLong) crc32_combine_gen(z_off_t len2);
ZFN(uLong) crc32_combine_gen64(z_off64_t len2);
ZFN(uLong) crc32_combine_op(uLong crc1, uLong crc2, uLong op);
ZFN(const z_crc_t*) get_crc_table(void);

ZFN(gzFile) gzopen(const char* path, const char* mode);
ZFN(gzFile) gzopen64(const char* path, const char* mode);
/* The handle takes over fd, and gzclose closes it; a caller that still needs the descriptor passes
   a dup of it. */
ZFN(gzFile) gzdopen(int fd, const char* mode);
/* Takes effect only before the first read or write, since the buffers are allocated then. */
ZFN(int) gzbuffer(gzFile file, unsigned size);
ZFN(int) gzsetparams(gzFile file, int level, int strategy);
ZFN(int) gzread(gzFile file, void* buf, unsigned len);
ZFN(z_size_t) gzfread(void* buf, z_size_t size, z_size_t nitems, gzFile file);
ZFN(int) gzwrite(gzFile file, const void* buf, unsigned len);
ZFN(z_size_t) gzfwrite(const void* buf, z_size_t size, z_size_t nitems, gzFile file);
ZFN(int) gzprintf(gzFile file, const char* format, ...);
ZFN(int) gzvprintf(gzFile file, const char* format, va_list va);
ZFN(int) gzputs(gzFile file, const char* s);
/* Stores at most len - 1 bytes plus a terminating zero: 9 characters for a len of 10. */
ZFN(char*) gzgets(gzFile file, char* buf, int len);
ZFN(int) gzputc(gzFile file, int c);
ZFN(int) gzgetc(gzFile file);
ZFN(int) gzgetc_(gzFile file);
ZFN(int) gzungetc(int c, gzFile file);
ZFN(int) gzflush(gzFile file, int flush);
ZFN(z_off_t) gzseek(gzFile file, z_off_t offset, int whence);
ZFN(z_off64_t) gzseek64(gzFile file, z_off64_t offset, int whence);
ZFN(int) gzrewind(gzFile file);
ZFN(z_off_t) gztell(gzFile file);
ZFN(z_off64_t) gztell64(gzFile file);
ZFN(z_off_t) gzoffset(gzFile file);
ZFN(z_off64_t) gzoffset64(gzFile file);
ZFN(int) gzeof(gzFile file);
ZFN(int) gzdirect(gzFile file);
ZFN(int) gzclose(gzFile file);
/* Accepts only handles opened for reading, and gzclose_w only those for writing or appending;
   gzclose handles both. */
ZFN(int) gzclose_r(gzFile file);
ZFN(int) gzclose_w(gzFile file);
ZFN(const char*) gzerror(gzFile file, int* errnum);
ZFN(void) gzclearerr(gzFile file);

#ifdef __cplusplus
}
#endif

#endif /* KELDC_COMPAT_ZABI_H */
