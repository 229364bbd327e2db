// The LZSS decoder on arbitrary bits, fed in pieces: it must touch nothing outside the current
// source piece, destination piece and record, and always make progress.
#include "keldc.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > (1u << 18)) return 0;
    const size_t src_piece = 1 + data[0] % 64;
    const size_t dst_piece = 1 + size_t(data[1]) * 3;
    int32_t state_size = 0;
    kelsLZSSGetSize_8u(&state_size);
    std::vector<uint8_t> mem(size_t(state_size), 0xAB);
    auto* st = reinterpret_cast<KelLzssState*>(mem.data());
    if (kelsDecodeLZSSInit_8u(st) != kelOk) std::abort();
    size_t pos = 2;
    size_t total = 0;
    while (pos < size && total < (1u << 22)) {
        size_t n = size - pos < src_piece ? size - pos : src_piece;
        std::vector<uint8_t> piece(data + pos, data + pos + n); // exact size: overreads are caught
        const uint8_t* ip = piece.data();
        int32_t il = int32_t(n);
        KelResult r;
        do {
            std::vector<uint8_t> out(dst_piece);
            uint8_t* op = out.data();
            int32_t ol = int32_t(dst_piece);
            r = kelsDecodeLZSS_8u(&ip, &il, &op, &ol, st);
            if (r != kelOk && r != kelWarnDstFull) std::abort();
            if (ol < 0 || il < 0 || op != out.data() + (int32_t(dst_piece) - ol)) std::abort();
            if (r == kelWarnDstFull && ol != 0) std::abort();
            total += dst_piece - size_t(ol);
        } while (r == kelWarnDstFull && total < (1u << 22));
        if (r == kelOk && il != 0) std::abort();
        pos += n - size_t(il);
        if (il != 0) break;
    }
    return 0;
}
