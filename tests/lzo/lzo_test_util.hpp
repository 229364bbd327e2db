// Helpers of the LZO tests: both decoders behind one signature, and encoding into a vector.
#pragma once

#include "keldc.h"

#include <cstdint>
#include <vector>

namespace lzo_test {

using DecodeFn = KelResult(KEL_CALL*)(const uint8_t*, uint32_t, uint8_t*, uint32_t*);

struct Decoder {
    const char* name;
    DecodeFn fn;
};
inline const Decoder kDecoders[] = {{"safe", kelsDecodeLZOSafe_8u}, {"fast", kelsDecodeLZO_8u}};

using Bytes = std::vector<uint8_t>;

// Encodes with a freshly zeroed state and a capacity that always suffices.
inline Bytes encode(const Bytes& in, int32_t method)
{
    std::vector<uint8_t> mem(sizeof(KelLzoEncodeState), 0);
    auto* st = reinterpret_cast<KelLzoEncodeState*>(mem.data());
    kelsEncodeLZOInit_8u(method, 0, st);
    Bytes out(in.size() + in.size() / 128 + 16);
    uint32_t len = uint32_t(out.size());
    KelResult r = kelsEncodeLZO_8u(in.data(), uint32_t(in.size()), out.data(), &len, st);
    if (r != kelOk) return {};
    out.resize(len);
    return out;
}

} // namespace lzo_test
