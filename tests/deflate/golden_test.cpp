// Fingerprints of the exact output on corpus prefixes: the pairs and symbol counts of the LZ77
// stage, the code tables built from them, and the bits of the Huffman stage and of whole raw
// deflate streams, at several levels. Any change to a matcher's choices or to a written bit
// changes a fingerprint; the values were taken from the reference build of these stages.
#include "deflate/encoder.hpp"
#include "deflate/huffman_build.hpp"
#include "keldc.h"
#include "test_util.hpp"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

struct Fnv {
    uint64_t h = 0xCBF29CE484222325ull;
    void add(const void* p, size_t n)
    {
        const auto* b = static_cast<const uint8_t*>(p);
        for (size_t i = 0; i < n; ++i)
            h = (h ^ b[i]) * 0x100000001B3ull;
    }
    void add32(uint32_t v) { add(&v, 4); }
};

struct Prints {
    uint64_t pairs;  // pairs and counts of every LZ77 call
    uint64_t huff;   // code tables and the Huffman stage's bytes per block
    uint64_t stream; // the raw deflate stream of the container code
};

// Runs the LZ77 stage over `in` in 64 KiB calls into blocks of 16384 pairs, builds dynamic codes
// from each block's counts and encodes the block's pairs with them.
Prints fingerprint(const std::vector<uint8_t>& in, int level)
{
    std::vector<int32_t> head(32768, -32768), prev(32768, -32768);
    std::vector<uint8_t> pl(16384);
    std::vector<uint16_t> pd(16384);
    std::vector<uint8_t> out(16384 * 6 + 16);
    KelHuffEntry lit[286] = {}, dist[30] = {};
    Fnv fp, fh;
    uint16_t code = 0;
    uint32_t codeBits = 0;
    int32_t pos = 0;
    size_t at = 0;
    int32_t used = 0;
    auto encode_block = [&]() {
        uint32_t lw[286], dw[30];
        for (int i = 0; i < 286; ++i)
            lw[i] = lit[i].freq;
        for (int i = 0; i < 30; ++i)
            dw[i] = dist[i].freq;
        fp.add(lw, sizeof lw);
        fp.add(dw, sizeof dw);
        lw[256] = 1;
        uint8_t ll[286], dl[30];
        kel::formats::deflate::limited_code_lengths(lw, 15, ll);
        kel::formats::deflate::limited_code_lengths(dw, 15, dl);
        KelHuffEntry lc[286], dc[30];
        kel::formats::deflate::canonical_codes(ll, lc);
        kel::formats::deflate::canonical_codes(dl, dc);
        fh.add(lc, sizeof lc);
        fh.add(dc, sizeof dc);
        uint32_t idx = 0;
        EXPECT_EQ(kelsDeflateHuff_8u(pl.data(), pd.data(), uint32_t(used), &code, &codeBits, lc, dc,
                                     out.data(), &idx),
                  kelOk);
        fh.add(out.data(), idx);
        fh.add32(code);
        fh.add32(codeBits);
        used = 0;
        for (auto& e : lit)
            e.freq = 0;
        for (auto& e : dist)
            e.freq = 0;
    };
    for (;;) {
        const size_t avail = in.size() - at;
        const uint32_t len0 = uint32_t(std::min<size_t>(avail, 65536));
        uint32_t len = len0;
        const uint8_t* s = in.data() + at;
        const int32_t space0 = 16384 - used;
        int32_t space = space0;
        const int32_t flush = len0 == avail ? 2 : 0;
        EXPECT_EQ(kelsDeflateLZ77_8u(&s, &len, &pos, in.data() + at, 32768, head.data(),
                                     prev.data(), 32768, lit, dist, pl.data() + used,
                                     pd.data() + used, &space, level, flush),
                  kelOk);
        const int32_t written = space0 - space;
        fp.add(pl.data() + used, size_t(written));
        fp.add(pd.data() + used, size_t(written) * 2);
        fp.add32(len0 - len);
        used += written;
        at += len0 - len;
        if (used == 16384 || (flush && at == in.size())) encode_block();
        if (at == in.size() || (len0 == len && used < 16384)) break;
    }
    kel::formats::deflate::DeflateOptions o;
    o.stageLevel = level;
    const auto stream = kel::formats::deflate::deflate_compress(in, o);
    Fnv fs;
    fs.add(stream.data(), stream.size());
    return {fp.h, fh.h, fs.h};
}

struct Case {
    const char* file;
    int level;
    Prints want;
};

// Printed by KELDC_GOLDEN_PRINT=1 when a deliberate change of output needs new values.
const Case kCases[] = {
#include "golden_values.inc"
};

TEST(DeflateGolden, CorpusPrefixesKeepTheirBytes)
{
    const bool print = std::getenv("KELDC_GOLDEN_PRINT") != nullptr;
    const char* files[] = {"prose-python-docs.txt", "source-libstdcxx.txt", "exe-gdb.elf",
                           "image-2048x1536.rgb"};
    const int levels[] = {0, 1, 4, 6, 9, 19, 29};
    size_t checked = 0;
    for (const char* f : files) {
        const auto in = kel::test::corpus_file(f, 256 * 1024 + 123);
        if (in.empty()) GTEST_SKIP() << "corpus not present";
        for (int level : levels) {
            const Prints got = fingerprint(in, level);
            if (print) {
                std::printf("    {\"%s\", %d, {0x%016llxull, 0x%016llxull, 0x%016llxull}},\n", f,
                            level, (unsigned long long)got.pairs, (unsigned long long)got.huff,
                            (unsigned long long)got.stream);
                continue;
            }
            for (const Case& c : kCases) {
                if (std::string(c.file) != f || c.level != level) continue;
                EXPECT_EQ(got.pairs, c.want.pairs) << f << " level " << level;
                EXPECT_EQ(got.huff, c.want.huff) << f << " level " << level;
                EXPECT_EQ(got.stream, c.want.stream) << f << " level " << level;
                ++checked;
            }
        }
    }
    if (!print) {
        EXPECT_EQ(checked, std::size(kCases));
    }
}

} // namespace
