// Corpus rows "inflate": each file compressed once by zlib at level 6 (raw deflate), then
// decoded by our reader, by zlib's inflate, by libdeflate and by ISA-L, into a buffer of the
// file's size.
#include "deflate/inflater.hpp"
#include "rows.hpp"

#include <cstring>
#include <memory>

#if KELDC_HAVE_PEER_ZLIB
#include <zlib.h>
#endif
#if KELDC_HAVE_PEER_DEFLATE
#include <libdeflate.h>
#endif
#if KELDC_HAVE_PEER_ISAL
#include <isa-l.h>
#endif

namespace {

#if KELDC_HAVE_PEER_ZLIB
// Makes the input that all the decoders share. Every job calls it during setup, so the compression
// stays out of the decoding job.
std::shared_ptr<std::vector<uint8_t>> zlib6(std::span<const uint8_t> in)
{
    z_stream z{};
    // The negative window size means raw deflate with a 32 KiB window and no header or trailer.
    // The decoders below have to be set up for the same form.
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound depends on the stream's settings, so it comes after the init. With that much
    // room, a single Z_FINISH call can complete the stream.
    auto out = std::make_shared<std::vector<uint8_t>>(
        deflateBound(&z, static_cast<uLong>(in.size())) + 64);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out->data();
    z.avail_out = static_cast<uInt>(out->size());
    deflate(&z, Z_FINISH);
    // Cuts the buffer to the bytes produced, because the jobs use comp->size() as the input length
    // and as their result.
    out->resize(z.total_out);
    deflateEnd(&z);
    return out;
}

kel::bench::Job kel_job(std::span<const uint8_t> in)
{
    auto comp = zlib6(in);
    auto out = std::make_shared<std::vector<uint8_t>>(in.size() + 1);
    auto z = std::make_shared<kel::formats::deflate::InflateStream>(
        kel::formats::deflate::InflateWrapper::kRaw);
    return [comp, out, z]() -> size_t {
        z->reset();
        const uint8_t* ip = comp->data();
        size_t il = comp->size();
        uint8_t* op = out->data();
        size_t ol = out->size();
        z->decode(ip, il, op, ol);
        kel::bench::keep(out->data());
        return comp->size();
    };
}

kel::bench::Job zlib_job(std::span<const uint8_t> in)
{
    auto comp = zlib6(in);
    auto out = std::make_shared<std::vector<uint8_t>>(in.size() + 1);
    return [comp, out]() -> size_t {
        // Zeroed fields select zlib's default allocator. The state is created and freed within the
        // job, so that cost is part of this row.
        z_stream z{};
        inflateInit2(&z, -15);
        z.next_in = comp->data();
        z.avail_in = static_cast<uInt>(comp->size());
        z.next_out = out->data();
        z.avail_out = static_cast<uInt>(out->size());
        // All input and enough output space are present, so one call with Z_FINISH decodes the
        // whole stream.
        inflate(&z, Z_FINISH);
        inflateEnd(&z);
        kel::bench::keep(out->data());
        return comp->size();
    };
}

#if KELDC_HAVE_PEER_DEFLATE
kel::bench::Job libdeflate_job(std::span<const uint8_t> in)
{
    auto comp = zlib6(in);
    auto out = std::make_shared<std::vector<uint8_t>>(in.size() + 1);
    // The second argument is the deleter, so the decompressor is freed along with the last copy of
    // the job.
    std::shared_ptr<libdeflate_decompressor> d(libdeflate_alloc_decompressor(),
                                               libdeflate_free_decompressor);
    return [comp, out, d]() -> size_t {
        // The output buffer is one byte larger than the data. libdeflate accepts output shorter
        // than the buffer only when it is given a place to store the actual length, so this cannot
        // be replaced by a null pointer.
        size_t got = 0;
        libdeflate_deflate_decompress(d.get(), comp->data(), comp->size(), out->data(), out->size(),
                                      &got);
        kel::bench::keep(out->data());
        return comp->size();
    };
}
#endif

#if KELDC_HAVE_PEER_ISAL
kel::bench::Job isal_job(std::span<const uint8_t> in)
{
    auto comp = zlib6(in);
    auto out = std::make_shared<std::vector<uint8_t>>(in.size() + 1);
    auto st = std::make_shared<inflate_state>();
    return [comp, out, st]() -> size_t {
        // The state is reused between calls, so the init must come first, before the buffers are
        // attached.
        isal_inflate_init(st.get());
        st->next_in = comp->data();
        st->avail_in = static_cast<uint32_t>(comp->size());
        st->next_out = out->data();
        st->avail_out = static_cast<uint32_t>(out->size());
        // Selects raw deflate without header or checksum, to match what zlib6 writes.
        st->crc_flag = 0;
        isal_inflate(st.get());
        kel::bench::keep(out->data());
        return comp->size();
    };
}
#endif

// Every row runs on the float fields (*.f32) too, which rows skip unless registered for them.
KELDC_CORPUS_ROW("inflate", "kelDC", kel_job);
// These rows, ours included, sit inside the outer zlib condition because their setup calls zlib6.
KELDC_CORPUS_ROW("inflate", "zlib", zlib_job);
#if KELDC_HAVE_PEER_DEFLATE
KELDC_CORPUS_ROW("inflate", "libdeflate", libdeflate_job);
#endif
#if KELDC_HAVE_PEER_ISAL
KELDC_CORPUS_ROW("inflate", "isa-l", isal_job);
#endif
// The same jobs once more; the final true registers them for the float fields.
KELDC_CORPUS_ROW("inflate", "kelDC", kel_job, true);
KELDC_CORPUS_ROW("inflate", "zlib", zlib_job, true);
#if KELDC_HAVE_PEER_DEFLATE
KELDC_CORPUS_ROW("inflate", "libdeflate", libdeflate_job, true);
#endif
#if KELDC_HAVE_PEER_ISAL
KELDC_CORPUS_ROW("inflate", "isa-l", isal_job, true);
#endif
#endif

} // namespace
