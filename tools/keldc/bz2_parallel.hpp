// .bz2 compression with the blocks coded on several threads. The reader finds, in input order,
// where each block ends exactly as a one-thread writer cuts it (counting what the run-length
// stage would write); each block's run-length stage, transform and Huffman coding then run on
// its own thread into a bit string of its own, and the strings are joined at their bit
// offsets. A block's sort takes help from workers that wait to sort or have no block left, and
// workers without a block at the end of the input help with the last blocks' symbols.
// The bytes are the same for every thread count.
//
// Decompression the other way round: the blocks are found by their block magic at any bit
// offset, decoded on several threads and checked by their CRCs, and written in order; the
// bytes and the errors are those of the one-thread reader.
#pragma once

#include "codecs.hpp"

namespace keldc {

Status bzip2_compress_parallel(Source& in, Sink& out, int level, int threads);
Status bzip2_decompress_parallel(Source& in, Sink& out, int threads);

} // namespace keldc
