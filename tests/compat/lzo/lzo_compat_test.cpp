// The drop-in liblzo2.so.2 against the system's liblzo2, both loaded by path: every LZO1X
// compressor's output decodes with the other library, damaged and truncated streams give the
// same result codes, dictionary streams decode, and the helpers agree.
#include "test_util.hpp"

#include <cstring>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using lzo_uint = unsigned long;
using Compress = int (*)(const uint8_t*, lzo_uint, uint8_t*, lzo_uint*, void*);
using Decompress = int (*)(const uint8_t*, lzo_uint, uint8_t*, lzo_uint*, void*);
using CompressDict = int (*)(const uint8_t*, lzo_uint, uint8_t*, lzo_uint*, void*, const uint8_t*,
                             lzo_uint);
using DecompressDict = int (*)(const uint8_t*, lzo_uint, uint8_t*, lzo_uint*, void*, const uint8_t*,
                               lzo_uint);
using Init = int (*)(unsigned, int, int, int, int, int, int, int, int, int);
using Sum = unsigned long (*)(unsigned long, const uint8_t*, lzo_uint);

// Only the handle is kept; callers look up functions by name and cast them to the aliases above,
// which must match the library's real signatures because no LZO header checks them.
struct Lib {
    void* h = nullptr;
    // Gives null for a name the library doesn't export. With glibc a null handle means the global
    // search scope, so NEED_LIBS has to confirm the handles before this is used.
    void* sym(const char* n) { return dlsym(h, n); }
    // RTLD_LOCAL matters because both libraries export the same names and must not resolve each
    // other's symbols.
    explicit Lib(const std::string& path) { h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }
};
Lib& ours()
{
    static Lib l(KELDC_COMPAT_DIR "/liblzo2.so.2");
    return l;
}
Lib& sys()
{
    static Lib l("/lib/x86_64-linux-gnu/liblzo2.so.2");
    return l;
}
// Must be used directly in a test body, since both macros inside return from the enclosing
// function.
#define NEED_LIBS()                                                                                \
    do {                                                                                           \
        ASSERT_NE(ours().h, nullptr) << dlerror();                                                 \
        if (!sys().h) GTEST_SKIP() << "no system liblzo2.so.2";                                    \
    } while (0)

// The third part takes what the two roundings leave, so the sizes add up to n: 20 gives 10 + 5 +
// 5.
Bytes sample(size_t n)
{
    Bytes a = kel::test::text_like(n / 2, 5), b = kel::test::random_bytes(n / 4, 6),
          c = kel::test::runs(n - n / 2 - n / 4, 7);
    a.insert(a.end(), b.begin(), b.end());
    a.insert(a.end(), c.begin(), c.end());
    return a;
}

Bytes compress(Lib& l, const char* name, const Bytes& src)
{
    auto f = reinterpret_cast<Compress>(l.sym(name));
    EXPECT_NE(f, nullptr) << name;
    // Room for LZO's worst case, in which incompressible data grows: 3000 bytes get 3000 + 187 +
    // 67 = 3254, and empty input still gets 67 for the end marker.
    Bytes out(src.size() + src.size() / 16 + 64 + 3);
    // Exactly the work memory that liblzo2 documents for the compressor.
    const std::string fn(name);
    // Counts dictionary entries of pointer size, so lzo1x_1_compress gets 16384 * 8 = 131072 bytes
    // on a 64-bit system. A name not listed gives 0, which selects the larger fixed size used for
    // lzo1x_999_compress.
    const size_t words = fn == "lzo1x_1_compress"      ? 16384
                         : fn == "lzo1x_1_11_compress" ? 2048
                         : fn == "lzo1x_1_12_compress" ? 4096
                         : fn == "lzo1x_1_15_compress" ? 32768
                                                       : 0;
    std::vector<uint8_t> wrk(words ? words * sizeof(void*) : 14 * 16384 * sizeof(short));
    lzo_uint n = out.size();
    EXPECT_EQ(f(src.data(), src.size(), out.data(), &n, wrk.data()), 0) << name;
    out.resize(n);
    return out;
}

// One decoder serves every compressor here, since they all write the same LZO1X format. The result
// code is returned unchecked, so callers can also use this on damaged input.
int decompress(Lib& l, const Bytes& z, Bytes& out, size_t cap)
{
    auto f = reinterpret_cast<Decompress>(l.sym("lzo1x_decompress_safe"));
    out.assign(cap, 0);
    // Carries the capacity in and the number of bytes produced out. The resize below cuts the
    // buffer to that number, after an error too.
    lzo_uint n = cap;
    const int r = f(z.data(), z.size(), out.data(), &n, nullptr);
    out.resize(n);
    return r;
}

TEST(LzoCompat, EveryCompressorDecodesWithTheOtherLibrary)
{
    NEED_LIBS();
    for (size_t n : {size_t(0), size_t(1), size_t(20), size_t(3000), size_t(300000)}) {
        const Bytes src = sample(n);
        for (const char* name : {"lzo1x_1_compress", "lzo1x_1_11_compress", "lzo1x_1_12_compress",
                                 "lzo1x_1_15_compress", "lzo1x_999_compress"}) {
            SCOPED_TRACE(testing::Message() << name << " n " << n);
            for (int dir = 0; dir < 2; ++dir) {
                const Bytes z = compress(dir ? sys() : ours(), name, src);
                Bytes back;
                // The capacity is 10 bytes more than needed, so the decoded length has to come
                // from the stream's end marker and not from the buffer filling up.
                EXPECT_EQ(decompress(dir ? ours() : sys(), z, back, n + 10), 0);
                EXPECT_EQ(back, src);
            }
        }
    }
}

TEST(LzoCompat, DamagedStreamsGiveTheSystemLibrarysCodes)
{
    NEED_LIBS();
    const Bytes src = sample(20000);
    const Bytes z = compress(sys(), "lzo1x_1_compress", src);
    std::vector<Bytes> cases;
    // An LZO1X stream ends in a three-byte marker. Cutting 3 bytes removes it entirely, while
    // cutting 1 leaves it incomplete.
    for (size_t cut : {size_t(1), size_t(2), size_t(10), z.size() / 2, z.size() - 3, z.size() - 1})
        cases.emplace_back(z.begin(), z.begin() + long(cut));
    for (size_t pos :
         {size_t(0), size_t(1), size_t(7), size_t(100), z.size() / 3, z.size() / 2, z.size() - 3}) {
        // Flips the lowest bit, the highest bit and then all bits. With 7 positions that makes 21
        // damaged streams, and with the 6 cuts and the extended one 28 cases.
        for (uint8_t x : {uint8_t(0x01), uint8_t(0x80), uint8_t(0xFF)}) {
            Bytes d = z;
            d[pos] ^= x;
            cases.push_back(d);
        }
    }
    Bytes extra = z;
    extra.push_back(0);
    cases.push_back(extra); // input not consumed
    for (size_t i = 0; i < cases.size(); ++i) {
        // Each case runs with exact room, one byte too little, and far too little. Where damage
        // and lack of room meet in one stream, the code depends on which is noticed first, so both
        // libraries must detect them in the same order.
        for (size_t cap : {src.size(), src.size() - 1, size_t(100)}) {
            Bytes a, b;
            const int ra = decompress(sys(), cases[i], a, cap);
            const int rb = decompress(ours(), cases[i], b, cap);
            EXPECT_EQ(ra, rb) << "case " << i << " cap " << cap;
            // On success the same bytes; on an error both stop inside the data (liblzo2's checks
            // look a few bytes further ahead, so it may stop a little earlier).
            if (ra == 0 && rb == 0) {
                EXPECT_TRUE(a == b) << "case " << i << " cap " << cap;
            }
        }
    }
}

TEST(LzoCompat, DictionaryStreamsDecode)
{
    NEED_LIBS();
    const Bytes src = sample(50000);
    const Bytes dict(src.begin() + 100, src.begin() + 20100);
    auto cd = reinterpret_cast<CompressDict>(sys().sym("lzo1x_999_compress_dict"));
    Bytes z(src.size() * 2);
    // 458752 bytes, the same amount that compress() gives lzo1x_999_compress. Both dictionary
    // compressors below use this buffer in turn.
    std::vector<uint8_t> wrk(14 * 16384 * 2);
    lzo_uint zn = z.size();
    ASSERT_EQ(cd(src.data(), src.size(), z.data(), &zn, wrk.data(), dict.data(), dict.size()), 0);
    z.resize(zn);
    auto dd = reinterpret_cast<DecompressDict>(ours().sym("lzo1x_decompress_dict_safe"));
    Bytes back(src.size());
    // The decoder reads this as the room available, so it must hold the capacity before the call.
    lzo_uint n = back.size();
    EXPECT_EQ(dd(z.data(), z.size(), back.data(), &n, nullptr, dict.data(), dict.size()), 0);
    EXPECT_EQ(back, src);
    // Ours with a dictionary decodes with the system library (and with ours) too.
    auto cdo = reinterpret_cast<CompressDict>(ours().sym("lzo1x_999_compress_dict"));
    // The first round left the compressed size in zn and shrank z to it, so both are brought back
    // to full size before the second compressor runs.
    zn = src.size() * 2;
    z.assign(zn, 0);
    ASSERT_EQ(cdo(src.data(), src.size(), z.data(), &zn, wrk.data(), dict.data(), dict.size()), 0);
    z.resize(zn);
    auto dds = reinterpret_cast<DecompressDict>(sys().sym("lzo1x_decompress_dict_safe"));
    n = back.size();
    EXPECT_EQ(dds(z.data(), z.size(), back.data(), &n, nullptr, dict.data(), dict.size()), 0);
    EXPECT_EQ(back, src);
}

TEST(LzoCompat, HelpersAgree)
{
    NEED_LIBS();
    auto io = reinterpret_cast<Init>(ours().sym("__lzo_init_v2"));
    auto is = reinterpret_cast<Init>(sys().sym("__lzo_init_v2"));
    // LZO's init call receives the caller's type sizes, so that the library can refuse a program
    // built with different ones. These nine are the values the variations below start from.
    const int ok[9] = {2, 4, 8, 4, 8, 8, 8, 8, 48};
    EXPECT_EQ(io(0x20a0, ok[0], ok[1], ok[2], ok[3], ok[4], ok[5], ok[6], ok[7], ok[8]),
              is(0x20a0, ok[0], ok[1], ok[2], ok[3], ok[4], ok[5], ok[6], ok[7], ok[8]));
    // A size of -1 means that the check is skipped, so with all nine at -1 the call must succeed.
    EXPECT_EQ(io(0x20a0, -1, -1, -1, -1, -1, -1, -1, -1, -1), 0);
    for (int k = 0; k < 9; ++k) {
        int s[9];
        std::memcpy(s, ok, sizeof(s));
        // Each pass starts from a fresh copy and makes a single size wrong, for example 2 into 3
        // at k = 0, so every check is exercised by itself.
        s[k] += 1;
        EXPECT_EQ(io(0x20a0, s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8]),
                  is(0x20a0, s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8]))
            << k;
    }
    const Bytes data = sample(100000);
    for (const char* name : {"lzo_adler32", "lzo_crc32"}) {
        auto so = reinterpret_cast<Sum>(ours().sym(name));
        auto ss = reinterpret_cast<Sum>(sys().sym(name));
        for (unsigned long start : {0ul, 1ul, 0x12345678ul}) {
            EXPECT_EQ(so(start, data.data(), data.size()), ss(start, data.data(), data.size()))
                << name;
            EXPECT_EQ(so(start, data.data(), 0), ss(start, data.data(), 0)) << name;
            // The length claims 5 bytes behind a null pointer. A function that went on to read
            // them would crash, so null has to be answered before the data is touched.
            EXPECT_EQ(so(start, nullptr, 5), ss(start, nullptr, 5)) << name;
        }
    }
    using Table = const unsigned int* (*)();
    // 1024 bytes are the table's 256 entries of 4 bytes each.
    EXPECT_EQ(0, std::memcmp(reinterpret_cast<Table>(ours().sym("lzo_get_crc32_table"))(),
                             reinterpret_cast<Table>(sys().sym("lzo_get_crc32_table"))(), 1024));
    using Gap = unsigned (*)(const void*, lzo_uint);
    auto go = reinterpret_cast<Gap>(ours().sym("__lzo_align_gap"));
    auto gs = reinterpret_cast<Gap>(sys().sym("__lzo_align_gap"));
    // The gap is the distance up to the next multiple of the alignment: 0x1001 with 8 gives 7,
    // 0x100f with 16 gives 1, and 0x1000 gives 0. The addresses are made up, which works because
    // only arithmetic is done on them.
    for (uintptr_t p : {uintptr_t(0x1000), uintptr_t(0x1001), uintptr_t(0x1007), uintptr_t(0x100f)})
        for (lzo_uint a : {1ul, 2ul, 8ul, 16ul})
            EXPECT_EQ(go(reinterpret_cast<void*>(p), a), gs(reinterpret_cast<void*>(p), a));
    using Ver = unsigned (*)();
    // The expected value is whatever the installed system library reports, so this result depends
    // on the machine's LZO version.
    EXPECT_EQ(reinterpret_cast<Ver>(ours().sym("lzo_version"))(),
              reinterpret_cast<Ver>(sys().sym("lzo_version"))());
}

} // namespace

namespace {

// lzop's way: the compressed block at the end of the buffer that receives its output.
TEST(LzoCompat, InPlaceDecoding)
{
    NEED_LIBS();
    const Bytes src = sample(200000);
    const Bytes z = compress(sys(), "lzo1x_1_compress", src);
    for (const char* name : {"lzo1x_decompress_safe", "lzo1x_decompress"}) {
        // Created anew for each decoder, because decoding overwrites the compressed block. For
        // 200000 bytes the slack is 12500 + 67, which keeps the output written from the front
        // behind the input still to be read.
        Bytes buf(src.size() + src.size() / 16 + 64 + 3);
        std::memcpy(buf.data() + buf.size() - z.size(), z.data(), z.size());
        auto f = reinterpret_cast<Decompress>(ours().sym(name));
        // The decoded size is the limit for the checked decoder, and both decoders must return
        // exactly this number.
        lzo_uint n = src.size();
        EXPECT_EQ(f(buf.data() + buf.size() - z.size(), z.size(), buf.data(), &n, nullptr), 0)
            << name;
        EXPECT_EQ(n, src.size());
        EXPECT_TRUE(std::equal(src.begin(), src.end(), buf.begin())) << name;
    }
}

} // namespace

namespace {

// A stream of 68 literals whose first bytes are 0x01 0x54: its start reads like the library's
// multi-part container (0x55, n, n ^ 0x55) and must still decode as the LZO1X stream it is.
TEST(LzoCompat, StreamsThatLookLikeTheContainer)
{
    NEED_LIBS();
    Bytes lit(68, 0);
    lit[0] = 0x01;
    lit[1] = 0x54;
    // Bytes 2 to 5 stay zero. The rest follow a pattern cut to 8 bits: i = 6 gives 42, and i = 37
    // gives 259, stored as 3.
    for (size_t i = 6; i < lit.size(); ++i)
        lit[i] = uint8_t(i * 7);
    // A first byte above 17 starts an LZO1X stream with that many literals less 17, so 0x55, which
    // is 85, announces the 68 below. Followed by 0x01 and 0x54, it also satisfies the container
    // pattern, because 0x01 ^ 0x55 is 0x54.
    Bytes z = {0x55};
    z.insert(z.end(), lit.begin(), lit.end());
    // The end marker; without it the decoder would run out of input and return an error.
    z.insert(z.end(), {0x11, 0x00, 0x00});
    Bytes a, b;
    // The system library goes first and with assertions: it shows that the hand-built stream is
    // valid before the drop-in library is judged on it.
    ASSERT_EQ(decompress(sys(), z, a, 1000), 0);
    ASSERT_EQ(a, lit);
    EXPECT_EQ(decompress(ours(), z, b, 1000), 0);
    EXPECT_EQ(b, lit);
}

} // namespace
