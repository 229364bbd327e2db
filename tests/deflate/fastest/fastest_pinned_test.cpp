// Digests of the exact output of the fastest path: the bits written, the counts of the
// statistics pass and the hash table left behind, on generated data and corpus prefixes, with
// fixed and dynamic codes, whole and in pieces. Any change of a single output bit changes a
// digest, so speed work on the encoder can prove that it writes the same stream.
#include "deflate/fastest/fastest_stream.hpp"
#include "keldc.h"
#include "test_util.hpp"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct Digest {
    uint64_t h = 0xCBF29CE484222325ull; // FNV-1a, 64 bits
    void add(const void* p, size_t n)
    {
        const auto* b = static_cast<const uint8_t*>(p);
        for (size_t i = 0; i < n; ++i)
            h = (h ^ b[i]) * 0x100000001B3ull;
    }
    template <class T> void add(const std::vector<T>& v) { add(v.data(), v.size() * sizeof(T)); }
    void add_u32(uint32_t v) { add(&v, 4); }
};

// One call of each pass over the whole source: the statistics with their hash table, then the
// fixed-code encoding with its table, pending bits and position (starting at `pos0`).
uint64_t direct_digest(const Bytes& in, uint32_t windowSize, uint32_t hashSize, int32_t pos0)
{
    Digest d;
    {
        std::vector<int32_t> head(hashSize, -int32_t(windowSize));
        std::vector<uint32_t> lf(286), df(30);
        const uint8_t* s = in.data();
        uint32_t len = uint32_t(in.size());
        int32_t pos = pos0;
        EXPECT_EQ(kelsDeflateLZ77FastestGetStat_8u(&s, &len, &pos, s, windowSize, head.data(),
                                                   hashSize, lf.data(), df.data(), 2),
                  kelOk);
        d.add(lf);
        d.add(df);
        d.add(head);
        d.add_u32(uint32_t(pos));
    }
    {
        std::vector<int32_t> head(hashSize, -int32_t(windowSize));
        Bytes out(in.size() + in.size() / 4 + 64);
        const uint8_t* s = in.data();
        uint32_t len = uint32_t(in.size());
        int32_t pos = pos0;
        uint16_t code = 3;
        uint32_t codeBits = 3;
        uint32_t used = 0;
        EXPECT_EQ(kelsDeflateLZ77Fastest_8u(&s, &len, &pos, s, windowSize, head.data(), hashSize,
                                            &code, &codeBits, out.data(), uint32_t(out.size()),
                                            &used, nullptr, nullptr, 2),
                  kelOk);
        out.resize(used);
        d.add(out);
        d.add(head);
        d.add_u32(uint32_t(pos));
        d.add_u32(code);
        d.add_u32(codeBits);
    }
    return d.h;
}

// The container's one-block form with statistics over the whole source, which the library's
// output alone decides.
uint64_t stream_digest(const Bytes& in, bool dynamic, size_t piece, size_t chunk)
{
    kel::formats::deflate::fastest::Options o =
        kel::formats::deflate::fastest::whole_block_options();
    o.dynamic = dynamic;
    o.piece = piece;
    o.dst_chunk = chunk;
    Digest d;
    d.add(kel::formats::deflate::fastest::deflate_raw(in, o));
    return d.h;
}

struct Source {
    const char* name;
    Bytes data;
};

uint64_t all_digests(const Bytes& in)
{
    Digest d;
    d.add_u32(uint32_t(in.size()));
    const uint64_t parts[] = {
        stream_digest(in, false, 0, 0),
        stream_digest(in, true, 0, 0),
        stream_digest(in, true, 4093, 0),
        stream_digest(in, true, 0, 61),
        direct_digest(in, 32768, 65536, 0),
        direct_digest(in, 1024, 4096, 0),
        direct_digest(in, 32768, 256, 0x7FF00000),
    };
    for (uint64_t p : parts)
        d.add(&p, sizeof p);
    return d.h;
}

TEST(DeflateFastestPinned, GeneratedDataGivesTheKnownStreams)
{
    const Source sources[] = {
        {"text", kel::test::text_like(300000, 11)},      {"runs", kel::test::runs(200000, 12)},
        {"random", kel::test::random_bytes(100000, 13)}, {"zeros", Bytes(70000, 0)},
        {"short", kel::test::text_like(700, 14)},
    };
    const uint64_t expected[] = {0x1525ed29d829a47full, 0x6cda3efdff39b441ull,
                                 0x34257f4e8bef1c1cull, 0x27eb560410ca3363ull,
                                 0x5a4388bd187d426cull};
    for (size_t i = 0; i < std::size(sources); ++i) {
        const uint64_t got = all_digests(sources[i].data);
        EXPECT_EQ(got, expected[i]) << sources[i].name << " 0x" << std::hex << got;
    }
}

TEST(DeflateFastestPinned, CorpusPrefixesGiveTheKnownStreams)
{
    struct Case {
        const char* file;
        uint64_t expected;
    };
    const Case cases[] = {
        {"prose-python-docs.txt", 0x81f541738373bc69ull},
        {"source-libstdcxx.txt", 0x820520150b41552eull},
        {"html-kernel-docs.html", 0x114b6a30b4a34d6aull},
        {"exe-gdb.elf", 0x59d9192e68a613f4ull},
        {"image-2048x1536.rgb", 0xe810991d7a9b1ce5ull},
    };
    for (const Case& c : cases) {
        const Bytes in = kel::test::corpus_file(c.file, 300000);
        if (in.empty()) GTEST_SKIP() << "corpus not present";
        const uint64_t got = all_digests(in);
        EXPECT_EQ(got, c.expected) << c.file << " 0x" << std::hex << got;
    }
}

} // namespace
