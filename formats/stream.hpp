// Byte sources and sinks that the container code reads from and writes to, so that the same
// code serves files of any size (bounded buffers), memory buffers and tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace kel::formats {

class Source {
  public:
    virtual ~Source() = default;
    // Reads up to n bytes; returns how many were read (0 at the end).
    virtual size_t read(uint8_t* buf, size_t n) = 0;
    // Reads exactly n bytes unless the source ends first; returns how many were read.
    size_t read_full(uint8_t* buf, size_t n)
    {
        size_t got = 0;
        while (got < n) {
            size_t r = read(buf + got, n - got);
            if (r == 0) break;
            got += r;
        }
        return got;
    }
};

class Sink {
  public:
    virtual ~Sink() = default;
    // Writes n bytes; returns false on failure.
    virtual bool write(const uint8_t* buf, size_t n) = 0;
};

class MemorySource final : public Source {
  public:
    MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    explicit MemorySource(const std::vector<uint8_t>& v) : MemorySource(v.data(), v.size()) {}
    size_t read(uint8_t* buf, size_t n) override
    {
        if (n > size_ - pos_) n = size_ - pos_;
        if (n) std::memcpy(buf, data_ + pos_, n);
        pos_ += n;
        return n;
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

class MemorySink final : public Sink {
  public:
    bool write(const uint8_t* buf, size_t n) override
    {
        bytes.insert(bytes.end(), buf, buf + n);
        return true;
    }
    std::vector<uint8_t> bytes;
};

class FileSource final : public Source {
  public:
    explicit FileSource(std::FILE* f) : f_(f) {}
    size_t read(uint8_t* buf, size_t n) override { return std::fread(buf, 1, n, f_); }
    bool failed() const { return std::ferror(f_) != 0; }

  private:
    std::FILE* f_;
};

class FileSink final : public Sink {
  public:
    explicit FileSink(std::FILE* f) : f_(f) {}
    bool write(const uint8_t* buf, size_t n) override { return std::fwrite(buf, 1, n, f_) == n; }

  private:
    std::FILE* f_;
};

// A Sink that counts and discards (for `test`).
class NullSink final : public Sink {
  public:
    bool write(const uint8_t*, size_t n) override
    {
        total += n;
        return true;
    }
    uint64_t total = 0;
};

// Outcome of a container operation: ok, or the reason it failed.
struct Status {
    bool ok = true;
    std::string error;
    static Status fail(std::string why) { return {false, std::move(why)}; }
};

} // namespace kel::formats
