// The gzip, zlib and raw deflate decompressors on arbitrary input, read in pieces and written
// through output buffers of a size taken from the first byte (so that decoded bytes are often
// still held when the input runs out), and their compressors' round trip.
#include "deflate/deflate.hpp"
#include "gzip/gzip.hpp"
#include "zlib/zlib.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

class PieceSource final : public kel::formats::Source {
  public:
    PieceSource(const std::vector<uint8_t>& b, size_t step) : b_(b), step_(step) {}
    size_t read(uint8_t* buf, size_t n) override
    {
        n = std::min({n, step_, b_.size() - pos_});
        std::copy_n(b_.data() + pos_, n, buf);
        pos_ += n;
        return n;
    }

  private:
    const std::vector<uint8_t>& b_;
    size_t step_, pos_ = 0;
};

kel::formats::Status decompress(int kind, kel::formats::Source& in, kel::formats::Sink& out,
                                size_t buffer)
{
    namespace f = kel::formats;
    if (kind == 0) return f::gzip::Decompressor(f::gzip::DecompressOptions{buffer}).run(in, out);
    if (kind == 1) {
        f::zlib::DecompressOptions d;
        d.buffer_size = buffer;
        return f::zlib::Decompressor(d).run(in, out);
    }
    f::deflate::DecompressOptions d;
    d.buffer_size = buffer;
    return f::deflate::Decompressor(d).run(in, out);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    namespace f = kel::formats;
    const int kind = data[0] % 3;
    const size_t buffer = size_t(1) + (data[0] >> 2) % 17;
    const size_t step = size_t(1) + (data[0] >> 4) * 97;
    const std::vector<uint8_t> rest(data + 1, data + size);
    {
        PieceSource src(rest, step);
        f::MemorySink out;
        (void)decompress(kind, src, out, buffer);
    }
    f::MemorySource src(rest);
    f::MemorySink z;
    const int level = 1 + (data[0] >> 2) % 9;
    f::Status st;
    if (kind == 0) {
        f::gzip::Options o;
        o.level = level;
        st = f::gzip::Compressor(o).run(src, z);
    } else if (kind == 1) {
        f::zlib::Options o;
        o.level = level;
        st = f::zlib::Compressor(o).run(src, z);
    } else {
        f::deflate::Options o;
        o.level = level;
        st = f::deflate::Compressor(o).run(src, z);
    }
    if (!st.ok) std::abort();
    PieceSource zsrc(z.bytes, step);
    f::MemorySink back;
    st = decompress(kind, zsrc, back, buffer);
    if (!st.ok || !st.error.empty() || back.bytes != rest) std::abort();
    return 0;
}
