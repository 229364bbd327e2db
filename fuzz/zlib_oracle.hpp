// What zlib makes of a deflate stream, for the differential targets: the whole input in one
// call, at most kMaxOut bytes out, and the verdict (decoded, refused, or still open: the stream
// was cut short or the output cap was reached).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>
#include <zlib.h>

namespace fuzz_oracle {

constexpr size_t kMaxOut = 1u << 20;

enum class Verdict { kDecoded, kRefused, kOpen };

struct Outcome {
    Verdict v = Verdict::kOpen;
    std::vector<uint8_t> out;
};

// window_bits as zlib takes them: -15 raw deflate, 15 the zlib wrapper.
inline Outcome zlib_inflate(const uint8_t* in, size_t n, int window_bits)
{
    Outcome o;
    z_stream s{};
    if (inflateInit2(&s, window_bits) != Z_OK) std::abort();
    std::unique_ptr<uint8_t[]> buf(new uint8_t[kMaxOut]);
    s.next_in = const_cast<Bytef*>(in);
    s.avail_in = static_cast<uInt>(n);
    s.next_out = buf.get();
    s.avail_out = static_cast<uInt>(kMaxOut);
    const int r = inflate(&s, Z_FINISH);
    if (r == Z_STREAM_END)
        o.v = Verdict::kDecoded;
    else if (r == Z_DATA_ERROR || r == Z_NEED_DICT)
        o.v = Verdict::kRefused;
    else if (r != Z_BUF_ERROR && r != Z_OK)
        std::abort();
    o.out.assign(buf.get(), buf.get() + (kMaxOut - s.avail_out));
    inflateEnd(&s);
    return o;
}

} // namespace fuzz_oracle
