#include "gzip/gzip.hpp"

#include "deflate/checksums.hpp"
#include "deflate/encoder.hpp"
#include "deflate/inflater.hpp"
#include "gzip/header.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

namespace kel::formats::gzip {

bool detect(const uint8_t* p, size_t n)
{
    return n >= 2 && p[0] == 0x1F && p[1] == 0x8B;
}

std::vector<uint8_t> member_header(const Options& options)
{
    HeaderFields f;
    f.mtime = options.mtime;
    f.name = options.name;
    f.extra_flags = extra_flags_for_level(options.level);
    return header(f);
}

namespace {

deflate::DeflateOptions piece_options(int level, std::span<const uint8_t> dictionary = {})
{
    deflate::DeflateOptions d;
    d.wrapper = deflate::Wrapper::kRaw;
    d.level = level;
    d.dictionary = dictionary;
    return d;
}

} // namespace

void encode_piece(std::span<const uint8_t> dictionary, std::span<const uint8_t> piece, int level,
                  std::vector<uint8_t>& out)
{
    deflate::DeflateEncoder enc(piece_options(level, dictionary));
    out.clear();
    enc.compress_piece(piece, out);
}

PieceEncoder::PieceEncoder(int level) : enc_(piece_options(level)) {}

void PieceEncoder::encode(std::span<const uint8_t> dictionary, std::span<const uint8_t> piece,
                          std::vector<uint8_t>& out)
{
    enc_.restart(dictionary);
    out.clear();
    enc_.compress_piece(piece, out);
}

std::vector<uint8_t> pieces_end(uint32_t crc, uint64_t size)
{
    std::vector<uint8_t> end(std::begin(deflate::kFinalEmptyBlock),
                             std::end(deflate::kFinalEmptyBlock));
    append_trailer(end, crc, size);
    return end;
}

Compressor::Compressor(const Options& options) : opt_(options)
{
    opt_.level = std::clamp(opt_.level, 1, 9);
}

Status Compressor::run(Source& in, Sink& out) const
{
    const std::vector<uint8_t> header = member_header(opt_);
    if (!out.write(header.data(), header.size())) return Status::fail("write failed");
    // The piece's dictionary (the last bytes before it), then the piece.
    std::unique_ptr<uint8_t[]> data(new uint8_t[kPieceDictionary + kPieceSize]);
    std::vector<uint8_t> coded;
    PieceEncoder encoder(opt_.level);
    size_t dict = 0;
    uint32_t crc = 0;
    uint64_t total = 0;
    for (;;) {
        const size_t len = in.read_full(data.get() + dict, kPieceSize);
        if (len == 0) break;
        crc = deflate::crc32_update(crc, {data.get() + dict, len});
        total += len;
        encoder.encode({data.get(), dict}, {data.get() + dict, len}, coded);
        if (!out.write(coded.data(), coded.size())) return Status::fail("write failed");
        const size_t keep = std::min(kPieceDictionary, dict + len);
        std::memmove(data.get(), data.get() + dict + len - keep, keep);
        dict = keep;
        if (len < kPieceSize) break;
    }
    const std::vector<uint8_t> end = pieces_end(crc, total);
    return out.write(end.data(), end.size()) ? Status{} : Status::fail("write failed");
}

Status Decompressor::run(Source& in, Sink& out) const
{
    return deflate::read_stream(in, out, deflate::InflateWrapper::kGzip, {}, opt_.buffer_size);
}

} // namespace kel::formats::gzip
