// The LZ4 frame reader on arbitrary input (must refuse or decode without faults), and the
// frame writer's round trip on the same bytes (must give them back exactly).
#include "lz4_frame/lz4_frame.hpp"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!kel::formats::lz4_frame::available()) return 0;
    {
        std::vector<uint8_t> in(data, data + size);
        kel::formats::MemorySource src(in);
        kel::formats::MemorySink out;
        (void)kel::formats::lz4_frame::decompress(src, out);
    }
    if (size > 0) {
        kel::formats::lz4_frame::Options opt;
        opt.level = 1 + data[0] % 12;
        opt.block_size_id = 4;
        opt.block_checksum = (data[0] & 0x80) != 0;
        kel::formats::MemorySource src(data, size);
        kel::formats::MemorySink z;
        if (!kel::formats::lz4_frame::compress(src, z, opt).ok) std::abort();
        kel::formats::MemorySource zsrc(z.bytes);
        kel::formats::MemorySink back;
        if (!kel::formats::lz4_frame::decompress(zsrc, back).ok) std::abort();
        if (back.bytes != std::vector<uint8_t>(data, data + size)) std::abort();
    }
    return 0;
}
