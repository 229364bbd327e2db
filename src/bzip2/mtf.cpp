// Move-to-front transform in both directions. Both work on the list of values by position
// (the forward state's ranks are turned into the list at the start of a call and back at the
// end), so that one step is a short search from the front and a move of the entries before it;
// after a Burrows-Wheeler transform most ranks are small.
#include "bzip2/mtf.hpp"

#include <cstring>

namespace kel::bzip2 {

void mtf_init(uint8_t* state) noexcept
{
    for (uint32_t i = 0; i < 256; ++i) state[i] = uint8_t(i);
}

void mtf_forward(const uint8_t* src, uint8_t* dst, size_t len, uint8_t* ranks) noexcept
{
    uint8_t list[256];
    bool seen[256] = {};
    for (uint32_t v = 0; v < 256; ++v) {
        list[ranks[v]] = uint8_t(v);
        seen[ranks[v]] = true;
    }
    if (std::memchr(seen, 0, sizeof seen) != nullptr) {
        // Not a permutation (a state never initialised): the rank update itself, which needs
        // no search and stays within the table whatever it holds.
        for (size_t i = 0; i < len; ++i) {
            const uint8_t r = ranks[src[i]];
            for (uint32_t v = 0; v < 256; ++v) ranks[v] = uint8_t(ranks[v] + (ranks[v] < r));
            ranks[src[i]] = 0;
            dst[i] = r;
        }
        return;
    }
    for (size_t i = 0; i < len; ++i) {
        const uint8_t s = src[i];
        uint32_t r = 0;
        if (list[0] != s) {
            r = mtf_find(list, s);
            mtf_move(list, r);
        }
        dst[i] = uint8_t(r);
    }
    for (uint32_t r = 0; r < 256; ++r) ranks[list[r]] = uint8_t(r);
}

void mtf_inverse(const uint8_t* src, uint8_t* dst, size_t len, uint8_t* list) noexcept
{
    uint8_t work[256];
    std::memcpy(work, list, 256);
    for (size_t i = 0; i < len; ++i) dst[i] = mtf_move(work, src[i]);
    std::memcpy(list, work, 256);
}

} // namespace kel::bzip2
