// One-shot compression and decompression on the streaming functions.
#include "zlib_internal.hpp"

namespace {

// Gives an empty avail_in or avail_out field the next piece of a length that may exceed uInt.
void refill(uInt& avail, uLong& left)
{
    if (avail != 0) return;
    const uInt kMax = 0xFFFFFFFFu;
    avail = left > kMax ? kMax : static_cast<uInt>(left);
    left -= avail;
}

} // namespace

extern "C" {

int compress2(Byte* dest, uLong* destLen, const Byte* source, uLong sourceLen, int level)
{
    z_stream strm;
    std::memset(&strm, 0, sizeof strm);
    int err = deflateInit_(&strm, level, ZABI_VERSION, static_cast<int>(sizeof(z_stream)));
    if (err != Z_OK) return err;
    uLong left = *destLen;
    *destLen = 0;
    strm.next_out = dest;
    strm.avail_out = 0;
    strm.next_in = source;
    strm.avail_in = 0;
    do {
        refill(strm.avail_out, left);
        refill(strm.avail_in, sourceLen);
        err = deflate(&strm, sourceLen ? Z_NO_FLUSH : Z_FINISH);
    } while (err == Z_OK);
    *destLen = strm.total_out;
    deflateEnd(&strm);
    return err == Z_STREAM_END ? Z_OK : err;
}

int compress(Byte* dest, uLong* destLen, const Byte* source, uLong sourceLen)
{
    return compress2(dest, destLen, source, sourceLen, Z_DEFAULT_COMPRESSION);
}

int uncompress2(Byte* dest, uLong* destLen, const Byte* source, uLong* sourceLen)
{
    z_stream strm;
    std::memset(&strm, 0, sizeof strm);
    uLong len = *sourceLen;
    uLong left;
    Byte buf[1];
    if (*destLen) {
        left = *destLen;
        *destLen = 0;
    } else {
        // Only whether the stream decodes is of interest: decode into a one-byte scratch.
        left = 1;
        dest = buf;
    }
    strm.next_in = source;
    strm.avail_in = 0;
    int err = inflateInit_(&strm, ZABI_VERSION, static_cast<int>(sizeof(z_stream)));
    if (err != Z_OK) return err;
    strm.next_out = dest;
    strm.avail_out = 0;
    do {
        refill(strm.avail_out, left);
        refill(strm.avail_in, len);
        err = inflate(&strm, Z_NO_FLUSH);
    } while (err == Z_OK);
    *sourceLen -= len + strm.avail_in;
    if (dest != buf)
        *destLen = strm.total_out;
    else if (strm.total_out && err == Z_BUF_ERROR)
        left = 1;
    inflateEnd(&strm);
    return err == Z_STREAM_END                           ? Z_OK
           : err == Z_NEED_DICT                          ? Z_DATA_ERROR
           : err == Z_BUF_ERROR && left + strm.avail_out ? Z_DATA_ERROR
                                                         : err;
}

int uncompress(Byte* dest, uLong* destLen, const Byte* source, uLong sourceLen)
{
    return uncompress2(dest, destLen, source, &sourceLen);
}

} // extern "C"
