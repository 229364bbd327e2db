// LZSS round trip with source and destination pieces chosen by the input. Aborts on mismatch.
#include "keldc.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

// Encodes the input in pieces, flushes the encoder, then decodes the stream and compares it with
// the input. Three leading bytes set the source, encoder output and decoder output piece sizes.
// One state record serves both directions, so the decoder init must wait until the flush has
// finished.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4 || size > (1u << 18)) return 0;
    // Adding 1 keeps every piece non-empty; this one ranges from 1 to 4336 bytes.
    const size_t src_piece = 1 + size_t(data[0]) * 17;
    const size_t dst_piece = 1 + size_t(data[1]) * 5;
    const size_t dec_piece = 1 + size_t(data[2]) * 7;
    std::vector<uint8_t> in(data + 3, data + size);
    int32_t state_size = 0;
    kelsLZSSGetSize_8u(&state_size);
    std::vector<uint8_t> mem(static_cast<size_t>(state_size));
    auto* st = reinterpret_cast<KelLzssState*>(mem.data());
    kelsEncodeLZSSInit_8u(st);

    std::vector<uint8_t> enc(in.size() * 2 + 16);
    size_t pos = 0, written = 0;
    KelResult r;
    while (pos < in.size()) {
        const uint8_t* ip = in.data() + pos;
        int32_t il = int32_t(in.size() - pos < src_piece ? in.size() - pos : src_piece);
        // A full destination leaves ip and il partway through the piece, so the retry resumes
        // there with fresh room.
        do {
            uint8_t* op = enc.data() + written;
            int32_t ol = int32_t(dst_piece);
            r = kelsEncodeLZSS_8u(&ip, &il, &op, &ol, st);
            if (r != kelOk && r != kelWarnDstFull) std::abort();
            written = size_t(op - enc.data());
        } while (r == kelWarnDstFull);
        if (il != 0) std::abort();
        pos = size_t(ip - in.data());
    }
    do {
        uint8_t* op = enc.data() + written;
        int32_t ol = int32_t(dst_piece);
        r = kelsEncodeLZSSFlush_8u(&op, &ol, st);
        written = size_t(op - enc.data());
    } while (r == kelWarnDstFull);
    // Also catches a flush error, which ends the loop above. For 100 input bytes the limit is 112
    // + 8 = 120.
    if (r != kelOk || written > in.size() * 9 / 8 + 8) std::abort();

    kelsDecodeLZSSInit_8u(st);
    std::vector<uint8_t> dec(in.size() + 300);
    size_t got = 0;
    const uint8_t* ip = enc.data();
    int32_t il = int32_t(written);
    do {
        uint8_t* op = dec.data() + got;
        int32_t ol = int32_t(dec.size() - got < dec_piece ? dec.size() - got : dec_piece);
        if (ol == 0) break;
        r = kelsDecodeLZSS_8u(&ip, &il, &op, &ol, st);
        got = size_t(op - dec.data());
    } while (r == kelWarnDstFull && got < in.size());
    // Decoded bytes beyond the input length are tolerated and not compared.
    if (got < in.size() || std::memcmp(dec.data(), in.data(), in.size()) != 0) std::abort();
    return 0;
}
