// Internals shared by the parts of the zlib-compatible library: the caller's allocator, the
// version and size checks of the init functions, and the checksum helpers.
#pragma once

#include "zabi.h"

#include <cstdint>
#include <cstring>

namespace kel::zcompat {

// Allocation through the stream's zalloc/zfree (the defaults are installed by the init
// functions when the caller leaves them null).
void* zmalloc(z_streamp strm, size_t bytes);
void zfree_mem(z_streamp strm, void* p);
void install_default_allocator(z_streamp strm);
// The check of the *Init*_ functions: the caller's header must be a 1.x one with our z_stream.
bool version_ok(const char* version, int streamSize);

uint32_t crc32_update(uint32_t crc, const uint8_t* p, size_t n);
uint32_t adler32_update(uint32_t adler, const uint8_t* p, size_t n);

// Error texts zlib reports through zError and in gzip file errors.
extern const char* const kErrText[10];

} // namespace kel::zcompat
