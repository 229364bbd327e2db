#include "zlib/zlib.hpp"

#include "deflate/deflate.hpp"
#include "deflate/inflater.hpp"

namespace kel::formats::zlib {

bool detect(const uint8_t* p, size_t n)
{
    return n >= 2 && (p[0] & 0x0F) == 8 && (p[0] >> 4) <= 7 && ((p[0] << 8) | p[1]) % 31 == 0;
}

Status Compressor::run(Source& in, Sink& out) const
{
    deflate::DeflateOptions d;
    d.wrapper = deflate::Wrapper::kZlib;
    d.level = opt_.level;
    d.dictionary = opt_.dictionary;
    return deflate::encode_stream(in, out, d);
}

Status Decompressor::run(Source& in, Sink& out) const
{
    return deflate::read_stream(in, out, deflate::InflateWrapper::kZlib, opt_.dictionary,
                                opt_.buffer_size);
}

} // namespace kel::formats::zlib
