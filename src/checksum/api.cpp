// The checksum exports: argument checks, the processor-feature questions, then the kernel.
#include "core/api.hpp"

#include "checksum/checksum.hpp"
#include "checksum/crc_tables.hpp"
#include "core/cpu.hpp"

namespace {

constexpr uint64_t kFeatureClmul = kel::core::kPclmul; // carry-less multiplication
constexpr uint64_t kFeatureCrc32c = kel::core::kSse42; // the SSE4.2 CRC-32C instruction

} // namespace

KEL_IMPL(KelResult, kelsAdler32_8u)(const uint8_t* src, int32_t len, uint32_t* pValue)
{
    if (pValue == nullptr) return kelErrNullPointer;
    // A null source is a request for the Adler-32 start value 1, not an error; pValue has to be
    // checked first because this branch writes through it.
    if (src == nullptr) {
        *pValue = 1;
        return kelOk;
    }
    // A zero or negative length gives n = 0, so the value only has its two halves reduced modulo
    // 65521.
    const size_t n = len > 0 ? static_cast<size_t>(len) : 0;
    *pValue = kel::checksum::adler32(*pValue, src, n);
    return kelOk;
}

KEL_IMPL(KelResult, kelsCRC32_8u)(const uint8_t* src, int32_t len, uint32_t* pValue)
{
    if (src == nullptr || pValue == nullptr) return kelErrNullPointer;
    // Unlike the Adler-32 export, empty input is an error and leaves *pValue untouched; a negative
    // len must stop here, before the cast would make it a huge size_t.
    if (len < 1) return kelErrSize;
    const size_t n = static_cast<size_t>(len);
    // The complements on entry and exit cancel between calls, so a previous result continues the
    // sum; a first value of 0 gives the register 0xFFFFFFFF.
    const uint32_t reg = ~*pValue;
    *pValue =
        ~(kel::core::ownGetFeature(kFeatureClmul) != 0 ? kel::checksum::crc32_fold(reg, src, n)
                                                       : kel::checksum::crc32_table(reg, src, n));
    return kelOk;
}

KEL_IMPL(KelResult, kelsCRC32_BZ2_8u)(const uint8_t* src, int32_t len, uint32_t* pValue)
{
    if (src == nullptr || pValue == nullptr) return kelErrNullPointer;
    if (len < 1) return kelErrSize;
    const size_t n = static_cast<size_t>(len);
    // The kernels keep the most-significant-bit-first register byte-swapped.
    const uint32_t reg = kel::checksum::bswap32(~*pValue);
    const uint32_t out = kel::core::ownGetFeature(kFeatureClmul) != 0
                             ? kel::checksum::crc32_bz2_fold(reg, src, n)
                             : kel::checksum::crc32_bz2_table(reg, src, n);
    *pValue = ~kel::checksum::bswap32(out);
    return kelOk;
}

KEL_IMPL(KelResult, kelsCRC32C_8u)(const uint8_t* src, uint32_t len, uint32_t* pValue)
{
    if (src == nullptr || pValue == nullptr) return kelErrNullPointer;
    if (len == 0) return kelErrSize;
    // No complement here, in or out: the caller passes and receives the raw register.
    const uint32_t reg = *pValue;
    // Every branch yields the same value, so the order affects only speed.
    if (kel::core::ownGetFeature(kFeatureClmul) != 0)
        *pValue = kel::checksum::crc32c_fold(reg, src, len);
    else if (kel::core::ownGetFeature(kFeatureCrc32c) != 0)
        *pValue = kel::checksum::crc32c_instr(reg, src, len);
    else
        *pValue = kel::checksum::crc32c_table(reg, src, len);
    return kelOk;
}
