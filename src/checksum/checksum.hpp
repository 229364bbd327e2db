// The checksum kernels. CRC kernels work on the inner register: the reflected register for
// CRC-32 and CRC-32C, and for the bzip2 CRC the most-significant-bit-first register byte-swapped
// (so that all three run the same right-shifting table loop). Every processor-specific kernel
// returns exactly what its portable twin returns.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kel::checksum {

// Adler-32 of n bytes continuing from `adler` (halves need not be reduced); the result is reduced.
uint32_t adler32_portable(uint32_t adler, const uint8_t* p, size_t n) noexcept;
// The fastest Adler-32 kernel this processor runs.
uint32_t adler32(uint32_t adler, const uint8_t* p, size_t n) noexcept;

uint32_t crc32_table(uint32_t reg, const uint8_t* p, size_t n) noexcept;
uint32_t crc32_bz2_table(uint32_t reg, const uint8_t* p, size_t n) noexcept;
uint32_t crc32c_table(uint32_t reg, const uint8_t* p, size_t n) noexcept;

// The kernels chosen when the processor has carry-less multiplication (and, for CRC-32C, when it
// has only the CRC-32C instruction). Each falls back to the table kernel where the processor
// lacks a further instruction the vector code needs.
uint32_t crc32_fold(uint32_t reg, const uint8_t* p, size_t n) noexcept;
uint32_t crc32_bz2_fold(uint32_t reg, const uint8_t* p, size_t n) noexcept;
uint32_t crc32c_fold(uint32_t reg, const uint8_t* p, size_t n) noexcept;
uint32_t crc32c_instr(uint32_t reg, const uint8_t* p, size_t n) noexcept;

#if defined(__x86_64__) || defined(__i386__)
#define KELDC_CHECKSUM_X86 1
// x86 kernels; the caller makes sure the processor has what the suffix names.
uint32_t adler32_avx2(uint32_t adler, const uint8_t* p, size_t n) noexcept;
uint32_t adler32_ssse3(uint32_t adler, const uint8_t* p, size_t n) noexcept;
// 64-byte vectors: AVX-512 F, BW and VL; the second also AVX-512 VNNI.
uint32_t adler32_avx512(uint32_t adler, const uint8_t* p, size_t n) noexcept;
uint32_t adler32_avx512_vnni(uint32_t adler, const uint8_t* p, size_t n) noexcept;
uint32_t crc32_pclmul(uint32_t reg, const uint8_t* p, size_t n) noexcept;     // pclmul, sse4.1
uint32_t crc32_bz2_pclmul(uint32_t reg, const uint8_t* p, size_t n) noexcept; // pclmul, sse4.1
uint32_t crc32c_pclmul(uint32_t reg, const uint8_t* p, size_t n) noexcept;    // pclmul, sse4.1
uint32_t crc32c_sse42(uint32_t reg, const uint8_t* p, size_t n) noexcept;
uint32_t crc32c_sse42_pclmul(uint32_t reg, const uint8_t* p, size_t n) noexcept;
// The instruction part of crc32c_sse42_pclmul alone, without folding long inputs.
uint32_t crc32c_sse42_streams(uint32_t reg, const uint8_t* p, size_t n) noexcept;
// The CRC-32C instruction and 256-bit folding side by side (sse4.2 and the vpclmul set).
uint32_t crc32c_sse42_vpclmul(uint32_t reg, const uint8_t* p, size_t n) noexcept;
// 256-bit carry-less multiply on AVX2 registers (VPCLMULQDQ, AVX2, pclmul, sse4.1).
uint32_t crc32_vpclmul(uint32_t reg, const uint8_t* p, size_t n) noexcept;
uint32_t crc32_bz2_vpclmul(uint32_t reg, const uint8_t* p, size_t n) noexcept;
uint32_t crc32c_vpclmul(uint32_t reg, const uint8_t* p, size_t n) noexcept;
// 512-bit carry-less multiply on AVX-512 registers (AVX-512 F, BW and VL, VPCLMULQDQ, pclmul).
uint32_t crc32_avx512(uint32_t reg, const uint8_t* p, size_t n) noexcept;
uint32_t crc32_bz2_avx512(uint32_t reg, const uint8_t* p, size_t n) noexcept;
uint32_t crc32c_avx512(uint32_t reg, const uint8_t* p, size_t n) noexcept;
// The CRC-32C instruction on six streams and 512-bit folding side by side (sse4.2 and the above).
uint32_t crc32c_sse42_avx512(uint32_t reg, const uint8_t* p, size_t n) noexcept;
// True when the processor has VPCLMULQDQ on 256-bit registers and the feature layer reports AVX2,
// carry-less multiplication, SSSE3 and SSE4.1 (so a test mask that hides those hides it too).
bool wide_clmul_usable() noexcept;
#endif

} // namespace kel::checksum
