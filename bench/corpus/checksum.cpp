// Corpus rows of the checksums: each file checksummed in one call, next to the peers, and a
// plain copy of the same bytes as the memory-bandwidth ceiling. The rows run on the float
// fields too: a checksum does not care what its bytes mean, but their files are the ones that
// other rows' callers checksum.
#include "keldc.h"
#include "rows.hpp"

#include <cstring>
#include <memory>

#if KELDC_HAVE_PEER_ZLIB
#include <zlib.h>
#endif
#if KELDC_HAVE_PEER_DEFLATE
#include <libdeflate.h>
#endif
#if KELDC_HAVE_PEER_ISAL
#include <isa-l.h>
#endif

namespace {

using kel::bench::Job;
using Span = std::span<const uint8_t>;

// Turns a checksum function into a job. f brings its own start value, so unlike in a chained loop
// each call computes the same checksum of the whole file. Both in and f are copied into the job,
// but the bytes behind the span are not.
template <class F> Job checksum_job(Span in, F f)
{
    return [in, f]() {
        // The volatile store counts as a visible effect, so the compiler cannot remove a checksum
        // whose result nobody reads.
        volatile uint32_t v = f(in.data(), in.size());
        (void)v;
        return size_t(0);
    };
}

// Registers a row for the byte files and again for the float fields.
#define KELDC_CHECKSUM_ROW(...)                                                                    \
    static const ::kel::bench::Register KELDC_BENCH_CAT(kelRowBytes_, __LINE__){__VA_ARGS__};      \
    static const ::kel::bench::Register KELDC_BENCH_CAT(kelRowFloats_, __LINE__)                   \
    {                                                                                              \
        __VA_ARGS__, true                                                                          \
    }

// Copies the same bytes that the checksum rows read. The destination is allocated once, in the
// setup, and belongs to the job.
Job memcpy_job(Span in)
{
    auto dst = std::shared_ptr<uint8_t[]>(new uint8_t[in.size()]);
    return [in, dst]() {
        std::memcpy(dst.get(), in.data(), in.size());
        // Without this the compiler could drop the copy, as nothing reads the destination.
        kel::bench::keep(dst.get());
        return size_t(0);
    };
}

// Each use of the macro defines two static objects, whose names come from different prefixes and
// the line number. Two uses on one source line would therefore collide.
KELDC_CHECKSUM_ROW("Adler-32", "kelDC", [](Span in) {
    return checksum_job(in, [](const uint8_t* p, size_t n) {
        // Adler-32 starts from 1, which is also its value for empty input. The zlib and libdeflate
        // rows pass the same start.
        uint32_t v = 1;
        kelsAdler32_8u(p, int32_t(n), &v);
        return v;
    });
});
#if KELDC_HAVE_PEER_ZLIB
KELDC_CHECKSUM_ROW("Adler-32", "zlib adler32", [](Span in) {
    return checksum_job(
        in, [](const uint8_t* p, size_t n) { return uint32_t(adler32(1, p, uInt(n))); });
});
#endif
#if KELDC_HAVE_PEER_DEFLATE
KELDC_CHECKSUM_ROW("Adler-32", "libdeflate_adler32", [](Span in) {
    return checksum_job(in, [](const uint8_t* p, size_t n) { return libdeflate_adler32(1, p, n); });
});
#endif
// The copy is registered again under each checksum name, so that every group has its own ceiling
// to compare with.
KELDC_CHECKSUM_ROW("Adler-32", "memcpy", memcpy_job);

KELDC_CHECKSUM_ROW("CRC-32", "kelDC", [](Span in) {
    return checksum_job(in, [](const uint8_t* p, size_t n) {
        // Starts from 0, as do the zlib, libdeflate and ISA-L rows of this group.
        uint32_t v = 0;
        kelsCRC32_8u(p, int32_t(n), &v);
        return v;
    });
});
#if KELDC_HAVE_PEER_ZLIB
KELDC_CHECKSUM_ROW("CRC-32", "zlib crc32", [](Span in) {
    return checksum_job(in,
                        [](const uint8_t* p, size_t n) { return uint32_t(crc32(0, p, uInt(n))); });
});
#endif
#if KELDC_HAVE_PEER_DEFLATE
KELDC_CHECKSUM_ROW("CRC-32", "libdeflate_crc32", [](Span in) {
    return checksum_job(in, [](const uint8_t* p, size_t n) { return libdeflate_crc32(0, p, n); });
});
#endif
#if KELDC_HAVE_PEER_ISAL
KELDC_CHECKSUM_ROW("CRC-32", "ISA-L crc32_gzip_refl", [](Span in) {
    return checksum_job(in, [](const uint8_t* p, size_t n) { return crc32_gzip_refl(0, p, n); });
});
#endif
KELDC_CHECKSUM_ROW("CRC-32", "memcpy", memcpy_job);

// bzip2 uses the CRC-32 polynomial with the opposite bit order, so the CRC-32 functions of the
// peers give other values. Hence the copy alone stands beside this row.
KELDC_CHECKSUM_ROW("CRC-32 bzip2", "kelDC", [](Span in) {
    return checksum_job(in, [](const uint8_t* p, size_t n) {
        uint32_t v = 0;
        kelsCRC32_BZ2_8u(p, int32_t(n), &v);
        return v;
    });
});
KELDC_CHECKSUM_ROW("CRC-32 bzip2", "memcpy", memcpy_job);

KELDC_CHECKSUM_ROW("CRC-32C", "kelDC", [](Span in) {
    return checksum_job(in, [](const uint8_t* p, size_t n) {
        // Starts from all ones, as the ISA-L row does. The final value is left as returned,
        // without an inversion here.
        uint32_t v = 0xFFFFFFFFu;
        kelsCRC32C_8u(p, uint32_t(n), &v);
        return v;
    });
});
#if KELDC_HAVE_PEER_ISAL
KELDC_CHECKSUM_ROW("CRC-32C", "ISA-L crc32_iscsi", [](Span in) {
    return checksum_job(in, [](const uint8_t* p, size_t n) {
        // Buffer and length come first and the start value last, the reverse of crc32_gzip_refl
        // above.
        return crc32_iscsi(const_cast<uint8_t*>(p), int(n), 0xFFFFFFFFu);
    });
});
#endif
KELDC_CHECKSUM_ROW("CRC-32C", "memcpy", memcpy_job);

} // namespace
