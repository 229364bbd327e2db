// Bulk memory primitives shared by the families: checked forms that return a KelResult, and the
// unchecked kernels behind them. Nothing here is exported.
#pragma once

#include "keldc.h"

#include <cstddef>
#include <cstdint>

namespace kel::core {

// Checked primitives: null pointer -> kelErrNullPointer, then len < 1 -> kelErrSize; nothing is
// written on failure.
KelResult ownCopy_8u(const uint8_t* src, uint8_t* dst, int32_t len) noexcept;
KelResult ownSet_8u(uint8_t value, uint8_t* dst, int32_t len) noexcept;
KelResult ownZero_16u(uint16_t* dst, int32_t len) noexcept;
KelResult ownZero_32u(uint32_t* dst, int32_t len) noexcept;
// Replaces every element greater than `level` (signed comparison) by `level`.
KelResult ownThresholdGT_32s_I(int32_t* srcDst, int32_t len, int32_t level) noexcept;

// Unchecked kernels: the caller guarantees valid pointers; a count of 0 does nothing.
void ownCopyBytes(const uint8_t* src, uint8_t* dst, size_t n) noexcept; // no overlap
void ownSetBytes(uint8_t value, uint8_t* dst, size_t n) noexcept;
void ownZeroBytes(void* dst, size_t n) noexcept;

// The processor's largest cache in bytes from cpuid, or 0 when it cannot be found.
size_t cache_size_bytes() noexcept;

} // namespace kel::core
