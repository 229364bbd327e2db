// Round trip: the first bytes choose fixed or dynamic codes, the piece size and the destination
// room per call; the rest is encoded with the fastest path and decoded with a strict reference
// decoder. Any failure or mismatch aborts.
#include "../tests/deflate/fastest/ref_inflate.hpp"
#include "deflate/fastest/fastest_stream.hpp"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3) return 0;
    kel::formats::deflate::fastest::Options o;
    o.dynamic = (data[0] & 1) != 0;
    o.window_size = 256u << ((data[0] >> 1) % 8);
    o.hash_size = 256u << ((data[0] >> 4) % 9);
    o.piece = data[1] < 128 ? 0 : size_t(data[1] - 127) * 3;
    o.dst_chunk = data[2] < 64 ? 0 : size_t(data[2] - 63);
    const std::vector<uint8_t> in(data + 3, data + size); // exact size: overreads hit the redzone
    const std::vector<uint8_t> z = kel::formats::deflate::fastest::deflate_raw(in, o);
    if (z.empty()) std::abort();
    std::vector<uint8_t> out;
    kel::test::RefInflate ri;
    if (!ri.run(z.data(), z.size(), out) || out != in) std::abort();
    return 0;
}
