// Table kernels of the three CRCs (slicing by eight or four) and the selection of the vector
// kernels behind the carry-less-multiplication and CRC-32C-instruction answers.
#include "checksum/checksum.hpp"
#include "checksum/crc_tables.hpp"
#include "core/bytes.hpp"
#include "core/cpu.hpp"

#include <cstring>

namespace kel::checksum {
namespace {

using core::load32;

inline uint32_t byte_step(const SliceTables<8>& t, uint32_t r, uint8_t b)
{
    return (r >> 8) ^ t[0][(r ^ b) & 0xFFu];
}

inline uint32_t slice8(const SliceTables<8>& t, uint32_t r, const uint8_t* p)
{
    const uint32_t lo = load32(p) ^ r;
    const uint32_t hi = load32(p + 4);
    return t[7][lo & 0xFFu] ^ t[6][(lo >> 8) & 0xFFu] ^ t[5][(lo >> 16) & 0xFFu] ^ t[4][lo >> 24] ^
           t[3][hi & 0xFFu] ^ t[2][(hi >> 8) & 0xFFu] ^ t[1][(hi >> 16) & 0xFFu] ^ t[0][hi >> 24];
}

inline uint32_t slice4(const SliceTables<4>& t, uint32_t r, const uint8_t* p)
{
    const uint32_t w = load32(p) ^ r;
    return t[3][w & 0xFFu] ^ t[2][(w >> 8) & 0xFFu] ^ t[1][(w >> 16) & 0xFFu] ^ t[0][w >> 24];
}

// Inputs from this length on take the 256-bit folding kernel where the processor has it.
constexpr size_t kWideFrom = 1024;
// Inputs from this length on take the 512-bit folding kernels where the processor has them (the
// kernels are faster than the 16-byte ones from their first vector on); CRC-32C takes the
// instruction streams below its own limit inside the kernel.
constexpr size_t kWidestFrom = 64;
constexpr uint32_t kAvx512Clmul = core::kAvx512 | core::kVpclmul | core::kPclmul;
// From this length on the CRC-32C kernels differ in how they treat long inputs.
constexpr size_t kMidFrom = 512;

inline size_t misalign(const uint8_t* p, size_t a)
{
    return (a - (reinterpret_cast<uintptr_t>(p) & (a - 1))) & (a - 1);
}

} // namespace

uint32_t crc32_table(uint32_t r, const uint8_t* p, size_t n) noexcept
{
    const auto& t = kCrc32Tables;
    if (n >= 15) {
        for (size_t head = misalign(p, 8); head > 0; --head, --n)
            r = byte_step(t, r, *p++);
        for (; n >= 8; n -= 8, p += 8)
            r = slice8(t, r, p);
    }
    for (; n > 0; --n)
        r = byte_step(t, r, *p++);
    return r;
}

uint32_t crc32_bz2_table(uint32_t r, const uint8_t* p, size_t n) noexcept
{
    const auto& t = kBz2Tables;
    if (n >= 7) {
        for (size_t head = misalign(p, 4); head > 0; --head, --n)
            r = byte_step(t, r, *p++);
        for (; n >= 8; n -= 8, p += 8)
            r = slice8(t, r, p);
        if (n >= 4) {
            const uint32_t w = load32(p) ^ r;
            r = t[3][w & 0xFFu] ^ t[2][(w >> 8) & 0xFFu] ^ t[1][(w >> 16) & 0xFFu] ^ t[0][w >> 24];
            p += 4;
            n -= 4;
        }
    }
    for (; n > 0; --n)
        r = byte_step(t, r, *p++);
    return r;
}

uint32_t crc32c_table(uint32_t r, const uint8_t* p, size_t n) noexcept
{
    const auto& t = kCrc32cTables;
    auto step = [](uint32_t reg, uint8_t b) {
        return (reg >> 8) ^ kCrc32cTables[0][(reg ^ b) & 0xFFu];
    };
    if (n >= 11) {
        for (size_t head = misalign(p, 4); head > 0; --head, --n)
            r = step(r, *p++);
        for (; n >= 8; n -= 8, p += 8)
            r = slice4(t, slice4(t, r, p), p + 4);
        if (n >= 4) {
            r = slice4(t, r, p);
            p += 4;
            n -= 4;
        }
    }
    for (; n > 0; --n)
        r = step(r, *p++);
    return r;
}

#ifdef KELDC_CHECKSUM_X86
// The 256-bit carry-less multiply with the AVX2 state and the vector instructions around it.
bool wide_clmul_usable() noexcept
{
    return core::cpu_has(core::kVpclmul256 | core::kAvx2 | core::kPclmul | core::kSsse3 |
                         core::kSse41);
}
#endif

// Inside the branch that the feature question picked, the kernel also needs the vector
// instructions around the multiplication (byte shuffles, SSE4.1 extracts); a processor that
// reports carry-less multiplication without them takes the table kernel.
uint32_t crc32_fold(uint32_t reg, const uint8_t* p, size_t n) noexcept
{
#ifdef KELDC_CHECKSUM_X86
    if (n >= kWidestFrom && core::cpu_has(kAvx512Clmul)) return crc32_avx512(reg, p, n);
    if (n >= kWideFrom && wide_clmul_usable()) return crc32_vpclmul(reg, p, n);
    if (core::cpu_has(core::kPclmul | core::kSsse3 | core::kSse41)) return crc32_pclmul(reg, p, n);
#endif
    return crc32_table(reg, p, n);
}

uint32_t crc32_bz2_fold(uint32_t reg, const uint8_t* p, size_t n) noexcept
{
#ifdef KELDC_CHECKSUM_X86
    if (n >= kWidestFrom && core::cpu_has(kAvx512Clmul)) return crc32_bz2_avx512(reg, p, n);
    if (n >= kWideFrom && wide_clmul_usable()) return crc32_bz2_vpclmul(reg, p, n);
    if (core::cpu_has(core::kPclmul | core::kSsse3 | core::kSse41))
        return crc32_bz2_pclmul(reg, p, n);
#endif
    return crc32_bz2_table(reg, p, n);
}

uint32_t crc32c_fold(uint32_t reg, const uint8_t* p, size_t n) noexcept
{
#ifdef KELDC_CHECKSUM_X86
    const uint32_t f = core::cpu_features();
    // Processors with the 256-bit multiply also run the CRC-32C instruction once per cycle, so
    // there the 16-byte folding of long inputs gives way to both units side by side (and to the
    // instruction alone below the first pass). Short inputs take the instruction either way.
    // With the 512-bit multiply one kernel covers every length: the instruction streams for
    // short inputs, 512-bit folding for medium ones, both side by side for long ones.
    if (core::has(f, core::kSse42 | kAvx512Clmul)) return crc32c_sse42_avx512(reg, p, n);
    if (n >= kMidFrom && core::has(f, core::kSse42) && wide_clmul_usable())
        return crc32c_sse42_vpclmul(reg, p, n);
    if (core::has(f, core::kPclmul | core::kSse42)) return crc32c_sse42_pclmul(reg, p, n);
    if (core::has(f, core::kSse42)) return crc32c_sse42(reg, p, n);
#endif
    return crc32c_table(reg, p, n);
}

uint32_t crc32c_instr(uint32_t reg, const uint8_t* p, size_t n) noexcept
{
#ifdef KELDC_CHECKSUM_X86
    if (core::cpu_has(core::kSse42)) return crc32c_sse42(reg, p, n);
#endif
    return crc32c_table(reg, p, n);
}

} // namespace kel::checksum
