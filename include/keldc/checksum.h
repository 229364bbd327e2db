/* kelDC: checksum functions. Included by keldc.h; include that header, not this one.
 *
 * Four running checksums over byte buffers. Each takes the value that the previous call left in
 * *pValue and updates it in place, so a long input can be checksummed piece by piece: calling a
 * function on consecutive pieces gives the checksum of their concatenation. What the caller keeps
 * differs by function:
 *
 *   kelsAdler32_8u    Adler-32 (RFC 1950), modulus 65521.
 *                     Keeps the Adler-32 value; start 1; "123456789" gives 0x091E01DE.
 *   kelsCRC32_8u      CRC-32 of zlib and gzip, polynomial 0xEDB88320 (reflected), preset and
 *                     final complement. Keeps the finished CRC; start 0; "123456789" gives
 *                     0xCBF43926.
 *   kelsCRC32_BZ2_8u  CRC-32 of bzip2, polynomial 0x04C11DB7 most significant bit first, preset
 *                     and final complement. Keeps the finished CRC; start 0; "123456789" gives
 *                     0xFC891918.
 *   kelsCRC32C_8u     CRC-32C (iSCSI), polynomial 0x82F63B78 (reflected), no preset and no
 *                     complement. Keeps the raw register; start 0xFFFFFFFF; "123456789" gives
 *                     0x1CF96D7C (the caller complements it: 0xE3069283).
 *
 * The CRC functions choose among table, carry-less-multiplication and CRC-32C-instruction kernels
 * by asking the processor on every call; every kernel gives the same result. The functions read
 * exactly the given number of bytes from src (any alignment) and write only *pValue.
 *
 * Parameter names: src and len for the bytes, pValue for the running value (read and written).
 * No function of this family is called "fast"; the kernel choice above is invisible to callers.
 */
#ifndef KELDC_CHECKSUM_H
#define KELDC_CHECKSUM_H

#ifndef KELDC_H
#include "../keldc.h"
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Adler-32 over len bytes.
 *   src     the bytes (may be null: then *pValue is set to 1, the start value, and len is not
 *           looked at).
 *   len     number of bytes; zero or negative adds no bytes (the value is still normalised).
 *   pValue  in/out: the running Adler-32 value (low 16 bits the byte sum s1, high 16 bits the sum
 *           of sums s2). The incoming halves need not be reduced; the stored value always is:
 *           (s1 mod 65521) + 65536 * (s2 mod 65521).
 * Results: kelErrNullPointer when pValue is null (even with a null src); else kelOk. */
KEL_API KelResult KEL_CALL kelsAdler32_8u(const uint8_t* src, int32_t len, uint32_t* pValue);

/* CRC-32 of zlib and gzip over len bytes.
 *   src     the bytes.
 *   len     number of bytes, at least 1.
 *   pValue  in/out: the finished CRC (0 to start a new one); the register is complemented on
 *           entry and on exit.
 * Results, in this order: kelErrNullPointer (src or pValue null), kelErrSize (len below 1;
 * *pValue unchanged), else kelOk. */
KEL_API KelResult KEL_CALL kelsCRC32_8u(const uint8_t* src, int32_t len, uint32_t* pValue);

/* CRC-32 of bzip2 (the same polynomial taken most significant bit first) over len bytes: the
 * value a bzip2 block header stores. Arguments and results as kelsCRC32_8u. */
KEL_API KelResult KEL_CALL kelsCRC32_BZ2_8u(const uint8_t* src, int32_t len, uint32_t* pValue);

/* CRC-32C (Castagnoli) register update over len bytes.
 *   src     the bytes.
 *   len     number of bytes (unsigned), at least 1.
 *   pValue  in/out: the raw register, neither preset nor complemented here. For the standard
 *           CRC-32C start from 0xFFFFFFFF and complement the final register.
 * Results, in this order: kelErrNullPointer (src or pValue null), kelErrSize (len 0; *pValue
 * unchanged), else kelOk. */
KEL_API KelResult KEL_CALL kelsCRC32C_8u(const uint8_t* src, uint32_t len, uint32_t* pValue);

#ifdef __cplusplus
}
#endif

#endif /* KELDC_CHECKSUM_H */
