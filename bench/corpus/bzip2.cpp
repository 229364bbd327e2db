// Corpus rows of the bzip2 transform stages: the forward and the inverse Burrows-Wheeler
// transform alone over 900,000-byte blocks. libbz2 has no transform of its own to call, so its
// whole level-9 compression and its decompression stand beside them as context only.
#include "keldc.h"
#include "rows.hpp"

#include <algorithm>
#include <memory>
#include <vector>

#if KELDC_HAVE_PEER_BZ2
#include <bzlib.h>
#endif

namespace {

using kel::bench::Job;
using Span = std::span<const uint8_t>;
// The block size of bzip2 level 9, so the rows cut the input into blocks of the size used by the
// libbz2 calls below.
constexpr size_t kBlock = 900000;

// The transformed blocks lie end to end at the offsets of their originals; index holds one entry
// per block in the same order. The inverse needs both.
struct Columns {
    std::vector<uint8_t> last;
    std::vector<int32_t> index;
};

// Transforms the input block by block. An input of 2,000,000 bytes gives blocks of 900,000,
// 900,000 and 200,000 and three indexes; an empty one gives none. The caller's work buffer must be
// large enough for a block of kBlock bytes.
std::shared_ptr<Columns> forward_all(Span in, uint8_t* work)
{
    auto c = std::make_shared<Columns>();
    c->last.resize(in.size());
    for (size_t at = 0; at < in.size(); at += kBlock) {
        const int32_t n = int32_t(std::min(kBlock, in.size() - at));
        int32_t index = 0;
        kelsBWTFwd_8u(in.data() + at, c->last.data() + at, n, &index, work);
        c->index.push_back(index);
    }
    return c;
}

// Buffers are made in the outer lambda and reused whenever the job is called. The job holds them
// through shared pointers because the outer lambda has returned by then. The span does not own its
// bytes, so the input must outlive the job.
KELDC_CORPUS_ROW("BWT forward 900k", "kelDC", [](Span in) -> Job {
    uint32_t sz = 0;
    kelsBWTFwdGetSize_8u(int32_t(kBlock), &sz);
    auto work = std::make_shared<std::vector<uint8_t>>(sz);
    auto out = std::make_shared<std::vector<uint8_t>>(kBlock);
    return [in, work, out]() {
        for (size_t at = 0; at < in.size(); at += kBlock) {
            const int32_t n = int32_t(std::min(kBlock, in.size() - at));
            int32_t index = 0;
            // Blocks overwrite one another in out, hence the keep() after each one rather than
            // once at the end.
            kelsBWTFwd_8u(in.data() + at, out->data(), n, &index, work->data());
            kel::bench::keep(out->data());
        }
        // The transform does not change the size of the data, so there is no compressed size to
        // return.
        return size_t(0);
    };
});

KELDC_CORPUS_ROW("BWT inverse 900k", "kelDC", [](Span in) -> Job {
    uint32_t sz = 0;
    kelsBWTFwdGetSize_8u(int32_t(kBlock), &sz);
    std::vector<uint8_t> fwd_work(sz);
    // The forward pass belongs to the setup, leaving the job with the inverse alone. Its work
    // buffer can go afterwards, since the columns own their data.
    auto cols = forward_all(in, fwd_work.data());
    kelsBWTInvGetSize_8u(int32_t(kBlock), &sz);
    auto work = std::make_shared<std::vector<uint8_t>>(sz);
    auto out = std::make_shared<std::vector<uint8_t>>(kBlock);
    return [in, cols, work, out]() {
        // Counts blocks in step with at, to pick the index that belongs to the column at that
        // offset.
        size_t b = 0;
        for (size_t at = 0; at < in.size(); at += kBlock, ++b) {
            const int32_t n = int32_t(std::min(kBlock, in.size() - at));
            kelsBWTInv_8u(cols->last.data() + at, out->data(), n, cols->index[b], work->data());
            kel::bench::keep(out->data());
        }
        return size_t(0);
    };
});

#if KELDC_HAVE_PEER_BZ2
KELDC_CORPUS_ROW("BWT forward 900k", "libbz2 -9 whole compress", [](Span in) -> Job {
    // Incompressible input grows a little: 1,000,000 bytes get a buffer of 1,021,024, above the 1
    // percent plus 600 bytes that libbz2 asks for.
    auto out = std::make_shared<std::vector<uint8_t>>(in.size() + in.size() / 50 + 1024);
    return [in, out]() {
        // libbz2 replaces the capacity in n with the compressed size, so it is set anew for each
        // call.
        unsigned int n = static_cast<unsigned int>(out->size());
        if (BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out->data()), &n,
                                     const_cast<char*>(reinterpret_cast<const char*>(in.data())),
                                     static_cast<unsigned int>(in.size()), 9, 0, 0) != BZ_OK)
            return size_t(0);
        return size_t(n);
    };
});

// Compresses during setup, so the job times decompression alone.
KELDC_CORPUS_ROW("BWT inverse 900k", "libbz2 whole decompress", [](Span in) -> Job {
    auto z = std::make_shared<std::vector<uint8_t>>(in.size() + in.size() / 50 + 1024);
    unsigned int zn = static_cast<unsigned int>(z->size());
    BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(z->data()), &zn,
                             const_cast<char*>(reinterpret_cast<const char*>(in.data())),
                             static_cast<unsigned int>(in.size()), 9, 0, 0);
    // Trims the buffer to the real stream, because the job passes z->size() as the input length.
    z->resize(zn);
    auto out = std::make_shared<std::vector<uint8_t>>(in.size());
    return [z, out]() {
        unsigned int n = static_cast<unsigned int>(out->size());
        BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out->data()), &n,
                                   reinterpret_cast<char*>(z->data()),
                                   static_cast<unsigned int>(z->size()), 0, 0);
        return size_t(0);
    };
});
#endif

} // namespace
