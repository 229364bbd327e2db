// The lzop file reader on arbitrary input, and the writer's round trip with both methods and
// both checksum kinds.
#include "lzop/lzop.hpp"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    {
        std::vector<uint8_t> in(data, data + size);
        kel::formats::MemorySource src(in);
        kel::formats::MemorySink out;
        (void)kel::formats::lzop::decompress(src, out);
    }
    if (size > 0) {
        kel::formats::lzop::Options opt;
        opt.method = (data[0] & 1) ? 0 : 2;
        opt.crc32 = (data[0] & 2) != 0;
        opt.check_compressed = (data[0] & 4) != 0;
        kel::formats::MemorySource src(data, size);
        kel::formats::MemorySink z;
        if (!kel::formats::lzop::compress(src, z, opt).ok) std::abort();
        kel::formats::MemorySource zsrc(z.bytes);
        kel::formats::MemorySink back;
        if (!kel::formats::lzop::decompress(zsrc, back).ok) std::abort();
        if (back.bytes != std::vector<uint8_t>(data, data + size)) std::abort();
    }
    return 0;
}
