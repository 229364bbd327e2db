// Rows of the corpus comparison. Each family's rows file registers, per job (a "group" such as
// "CRC-32" or "LZ4 decode"), our implementation and the peers doing the same job. A row's
// prepare step gets the file's bytes once and returns the closure that is timed; the closure
// returns the size of what it produced (compressed bytes for encoders, 0 when a size means
// nothing), from which the compression ratio is shown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace kel::bench {

using Job = std::function<size_t()>;
using Prepare = std::function<Job(std::span<const uint8_t> input)>;

struct Row {
    std::string group; // the job, e.g. "LZ4 decode"
    std::string impl;  // "kelDC" for ours, else the peer's name
    Prepare prepare;
    bool floats = false; // runs only on the float fields (*.f32)
};

std::vector<Row>& registry();

struct Register {
    Register(std::string group, std::string impl, Prepare prepare, bool floats = false)
    {
        registry().push_back({std::move(group), std::move(impl), std::move(prepare), floats});
    }
};

// Keeps the compiler from dropping work whose result is otherwise unused.
inline void keep(const void* p)
{
    asm volatile("" : : "g"(p) : "memory");
}

} // namespace kel::bench

#define KELDC_BENCH_CAT2(a, b) a##b
#define KELDC_BENCH_CAT(a, b) KELDC_BENCH_CAT2(a, b)
#define KELDC_CORPUS_ROW(...)                                                                      \
    static const ::kel::bench::Register KELDC_BENCH_CAT(kelRow_, __LINE__)                         \
    {                                                                                              \
        __VA_ARGS__                                                                                \
    }
