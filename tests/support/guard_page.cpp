// Guard pages: one mapping of the buffer's pages plus one page on each side, the outer pages made
// inaccessible with mprotect.
#include "guard_page.hpp"

#if !defined(_WIN32)

#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace kel::test {

GuardPage::GuardPage(size_t size, Edge edge, size_t align) : size_(size)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t inner = (size + page - 1) / page * page;
    mapped_ = inner + 2 * page;
    void* p = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) std::abort();
    base_ = static_cast<uint8_t*>(p);
    if (mprotect(base_, page, PROT_NONE) != 0 ||
        mprotect(base_ + page + inner, page, PROT_NONE) != 0)
        std::abort();
    data_ = edge == Edge::kEnd ? base_ + page + (inner - size) / align * align : base_ + page;
    // Unused bytes of the mapping in front of (or after) the buffer get a pattern, not zeros.
    std::memset(base_ + page, 0xA5, inner);
}

GuardPage::GuardPage(const std::vector<uint8_t>& contents, Edge edge)
    : GuardPage(contents.size(), edge)
{
    if (!contents.empty()) std::memcpy(data_, contents.data(), contents.size());
}

GuardPage::~GuardPage()
{
    munmap(base_, mapped_);
}

} // namespace kel::test

#endif
