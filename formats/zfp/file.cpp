#include "zfp/file.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kel::formats::zfp {
namespace {

Status read_all(Source& in, std::vector<uint8_t>& v)
{
    uint8_t buf[1 << 16];
    for (;;) {
        size_t n = in.read(buf, sizeof buf);
        if (n == 0) return {};
        v.insert(v.end(), buf, buf + n);
    }
}

} // namespace

bool detect_file(const uint8_t* p, size_t n)
{
    return n >= 4 && std::memcmp(p, kFileMagic, 4) == 0;
}

Status Compressor::run(Source& in, Sink& out) const
{
    if (opt_.nx == 0 || opt_.ny == 0 || opt_.nz == 0)
        return Status::fail("zfp needs --dims NXxNYxNZ");
    const Params& p = opt_.params;
    std::vector<uint8_t> raw;
    Status s = read_all(in, raw);
    if (!s.ok) return s;
    const size_t count = size_t(opt_.nx) * size_t(opt_.ny) * size_t(opt_.nz);
    if (raw.size() != count * 4)
        return Status::fail("input size does not match --dims (float32 values)");
    std::vector<float> values(count);
    std::memcpy(values.data(), raw.data(), raw.size());
    std::vector<uint8_t> stream;
    if (compress(values.data(), opt_.nx, opt_.ny, opt_.nz, p, stream) != kelOk)
        return Status::fail("ZFP compression failed");
    uint8_t h[kFileHeaderSize] = {};
    std::memcpy(h, kFileMagic, 4);
    h[4] = 1;
    h[5] = uint8_t(p.mode == Mode::kRate ? 0 : p.mode == Mode::kPrecision ? 1 : 2);
    const uint32_t dims[3] = {opt_.nx, opt_.ny, opt_.nz};
    for (int d = 0; d < 3; ++d)
        for (int i = 0; i < 4; ++i)
            h[8 + 4 * d + i] = uint8_t(dims[d] >> (8 * i));
    uint64_t bits;
    std::memcpy(&bits, &p.value, 8);
    for (int i = 0; i < 8; ++i)
        h[20 + i] = uint8_t(bits >> (8 * i));
    if (!out.write(h, kFileHeaderSize) || !out.write(stream.data(), stream.size()))
        return Status::fail("write failed");
    return {};
}

Status Decompressor::run(Source& in, Sink& out) const
{
    std::vector<uint8_t> all;
    Status s = read_all(in, all);
    if (!s.ok) return s;
    if (all.size() < kFileHeaderSize || std::memcmp(all.data(), kFileMagic, 4) != 0 ||
        all[4] != 1 || all[5] > 2)
        return Status::fail("not a kelDC .zfp file");
    uint32_t dims[3];
    for (int d = 0; d < 3; ++d) {
        dims[d] = 0;
        for (int i = 0; i < 4; ++i)
            dims[d] |= uint32_t(all[size_t(8 + 4 * d + i)]) << (8 * i);
    }
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i)
        bits |= uint64_t(all[size_t(20 + i)]) << (8 * i);
    Params p{Mode(all[5]), 0};
    std::memcpy(&p.value, &bits, 8);
    if (dims[0] == 0 || dims[1] == 0 || dims[2] == 0 || !std::isfinite(p.value))
        return Status::fail("corrupt .zfp header");
    const uint64_t count = uint64_t(dims[0]) * dims[1] * dims[2];
    // The second bound matters on 32-bit builds, where the count must also fit the address space.
    if (count > opt_.max_values || count > SIZE_MAX / sizeof(float))
        return Status::fail("corrupt .zfp header (array too large)");
    std::vector<float> values(static_cast<size_t>(count));
    if (decompress(all.data() + kFileHeaderSize, all.size() - kFileHeaderSize, dims[0], dims[1],
                   dims[2], p, values.data()) != kelOk)
        return Status::fail("corrupt or truncated ZFP stream");
    return out.write(reinterpret_cast<const uint8_t*>(values.data()), values.size() * 4)
               ? Status{}
               : Status::fail("write failed");
}

} // namespace kel::formats::zfp
