// The .bz2 block reader of the parallel readers on arbitrary input: the scan for block magics at
// every bit offset, and the decoding of a block from each place found, with the input split
// into two chunks at a point taken from the first byte. A block that decodes must end inside
// the input and, decoded again from the same place, give the same bytes.
#include "bz2/blocks.hpp"

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    namespace bz = kel::formats::bz2;
    if (size < 2) return 0;
    const size_t cut = 1 + size_t(data[0]) * (size - 1) / 256;
    auto first = std::make_shared<bz::Chunk>();
    first->start = 0;
    first->data.assign(data + 1, data + cut);
    auto second = std::make_shared<bz::Chunk>();
    second->start = cut - 1;
    second->data.assign(data + cut, data + size);
    std::deque<bz::Candidate> found;
    bz::BlockMagicScanner scanner;
    scanner.scan(first->data.data(), first->data.size(), first->start, found);
    scanner.scan(second->data.data(), second->data.size(), second->start, found);
    const std::vector<bz::ChunkRef> chunks = {first, second};
    const uint64_t end = size - 1;
    static bz::BlockScratch scratch;
    int tried = 0;
    for (const bz::Candidate& c : found) {
        if (++tried > 16) break;
        bz::DecodedBlock a, b;
        bz::decode_block_at(chunks, end, c.bit, c.max_block, size_t(1) << 16, scratch, a);
        if (!a.ok) continue;
        if (a.end_bit > end * 8 || a.end_bit <= c.bit) std::abort();
        bz::decode_block_at(chunks, end, c.bit, c.max_block, size_t(1) << 16, scratch, b);
        if (!b.ok || b.crc != a.crc || b.out != a.out || b.replay != a.replay) std::abort();
        if (a.replay) {
            std::vector<uint8_t> buf(4096), bytes;
            if (!bz::expand(a.block.data(), uint32_t(a.block.size()), buf,
                            [&](const uint8_t* p, size_t n) {
                                bytes.insert(bytes.end(), p, p + n);
                                return true;
                            }) ||
                bz::crc(bytes.data(), bytes.size()) != a.crc)
                std::abort();
        }
    }
    return 0;
}
