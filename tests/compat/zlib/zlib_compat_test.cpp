// The drop-in libz.so.1 against the system's zlib, loaded side by side: the system library is
// opened by path (dlopen, local symbols) and called through its function pointers, ours is
// linked. Streams go both ways in pieces of every size, with every flush mode; return codes,
// messages, counters and unused input are compared where a client can see them.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE 1
#endif
#include "zabi.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

// Runs two zlib libraries through the same driver loops, deflate_with and inflate_with, which take
// the init, step and end functions as pointers, so a difference in the result comes from a library
// and not from the harness. Inputs come from seeded generators and are the same in each run. Most
// tests cross streams between the libraries or compare InflateResult records; the last two use
// lockstep_inflate, which compares after each call. The tests share the function table behind
// sys(), filled at its first use; its pointers stay null when the library cannot be opened.
extern "C" const size_t zsys_layout[];
extern "C" const size_t zsys_layout_count;
// Rows are matched by index with zsys_layout, so a row added to one table needs its counterpart at
// the same place in the other.
extern "C" const size_t zours_layout[];
extern "C" const size_t zours_layout_count;

namespace {

using Bytes = std::vector<uint8_t>;

// ZLIST is expanded twice with different meanings of ZFUNC: here it declares one null function
// pointer per name, and in the constructor it fills them. Adding a function means adding one ZFUNC
// line. The names are exported symbols, which is why the forms with a trailing underscore appear:
// deflateInit2 itself is a macro and has no symbol to look up.
struct SystemZlib {
    void* h = nullptr;
// The signature is taken from the linked library's declaration. The :: is needed because the
// member has the same name as the global function and hides it inside the struct.
#define ZFUNC(name) decltype(&::name) name = nullptr;
// clang-format off
#define ZLIST \
    ZFUNC(deflateInit2_) \
    ZFUNC(deflate) \
    ZFUNC(deflateEnd) \
    ZFUNC(inflateInit2_) \
    ZFUNC(inflate) \
    ZFUNC(inflateEnd) \
    ZFUNC(inflateSetDictionary) \
    ZFUNC(deflateSetDictionary) \
    ZFUNC(crc32_z) \
    ZFUNC(adler32_z) \
    ZFUNC(crc32_combine64) \
    ZFUNC(adler32_combine64) \
    ZFUNC(crc32_combine_gen64) \
    ZFUNC(get_crc_table) \
    ZFUNC(gzopen) \
    ZFUNC(gzread) \
    ZFUNC(gzwrite) \
    ZFUNC(gzclose) \
    ZFUNC(compressBound) \
    ZFUNC(inflateSync) \
    ZFUNC(zError) \
    ZFUNC(zlibCompileFlags)
    // clang-format on
    ZLIST
#undef ZFUNC
    SystemZlib()
    {
        // A link namespace of its own keeps the system library's calls among its own functions
        // inside it (its libz.so.1 would otherwise resolve to ours, already loaded).
        h = dlmopen(LM_ID_NEWLM, "/usr/lib/x86_64-linux-gnu/libz.so.1", RTLD_NOW | RTLD_LOCAL);
        // The fallback stays in the same namespace, so RTLD_DEEPBIND has to make the library
        // search its own symbols before the global ones; without it, its internal calls could land
        // in the linked library. Setting ZCOMPAT_NO_DEEPBIND to any value skips this attempt and
        // leaves h null.
        if (h == nullptr && !std::getenv("ZCOMPAT_NO_DEEPBIND"))
            h = dlopen("/usr/lib/x86_64-linux-gnu/libz.so.1",
                       RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
        // The function pointers all stay null in this case, so h is what a test has to check
        // before it calls through them.
        if (h == nullptr) return;
// #name turns the member's name into the string for the lookup, so the member and the exported
// symbol cannot drift apart.
#define ZFUNC(name) name = reinterpret_cast<decltype(name)>(dlsym(h, #name));
        ZLIST
#undef ZFUNC
    }
};

// Gives the one shared table. The local static is built at the first call, and nothing closes the
// handle afterwards, so the pointers stay valid until the process ends.
SystemZlib& sys()
{
    static SystemZlib s;
    return s;
}

// Compressible text, built from a fixed seed. A shorter result is always a prefix of a longer one:
// text_data(5000) equals the first 5000 bytes of text_data(20000), and the dictionary test relies
// on that.
Bytes text_data(size_t n)
{
    static const char* words[] = {"deflate ", "inflate ", "the ",     "window ",
                                  "stream ",  "block ",   "Huffman ", "\n",
                                  "zlib ",    "of ",      "a ",       "matches "};
    std::mt19937 rng(7);
    Bytes out;
    while (out.size() < n) {
        const char* w = words[rng() % 12];
        out.insert(out.end(), w, w + std::strlen(w));
    }
    // The longest words have 8 bytes, so the loop can overshoot n by up to 7; cutting here may end
    // the text in the middle of a word.
    out.resize(n);
    return out;
}

// Data that deflate can hardly shrink. Callers that need blocks unrelated to each other pass
// different seeds.
Bytes random_data(size_t n, uint32_t seed = 3)
{
    std::mt19937 rng(seed);
    Bytes out(n);
    for (auto& b : out)
        b = static_cast<uint8_t>(rng());
    return out;
}

// Inputs from empty to 2,000,000 zeros. Two things depend on the order: tests take index 6, the
// mixed set, directly, and failure messages name a set by its index. The mixed set has 150000
// bytes of text, 70000 random ones and 100000 zeros, 320000 in all, so one stream meets very
// different kinds of data.
std::vector<Bytes> data_sets()
{
    Bytes mixed = text_data(150000);
    Bytes r = random_data(70000);
    mixed.insert(mixed.end(), r.begin(), r.end());
    mixed.insert(mixed.end(), 100000, 0);
    return {Bytes{},           Bytes{'a'}, text_data(1000), text_data(300000), random_data(100000),
            Bytes(2000000, 0), mixed};
}

using DeflateInit2 = int (*)(z_streamp, int, int, int, int, int, const char*, int);
using DeflateFn = int (*)(z_streamp, int);
using InflateInit2 = int (*)(z_streamp, int, const char*, int);
using EndFn = int (*)(z_streamp);

// Compresses in pieces of `chunk` input bytes and `outChunk` output bytes with `flush` after each
// input piece (the last piece with Z_FINISH).
Bytes deflate_with(DeflateInit2 init, DeflateFn def, EndFn end, const Bytes& in, int level,
                   int wbits, int mem, int strategy, size_t chunk, size_t outChunk, int flush)
{
    z_stream s{};
    EXPECT_EQ(init(&s, level, Z_DEFLATED, wbits, mem, strategy, ZABI_VERSION, sizeof(z_stream)),
              Z_OK);
    Bytes out;
    uint8_t buf[1 << 16];
    size_t pos = 0;
    int ret = Z_OK;
    while (ret != Z_STREAM_END) {
        // A chunk of SIZE_MAX hands over the whole input at once. For empty input n is 0 and pos
        // already equals the size, so the first call is made with Z_FINISH.
        const size_t n = std::min(chunk, in.size() - pos);
        s.next_in = in.data() + pos;
        s.avail_in = static_cast<uInt>(n);
        pos += n;
        // The last piece gets Z_FINISH in place of `flush`. With 320000 bytes and a chunk of
        // 100000, three pieces use `flush` and the fourth, of 20000, finishes; a chunk as large as
        // the input never uses `flush` at all.
        const int f = pos == in.size() ? Z_FINISH : flush;
        do {
            s.next_out = buf;
            // Output room is capped by the 65536 bytes of buf, so even an outChunk of SIZE_MAX
            // drains the stream in pieces.
            s.avail_out = static_cast<uInt>(std::min(outChunk, sizeof buf));
            ret = def(&s, f);
            EXPECT_TRUE(ret == Z_OK || ret == Z_STREAM_END || ret == Z_BUF_ERROR) << ret;
            out.insert(out.end(), buf, s.next_out);
            // Z_BUF_ERROR says that this call could make no progress and leaves the stream usable,
            // so the outer loop goes on with the next piece.
            if (ret == Z_BUF_ERROR) break;
        } while (s.avail_out == 0 || (f == Z_FINISH && ret != Z_STREAM_END));
        // HasFailure covers the whole running test, not just this stream: after a failed
        // expectation, later streams in the same test are also left after their first piece.
        if (testing::Test::HasFailure()) break;
    }
    // The library's own counters have to agree with what this loop handed in and collected.
    EXPECT_EQ(s.total_in, in.size());
    EXPECT_EQ(s.total_out, out.size());
    end(&s);
    return out;
}

// What a client can see after the last inflate call, copied out before the stream is ended.
// availIn counts the bytes of the whole input that were not used, not just those of the last
// piece.
struct InflateResult {
    int ret = 0;
    Bytes out;
    std::string msg;
    uLong totalIn = 0, totalOut = 0, adler = 0;
    uInt availIn = 0;
};

InflateResult inflate_with(InflateInit2 init, DeflateFn inf, EndFn end, const Bytes& in, int wbits,
                           size_t chunk, size_t outChunk)
{
    InflateResult r;
    z_stream s{};
    EXPECT_EQ(init(&s, wbits, ZABI_VERSION, sizeof(z_stream)), Z_OK);
    uint8_t buf[1 << 16];
    size_t pos = 0;
    int ret = Z_OK;
    for (;;) {
        const size_t n = std::min(chunk, in.size() - pos);
        s.next_in = in.data() + pos;
        s.avail_in = static_cast<uInt>(n);
        // Set when any call on this piece consumed input or wrote output.
        bool progress = false;
        do {
            s.next_out = buf;
            s.avail_out = static_cast<uInt>(std::min(outChunk, sizeof buf));
            const uInt before = s.avail_in;
            ret = inf(&s, Z_NO_FLUSH);
            r.out.insert(r.out.end(), buf, s.next_out);
            progress = progress || s.avail_in != before || s.next_out != buf;
        } while (ret == Z_OK && s.avail_out == 0);
        // Moves on by the bytes consumed, not by the bytes offered. Input that inflate left over
        // is offered again from the new position, and after the stream's end pos marks the first
        // trailing byte.
        pos += n - s.avail_in;
        // Stream end, a needed dictionary and errors stop the loop. Z_BUF_ERROR does not, because
        // more input or output room may let the stream go on.
        if (ret != Z_OK && ret != Z_BUF_ERROR) break;
        // Where a truncated stream stops: the input is used up and the last call left output room,
        // so no finished output is being held back.
        if (pos == in.size() && s.avail_out != 0) break;
        if (!progress && pos == in.size()) break;
    }
    r.ret = ret;
    // Writes a null message as text, so that null and an empty message compare as different.
    r.msg = s.msg ? s.msg : "(null)";
    r.totalIn = s.total_in;
    r.totalOut = s.total_out;
    r.adler = s.adler;
    r.availIn = static_cast<uInt>(in.size() - pos);
    end(&s);
    return r;
}

// The defaults describe a zlib stream with a 32 KB window, memory level 8 and the default
// strategy, compressed from a single input piece.
Bytes ours_deflate(const Bytes& in, int level, int wbits = 15, int mem = 8, int strategy = 0,
                   size_t chunk = SIZE_MAX, size_t outChunk = SIZE_MAX, int flush = Z_NO_FLUSH)
{
    return deflate_with(::deflateInit2_, ::deflate, ::deflateEnd, in, level, wbits, mem, strategy,
                        chunk, outChunk, flush);
}

// The init, step and end functions all have to come from the same library, since the state behind
// z_stream is private to the library that allocated it.
InflateResult sys_inflate(const Bytes& in, int wbits, size_t chunk = SIZE_MAX,
                          size_t outChunk = SIZE_MAX)
{
    auto& z = sys();
    return inflate_with(z.inflateInit2_, z.inflate,
                        reinterpret_cast<EndFn>(dlsym(z.h, "inflateEnd")), in, wbits, chunk,
                        outChunk);
}

InflateResult ours_inflate(const Bytes& in, int wbits, size_t chunk = SIZE_MAX,
                           size_t outChunk = SIZE_MAX)
{
    return inflate_with(::inflateInit2_, ::inflate, ::inflateEnd, in, wbits, chunk, outChunk);
}

Bytes sys_deflate(const Bytes& in, int level, int wbits = 15, int mem = 8, int strategy = 0)
{
    auto& z = sys();
    return deflate_with(z.deflateInit2_, z.deflate,
                        reinterpret_cast<EndFn>(dlsym(z.h, "deflateEnd")), in, level, wbits, mem,
                        strategy, SIZE_MAX, SIZE_MAX, Z_NO_FLUSH);
}

// The expectations do not stop the test, so one mismatch prints all the fields that differ, each
// with the caller's description of the case.
void expect_same(const InflateResult& a, const InflateResult& b, const std::string& what)
{
    EXPECT_EQ(a.ret, b.ret) << what;
    EXPECT_EQ(a.msg, b.msg) << what;
    EXPECT_EQ(a.out, b.out) << what;
    EXPECT_EQ(a.totalIn, b.totalIn) << what;
    EXPECT_EQ(a.totalOut, b.totalOut) << what;
    EXPECT_EQ(a.availIn, b.availIn) << what;
    EXPECT_EQ(a.adler, b.adler) << what;
}

TEST(ZlibCompat, RecordLayoutEqualsTheSystemHeader)
{
    // Stops the test when the lengths differ, because the loop below indexes both tables with one
    // count.
    ASSERT_EQ(zsys_layout_count, zours_layout_count);
    for (size_t i = 0; i < zsys_layout_count; ++i)
        EXPECT_EQ(zsys_layout[i], zours_layout[i]) << "row " << i;
    // Pins the size of z_stream as well, so the test does not pass merely because both tables
    // moved together. With 8-byte pointers and longs the input and output groups take 24 bytes
    // each, msg to opaque 40, and data_type with its padding, adler and reserved 8 each: 48 + 40 +
    // 24 = 112.
    EXPECT_EQ(zsys_layout[0], 112u);
}

TEST(ZlibCompat, IdentityAndChecksumsMatchTheSystem)
{
    auto& z = sys();
    ASSERT_NE(z.h, nullptr);
    // A fixed string, not the system's answer: the version is the one property here that the
    // system library may differ in.
    EXPECT_STREQ(zlibVersion(), "1.2.13");
    EXPECT_EQ(zlibCompileFlags(), z.zlibCompileFlags());
    // Covers the codes from Z_VERSION_ERROR, -6, to Z_NEED_DICT, 2.
    for (int e = -6; e <= 2; ++e)
        EXPECT_STREQ(zError(e), z.zError(e)) << e;
    EXPECT_EQ(0, std::memcmp(get_crc_table(), z.get_crc_table(), 256 * sizeof(z_crc_t)));
    const Bytes d = random_data(100000, 11);
    std::mt19937 rng(5);
    for (int i = 0; i < 200; ++i) {
        // off is below the size, so the second modulus is at least 1, and off + len stays inside
        // the data. A length of 0 can occur.
        const size_t off = rng() % d.size(), len = rng() % (d.size() - off);
        // Start values alternate between 0, a random 32-bit value and all ones, so the checksums
        // also have to accept an Adler-32 start whose halves are not reduced.
        const uLong start = i % 3 == 0 ? 0 : i % 3 == 1 ? rng() : 0xFFFFFFFFul;
        EXPECT_EQ(crc32_z(start, d.data() + off, len), z.crc32_z(start, d.data() + off, len));
        EXPECT_EQ(adler32_z(start, d.data() + off, len), z.adler32_z(start, d.data() + off, len));
        const uLong a = rng(), b = rng();
        const z_off64_t n = static_cast<z_off64_t>(rng() % 10000000);
        EXPECT_EQ(crc32_combine64(a, b, n), z.crc32_combine64(a, b, n));
        EXPECT_EQ(adler32_combine64(a, b, n), z.adler32_combine64(a, b, n));
        EXPECT_EQ(crc32_combine_gen64(n), z.crc32_combine_gen64(n));
        // Combining through a prepared operator has to give the same value as the direct call for
        // the same length.
        EXPECT_EQ(crc32_combine_op(a, b, crc32_combine_gen64(n)), crc32_combine64(a, b, n));
    }
    // A null buffer asks for the initial value, 0 for CRC-32 and 1 for Adler-32, whatever start
    // and length are passed.
    EXPECT_EQ(crc32(5, nullptr, 10), 0u);
    EXPECT_EQ(adler32(5, nullptr, 10), 1u);
    // A negative length has no meaning for combining and is answered with all ones.
    EXPECT_EQ(adler32_combine(1, 1, -1), 0xFFFFFFFFul);
}

// Our streams decode with the system library, for every level, wrapper, window, memory level and
// strategy, and stay within deflateBound.
TEST(ZlibCompat, OurStreamsDecodeWithTheSystemLibrary)
{
    ASSERT_NE(sys().h, nullptr);
    const auto sets = data_sets();
    for (size_t d = 0; d < sets.size(); ++d) {
        const Bytes& in = sets[d];
        // The window argument also selects the wrapper: 9 to 15 mean zlib, negative values raw
        // deflate, and 16 added means gzip, so 31 is gzip with a 15-bit window and 25 gzip with a
        // 9-bit one.
        for (int level = 0; level <= 9; ++level)
            for (int wbits : {15, 9, 12, -15, -9, 31, 25}) {
                const Bytes c = ours_deflate(in, level, wbits);
                const auto r = sys_inflate(c, wbits);
                ASSERT_EQ(r.ret, Z_STREAM_END) << d << " " << level << " " << wbits;
                ASSERT_EQ(r.out, in) << d << " " << level << " " << wbits;
                EXPECT_EQ(r.totalIn, c.size());
                // This stream compresses nothing. It exists to ask for deflateBound with the same
                // parameters, since the bound depends on the wrapper, window and memory level set
                // at init.
                z_stream s{};
                deflateInit2_(&s, level, Z_DEFLATED, wbits, 8, 0, ZABI_VERSION, sizeof(z_stream));
                EXPECT_LE(c.size(), deflateBound(&s, in.size()))
                    << d << " " << level << " " << wbits;
                // compressBound allows for the zlib wrapper, 2 header and 4 trailer bytes. A plain
                // gzip wrapper has 10 and 8, which is 12 more.
                EXPECT_LE(c.size(), compressBound(in.size()) + (wbits > 15 ? 12 : 0));
                deflateEnd(&s);
            }
        for (int mem : {1, 2, 9})
            for (int strategy : {Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED, Z_DEFAULT_STRATEGY}) {
                // Spreads the levels over the combinations without a further loop. Memory level 9
                // with Z_FIXED, 4, gives 1 + 13 % 9 = 5. The result is never 0, a level that only
                // stores and would leave the strategy without effect.
                const int level = 1 + (mem + strategy) % 9;
                const Bytes c = ours_deflate(in, level, 15, mem, strategy);
                const auto r = sys_inflate(c, 15);
                ASSERT_EQ(r.ret, Z_STREAM_END) << d << " mem " << mem << " strategy " << strategy;
                ASSERT_EQ(r.out, in);
                z_stream s{};
                deflateInit2_(&s, level, Z_DEFLATED, 15, mem, strategy, ZABI_VERSION,
                              sizeof(z_stream));
                EXPECT_LE(c.size(), deflateBound(&s, in.size()))
                    << d << " mem " << mem << " s " << strategy;
                deflateEnd(&s);
            }
    }
    // A level 9 stream of 2 MB of zeros stays small (clients check such ratio floors).
    EXPECT_LT(ours_deflate(Bytes(2000000, 0), 9).size(), 8192u);
}

// Every flush mode at every point (output in 7-byte pieces: with less room than an empty stored
// block, a flush that fills the output exactly is repeated by the next call, as zlib does), and
// output one byte at a time without flushes: the stream decodes, and
// the same input and parameters give the same bytes however the input is handed in.
TEST(ZlibCompat, StreamingAndFlushModes)
{
    const Bytes in = data_sets()[6];
    for (int level : {0, 1, 6, 9}) {
        // The stream made from one input piece is the reference for all the chunk sizes below.
        const Bytes whole = ours_deflate(in, level);
        // compress2 reads len as the room available and overwrites it with the size used, hence
        // the resize after the call. Its fixed window and memory level are the defaults of
        // ours_deflate, so the bytes can be compared directly.
        uLong len = compressBound(in.size());
        Bytes one(len);
        ASSERT_EQ(compress2(one.data(), &len, in.data(), in.size(), level), Z_OK);
        one.resize(len);
        EXPECT_EQ(one, whole) << level;
        for (size_t chunk : {1u, 7u, 4096u, 100000u})
            EXPECT_EQ(ours_deflate(in, level, 15, 8, 0, chunk, 997), whole)
                << level << " " << chunk;
        for (int flush : {Z_PARTIAL_FLUSH, Z_SYNC_FLUSH, Z_FULL_FLUSH, Z_BLOCK})
            for (size_t chunk : {1000u, 65536u}) {
                const Bytes c =
                    ours_deflate(in, level, 15, 8, 0, chunk, chunk == 1000 ? 7 : 65536, flush);
                const auto r = sys_inflate(c, 15);
                ASSERT_EQ(r.ret, Z_STREAM_END) << level << " flush " << flush << " " << chunk;
                ASSERT_EQ(r.out, in);
            }
    }
    const Bytes small = text_data(3000);
    // The extreme case: one input byte per call, a sync flush after all but the last of them, and
    // 7 bytes of output room.
    const Bytes c = ours_deflate(small, 6, 15, 8, 0, 1, 7, Z_SYNC_FLUSH);
    EXPECT_EQ(sys_inflate(c, 15).out, small);
}

// System streams decode with ours in pieces of many sizes, with the same counters and unused
// input as the system library.
TEST(ZlibCompat, SystemStreamsDecodeLikeTheSystem)
{
    const auto sets = data_sets();
    for (size_t d = 0; d < sets.size(); ++d)
        for (int level : {0, 1, 6, 9})
            for (int wbits : {15, -15, 31, 10}) {
                Bytes c = sys_deflate(sets[d], level, wbits);
                // Four bytes that do not belong to the stream. Both decoders have to stop in front
                // of them and report them as unused in every way the input is cut.
                c.insert(c.end(), {'t', 'a', 'i', 'l'});
                for (size_t chunk : {size_t{1} << 30, size_t{4096}, size_t{1}}) {
                    // One byte at a time costs at least one call per input byte, so large streams
                    // skip that size.
                    if (chunk == 1 && c.size() > 50000) continue;
                    // 47 is 15 + 32, which makes inflate detect a zlib or gzip header by itself,
                    // so the gzip streams also exercise the detection.
                    const int iw = wbits == 31 ? 47 : wbits;
                    const auto a = ours_inflate(c, iw, chunk, chunk == 1 ? 3 : 65536);
                    const auto b = sys_inflate(c, iw, chunk, chunk == 1 ? 3 : 65536);
                    expect_same(a, b,
                                "set " + std::to_string(d) + " level " + std::to_string(level) +
                                    " wbits " + std::to_string(wbits) + " chunk " +
                                    std::to_string(chunk));
                    EXPECT_EQ(a.ret, Z_STREAM_END);
                }
            }
}

// Damaged streams: the same code and message as the system library.
TEST(ZlibCompat, DamagedStreamsFailLikeTheSystem)
{
    const Bytes in = text_data(20000);
    const Bytes good = sys_deflate(in, 6);
    const Bytes goodGz = sys_deflate(in, 6, 31);
    const Bytes stored = sys_deflate(in, 0, -15);
    // Pairs of data and window bits. No expected code is stored: whatever the system library
    // answers is the expectation, so a new case needs only its bytes.
    std::vector<std::pair<Bytes, int>> cases = {
        {{0x78, 0x9d, 0x03, 0x00}, 15},        // incorrect header check
        {{0x79, 0x9c}, 15},                    // unknown compression method
        {{0x88, 0x98, 0x03, 0x00}, 15},        // invalid window size
        {{0x78, 0xda, 0x07, 0x00}, 15},        // invalid block type
        {{0x00, 0x05, 0x00, 0xfa, 0xfe}, -15}, // invalid stored block lengths
        {{0x03, 0x00}, -15},                   // fixed block: end, truncated trailer none (raw)
        {{0x4b, 0x04, 0x82, 0x01, 0x00}, -15}, // fixed block: a distance before the start
        {{0x1f, 0x8b, 0x08, 0xe0}, 31},        // unknown header flags set
        {{0xed, 0xc1, 0x01}, -15},             // dynamic header fragments
        {{0x05, 0xe0, 0x81}, -15},
        {{0x1d, 0xc6, 0x49, 0x01, 0x00}, -15},
        {{0x63, 0x18, 0x05, 0x40}, -15},           // fixed block: invalid distance code 30
        {{0xfd, 0x00, 0x00}, -15},                 // too many length or distance symbols
        {Bytes(good.begin(), good.end() - 4), 15}, // truncated: Z_BUF_ERROR, no message
    };
    // The zlib trailer is the Adler-32 of the data, so changing the last byte leaves the
    // compressed data intact and breaks the check value alone.
    Bytes badCheck = good;
    badCheck.back() ^= 1;
    cases.push_back({badCheck, 15});
    // A gzip trailer holds the CRC-32 and then the length, 4 bytes each. The last byte therefore
    // belongs to the length, and the byte 8 from the end, changed further down, to the CRC.
    Bytes badLen = goodGz;
    badLen.back() ^= 1;
    cases.push_back({badLen, 31});
    Bytes badCrc = goodGz;
    badCrc[badCrc.size() - 8] ^= 1;
    cases.push_back({badCrc, 31});
    // Ends inside the data of a stored block, where no Huffman code is involved.
    cases.push_back({Bytes(stored.begin(), stored.begin() + 5000), -15});
    // Bit flips all over a stream.
    std::mt19937 rng(9);
    for (int i = 0; i < 300; ++i) {
        Bytes b = good;
        // Starts at index 2 to spare the zlib header, so the flips land in the compressed data or
        // the trailer. The fixed seed keeps a case number pointing at the same damage in each run.
        b[2 + rng() % (b.size() - 2)] ^= static_cast<uint8_t>(1u << (rng() % 8));
        cases.push_back({b, 15});
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& [data, wbits] = cases[i];
        for (size_t chunk : {size_t{1} << 30, size_t{61}}) {
            // The small sizes, 61 in and 113 out, are not multiples of each other, so input and
            // output boundaries fall at changing places in the stream.
            const size_t outChunk = chunk == 61 ? 113 : 65536;
            const auto a = ours_inflate(data, wbits, chunk, outChunk);
            const auto b = sys_inflate(data, wbits, chunk, outChunk);
            EXPECT_EQ(a.ret, b.ret) << "case " << i << " chunk " << chunk;
            EXPECT_EQ(a.msg, b.msg) << "case " << i << " chunk " << chunk;
            EXPECT_EQ(a.out, b.out) << "case " << i << " chunk " << chunk;
        }
    }
}

TEST(ZlibCompat, DictionariesBothWays)
{
    // The dictionary is also the first 5000 bytes of the input, since both come from the same
    // seed. This is why the stream must come out smaller than one made without it.
    const Bytes dict = text_data(5000);
    const Bytes in = text_data(20000);
    for (int wbits : {15, -15}) {
        // Ours compresses with the dictionary, the system decompresses.
        z_stream s{};
        ASSERT_EQ(deflateInit2_(&s, 6, Z_DEFLATED, wbits, 8, 0, ZABI_VERSION, sizeof s), Z_OK);
        ASSERT_EQ(deflateSetDictionary(&s, dict.data(), static_cast<uInt>(dict.size())), Z_OK);
        // With the bound as output room, one Z_FINISH call has to complete the stream, which the
        // assertion on Z_STREAM_END checks.
        Bytes c(deflateBound(&s, in.size()));
        s.next_in = in.data();
        s.avail_in = static_cast<uInt>(in.size());
        s.next_out = c.data();
        s.avail_out = static_cast<uInt>(c.size());
        ASSERT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
        c.resize(s.total_out);
        // The largest deflate window, 32 KB, is the most that deflateGetDictionary can copy out.
        // It is read before deflateEnd releases the state.
        Bytes got(32768);
        uInt gotLen = 0;
        ASSERT_EQ(deflateGetDictionary(&s, got.data(), &gotLen), Z_OK);
        EXPECT_GT(gotLen, 0u);
        deflateEnd(&s);
        EXPECT_LT(c.size(), ours_deflate(in, 6, wbits).size());
        auto& z = sys();
        for (int side = 0; side < 2; ++side) {
            z_stream t{};
            auto init = side ? z.inflateInit2_ : ::inflateInit2_;
            auto inf = side ? z.inflate : ::inflate;
            auto setd = side ? z.inflateSetDictionary : ::inflateSetDictionary;
            ASSERT_EQ(init(&t, wbits, ZABI_VERSION, sizeof t), Z_OK);
            // A raw stream has no header that could ask for a dictionary, so it has to be set
            // before the first inflate call. A zlib stream asks for it by returning Z_NEED_DICT.
            if (wbits < 0) {
                ASSERT_EQ(setd(&t, dict.data(), static_cast<uInt>(dict.size())), Z_OK);
            }
            Bytes out(in.size() + 10);
            t.next_in = c.data();
            t.avail_in = static_cast<uInt>(c.size());
            t.next_out = out.data();
            t.avail_out = static_cast<uInt>(out.size());
            int r = inf(&t, Z_NO_FLUSH);
            if (wbits > 0) {
                ASSERT_EQ(r, Z_NEED_DICT) << side;
                // At this point adler holds the dictionary id from the header, the Adler-32 of the
                // whole dictionary.
                EXPECT_EQ(t.adler, adler32(1, dict.data(), static_cast<uInt>(dict.size())));
                // The first 100 bytes have another checksum and are refused. The refusal must not
                // disturb the stream: the next line sets the right dictionary and decoding goes
                // on.
                EXPECT_EQ(setd(&t, dict.data(), 100), Z_DATA_ERROR);
                ASSERT_EQ(setd(&t, dict.data(), static_cast<uInt>(dict.size())), Z_OK);
                r = inf(&t, Z_NO_FLUSH);
            }
            EXPECT_EQ(r, Z_STREAM_END) << side;
            out.resize(t.total_out);
            EXPECT_EQ(out, in) << side;
            // dlsym yields void*, so both choices are brought to that type and the chosen one is
            // cast back. The stream must be ended by the library that opened it.
            reinterpret_cast<int (*)(z_streamp)>(side ? dlsym(z.h, "inflateEnd")
                                                      : reinterpret_cast<void*>(::inflateEnd))(&t);
        }
    }
}

TEST(ZlibCompat, ParamsCopyPrimeAndPending)
{
    const Bytes in = data_sets()[6];
    z_stream s{};
    ASSERT_EQ(deflateInit_(&s, 1, ZABI_VERSION, sizeof s), Z_OK);
    Bytes c(2 * in.size() + 1000);
    s.next_out = c.data();
    s.avail_out = static_cast<uInt>(c.size());
    // 320000 / 3 is 106666, and the last part takes the remaining 106668. The parts are compressed
    // at levels 1, 9 and 0 within one stream.
    const size_t third = in.size() / 3;
    s.next_in = in.data();
    s.avail_in = static_cast<uInt>(third);
    ASSERT_EQ(deflate(&s, Z_NO_FLUSH), Z_OK);
    // Changing the level closes the current block for the input seen so far without aligning it to
    // a byte, so the next block may start at any bit position.
    ASSERT_EQ(deflateParams(&s, 9, Z_DEFAULT_STRATEGY), Z_OK);
    unsigned pending = 0;
    int bits = -1;
    ASSERT_EQ(deflatePending(&s, &pending, &bits), Z_OK);
    EXPECT_GE(bits, 0);
    EXPECT_LE(bits, 7);
    // Empty fixed blocks (10 bits each) until the bit position is a byte boundary, as pigz
    // does when the position is even.
    while ((bits & 7) && !(bits & 1)) {
        // The 10 bits of value 2 go out lowest first: 0 for not the last block, 1 and 0 for the
        // fixed type, then the seven zeros of the end-of-block code. Each block moves the position
        // on by 2 modulo 8, so from 2 it takes three of them. From an odd position a byte boundary
        // would never be reached, which is why the loop tests for it.
        ASSERT_EQ(deflatePrime(&s, 10, 2), Z_OK);
        deflatePending(&s, &pending, &bits);
    }
    s.avail_in = static_cast<uInt>(third);
    ASSERT_EQ(deflate(&s, Z_NO_FLUSH), Z_OK);
    ASSERT_EQ(deflateParams(&s, 0, Z_DEFAULT_STRATEGY), Z_OK);
    z_stream copy{};
    ASSERT_EQ(deflateCopy(&copy, &s), Z_OK);
    // Has to be taken after the first two parts were written: the copied stream continues from
    // there, so its buffer needs the same leading bytes.
    Bytes c2 = c;
    const size_t used = static_cast<size_t>(s.next_out - c.data());
    // deflateCopy also copies next_out, so without this line both streams would write their last
    // part into c. next_in can stay, as both read the same last part.
    copy.next_out = c2.data() + used;
    for (z_stream* st : {&s, &copy}) {
        st->avail_in = static_cast<uInt>(in.size() - 2 * third);
        ASSERT_EQ(deflate(st, Z_FINISH), Z_STREAM_END);
    }
    ASSERT_EQ(s.total_out, copy.total_out);
    // Identical output from both shows that the copy took over the whole compressor state and
    // shares none of it.
    EXPECT_EQ(0, std::memcmp(c.data(), c2.data(), s.total_out));
    c.resize(s.total_out);
    deflateEnd(&s);
    deflateEnd(&copy);
    const auto r = sys_inflate(c, 15);
    EXPECT_EQ(r.ret, Z_STREAM_END);
    EXPECT_EQ(r.out, in);
}

// The input side of inflateBack: desc holds the source and the position reached. It lends a
// pointer into the source instead of copying, so the source must not change during the call. At
// the end it returns 0, which inflateBack takes as no more input.
unsigned back_in(void* desc, const unsigned char** buf)
{
    auto* src = static_cast<std::pair<const Bytes*, size_t>*>(desc);
    const size_t n =
        std::min<size_t>(src->second % 2 ? 777 : 65536, src->first->size() - src->second);
    *buf = src->first->data() + src->second;
    src->second += n;
    return static_cast<unsigned>(n);
}

// The output side of inflateBack. buf lies in the sliding window, which is overwritten later, so
// the bytes are copied at once. A non-zero result would make inflateBack stop.
int back_out(void* desc, unsigned char* buf, unsigned len)
{
    auto* out = static_cast<Bytes*>(desc);
    out->insert(out->end(), buf, buf + len);
    return 0;
}

TEST(ZlibCompat, InflateBackLeavesTheUnusedInput)
{
    // Matches reaching almost the whole window back, across the window's wrap.
    Bytes in = data_sets()[6];
    // Random bytes have no long matches of their own, so the long ones come from the repeats: the
    // piece appended after each block lies exactly 32000 bytes behind its source, close to the
    // limit of 32768.
    const Bytes block = random_data(32000, 21);
    for (int i = 0; i < 6; ++i) {
        in.insert(in.end(), block.begin(), block.end());
        in.insert(in.end(), block.begin(), block.begin() + 700 * i);
    }
    Bytes c = sys_deflate(in, 6, -15);
    // Three bytes after the stream that inflateBack must not count as consumed.
    c.insert(c.end(), {1, 2, 3});
    // inflateBack decodes into this buffer, which belongs to the caller. It needs 1 << 15 bytes to
    // match the 15 window bits given at init, and it has to outlive the stream.
    std::vector<unsigned char> window(1 << 15);
    z_stream s{};
    ASSERT_EQ(inflateBackInit_(&s, 15, window.data(), ZABI_VERSION, sizeof s), Z_OK);
    std::pair<const Bytes*, size_t> src{&c, 0};
    Bytes out;
    // With no input at the start, the first bytes already come through back_in.
    s.next_in = nullptr;
    s.avail_in = 0;
    ASSERT_EQ(inflateBack(&s, back_in, &src, back_out, &out), Z_STREAM_END);
    EXPECT_EQ(out, in);
    // src.second counts the bytes handed over and avail_in those not used, so the difference is
    // the length of the stream itself.
    EXPECT_EQ(src.second - s.avail_in, c.size() - 3);
    ASSERT_EQ(inflateBackEnd(&s), Z_OK);
    // A truncated stream: Z_BUF_ERROR with next_in null (the input callback ran dry).
    Bytes cut(c.begin(), c.begin() + static_cast<long>(c.size() / 2));
    ASSERT_EQ(inflateBackInit_(&s, 15, window.data(), ZABI_VERSION, sizeof s), Z_OK);
    std::pair<const Bytes*, size_t> src2{&cut, 0};
    out.clear();
    s.avail_in = 0;
    EXPECT_EQ(inflateBack(&s, back_in, &src2, back_out, &out), Z_BUF_ERROR);
    EXPECT_EQ(s.next_in, nullptr);
    inflateBackEnd(&s);
}

TEST(ZlibCompat, InflateSyncFindsTheNextFullFlushPoint)
{
    const Bytes in = text_data(50000);
    const Bytes c = ours_deflate(in, 6, -15, 8, 0, 10000, 65536, Z_FULL_FLUSH);
    Bytes damaged = c;
    for (size_t i = 0; i < 50; ++i)
        damaged[i] ^= 0x55;
    auto& z = sys();
    for (int side = 0; side < 2; ++side) {
        z_stream s{};
        (side ? z.inflateInit2_ : ::inflateInit2_)(&s, -15, ZABI_VERSION, sizeof s);
        s.next_in = damaged.data() + 60;
        s.avail_in = static_cast<uInt>(damaged.size() - 60);
        EXPECT_EQ((side ? z.inflateSync : ::inflateSync)(&s), Z_OK) << side;
        Bytes out(in.size());
        s.next_out = out.data();
        s.avail_out = static_cast<uInt>(out.size());
        EXPECT_EQ((side ? z.inflate : ::inflate)(&s, Z_FINISH), Z_STREAM_END) << side;
        out.resize(out.size() - s.avail_out);
        EXPECT_GT(out.size(), 0u);
        EXPECT_EQ(0, std::memcmp(out.data(), in.data() + (in.size() - out.size()), out.size()));
        reinterpret_cast<int (*)(z_streamp)>(side ? dlsym(z.h, "inflateEnd")
                                                  : reinterpret_cast<void*>(::inflateEnd))(&s);
    }
}

TEST(ZlibCompat, GzipHeadersAndAutoDetect)
{
    const Bytes in = text_data(10000);
    z_stream s{};
    ASSERT_EQ(deflateInit2_(&s, 6, Z_DEFLATED, 31, 8, 0, ZABI_VERSION, sizeof s), Z_OK);
    // One gzip subfield: two id bytes, the length 2 as a little-endian 16-bit number, then two
    // data bytes.
    Byte extra[] = {'A', 'P', 2, 0, 'x', 'y'};
    Byte name[] = "file.txt";
    Byte comment[] = "a comment";
    gz_header h{};
    h.time = 1234567890;
    h.os = 3;
    h.extra = extra;
    h.extra_len = sizeof extra;
    h.name = name;
    h.comment = comment;
    h.hcrc = 1;
    // The library keeps the pointer, so h and the arrays it refers to have to live until deflate
    // has written the header. The call also comes before deflateBound, which then counts the extra
    // field, name and comment.
    ASSERT_EQ(deflateSetHeader(&s, &h), Z_OK);
    Bytes c(deflateBound(&s, in.size()));
    s.next_in = in.data();
    s.avail_in = static_cast<uInt>(in.size());
    s.next_out = c.data();
    s.avail_out = static_cast<uInt>(c.size());
    ASSERT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    c.resize(s.total_out);
    deflateEnd(&s);
    for (int wbits : {31, 47}) {
        const auto r = sys_inflate(c, wbits);
        EXPECT_EQ(r.ret, Z_STREAM_END);
        EXPECT_EQ(r.out, in);
        // Five input bytes per call split the header fields over several calls; the result still
        // has to equal the one decoded from a single piece.
        expect_same(ours_inflate(c, wbits, 5, 100), r, "gzip " + std::to_string(wbits));
    }
    z_stream t{};
    ASSERT_EQ(inflateInit2_(&t, 47, ZABI_VERSION, sizeof t), Z_OK);
    // The first two buffers are too small on purpose: 4 bytes for an extra field of 6, and 5 for a
    // name of 8 characters. The comment fits with its terminator.
    Byte gotExtra[4], gotName[5], gotComment[64];
    gz_header g{};
    g.extra = gotExtra;
    g.extra_max = sizeof gotExtra;
    g.name = gotName;
    g.name_max = sizeof gotName;
    g.comment = gotComment;
    g.comm_max = sizeof gotComment;
    // Has to come after init and before the header is read. inflate fills g as it goes, so g and
    // its buffers must stay alive during the calls.
    ASSERT_EQ(inflateGetHeader(&t, &g), Z_OK);
    Bytes out(in.size());
    t.next_in = c.data();
    t.avail_in = static_cast<uInt>(c.size());
    t.next_out = out.data();
    t.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&t, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(g.done, 1);
    EXPECT_EQ(g.time, 1234567890u);
    EXPECT_EQ(g.hcrc, 1);
    // extra_len reports the full length of the field, 6, although only 4 bytes fitted into the
    // buffer.
    EXPECT_EQ(g.extra_len, sizeof extra);
    EXPECT_EQ(0, std::memcmp(gotExtra, extra, 4));
    // Compared by length because the cut-off name has no terminating zero.
    EXPECT_EQ(0, std::memcmp(gotName, "file.", 5));
    EXPECT_STREQ(reinterpret_cast<char*>(gotComment), "a comment");
    inflateEnd(&t);
}

TEST(ZlibCompat, VersionAndArgumentChecks)
{
    z_stream s{};
    // The first character of the version decides compatibility, and the size passed must equal the
    // library's own z_stream; either mismatch gives the same code.
    EXPECT_EQ(deflateInit_(&s, 6, "2.0.0", sizeof s), Z_VERSION_ERROR);
    EXPECT_EQ(inflateInit_(&s, ZABI_VERSION, sizeof s - 8), Z_VERSION_ERROR);
    // 8 window bits are accepted with the zlib wrapper but refused for raw deflate in the line
    // after the next.
    EXPECT_EQ(deflateInit2_(&s, 6, Z_DEFLATED, 8, 8, 0, ZABI_VERSION, sizeof s), Z_OK);
    deflateEnd(&s);
    EXPECT_EQ(deflateInit2_(&s, 6, Z_DEFLATED, -8, 8, 0, ZABI_VERSION, sizeof s), Z_STREAM_ERROR);
    // One step outside each range: level 10 and memory level 10 where 9 is the highest, and then a
    // 7-bit window where inflate takes at least 8.
    EXPECT_EQ(deflateInit2_(&s, 10, Z_DEFLATED, 15, 8, 0, ZABI_VERSION, sizeof s), Z_STREAM_ERROR);
    EXPECT_EQ(deflateInit2_(&s, 6, Z_DEFLATED, 15, 10, 0, ZABI_VERSION, sizeof s), Z_STREAM_ERROR);
    EXPECT_EQ(inflateInit2_(&s, 7, ZABI_VERSION, sizeof s), Z_STREAM_ERROR);
    EXPECT_EQ(deflate(nullptr, Z_FINISH), Z_STREAM_ERROR);
    EXPECT_EQ(inflate(nullptr, Z_FINISH), Z_STREAM_ERROR);
    ASSERT_EQ(deflateInit_(&s, 6, ZABI_VERSION, sizeof s), Z_OK);
    Byte out[64];
    s.next_out = out;
    s.avail_out = 0;
    // No output room means no progress. The error is not fatal: the same stream finishes normally
    // once room is given.
    EXPECT_EQ(deflate(&s, Z_NO_FLUSH), Z_BUF_ERROR);
    EXPECT_STREQ(s.msg, "buffer error");
    s.avail_out = sizeof out;
    EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(s.total_out, 8u); // 78 9c 03 00 00 00 00 01
    // Finishing a stream that is already finished repeats the answer instead of failing.
    EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(deflateEnd(&s), Z_OK);
    // A custom allocator serves every allocation.
    struct Count {
        int live = 0, total = 0;
    } count;
    s = z_stream{};
    // The allocator fields are set before init, because init makes the first allocation and fills
    // in its own functions where these are null. The lambdas capture nothing, as they must convert
    // to plain function pointers, so the counter travels through opaque.
    s.opaque = &count;
    s.zalloc = [](voidpf o, uInt n, uInt size) -> voidpf {
        auto* c = static_cast<Count*>(o);
        ++c->live;
        ++c->total;
        return calloc(n, size);
    };
    s.zfree = [](voidpf o, voidpf p) {
        --static_cast<Count*>(o)->live;
        free(p);
    };
    ASSERT_EQ(inflateInit_(&s, ZABI_VERSION, sizeof s), Z_OK);
    const Bytes c = sys_deflate(text_data(100000), 6);
    Bytes o(100000);
    s.next_in = c.data();
    s.avail_in = static_cast<uInt>(c.size());
    s.next_out = o.data();
    // Room for 1000 of 100000 bytes stops inflate in the middle of the stream. It then has to keep
    // a window of past output, the second allocation next to the state made at init, hence the
    // total of at least 2.
    s.avail_out = 1000;
    EXPECT_EQ(inflate(&s, Z_NO_FLUSH), Z_OK);
    inflateEnd(&s);
    // Ending a half-decoded stream still has to return each block through zfree.
    EXPECT_EQ(count.live, 0);
    EXPECT_GE(count.total, 2);
}

TEST(ZlibCompat, GzipFilesBothWays)
{
    auto& z = sys();
    char tmpl[] = "/tmp/kelzgzXXXXXX";
    const int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    // mkstemp is used for a unique name with an existing file behind it; the gz functions open the
    // path themselves, so the descriptor is not needed.
    close(fd);
    const Bytes in = text_data(200000);
    gzFile f = gzopen(tmpl, "wb9");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(gzwrite(f, in.data(), 100000), 100000);
    EXPECT_EQ(gzprintf(f, "%s %d\n", "line", 42), 8);
    EXPECT_EQ(gzputs(f, "tail\n"), 5);
    EXPECT_EQ(gzputc(f, 'x'), 'x');
    EXPECT_EQ(gzclose(f), Z_OK);
    Bytes expect(in.begin(), in.begin() + 100000);
    for (const char* t : {"line 42\n", "tail\n", "x"})
        expect.insert(expect.end(), t, t + std::strlen(t));
    auto* sf = z.gzopen(tmpl, "rb");
    ASSERT_NE(sf, nullptr);
    // Ten bytes more than expected, so that a file with surplus content shows up in the returned
    // count.
    Bytes got(expect.size() + 10);
    EXPECT_EQ(z.gzread(sf, got.data(), static_cast<unsigned>(got.size())),
              static_cast<int>(expect.size()));
    got.resize(expect.size());
    EXPECT_EQ(got, expect);
    z.gzclose(sf);
    // The system writes, ours reads, seeks and reads lines.
    sf = z.gzopen(tmpl, "wb");
    ASSERT_NE(sf, nullptr);
    z.gzwrite(sf, "first line\nsecond\n", 18);
    z.gzclose(sf);
    f = gzopen(tmpl, "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(gzdirect(f), 0);
    char line[64];
    EXPECT_STREQ(gzgets(f, line, sizeof line), "first line\n");
    // Positions count uncompressed bytes: "first line" and its newline are 11.
    EXPECT_EQ(gztell(f), 11);
    EXPECT_EQ(gzgetc(f), 's');
    // Pushes back a different character from the one read, so the next line shows that the pushed
    // one is returned: "Second" instead of "second".
    EXPECT_EQ(gzungetc('S', f), 'S');
    EXPECT_STREQ(gzgets(f, line, sizeof line), "Second\n");
    EXPECT_EQ(gzread(f, line, 10), 0);
    EXPECT_EQ(gzeof(f), 1);
    // A seek backwards in a compressed file means decoding again from the start, and it has to
    // clear the end-of-file state as well. Offset 6 is the "l" of "line".
    EXPECT_EQ(gzseek(f, 6, SEEK_SET), 6);
    EXPECT_STREQ(gzgets(f, line, sizeof line), "line\n");
    EXPECT_EQ(gzclose(f), Z_OK);
    // A file that is not gzip reads as it is.
    FILE* p = std::fopen(tmpl, "wb");
    std::fputs("plain text", p);
    std::fclose(p);
    f = gzopen(tmpl, "rb");
    EXPECT_EQ(gzread(f, line, sizeof line), 10);
    EXPECT_EQ(gzdirect(f), 1);
    gzclose(f);
    unlink(tmpl);
}

} // namespace

// Both libraries step through one stream side by side, each call given the same input piece and
// output room; after every call the return code, the input and output positions, the counters,
// the check value, data_type and inflateMark must agree. Input pieces end at `cuts`. With `sync`,
// a data error is followed by inflateSync on the following input, compared in the same way, and
// inflate resumes where both found a flush point.

namespace {

// data_type: the flags always; the count of bits held where a client reads it, at the end of a
// block or of the stream (inside a block the decoders may hold a symbol's bits differently).
bool same_data_type(int a, int b)
{
    // The low six bits hold the bit count, the higher ones the flags.
    if ((a & ~63) != (b & ~63)) return false;
    // 128 marks the end of a block. 128 + 3 against 128 + 5 is a mismatch, while 3 against 5
    // passes because the flag is clear.
    return (b & 128) == 0 || a == b;
}

// Returns an empty string when the libraries agree, otherwise a report of the first step that
// differs together with the step before it. `cuts` has to be in ascending order.
std::string lockstep_inflate(const Bytes& in, int wbits, const std::vector<size_t>& cuts,
                             size_t outRoom, int flush, bool sync = false)
{
    auto& z = sys();
    auto sysEnd = reinterpret_cast<EndFn>(dlsym(z.h, "inflateEnd"));
    auto sysMark = reinterpret_cast<long (*)(z_streamp)>(dlsym(z.h, "inflateMark"));
    bool syncing = false;
    std::string prev;
    z_stream a{}, b{};
    ::inflateInit2_(&a, wbits, ZABI_VERSION, sizeof a);
    z.inflateInit2_(&b, wbits, ZABI_VERSION, sizeof b);
    Bytes outA(4096), outB(outA.size()); // the streams here inflate to a few hundred bytes
    std::string fault;
    size_t piece = 0;
    // The step limit ends the loop even if a decoder keeps returning Z_OK without moving.
    for (int step = 0; step < 1000000 && fault.empty(); ++step) {
        // Taking the offset of the linked library for both streams is sound because the loop does
        // not go on after the counters have differed. The total keeps growing across inflateSync,
        // so it stays valid as an offset.
        const size_t posA = static_cast<size_t>(a.total_in);
        // Passes over the cuts already reached, so a cut of 0 gives the whole input in one piece.
        // Input left over because the output was full is offered again up to the same cut.
        while (piece < cuts.size() && cuts[piece] <= posA)
            ++piece;
        const size_t end = piece < cuts.size() ? cuts[piece] : in.size();
        a.next_in = b.next_in = in.data() + posA;
        a.avail_in = b.avail_in = static_cast<uInt>(end - posA);
        a.next_out = outA.data() + a.total_out;
        b.next_out = outB.data() + b.total_out;
        a.avail_out = b.avail_out = static_cast<uInt>(std::min(outRoom, outA.size() - a.total_out));
        const int ra = syncing ? ::inflateSync(&a) : ::inflate(&a, flush);
        const int rb = syncing ? z.inflateSync(&b) : z.inflate(&b, flush);
        const long ma = ::inflateMark(&a), mb = sysMark(&b);
        char buf[400];
        std::snprintf(buf, sizeof buf,
                      "step %d%s: ret %d/%d in %lu/%lu avail_in %u/%u next_in +%ld/+%ld out "
                      "%lu/%lu adler %lx/%lx "
                      "data_type %d/%d mark %ld/%ld",
                      step, syncing ? " (sync)" : "", ra, rb, a.total_in, b.total_in, a.avail_in,
                      b.avail_in, static_cast<long>(a.next_in - in.data()),
                      static_cast<long>(b.next_in - in.data()), a.total_out, b.total_out, a.adler,
                      b.adler, a.data_type, b.data_type, ma, mb);
        // The marks may differ while the upper part of the system's mark is positive, since it
        // then counts the bits of a code still being processed. Elsewhere, as with -1 outside a
        // code, they must be equal.
        if (ra != rb || a.total_in != b.total_in || a.avail_in != b.avail_in ||
            a.next_in - in.data() != b.next_in - in.data() || a.total_out != b.total_out ||
            a.adler != b.adler || !same_data_type(a.data_type, b.data_type) ||
            (ma != mb && (mb >> 16) <= 0) ||
            std::memcmp(outA.data(), outB.data(), a.total_out) != 0)
            fault = std::string(buf) + " after " + prev;
        prev = buf;
        const bool more = a.total_in < in.size();
        if (syncing) {
            // The search goes on over further pieces until a flush point is found; after that the
            // next step calls inflate again. Without more input it is given up.
            syncing = ra != Z_OK;
            if (syncing && !more) break;
            continue;
        }
        if (sync && ra == Z_DATA_ERROR && more) {
            syncing = true;
            continue;
        }
        // After Z_OK the loop continues even with the input used up, so that output still held
        // back is drained until inflate reports Z_BUF_ERROR.
        if (ra != Z_OK && !(ra == Z_BUF_ERROR && more)) break;
    }
    ::inflateEnd(&a);
    sysEnd(&b);
    return fault;
}

} // namespace

TEST(ZlibCompat, StreamEndAndUnusedInputInEverySplit)
{
    // Small streams of every block kind with trailing bytes after them, fed in two pieces split
    // at every byte and one byte at a time, with output room that makes the last block end in a
    // later call than the one that read its bits.
    const Bytes trail = {'T', 'R', 'A', 'I', 'L', 0, 0xFF, 7};
    struct Kind {
        Bytes data;
        int level, strategy;
    };
    Bytes rnd(90);
    std::mt19937 rng(5);
    for (auto& x : rnd)
        x = static_cast<uint8_t>(rng());
    // Level 0 on random bytes gives stored blocks and Z_FIXED fixed ones; the other kinds vary the
    // length, level and strategy.
    const std::vector<Kind> kinds = {{Bytes{}, 6, 0},
                                     {Bytes{'a'}, 6, 0},
                                     {text_data(200), 1, 0},
                                     {text_data(300), 9, 0},
                                     {text_data(120), 6, Z_FIXED},
                                     {rnd, 0, 0},
                                     {text_data(150), 6, Z_HUFFMAN_ONLY}};
    auto& z = sys();
    int cases = 0;
    for (const int wbits : {-15, 15, 31}) {
        for (const auto& k : kinds) {
            Bytes c = deflate_with(z.deflateInit2_, z.deflate,
                                   reinterpret_cast<EndFn>(dlsym(z.h, "deflateEnd")), k.data,
                                   k.level, wbits, 8, k.strategy, SIZE_MAX, SIZE_MAX, Z_NO_FLUSH);
            c.insert(c.end(), trail.begin(), trail.end());
            std::vector<size_t> everyByte;
            // Cuts at 1 to size - 1 hand over single bytes, the last one being the piece after the
            // final cut.
            for (size_t i = 1; i < c.size(); ++i)
                everyByte.push_back(i);
            for (const size_t room : {size_t{1}, size_t{2}, size_t{7}, size_t{65536}}) {
                for (const int flush : {Z_NO_FLUSH, Z_FINISH, Z_BLOCK}) {
                    std::string f = lockstep_inflate(c, wbits, everyByte, room, flush);
                    EXPECT_EQ(f, "") << "wbits " << wbits << " size " << k.data.size() << " room "
                                     << room << " flush " << flush << " one byte at a time";
                    // Stops at the first cut that fails, so one fault does not repeat itself for
                    // the rest of the stream. The cuts at 0 and at the full size both mean
                    // undivided input.
                    for (size_t cut = 0; cut <= c.size() && f.empty(); ++cut) {
                        f = lockstep_inflate(c, wbits, {cut}, room, flush);
                        EXPECT_EQ(f, "")
                            << "wbits " << wbits << " size " << k.data.size() << " room " << room
                            << " flush " << flush << " cut " << cut;
                        ++cases;
                    }
                }
            }
        }
    }
    // Guards against loops that run empty: 3 wrappers, 7 kinds, 4 rooms and 3 flush modes make 252
    // combinations, each with a series of cuts.
    EXPECT_GT(cases, 1000);
}

TEST(ZlibCompat, InflateSyncAfterDamageInEverySplit)
{
    // Streams with a full flush every 400 bytes, damaged in a few places; each data error is
    // followed by inflateSync, in two pieces split at every byte and one byte at a time.
    auto& z = sys();
    const Bytes data = text_data(2500);
    for (const int wbits : {-15, 15, 31}) {
        // 2500 bytes in pieces of 400 give six full flushes, and the last 100 bytes finish the
        // stream.
        const Bytes c = deflate_with(z.deflateInit2_, z.deflate,
                                     reinterpret_cast<EndFn>(dlsym(z.h, "deflateEnd")), data, 6,
                                     wbits, 8, 0, 400, SIZE_MAX, Z_FULL_FLUSH);
        // Offset 0 hits the header where there is one, 12 an early part of the stream, and the
        // other two places further in, with flush points still to come.
        for (const size_t at : {size_t{0}, size_t{12}, c.size() / 3, c.size() / 2 + 5}) {
            Bytes bad = c;
            for (size_t i = at; i < at + 6 && i < bad.size(); ++i)
                bad[i] ^= 0xA5;
            std::vector<size_t> everyByte;
            for (size_t i = 1; i < bad.size(); ++i)
                everyByte.push_back(i);
            for (const size_t room : {size_t{3}, size_t{65536}}) {
                std::string f = lockstep_inflate(bad, wbits, everyByte, room, Z_NO_FLUSH, true);
                EXPECT_EQ(f, "") << "wbits " << wbits << " damage at " << at << " room " << room
                                 << " one byte at a time";
                // The two-piece cut advances by 7 bytes, so it samples the positions; single steps
                // are covered by the run above.
                for (size_t cut = 0; cut <= bad.size() && f.empty(); cut += 7) {
                    f = lockstep_inflate(bad, wbits, {cut}, room, Z_NO_FLUSH, true);
                    EXPECT_EQ(f, "") << "wbits " << wbits << " damage at " << at << " room " << room
                                     << " cut " << cut;
                }
            }
        }
    }
}
