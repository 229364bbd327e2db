// peer: zlib
// Differential: the raw or zlib-wrapped stream of the input goes through the library's reader
// and through zlib. Where both reach a verdict on the whole stream, they agree: both decode it
// to the same bytes, or both refuse it. A stream cut short (zlib's Z_BUF_ERROR, the reader still
// asking for input) has no verdict; there the bytes written so far must still agree, and the
// other side may not have found the stream complete.
#include "deflate/inflater.hpp"
#include "zlib_oracle.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>
#include <zlib.h>

namespace {

using fuzz_oracle::kMaxOut;
using fuzz_oracle::Outcome;
using fuzz_oracle::Verdict;

[[noreturn]] void fail(const char* what, const Outcome& a, const Outcome& b)
{
    std::fprintf(stderr, "inflate vs zlib: %s (ours %d, %zu bytes; zlib %d, %zu bytes)\n", what,
                 int(a.v), a.out.size(), int(b.v), b.out.size());
    std::abort();
}

Outcome ours(const uint8_t* in, size_t n, bool zlibWrapper)
{
    kel::formats::deflate::InflateStream z(zlibWrapper
                                               ? kel::formats::deflate::InflateWrapper::kZlib
                                               : kel::formats::deflate::InflateWrapper::kRaw);
    Outcome o;
    std::unique_ptr<uint8_t[]> buf(new uint8_t[kMaxOut]);
    const uint8_t* ip = in;
    size_t il = n;
    uint8_t* op = buf.get();
    size_t ol = kMaxOut;
    // Calls until the reader ends, refuses, fills the output or makes no progress: a call may
    // return with its input used up and output still to come from the bits it holds.
    for (;;) {
        const uint8_t* ip0 = ip;
        const uint8_t* op0 = op;
        const kel::formats::deflate::InflateStatus st = z.decode(ip, il, op, ol);
        if (st == kel::formats::deflate::InflateStatus::kEnd) {
            o.v = Verdict::kDecoded;
            break;
        }
        if (st != kel::formats::deflate::InflateStatus::kOk) {
            o.v = Verdict::kRefused;
            break;
        }
        if (ol == 0) break;                // at the output cap
        if (ip == ip0 && op == op0) break; // out of input: no verdict
    }
    o.out.assign(buf.get(), op);
    return o;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 18)) return 0;
    const bool wrapped = (data[0] & 1) != 0;
    // An exact copy, so that a read past the stream's end hits the sanitizer's red zone.
    std::unique_ptr<uint8_t[]> in(new uint8_t[size - 1 + (size == 1)]);
    if (size > 1) std::memcpy(in.get(), data + 1, size - 1);
    const Outcome a = ours(in.get(), size - 1, wrapped);
    const Outcome b = fuzz_oracle::zlib_inflate(in.get(), size - 1, wrapped ? 15 : -15);
    const size_t n = std::min(a.out.size(), b.out.size());
    if (n != 0 && std::memcmp(a.out.data(), b.out.data(), n) != 0) fail("other bytes", a, b);
    if (a.out.size() >= kMaxOut || b.out.size() >= kMaxOut) return 0;
    // A stream one side finds complete, the other may not find cut short.
    if (a.v == Verdict::kDecoded && b.v == Verdict::kOpen) fail("only ours ends", a, b);
    if (b.v == Verdict::kDecoded && a.v == Verdict::kOpen) fail("only zlib ends", a, b);
    if (a.v == Verdict::kOpen || b.v == Verdict::kOpen) return 0;
    if (a.v != b.v) fail("other verdict", a, b);
    if (a.v == Verdict::kDecoded && a.out.size() != b.out.size()) fail("other length", a, b);
    return 0;
}
