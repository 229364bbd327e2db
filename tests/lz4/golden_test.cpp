// Pinned outputs: the blocks of the fast, bounded, dictionary and HC encoders on corpus prefixes
// and generated data, reduced to one 64-bit digest per input and encoder. The encoders' choice
// of matches is part of their contract, so any change to these digests is a change of output.
#include "keldc.h"
#include "lz4_test_util.hpp"
#include "test_util.hpp"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>

namespace {

using kel::test::lz4::bound;
using kel::test::lz4::Bytes;

// FNV-1a over the bytes, then the length, so that blocks of equal content but different
// length differ.
struct Digest {
    uint64_t h = 0xcbf29ce484222325ull;
    void add(const uint8_t* p, size_t n)
    {
        for (size_t k = 0; k < n; ++k)
            h = (h ^ p[k]) * 0x100000001b3ull;
    }
    void add_num(int64_t v)
    {
        for (int k = 0; k < 8; ++k)
            add_byte(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * k)));
    }
    void add_byte(uint8_t b) { add(&b, 1); }
};

// kelsEncodeLZ4_8u, then kelsEncodeLZ4Safe_8u at a few capacities below the block size.
uint64_t fast_digest(const Bytes& in)
{
    Digest d;
    Bytes table(16384), out(bound(in.size()));
    const int32_t n = static_cast<int32_t>(in.size());
    int32_t len = 0;
    EXPECT_EQ(kelsEncodeLZ4_8u(in.data(), n, out.data(), &len, table.data()), kelOk);
    d.add(out.data(), static_cast<size_t>(len));
    d.add_num(len);
    for (const int32_t cap : {len, len - 1, len / 2, len / 7 + 3}) {
        int32_t covered = n, written = cap;
        const KelResult r =
            kelsEncodeLZ4Safe_8u(in.data(), &covered, out.data(), &written, table.data());
        d.add_num(r);
        d.add_num(covered);
        d.add(out.data(), static_cast<size_t>(written));
        d.add_num(written);
    }
    return d.h;
}

// The dictionary encoders over the input in pieces: the same-buffer path (unbounded and, on
// fresh tables, bounded at half the size) and the separate-dictionary path with the previous
// piece copied out as its dictionary.
uint64_t dict_digest(const Bytes& in, size_t piece)
{
    Digest d;
    Bytes out(bound(piece));
    for (int variant = 0; variant < 3; ++variant) {
        Bytes table(16384);
        EXPECT_EQ(kelsEncodeLZ4DictHashTableInit_8u(table.data(), 1), kelOk);
        for (size_t at = 0; at < in.size(); at += piece) {
            const int32_t n = static_cast<int32_t>(in.size() - at < piece ? in.size() - at : piece);
            const int32_t sidx = static_cast<int32_t>(at);
            Bytes dict;
            if (variant == 2 && at > 0)
                dict.assign(in.begin() + static_cast<ptrdiff_t>(at - piece),
                            in.begin() + static_cast<ptrdiff_t>(at));
            const uint8_t* dp = dict.empty() ? nullptr : dict.data();
            const int32_t dl = static_cast<int32_t>(dict.size());
            KelResult r;
            int32_t covered = n, written = 0;
            if (variant == 1) {
                written = static_cast<int32_t>(n / 2 + 16);
                r = kelsEncodeLZ4DictSafe_8u(in.data() + at, sidx, &covered, out.data(), &written,
                                             table.data(), dp, dl);
            } else {
                r = kelsEncodeLZ4Dict_8u(in.data() + at, sidx, n, out.data(), &written,
                                         table.data(), dp, dl);
            }
            d.add_num(r);
            d.add_num(covered);
            d.add(out.data(), static_cast<size_t>(written));
            d.add_num(written);
        }
    }
    return d.h;
}

// HC: the whole input at levels 9 and 4, then in pieces at level 9 on the same-buffer path and
// at level 6 on the separate-dictionary path.
uint64_t hc_digest(const Bytes& in, size_t piece)
{
    Digest d;
    auto one = [&](const uint8_t* src, int32_t sidx, int32_t n, uint8_t** tables,
                   const uint8_t* dict, int32_t dict_len, int32_t level) {
        Bytes out(bound(static_cast<size_t>(n)));
        int32_t len = static_cast<int32_t>(out.size());
        const KelResult r =
            kelsEncodeLZ4HC_8u(src, sidx, &n, out.data(), &len, tables, dict, dict_len, level);
        d.add_num(r);
        if (r == kelOk) d.add(out.data(), static_cast<size_t>(len));
        d.add_num(len);
    };
    for (const int32_t level : {9, 4}) {
        kel::test::lz4::HcTables t;
        one(in.data(), 0, static_cast<int32_t>(in.size()), t.ptrs, nullptr, 0, level);
    }
    for (int variant = 0; variant < 2; ++variant) {
        kel::test::lz4::HcTables t;
        for (size_t at = 0; at < in.size(); at += piece) {
            const int32_t n = static_cast<int32_t>(in.size() - at < piece ? in.size() - at : piece);
            Bytes dict;
            if (variant == 1 && at > 0)
                dict.assign(in.begin() + static_cast<ptrdiff_t>(at - piece),
                            in.begin() + static_cast<ptrdiff_t>(at));
            one(in.data() + at, static_cast<int32_t>(at), n, t.ptrs,
                dict.empty() ? nullptr : dict.data(), static_cast<int32_t>(dict.size()),
                variant == 0 ? 9 : 6);
        }
    }
    return d.h;
}

struct Case {
    const char* name; // corpus file, or "text", "runs", "random" for generated data
    size_t size;
    uint64_t fast, dict, hc;
};

// Sizes below 65,536 take the 16-bit table of the fast encoder, the others the 32-bit one.
constexpr Case kCases[] = {
    {"text", 200000, 0xd2475c1e5c2fa8c4ull, 0x03c328399c32e582ull, 0xcf0e8b793d145ebdull},
    {"runs", 100000, 0xa5011718cf79db7full, 0xec6c0a9a15313174ull, 0x7e7e3818a6c0d423ull},
    {"random", 70000, 0xd745a651c6ebba42ull, 0x1af651f6368e08f4ull, 0x8e91e88d645ba8d5ull},
    {"prose-python-docs.txt", 60000, 0x0dbb7422d9c7c86full, 0xef4c04629741bab4ull,
     0xeb3b51dd651f2029ull},
    {"prose-python-docs.txt", 393216, 0xd943f2b373ebf397ull, 0x140bffa869f96871ull,
     0xa103ab23b25fd62aull},
    {"tabular-unicode.txt", 393216, 0x121befc990e05beaull, 0xf9765be635132f59ull,
     0xe0ed9c092c894467ull},
    {"exe-gdb.elf", 393216, 0x8bdc6c56cb874d2eull, 0x3fb6b6f5411992e5ull, 0xf60880358a88e9f8ull},
    {"html-kernel-docs.html", 262144, 0x2ea99331aae17117ull, 0xdcab4c9de4f1b658ull,
     0x35d095e55d14c155ull},
    {"image-2048x1536.rgb", 131072, 0x761d481646de4fc9ull, 0xdbda572a59be10e0ull,
     0x09ea5c23f7d35a86ull},
};

Bytes input_of(const Case& c)
{
    const std::string name = c.name;
    if (name == "text") return kel::test::text_like(c.size, 7);
    if (name == "runs") return kel::test::runs(c.size, 8);
    if (name == "random") return kel::test::random_bytes(c.size, 9);
    return kel::test::corpus_file(name, c.size);
}

TEST(Lz4Golden, EncoderOutputsArePinned)
{
    int checked = 0;
    for (const Case& c : kCases) {
        const Bytes in = input_of(c);
        if (in.size() != c.size) continue; // corpus absent
        const uint64_t f = fast_digest(in), dd = dict_digest(in, 100000), h = hc_digest(in, 150000);
        char got[96];
        std::snprintf(got, sizeof got, "now 0x%016llx 0x%016llx 0x%016llx",
                      static_cast<unsigned long long>(f), static_cast<unsigned long long>(dd),
                      static_cast<unsigned long long>(h));
        EXPECT_EQ(f, c.fast) << c.name << " " << c.size << ": fast / bounded; " << got;
        EXPECT_EQ(dd, c.dict) << c.name << " " << c.size << ": dictionary; " << got;
        EXPECT_EQ(h, c.hc) << c.name << " " << c.size << ": HC; " << got;
        ++checked;
    }
    EXPECT_GE(checked, 3);
}

} // namespace
