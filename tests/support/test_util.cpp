/*
 * Supplies the tests with input data and with a buffer that notices writes outside its bounds. The
 * generators draw from one small xorshift generator whose state is local to each call, so a size
 * and a seed give the same bytes on every run. Corpus files come from a directory set at build
 * time or in the environment, and an unreadable file gives an empty vector that callers can skip.
 */
#include "test_util.hpp"

#include <fstream>
#include <iterator>

#ifndef KELDC_CORPUS_DIR
#define KELDC_CORPUS_DIR "../shared/corpus"
#endif

namespace kel::test {
namespace {

// A state of 0 would stay 0 for ever; the constants that the generators add (1, 7 and 3) keep seed
// 0 away from it.
uint32_t next(uint32_t& s)
{
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

} // namespace

std::vector<uint8_t> corpus_file(const std::string& name, size_t max_bytes)
{
    std::string dir = KELDC_CORPUS_DIR;
    if (const char* env = std::getenv("KELDC_CORPUS_DIR")) dir = env;
    std::ifstream in(dir + "/" + name, std::ios::binary);
    if (!in) return {};
    std::vector<uint8_t> out;
    char buf[65536];
    // The last, short block sets the stream's fail bit but still delivers bytes, so the loop goes
    // by gcount() and not by the stream state.
    while (out.size() < max_bytes && (in.read(buf, sizeof buf), in.gcount() > 0)) {
        size_t n = static_cast<size_t>(in.gcount());
        if (n > max_bytes - out.size()) n = max_bytes - out.size();
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

const std::vector<std::string>& corpus_byte_files()
{
    static const std::vector<std::string> names = {
        "prose-python-docs.txt", "source-libstdcxx.txt", "html-kernel-docs.html",
        "tabular-unicode.txt",   "exe-gdb.elf",          "mixed-docs.tar",
        "image-2048x1536.rgb",
    };
    return names;
}

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed)
{
    uint32_t s = seed * 2654435761u + 1;
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = static_cast<uint8_t>(next(s) >> 24);
    return v;
}

std::vector<uint8_t> text_like(size_t n, uint32_t seed)
{
    static const char* const words[] = {
        "the ",   "compression ", "of ",  "data ",   "is ", "a ",        "stream ", "block ",
        "match ", "literal ",     "and ", "window ", "\n",  "distance ", "length ", "code "};
    uint32_t s = seed * 2654435761u + 7;
    std::vector<uint8_t> v;
    v.reserve(n + 16);
    while (v.size() < n) {
        // The last word is cut so that the result has exactly n bytes.
        const char* w = words[next(s) % 16];
        while (*w && v.size() < n)
            v.push_back(static_cast<uint8_t>(*w++));
    }
    return v;
}

std::vector<uint8_t> runs(size_t n, uint32_t seed)
{
    uint32_t s = seed * 2654435761u + 3;
    std::vector<uint8_t> v;
    v.reserve(n);
    while (v.size() < n) {
        // With only four values, neighbouring runs often join into one longer than 300.
        uint8_t b = static_cast<uint8_t>(next(s) % 4);
        size_t len = 1 + next(s) % 300;
        for (size_t i = 0; i < len && v.size() < n; ++i)
            v.push_back(b);
    }
    return v;
}

GuardedBuffer::GuardedBuffer(size_t size, uint8_t fill) : buf_(size + 2 * kGuard, fill), size_(size)
{
    // The pattern changes from byte to byte, so a stray fill with one value cannot match it
    // throughout.
    for (size_t i = 0; i < kGuard; ++i)
        buf_[i] = buf_[kGuard + size + i] = static_cast<uint8_t>(0xC3 ^ i);
}

bool GuardedBuffer::intact() const
{
    for (size_t i = 0; i < kGuard; ++i)
        if (buf_[i] != static_cast<uint8_t>(0xC3 ^ i) ||
            buf_[kGuard + size_ + i] != static_cast<uint8_t>(0xC3 ^ i))
            return false;
    return true;
}

} // namespace kel::test
