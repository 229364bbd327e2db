// LZ4 dictionary decoder on arbitrary blocks and histories: the first bytes pick the dictionary
// length, the bytes kept in front of the output and the capacity; the rest of the input is the
// history followed by the block. Result and output must equal the model's, and nothing outside
// the capacity or below the output start is written.
#include "../tests/lz4/lz4_test_util.hpp"
#include "keldc.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5 || size > (1u << 20)) return 0;
    const size_t rest = size - 4;
    size_t dict_len = data[0] * rest / 512;
    size_t kept = data[1] * (rest - dict_len) / 512;
    const size_t cap = 1 + data[2] * 23u;
    bool use_dict = data[3] & 1;
    if (!use_dict) dict_len = 0;
    if (dict_len == 0) use_dict = false;
    const uint8_t* p = data + 4;
    const std::vector<uint8_t> dict(p, p + dict_len);
    const std::vector<uint8_t> history(p, p + dict_len + kept);
    const std::vector<uint8_t> block(p + dict_len + kept, p + rest);
    if (block.empty()) return 0;

    // Exactly the history and the capacity: a write past the capacity hits the red zone.
    std::vector<uint8_t> dest(dict_len + kept + cap, 0xC3);
    if (kept > 0) std::memcpy(dest.data() + dict_len, history.data() + dict_len, kept);
    int32_t slen = static_cast<int32_t>(block.size());
    int32_t len = static_cast<int32_t>(cap);
    const KelResult r = kelsDecodeLZ4Dict_8u(
        block.data(), &slen, dest.data(), static_cast<int32_t>(dict_len + kept), &len,
        use_dict ? dict.data() : nullptr, static_cast<int32_t>(dict_len));
    for (size_t k = 0; k < dict_len; ++k)
        if (dest[k] != 0xC3) std::abort();
    if (kept > 0 && std::memcmp(dest.data() + dict_len, history.data() + dict_len, kept) != 0)
        std::abort();
    const auto want = kel::test::lz4::model_decode(block, cap, history, !use_dict);
    if (r != want.status) std::abort();
    if (r == kelOk) {
        if (static_cast<size_t>(len) != want.out.size()) std::abort();
        if (!want.out.empty() &&
            std::memcmp(dest.data() + dict_len + kept, want.out.data(), want.out.size()) != 0)
            std::abort();
    }
    return 0;
}
