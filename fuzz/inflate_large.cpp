// peer: zlib
// Large streams: the input's first bytes choose a size of 64 to 256 KiB, a zlib level and
// strategy, a piece size and up to four byte changes; the rest is a seed that is spread into
// data of that size (pieces of the seed, each copied with a few bytes changed, between runs of
// its bytes in the order a generator picks). zlib compresses it, the changes go into the
// stream, and the library's reader decodes it whole and in pieces of the chosen size. Such
// streams have blocks long enough for the reader's widest loop and its literal/length pairs.
// Unchanged, both decodes give back the data; changed, they agree with zlib's verdict and with
// each other.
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

using kel::formats::deflate::InflateStatus;
using kel::formats::deflate::InflateStream;
using kel::formats::deflate::InflateWrapper;

using fuzz_oracle::kMaxOut;
using fuzz_oracle::Outcome;
using fuzz_oracle::Verdict;

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "inflate, large streams: %s\n", what);
    std::abort();
}

std::vector<uint8_t> spread(const uint8_t* seed, size_t n, size_t size, uint32_t s)
{
    auto next = [&s] {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    };
    std::vector<uint8_t> v;
    v.reserve(size);
    while (v.size() < size) {
        const uint32_t r = next();
        const size_t at = r % n, len = 1 + (r >> 8) % 300;
        if ((r >> 28) < 5) {
            // Bytes of the seed, one at a time from scattered places: literals.
            for (size_t k = 0; k < len % 24 && v.size() < size; ++k)
                v.push_back(seed[next() % n]);
        } else if ((r >> 28) < 14 || v.empty()) {
            // A piece of the seed with a byte or two changed: matches of many lengths.
            for (size_t k = 0; k < len && v.size() < size; ++k)
                v.push_back(seed[(at + k) % n]);
            v[v.size() - 1 - (next() % (v.size() < len ? v.size() : len))] ^= 0x20;
        } else {
            // A repeat of what came shortly before: short distances.
            const size_t d = 1 + next() % 15;
            for (size_t k = 0; k < len && v.size() < size; ++k)
                v.push_back(v.size() >= d ? v[v.size() - d] : seed[0]);
        }
    }
    return v;
}

std::vector<uint8_t> compress(const std::vector<uint8_t>& in, int level, int strategy)
{
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy) != Z_OK) std::abort();
    std::vector<uint8_t> out(deflateBound(&z, static_cast<uLong>(in.size())) + 64);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Decodes with at most `piece` bytes of input and room in each call (0: everything at once).
Outcome ours(const std::vector<uint8_t>& in, size_t piece)
{
    InflateStream z(InflateWrapper::kRaw);
    Outcome o;
    // Exact sizes, so that a read past either end hits the sanitizer's red zone.
    std::unique_ptr<uint8_t[]> src(new uint8_t[in.size()]);
    std::memcpy(src.get(), in.data(), in.size());
    std::unique_ptr<uint8_t[]> buf(new uint8_t[kMaxOut]);
    const uint8_t* ip = src.get();
    const uint8_t* const in_end = ip + in.size();
    uint8_t* op = buf.get();
    for (;;) {
        size_t il = static_cast<size_t>(in_end - ip);
        size_t ol = kMaxOut - static_cast<size_t>(op - buf.get());
        if (piece != 0) {
            il = il < piece ? il : piece;
            ol = ol < piece ? ol : piece;
        }
        const size_t il0 = il, ol0 = ol;
        const InflateStatus st = z.decode(ip, il, op, ol);
        if (st == InflateStatus::kEnd) {
            o.v = Verdict::kDecoded;
            break;
        }
        if (st != InflateStatus::kOk) {
            o.v = Verdict::kRefused;
            break;
        }
        if (op == buf.get() + kMaxOut) break;
        // No progress: out of input (no verdict), or a fault with input and room left.
        if (il == il0 && ol == ol0) {
            if (ip != in_end) fail("no progress");
            break;
        }
    }
    o.out.assign(buf.get(), op);
    return o;
}

void agree(const Outcome& a, const Outcome& b, const char* what)
{
    const size_t n = a.out.size() < b.out.size() ? a.out.size() : b.out.size();
    if (n != 0 && std::memcmp(a.out.data(), b.out.data(), n) != 0) fail(what);
    if (a.out.size() >= kMaxOut || b.out.size() >= kMaxOut) return;
    if ((a.v == Verdict::kDecoded) != (b.v == Verdict::kDecoded)) fail(what);
    if (a.v == Verdict::kOpen || b.v == Verdict::kOpen) return;
    if (a.v != b.v || a.out.size() != b.out.size()) fail(what);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // 4 bytes of choices, 4 changes of 3 bytes each, then the seed.
    constexpr size_t kHead = 4 + 4 * 3;
    if (size <= kHead || size > kHead + 4096) return 0;
    const size_t n = size - kHead;
    const uint8_t* const seed = data + kHead;
    const size_t target = (size_t{64} << 10) + (size_t{data[0]} << 10) * 3 / 4;
    const int level = 1 + data[1] % 9;
    static constexpr int kStrategies[] = {Z_DEFAULT_STRATEGY, Z_DEFAULT_STRATEGY, Z_FILTERED, Z_RLE,
                                          Z_FIXED};
    const int strategy = kStrategies[data[2] % 5];
    static constexpr size_t kPieces[] = {1, 7, 64, 300, 1000, 4096, 65536, 200000};
    const size_t piece = kPieces[data[3] % 8];
    uint32_t s = 0x9E3779B9u;
    for (size_t k = 0; k < n; ++k)
        s = (s ^ seed[k]) * 0x01000193u;

    const std::vector<uint8_t> plain = spread(seed, n, target, s | 1u);
    std::vector<uint8_t> comp = compress(plain, level, strategy);
    bool changed = false;
    for (size_t k = 0; k < 4; ++k) {
        const uint8_t* c = data + 4 + 3 * k;
        if (c[2] == 0) continue;
        const size_t at = (size_t{c[0]} << 8 | c[1]) * comp.size() >> 16;
        comp[at] ^= c[2];
        changed = true;
    }

    const Outcome whole = ours(comp, 0);
    // Byte pieces are slow over 256 KiB: those run only on streams under 4 KiB.
    const Outcome pieces = ours(comp, piece > 1 || comp.size() < 4096 ? piece : 64);
    if (!changed) {
        if (whole.v != Verdict::kDecoded || whole.out != plain) fail("whole stream");
        if (pieces.v != Verdict::kDecoded || pieces.out != plain) fail("in pieces");
        return 0;
    }
    agree(whole, pieces, "whole and pieces differ");
    agree(whole, fuzz_oracle::zlib_inflate(comp.data(), comp.size(), -15), "ours and zlib differ");
    return 0;
}
