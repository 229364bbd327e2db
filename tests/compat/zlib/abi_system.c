/* Sizes and field offsets of the zlib records as the system's zlib.h declares them. */
#include <stddef.h>
#include <zlib.h>

/* Flattens the zlib ABI into one array of numbers: record sizes and field offsets, integer widths,
   then constant values. A row carries no name, so its index is its only identity, and a table to
   be compared with this one has to list the same items in the same order. */
#define ROW(type, field) offsetof(type, field)
/* Codes that can be negative are raised by 10 before the cast, so Z_VERSION_ERROR, -6, is stored
   as 4 instead of wrapping to a huge size_t. */
const size_t zsys_layout[] = {
    sizeof(z_stream), ROW(z_stream, next_in), ROW(z_stream, avail_in), ROW(z_stream, total_in),
    ROW(z_stream, next_out), ROW(z_stream, avail_out), ROW(z_stream, total_out), ROW(z_stream, msg),
    ROW(z_stream, state), ROW(z_stream, zalloc), ROW(z_stream, zfree), ROW(z_stream, opaque),
    ROW(z_stream, data_type), ROW(z_stream, adler), ROW(z_stream, reserved),
    sizeof(gz_header), ROW(gz_header, text), ROW(gz_header, time), ROW(gz_header, xflags),
    ROW(gz_header, os), ROW(gz_header, extra), ROW(gz_header, extra_len), ROW(gz_header, extra_max),
    ROW(gz_header, name), ROW(gz_header, name_max), ROW(gz_header, comment), ROW(gz_header, comm_max),
    ROW(gz_header, hcrc), ROW(gz_header, done),
    sizeof(struct gzFile_s), ROW(struct gzFile_s, have), ROW(struct gzFile_s, next), ROW(struct gzFile_s, pos),
    sizeof(z_off_t), sizeof(z_off64_t), sizeof(uLong), sizeof(z_crc_t),
    Z_NO_FLUSH, Z_PARTIAL_FLUSH, Z_SYNC_FLUSH, Z_FULL_FLUSH, Z_FINISH, Z_BLOCK, Z_TREES,
    (size_t)(Z_OK + 10), (size_t)(Z_STREAM_END + 10), (size_t)(Z_NEED_DICT + 10), (size_t)(Z_ERRNO + 10),
    (size_t)(Z_STREAM_ERROR + 10), (size_t)(Z_DATA_ERROR + 10), (size_t)(Z_MEM_ERROR + 10),
    (size_t)(Z_BUF_ERROR + 10), (size_t)(Z_VERSION_ERROR + 10),
    Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED, Z_DEFAULT_STRATEGY, Z_BINARY, Z_TEXT, Z_UNKNOWN, Z_DEFLATED,
    (size_t)(Z_DEFAULT_COMPRESSION + 10),
};
const size_t zsys_layout_count = sizeof zsys_layout / sizeof zsys_layout[0];
