// Shared helpers for the unit tests: corpus files, generated data, guarded buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kel::test {

// Bytes of a file of the benchmark corpus (empty when the corpus is not there), at most
// `max_bytes` from its start.
std::vector<uint8_t> corpus_file(const std::string& name, size_t max_bytes = SIZE_MAX);
// The names of the corpus files that hold bytes (not the float fields), for tables of cases.
const std::vector<std::string>& corpus_byte_files();

// Deterministic test data.
std::vector<uint8_t> random_bytes(size_t n, uint32_t seed);
std::vector<uint8_t> text_like(size_t n, uint32_t seed); // words from a small vocabulary
std::vector<uint8_t> runs(size_t n, uint32_t seed);      // runs of repeated bytes

// A destination with guard bytes on both sides: data() points past the front guard; intact()
// tells whether nothing was written outside [data(), data() + size()).
class GuardedBuffer {
  public:
    explicit GuardedBuffer(size_t size, uint8_t fill = 0xA5);
    uint8_t* data() { return buf_.data() + kGuard; }
    size_t size() const { return size_; }
    bool intact() const;

  private:
    static constexpr size_t kGuard = 64;
    std::vector<uint8_t> buf_;
    size_t size_;
};

} // namespace kel::test
