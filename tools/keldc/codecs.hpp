// The formats the keldc command reads and writes, each an adapter over formats/ code.
#pragma once

#include "stream.hpp"

#include <functional>
#include <string>
#include <vector>

namespace keldc {

using kel::formats::Sink;
using kel::formats::Source;
using kel::formats::Status;

struct Options {
    int level = 6;        // 1..9 (lz4: up to 12)
    int threads = 1;      // -T
    bool fastest = false; // gzip/zlib: the one-pass fastest path
    // zfp
    int nx = 0, ny = 0, nz = 0;
    double rate = 0, accuracy = -1;
    int precision = 0;
    // lz4 / lzop
    bool block_checksum = false;
    bool content_checksum = true;
    std::string name; // original file name (gzip, lzop headers)
    uint32_t mtime = 0;
};

// A codec's Status: not ok with the reason, or ok; ok with a text is a warning (for example
// trailing garbage after the last gzip member), reported with exit status 2.
struct Codec {
    std::string name;
    std::string ext;
    std::function<bool(const uint8_t*, size_t)> detect;
    std::function<Status(Source&, Sink&, const Options&)> compress;
    std::function<Status(Source&, Sink&, const Options&)> decompress;
    std::vector<int> bench_levels; // levels that `keldc bench` measures
};

// Formats available in this build.
const std::vector<Codec>& codecs();
const Codec* find_codec(const std::string& name);
const Codec* detect_codec(const uint8_t* head, size_t n);

} // namespace keldc
