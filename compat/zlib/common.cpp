// Library identity, error texts, the allocator glue and the checksums.
#include "keldc.h"
#include "zlib_internal.hpp"

#include <cstdlib>

namespace kel::zcompat {

// Indexed by 2 - err, so the entries run downwards from Z_NEED_DICT. Z_DATA_ERROR (-3), for
// example, is entry 5. A change in order breaks zError and the msg texts set by the compressor.
const char* const kErrText[10] = {
    "need dictionary",      // Z_NEED_DICT       2
    "stream end",           // Z_STREAM_END      1
    "",                     // Z_OK              0
    "file error",           // Z_ERRNO         (-1)
    "stream error",         // Z_STREAM_ERROR  (-2)
    "data error",           // Z_DATA_ERROR    (-3)
    "insufficient memory",  // Z_MEM_ERROR     (-4)
    "buffer error",         // Z_BUF_ERROR     (-5)
    "incompatible version", // Z_VERSION_ERROR (-6)
    "",
};

namespace {
// Widening items to size_t before the multiplication keeps the product from wrapping at 32 bits.
voidpf default_alloc(voidpf, uInt items, uInt size)
{
    return std::malloc(size_t{items} * size);
}
void default_free(voidpf, voidpf p)
{
    std::free(p);
}
} // namespace

// Fills in just the callbacks the caller left null. opaque is cleared along with zalloc only,
// because a caller's own zalloc may depend on it.
void install_default_allocator(z_streamp strm)
{
    if (strm->zalloc == nullptr) {
        strm->zalloc = default_alloc;
        strm->opaque = nullptr;
    }
    if (strm->zfree == nullptr) strm->zfree = default_free;
}

// A request for zero bytes becomes one byte, so that a null result can be read as failure alone.
void* zmalloc(z_streamp strm, size_t bytes)
{
    // zalloc takes two 32-bit counts; every allocation here is far below 4 GiB.
    if (bytes == 0) bytes = 1;
    return strm->zalloc(strm->opaque, static_cast<uInt>(bytes), 1);
}

// Null is skipped here, which lets a cleanup path hand over a partly allocated set of buffers.
void zfree_mem(z_streamp strm, void* p)
{
    if (p != nullptr) strm->zfree(strm->opaque, p);
}

// Compares the first version character and the size of z_stream. A caller built with another
// struct layout is turned away before any field is touched.
bool version_ok(const char* version, int streamSize)
{
    return version != nullptr && version[0] == ZABI_VERSION[0] &&
           streamSize == static_cast<int>(sizeof(z_stream));
}

uint32_t crc32_update(uint32_t crc, const uint8_t* p, size_t n)
{
    // The length parameter is a signed 32-bit count, so long buffers go in pieces of at most 1
    // GiB. The running value passes from piece to piece through &crc.
    while (n > 0) {
        const size_t k = n > (1u << 30) ? (1u << 30) : n;
        kelsCRC32_8u(p, static_cast<int32_t>(k), &crc);
        p += k;
        n -= k;
    }
    return crc;
}

uint32_t adler32_update(uint32_t adler, const uint8_t* p, size_t n)
{
    // The body runs once even for n == 0, so an empty buffer still makes one call with length
    // zero.
    do {
        const size_t k = n > (1u << 30) ? (1u << 30) : n;
        kelsAdler32_8u(p, static_cast<int32_t>(k), &adler);
        p += k;
        n -= k;
    } while (n > 0);
    return adler;
}

namespace {

constexpr uint32_t kCrcPoly = 0xEDB88320u;

struct CrcTable {
    z_crc_t v[256];
};

// Entry i is the remainder left after shifting byte value i through eight single-bit steps. It is
// evaluated at compile time.
constexpr CrcTable make_crc_table()
{
    CrcTable t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ kCrcPoly : c >> 1;
        t.v[i] = c;
    }
    return t;
}

constexpr CrcTable kCrcTable = make_crc_table();

// Product of two polynomials modulo the CRC polynomial, in the reflected representation where
// bit 31 stands for x^0.
uint32_t mul_mod_poly(uint32_t a, uint32_t b)
{
    uint32_t product = 0;
    // Walks a from x^0 upwards while b is multiplied by x at each step, adding b wherever a has a
    // term. With a = 1 << 31 (the constant 1) the first step yields b and the loop ends.
    for (uint32_t m = 1u << 31; m != 0 && a != 0; m >>= 1) {
        if (a & m) {
            product ^= b;
            a &= ~m;
        }
        b = (b & 1) ? (b >> 1) ^ kCrcPoly : b >> 1;
    }
    return product;
}

// x^(8 * len) modulo the polynomial: the operator that shifts a CRC over len zero bytes.
uint32_t shift_operator(int64_t len)
{
    uint32_t result = 1u << 31; // x^0
    uint32_t square = 1u << 23; // x^8
    auto n = static_cast<uint64_t>(len < 0 ? 0 : len);
    // Square and multiply over the bits of len. For len = 3, result becomes x^8, square x^16, and
    // then result x^24. Zero or negative lengths leave x^0, which shifts nothing.
    while (n != 0) {
        if (n & 1) result = mul_mod_poly(square, result);
        square = mul_mod_poly(square, square);
        n >>= 1;
    }
    return result;
}

constexpr uint32_t kAdlerBase = 65521;

uLong adler_combine(uLong adler1, uLong adler2, int64_t len2)
{
    if (len2 < 0) return 0xFFFFFFFFul;
    const auto rem = static_cast<uint32_t>(len2 % kAdlerBase);
    uint32_t a1 = adler1 & 0xFFFF;
    uint32_t s2 = static_cast<uint32_t>((uint64_t{rem} * a1) % kAdlerBase);
    // Each term is a 16-bit half of a 32-bit checksum, so the sums stay far below 2^32.
    a1 += static_cast<uint32_t>(adler2 & 0xFFFF) + kAdlerBase - 1;
    s2 += static_cast<uint32_t>((adler1 >> 16) & 0xFFFF) +
          static_cast<uint32_t>((adler2 >> 16) & 0xFFFF) + kAdlerBase - rem;
    if (a1 >= kAdlerBase) a1 -= kAdlerBase;
    if (a1 >= kAdlerBase) a1 -= kAdlerBase;
    if (s2 >= (kAdlerBase << 1)) s2 -= (kAdlerBase << 1);
    if (s2 >= kAdlerBase) s2 -= kAdlerBase;
    return a1 | (uLong{s2} << 16);
}

} // namespace

} // namespace kel::zcompat

using namespace kel::zcompat;

extern "C" {

const char* zlibVersion(void)
{
    return ZABI_VERSION;
}

uLong zlibCompileFlags(void)
{
    // Sizes of uInt, uLong and pointers (2 bits each: 32, 64, 64 bits) and of z_off_t (64),
    // as the system library reports them; no optional features compiled out.
    return 0xA9;
}

const char* zError(int err)
{
    // Only codes from -6 to 2 map into the table, as entries 8 down to 0.
    if (err > 2 || err < -6) return "";
    return kErrText[2 - err];
}

uLong adler32_z(uLong adler, const Byte* buf, z_size_t len)
{
    // A null buffer asks for the starting value, and the adler argument is ignored.
    if (buf == nullptr) return 1;
    return adler32_update(static_cast<uint32_t>(adler), buf, len);
}

uLong adler32(uLong adler, const Byte* buf, uInt len)
{
    return adler32_z(adler, buf, len);
}

uLong crc32_z(uLong crc, const Byte* buf, z_size_t len)
{
    if (buf == nullptr) return 0;
    return crc32_update(static_cast<uint32_t>(crc), buf, len);
}

uLong crc32(uLong crc, const Byte* buf, uInt len)
{
    return crc32_z(crc, buf, len);
}

uLong adler32_combine(uLong adler1, uLong adler2, z_off_t len2)
{
    return adler_combine(adler1, adler2, len2);
}

uLong adler32_combine64(uLong adler1, uLong adler2, z_off64_t len2)
{
    return adler_combine(adler1, adler2, len2);
}

// The result depends on len2 alone, so one operator can serve many crc32_combine_op calls for
// second parts of the same length.
uLong crc32_combine_gen64(z_off64_t len2)
{
    return shift_operator(len2);
}

uLong crc32_combine_gen(z_off_t len2)
{
    return shift_operator(len2);
}

// Moves crc1 past the length built into op, then adds crc2 by exclusive or. op must come from the
// length of the second part, not the first.
uLong crc32_combine_op(uLong crc1, uLong crc2, uLong op)
{
    return mul_mod_poly(static_cast<uint32_t>(op), static_cast<uint32_t>(crc1)) ^
           (crc2 & 0xFFFFFFFFul);
}

uLong crc32_combine64(uLong crc1, uLong crc2, z_off64_t len2)
{
    return crc32_combine_op(crc1, crc2, shift_operator(len2));
}

uLong crc32_combine(uLong crc1, uLong crc2, z_off_t len2)
{
    return crc32_combine_op(crc1, crc2, shift_operator(len2));
}

// The table has static storage, so the caller must not free it.
const z_crc_t* get_crc_table(void)
{
    return kCrcTable.v;
}

} // extern "C"
