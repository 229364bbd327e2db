#include "deflate/deflate.hpp"

#include "deflate/inflater.hpp"

#include <vector>

namespace kel::formats::deflate {

Status encode_stream(Source& in, Sink& out, const DeflateOptions& options, size_t chunk)
{
    DeflateEncoder enc(options);
    std::vector<uint8_t> buf(chunk), produced;
    for (;;) {
        const size_t n = in.read(buf.data(), buf.size());
        if (n == 0) break;
        produced.clear();
        enc.write({buf.data(), n}, produced);
        if (!produced.empty() && !out.write(produced.data(), produced.size()))
            return Status::fail("write failed");
    }
    produced.clear();
    enc.finish(produced);
    return out.write(produced.data(), produced.size()) ? Status{} : Status::fail("write failed");
}

Status Compressor::run(Source& in, Sink& out) const
{
    DeflateOptions d;
    d.wrapper = Wrapper::kRaw;
    d.level = opt_.level;
    d.dictionary = opt_.dictionary;
    return encode_stream(in, out, d);
}

Status Decompressor::run(Source& in, Sink& out) const
{
    return read_stream(in, out, InflateWrapper::kRaw, opt_.dictionary, opt_.buffer_size);
}

} // namespace kel::formats::deflate
