// Buffers placed against inaccessible pages, so that a read or write one byte past their end (or
// before their start) faults at once, in any build, without a sanitizer. POSIX only (mmap).
#pragma once

#if !defined(_WIN32)

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kel::test {

class GuardPage {
  public:
    // Which end of the buffer touches its guard page; the other guard page lies up to a page
    // away on the other side.
    enum class Edge { kEnd, kStart };

    // align: the start's alignment. Records declared as C structs need their type's alignment
    // (alignof(T)), which leaves up to align - 1 bytes between the end and the page; byte
    // buffers keep align 1 and end exactly at the page.
    explicit GuardPage(size_t size, Edge edge = Edge::kEnd, size_t align = 1);
    GuardPage(const std::vector<uint8_t>& contents, Edge edge = Edge::kEnd);
    ~GuardPage();
    GuardPage(const GuardPage&) = delete;
    GuardPage& operator=(const GuardPage&) = delete;

    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    // Typed views of the buffer (the start may be unaligned for T when edge is kEnd).
    template <class T> T* as() { return reinterpret_cast<T*>(data_); }

  private:
    uint8_t* base_ = nullptr;
    size_t mapped_ = 0;
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

} // namespace kel::test

#endif
