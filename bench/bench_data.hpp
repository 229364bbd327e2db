// Input shared by the microbenchmarks: 4 MiB of text-like bytes (words from a small vocabulary
// with an occasional random byte), built once on first use, outside any timing.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace kel::bench {

inline const std::vector<uint8_t>& text_data()
{
    static const auto d = [] {
        static const char* const words[] = {"stream ", "block ", "match ", "literal ", "the ",
                                            "window ", "of ",    "data ",  "\n",       "distance "};
        std::vector<uint8_t> v;
        std::mt19937 rng(7);
        while (v.size() < (4u << 20)) {
            const char* w = words[rng() % 10];
            v.insert(v.end(), w, w + std::strlen(w));
            if (rng() % 8 == 0) v.push_back(uint8_t(rng()));
        }
        v.resize(4u << 20);
        return v;
    }();
    return d;
}

} // namespace kel::bench
