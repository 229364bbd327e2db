// The raw/zlib/gzip reader on arbitrary input: the first byte picks the wrapper and the piece
// sizes; decoding must never crash, and decoding in pieces must give the same bytes and verdict
// as decoding whole.
#include "deflate/inflater.hpp"

#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace kel::formats::deflate;

namespace {

// Offers at most inPiece bytes of input and outPiece bytes of room per call, and returns whatever
// was decoded, even after an error. ok turns true only on a complete stream.
std::vector<uint8_t> run(const std::vector<uint8_t>& in, InflateWrapper w, size_t inPiece,
                         size_t outPiece, bool& ok)
{
    InflateStream z(w);
    std::vector<uint8_t> out, buf(outPiece);
    size_t pos = 0;
    ok = false;
    // Three calls in a row that neither read nor write end the run as incomplete; the size cap
    // bounds highly compressible input.
    for (int stall = 0; stall < 3 && out.size() < (1u << 22);) {
        const size_t n = std::min(inPiece, in.size() - pos);
        const uint8_t* ip = in.data() + pos;
        size_t il = n;
        uint8_t* op = buf.data();
        size_t ol = buf.size();
        const InflateStatus st = z.decode(ip, il, op, ol);
        out.insert(out.end(), buf.data(), op);
        pos += n - il;
        if (st == InflateStatus::kError || st == InflateStatus::kNeedDictionary) return out;
        // A gzip file may hold several members, so an end before the last input byte keeps the
        // loop going.
        if (st == InflateStatus::kEnd && (w != InflateWrapper::kGzip || pos == in.size())) {
            ok = true;
            return out;
        }
        stall = (il == n && op == buf.data()) ? stall + 1 : 0;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const InflateWrapper w = static_cast<InflateWrapper>(data[0] % 3);
    const std::vector<uint8_t> in(data + 1, data + size);
    bool ok1 = false, ok2 = false;
    const auto a = run(in, w, in.size() + 1, 1u << 16, ok1);
    const auto b = run(in, w, 1u + (data[0] >> 2) % 13u, 1u + (data[0] >> 4) * 7u, ok2);
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) std::abort();
    if (a.size() < (1u << 22) && b.size() < (1u << 22) && (ok1 != ok2 || a.size() != b.size()))
        std::abort();
    return 0;
}
