#include "deflate/fastest/gzip_fastest.hpp"

#include <algorithm>

#include "keldc.h"

namespace kel::gzfast {
namespace {

uint32_t crc32_of(std::span<const uint8_t> in)
{
#if KELDC_HAVE_FAMILY_CHECKSUM
    uint32_t v = 0;
    if (!in.empty()) kelsCRC32_8u(in.data(), int32_t(in.size()), &v);
    return v;
#else
    uint32_t r = ~0u;
    for (uint8_t b : in) {
        r ^= b;
        for (int k = 0; k < 8; ++k) r = (r >> 1) ^ (0xEDB88320u & (0u - (r & 1u)));
    }
    return ~r;
#endif
}

} // namespace

std::vector<uint8_t> deflate_raw(std::span<const uint8_t> in, const Options& opt)
{
    const int32_t empty = -int32_t(opt.window_size);
    std::vector<KelHuffEntry> lit(286), dist(30);
    std::vector<uint8_t> header(286);
    uint32_t headerBytes = 0, headerBits = 0;
    if (opt.dynamic) {
        std::vector<int32_t> head(opt.hash_size, empty);
        std::vector<uint32_t> lf(286), df(30);
        const uint8_t* s = in.data();
        uint32_t len = uint32_t(in.size());
        int32_t pos = 0;
        if (!in.empty() && kelsDeflateLZ77FastestGetStat_8u(&s, &len, &pos, s, opt.window_size,
                                                            head.data(), opt.hash_size, lf.data(),
                                                            df.data(), 2) != kelOk)
            return {};
        // Counts too steep for the 15- and 9-bit limits are halved (keeping every used symbol
        // above zero) until the codes fit.
        for (;;) {
            const KelResult r =
                kelsDeflateLZ77FastestGenHuffTable_8u(lf.data(), df.data(), lit.data(), dist.data());
            if (r == kelOk) break;
            if (r != kelErrCodeLimit) return {};
            for (auto* v : {&lf, &df})
                for (auto& c : *v) c = c ? (c >> 1) | 1u : 0;
        }
        if (kelsDeflateLZ77FastestGenHeader_8u(lit.data(), dist.data(), header.data(), &headerBytes,
                                               &headerBits) != kelOk)
            return {};
    }

    std::vector<int32_t> head(opt.hash_size, empty);
    std::vector<uint8_t> out;
    uint32_t used = 0;
    uint16_t code = opt.dynamic ? 5 : 3; // final block, type 2 or 1
    uint32_t codeBits = 3;
    const uint8_t* s = in.data();
    int32_t pos = 0;
    size_t fed = opt.piece ? std::min(opt.piece, in.size()) : in.size();
    bool first = true;
    for (;;) {
        const bool last = fed == in.size();
        uint32_t len = uint32_t(in.data() + fed - s);
        size_t chunk = opt.dst_chunk ? opt.dst_chunk : in.size() + in.size() / 4 + 64;
        if (first) chunk = std::max<size_t>(chunk, headerBytes + 16);
        // With caller tables, a call whose source ends within the stream's first 258 bytes
        // stores its first byte as a literal up front and wants 8 bytes of room after it.
        if (opt.dynamic && int64_t(pos) + len <= 258) chunk = std::max<size_t>(chunk, 16);
        out.resize(used + chunk);
        const uint32_t before = used;
        const uint8_t* const s_before = s;
        static const uint8_t kNoBytes[1] = {0};
        const uint8_t* src = s ? s : kNoBytes;
        KelResult r;
        if (opt.dynamic)
            r = kelsDeflateLZ77FastestPrecompHeader_8u(
                &src, &len, &pos, src, opt.window_size, head.data(), opt.hash_size, &code, &codeBits,
                out.data() + used, uint32_t(used + chunk), &used, lit.data(), dist.data(),
                header.data(), int32_t(headerBits), last ? 2 : 0);
        else
            r = kelsDeflateLZ77Fastest_8u(&src, &len, &pos, src, opt.window_size, head.data(),
                                          opt.hash_size, &code, &codeBits, out.data() + used,
                                          uint32_t(used + chunk), &used, nullptr, nullptr,
                                          last ? 2 : 0);
        if (r != kelOk) return {};
        if (s) s = src;
        first = false;
        if (last && len == 0) break;
        if (len <= 258 && !last) fed = std::min(in.size(), fed + (opt.piece ? opt.piece : in.size()));
        else if (s == s_before && used == before) return {}; // no progress: give up
    }
    // End of block, then the last partial byte.
    uint64_t acc = code;
    uint32_t bits = codeBits;
    const KelHuffEntry eob = opt.dynamic ? lit[256] : KelHuffEntry{0, 7};
    acc |= uint64_t(eob.freq) << bits;
    bits += eob.len;
    out.resize(used);
    while (bits > 0) {
        out.push_back(uint8_t(acc));
        acc >>= 8;
        bits = bits >= 8 ? bits - 8 : 0;
    }
    return out;
}

std::vector<uint8_t> gzip(std::span<const uint8_t> in, const Options& opt)
{
    std::vector<uint8_t> body = deflate_raw(in, opt);
    if (body.empty()) return {};
    std::vector<uint8_t> out = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 255};
    out.insert(out.end(), body.begin(), body.end());
    const uint32_t crc = crc32_of(in);
    const uint32_t isize = uint32_t(in.size());
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(crc >> (8 * i)));
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(isize >> (8 * i)));
    return out;
}

} // namespace kel::gzfast
