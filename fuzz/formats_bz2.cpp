// The .bz2 reader on arbitrary input, and the writer's round trip through every bzip2 stage
// at the smallest block size (so that inputs of a few hundred kilobytes span blocks).
#include "bz2/bz2.hpp"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    {
        std::vector<uint8_t> in(data, data + size);
        std::vector<uint8_t> out;
        (void)kel::formats::bz2::decompress(in.data(), in.size(), out);
    }
    if (size > 0) {
        std::vector<uint8_t> z = kel::formats::bz2::compress(data, size, 1);
        std::vector<uint8_t> back;
        if (!kel::formats::bz2::decompress(z.data(), z.size(), back)) std::abort();
        if (back != std::vector<uint8_t>(data, data + size)) std::abort();
    }
    return 0;
}
