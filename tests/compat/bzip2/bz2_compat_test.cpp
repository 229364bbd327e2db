// The drop-in libbz2.so.1.0 against the system's libbz2, both loaded by path: streams in pieces
// of every size decode with the other library, the one-shot and streaming calls return the same
// codes on the same bad input, the caller's allocator carries all memory, and a randomised block
// (as very old encoders wrote them) decodes.
#include "bzlib_abi.h"
#include "test_util.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <gtest/gtest.h>
#include <numeric>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// One loaded copy of the library, reached only through these pointers. They are set only when h is
// not null, so a test runs NEED_LIBS before it touches any of them.
struct Lib {
    void* h = nullptr;
    // decltype takes just the type from the header and does not refer to the function itself, so
    // the test need not link against either library.
    decltype(&BZ2_bzCompressInit) compressInit;
    decltype(&BZ2_bzCompress) compress;
    decltype(&BZ2_bzCompressEnd) compressEnd;
    decltype(&BZ2_bzDecompressInit) decompressInit;
    decltype(&BZ2_bzDecompress) decompress;
    decltype(&BZ2_bzDecompressEnd) decompressEnd;
    decltype(&BZ2_bzBuffToBuffCompress) b2bCompress;
    decltype(&BZ2_bzBuffToBuffDecompress) b2bDecompress;
    int* rNums;
    unsigned int* crcTable;

    explicit Lib(const std::string& path)
    {
        // RTLD_LOCAL keeps the two libraries' identically named symbols out of the global scope,
        // so each handle yields its own functions. RTLD_NOW makes an unresolved function fail here
        // instead of in the middle of a test.
        h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!h) return;
        auto sym = [&](const char* n) { return dlsym(h, n); };
        compressInit = reinterpret_cast<decltype(compressInit)>(sym("BZ2_bzCompressInit"));
        compress = reinterpret_cast<decltype(compress)>(sym("BZ2_bzCompress"));
        compressEnd = reinterpret_cast<decltype(compressEnd)>(sym("BZ2_bzCompressEnd"));
        decompressInit = reinterpret_cast<decltype(decompressInit)>(sym("BZ2_bzDecompressInit"));
        decompress = reinterpret_cast<decltype(decompress)>(sym("BZ2_bzDecompress"));
        decompressEnd = reinterpret_cast<decltype(decompressEnd)>(sym("BZ2_bzDecompressEnd"));
        b2bCompress = reinterpret_cast<decltype(b2bCompress)>(sym("BZ2_bzBuffToBuffCompress"));
        b2bDecompress =
            reinterpret_cast<decltype(b2bDecompress)>(sym("BZ2_bzBuffToBuffDecompress"));
        // These two are data, not functions: the symbol's address is the address of the array's
        // first element.
        rNums = static_cast<int*>(sym("BZ2_rNums"));
        crcTable = static_cast<unsigned int*>(sym("BZ2_crc32Table"));
    }
};

// The library is loaded on the first call and then shared by all tests, since the object is a
// local static.
Lib& ours()
{
    static Lib l(KELDC_COMPAT_DIR "/libbz2.so.1.0");
    return l;
}
Lib& sys()
{
    static Lib l("/lib/x86_64-linux-gnu/libbz2.so.1.0");
    return l;
}

// Our own library must load, so its absence is a failure, while a missing system library only
// skips the test. Both macros return from the enclosing function, so this belongs directly in a
// test body and not in a helper that returns a value.
#define NEED_LIBS()                                                                                \
    do {                                                                                           \
        ASSERT_NE(ours().h, nullptr) << dlerror();                                                 \
        if (!sys().h) GTEST_SKIP() << "no system libbz2.so.1.0";                                   \
    } while (0)

// Compresses in pieces of `in` input and `out` output bytes, with a flush after `flushAt` bytes.
Bytes compress(Lib& l, const Bytes& src, int level, size_t in, size_t out,
               size_t flushAt = SIZE_MAX)
{
    // Zeroed fields leave the allocator pointers null, which selects the library's default
    // allocator.
    bz_stream s{};
    EXPECT_EQ(l.compressInit(&s, level, 0, 0), BZ_OK);
    Bytes dst;
    std::vector<char> buf(out);
    size_t pos = 0;
    int action = BZ_RUN;
    while (true) {
        // Running ends at the flush point or at the end of the input, whichever comes first. With
        // flushAt 777 and one-byte pieces there are 777 run calls, then the flush, then running to
        // the end and the finish. With flushAt 0 the first call is already a flush, on a stream
        // that has seen no data. If the flush point is at or past the end, the stream is finished
        // without a flush.
        if (action == BZ_RUN && pos >= std::min(flushAt, src.size()))
            action = pos >= src.size() ? BZ_FINISH : BZ_FLUSH;
        unsigned int take =
            action == BZ_RUN
                ? static_cast<unsigned int>(std::min(in, std::min(flushAt, src.size()) - pos))
                : static_cast<unsigned int>(src.size() - pos);
        // The bytes before the flush point are already consumed. The library also insists that the
        // input count is not changed by the caller while a flush is under way, so it stays 0 on
        // repeated calls.
        if (action == BZ_FLUSH) take = 0;
        s.next_in = reinterpret_cast<char*>(const_cast<uint8_t*>(src.data())) + pos;
        s.avail_in = take;
        s.next_out = buf.data();
        s.avail_out = static_cast<unsigned int>(out);
        const int r = l.compress(&s, action);
        // The library may leave input behind, so the position moves by what was really consumed
        // and the next round offers the rest again.
        pos += take - s.avail_in;
        dst.insert(dst.end(), buf.data(), buf.data() + (out - s.avail_out));
        if (r == BZ_STREAM_END) break;
        // BZ_RUN_OK during a flush means it is complete; BZ_FLUSH_OK means output is still pending
        // and the loop calls again with an empty buffer. Clearing flushAt keeps the flush from
        // starting a second time.
        if (action == BZ_FLUSH && r == BZ_RUN_OK) {
            action = BZ_RUN;
            flushAt = SIZE_MAX;
            continue;
        }
        EXPECT_TRUE(r == BZ_RUN_OK || r == BZ_FLUSH_OK || r == BZ_FINISH_OK) << r;
        if (r < 0) break;
    }
    // The byte counters are split into two 32-bit halves in the stream structure.
    const uint64_t totalIn = (uint64_t(s.total_in_hi32) << 32) | s.total_in_lo32;
    const uint64_t totalOut = (uint64_t(s.total_out_hi32) << 32) | s.total_out_lo32;
    EXPECT_EQ(totalIn, src.size());
    EXPECT_EQ(totalOut, dst.size());
    // A finished stream accepts no more calls except the one that ends it, so this check must come
    // before compressEnd.
    EXPECT_EQ(l.compress(&s, BZ_FINISH), BZ_SEQUENCE_ERROR);
    EXPECT_EQ(l.compressEnd(&s), BZ_OK);
    return dst;
}

// Decompresses in pieces; returns the last result code.
int decompress(Lib& l, const Bytes& src, Bytes& dst, size_t in, size_t out, size_t* used = nullptr)
{
    bz_stream s{};
    EXPECT_EQ(l.decompressInit(&s, 0, 0), BZ_OK);
    dst.clear();
    std::vector<char> buf(out);
    size_t pos = 0;
    int r = BZ_OK;
    while (true) {
        const unsigned int take = static_cast<unsigned int>(std::min(in, src.size() - pos));
        s.next_in = reinterpret_cast<char*>(const_cast<uint8_t*>(src.data())) + pos;
        s.avail_in = take;
        s.next_out = buf.data();
        s.avail_out = static_cast<unsigned int>(out);
        r = l.decompress(&s);
        pos += take - s.avail_in;
        dst.insert(dst.end(), buf.data(), buf.data() + (out - s.avail_out));
        if (r != BZ_OK) break;
        // Without this a truncated stream would loop forever, since BZ_OK is returned while more
        // input is awaited. Both conditions are needed: with the input used up, a decoder may
        // still have output to hand over in further rounds.
        if (take == 0 && s.avail_out == out) break; // no progress: input used up
    }
    if (used) *used = pos;
    // Ending must succeed after an error or a truncated stream as well, not just after a complete
    // one.
    EXPECT_EQ(l.decompressEnd(&s), BZ_OK);
    return r;
}

// Mixes text-like data, random bytes and runs, so that one stream exercises well compressible,
// incompressible and run-length coded stretches.
Bytes sample(size_t n)
{
    Bytes a = kel::test::text_like(n / 2, 3), b = kel::test::random_bytes(n / 4, 4),
          c = kel::test::runs(n / 4, 5);
    a.insert(a.end(), b.begin(), b.end());
    a.insert(a.end(), c.begin(), c.end());
    return a;
}

TEST(Bz2Compat, TablesEqualTheSystemLibrarys)
{
    NEED_LIBS();
    EXPECT_EQ(0, std::memcmp(ours().rNums, sys().rNums, 512 * sizeof(int)));
    EXPECT_EQ(0, std::memcmp(ours().crcTable, sys().crcTable, 256 * sizeof(unsigned int)));
}

TEST(Bz2Compat, PiecesOfEverySizeDecodeWithTheOtherLibrary)
{
    NEED_LIBS();
    const Bytes src = sample(250000);
    struct Case {
        int level;
        size_t in, out, flushAt;
    };
    // The cases cover calls with everything at once, one byte in and one byte out, odd sizes, a
    // tiny output buffer with large input, and a flush before any data. At level 1 a block holds
    // about 100000 bytes, so the input spans several blocks.
    for (const Case c :
         {Case{1, 1 << 20, 1 << 20, SIZE_MAX}, Case{9, 1, 1, 777}, Case{2, 7, 13, 120000},
          Case{1, 4096, 3, SIZE_MAX}, Case{5, 65536, 65536, 0}}) {
        SCOPED_TRACE(testing::Message()
                     << "level " << c.level << " in " << c.in << " out " << c.out);
        const Bytes z = compress(ours(), src, c.level, c.in, c.out, c.flushAt);
        Bytes back;
        // The system library always works in large pieces here, and ours uses the sizes of the
        // case both when compressing and when decompressing.
        EXPECT_EQ(decompress(sys(), z, back, 1 << 20, 1 << 20), BZ_STREAM_END);
        EXPECT_EQ(back, src);
        const Bytes zs = compress(sys(), src, c.level, 1 << 20, 1 << 20, c.flushAt);
        EXPECT_EQ(decompress(ours(), zs, back, c.in, c.out), BZ_STREAM_END);
        EXPECT_EQ(back, src);
    }
}

TEST(Bz2Compat, StopsAtTheStreamEndAndConsumesExactlyTheStream)
{
    NEED_LIBS();
    const Bytes src = sample(5000);
    Bytes z = compress(sys(), src, 9, 1 << 20, 1 << 20);
    const size_t len = z.size();
    // The added bytes look like the header of another stream, so a decoder that reads on would
    // consume them. It must stop at the first end marker and leave all five to the caller.
    z.insert(z.end(), {'B', 'Z', 'h', '9', 'x'});
    for (size_t in : {size_t(1), size_t(3), size_t(1 << 20)}) {
        Bytes back;
        size_t used = 0;
        EXPECT_EQ(decompress(ours(), z, back, in, 100, &used), BZ_STREAM_END);
        EXPECT_EQ(used, len);
        EXPECT_EQ(back, src);
    }
}

// The same bad input gives the same code from both libraries.
TEST(Bz2Compat, ErrorCodesEqualTheSystemLibrarys)
{
    NEED_LIBS();
    const Bytes src = sample(30000);
    const Bytes z = compress(sys(), src, 1, 1 << 20, 1 << 20);
    // In order: no input, a cut header, a wrong first byte, an invalid level digit, a header with
    // nothing after it, a stream cut early, one short by its last byte, and an intact one.
    std::vector<Bytes> cases = {Bytes{},
                                Bytes{'B'},
                                Bytes{'x'},
                                Bytes{'B', 'Z', 'h', '0'},
                                Bytes{'B', 'Z', 'h', '9'},
                                Bytes(z.begin(), z.begin() + 20),
                                Bytes(z.begin(), z.end() - 1),
                                z};
    // The first positions aim at known fields: byte 4 starts the block marker, byte 10 the block's
    // checksum, and byte 14 holds the randomised flag in its top bit followed by the start of the
    // index. The mask 0x41 leaves that top bit alone.
    for (size_t pos :
         {size_t(4), size_t(10), size_t(14), size_t(20), size_t(40), z.size() / 2, z.size() - 6}) {
        Bytes d = z;
        d[pos] ^= 0x41;
        cases.push_back(d);
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        // No room and 100 bytes bring in the output-full result, so the order in which a library
        // notices damage and lack of space is compared too.
        for (unsigned int room : {0u, 100u, 1u << 20}) {
            SCOPED_TRACE(testing::Message() << "case " << i << " room " << room);
            // One extra byte keeps the pointer non-null when the room is 0; a null buffer would be
            // a parameter error and hide the case meant here.
            std::vector<char> a(room + 1), b(room + 1);
            unsigned int la = room, lb = room;
            Bytes& c = cases[i];
            // Gives even the empty case a valid source pointer. The calls pass size() - 1, so the
            // extra byte is not part of the input, and it is removed again before the next room is
            // tried.
            c.push_back(0);
            const int ra = sys().b2bDecompress(a.data(), &la, reinterpret_cast<char*>(c.data()),
                                               static_cast<unsigned int>(c.size() - 1), 0, 0);
            const int rb = ours().b2bDecompress(b.data(), &lb, reinterpret_cast<char*>(c.data()),
                                                static_cast<unsigned int>(c.size() - 1), 0, 0);
            c.pop_back();
            EXPECT_EQ(ra, rb);
            // The output length has a meaning only on success, so it is not compared for failures.
            if (ra == BZ_OK) {
                EXPECT_EQ(la, lb);
            }
        }
    }
    char d[64];
    unsigned int dl = sizeof(d);
    EXPECT_EQ(ours().b2bCompress(d, &dl, const_cast<char*>("x"), 1, 0, 0, 0), BZ_PARAM_ERROR);
    // 251 is one above the largest work factor the interface accepts.
    EXPECT_EQ(ours().b2bCompress(d, &dl, const_cast<char*>("x"), 1, 9, 0, 251), BZ_PARAM_ERROR);
    dl = 10;
    EXPECT_EQ(ours().b2bCompress(d, &dl, reinterpret_cast<char*>(const_cast<uint8_t*>(src.data())),
                                 30000, 9, 0, 0),
              BZ_OUTBUFF_FULL);
    bz_stream s{};
    EXPECT_EQ(ours().compressInit(&s, 10, 0, 0), BZ_PARAM_ERROR);
    // The last argument selects the low-memory decoder and may only be 0 or 1.
    EXPECT_EQ(ours().decompressInit(&s, 0, 2), BZ_PARAM_ERROR);
    EXPECT_EQ(ours().compress(nullptr, BZ_RUN), BZ_PARAM_ERROR);
    // Both init calls above failed, so the stream has no state yet. This check would mean
    // something else after the successful init below.
    EXPECT_EQ(ours().decompress(&s), BZ_PARAM_ERROR);
    // Flush and finish must keep the input they were given.
    ASSERT_EQ(ours().compressInit(&s, 1, 0, 0), BZ_OK);
    char in[100] = {}, out[4];
    s.next_in = in;
    s.avail_in = 100;
    s.next_out = out;
    s.avail_out = sizeof(out);
    // Four bytes of output cannot hold the stream, so the call stops with the finish still
    // pending, which the next two calls rely on.
    EXPECT_EQ(ours().compress(&s, BZ_FINISH), BZ_FINISH_OK);
    // Offers input that was not there when the finish began, which the library has to notice from
    // the changed count.
    s.avail_in = 50;
    EXPECT_EQ(ours().compress(&s, BZ_FINISH), BZ_SEQUENCE_ERROR);
    // Once a finish has begun, the stream cannot go back to plain running.
    EXPECT_EQ(ours().compress(&s, BZ_RUN), BZ_SEQUENCE_ERROR);
    EXPECT_EQ(ours().compressEnd(&s), BZ_OK);
}

// Damage in the last bytes hits the block's final codes and the end marker: a code that can
// match no symbol must be a data error even when the input ends right after it, as in libbz2.
// binary_block.bz2 is one block of 70,000 bytes of a program binary, written by bzip2 -1, whose
// tables make several such damaged tails end on an invalid code.
TEST(Bz2Compat, DamageNearTheStreamEndGivesTheSystemLibrarysCodes)
{
    NEED_LIBS();
    std::vector<Bytes> streams = {compress(sys(), sample(3000), 1, 1 << 20, 1 << 20),
                                  compress(sys(), sample(30000), 1, 1 << 20, 1 << 20)};
    {
        std::ifstream f(KELDC_BZ2_TEST_DATA "/binary_block.bz2", std::ios::binary);
        streams.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        // A file that cannot be opened yields an empty vector, which would pass the loops below
        // without testing anything.
        ASSERT_GT(streams.back().size(), 1000u);
    }
    // More than any of the undamaged contents, the largest being 70,000 bytes, so an intact stream
    // never lacks room.
    const unsigned int room = 200000;
    std::vector<char> a(room), o(room);
    for (size_t k = 0; k < streams.size(); ++k) {
        const Bytes& z = streams[k];
        for (size_t back = 1; back <= 40 && back <= z.size(); ++back) {
            for (int how = 0; how < 4; ++how) {
                Bytes d = z;
                uint8_t& b = d[d.size() - back];
                // The values are worked out while b still holds the original byte, because b
                // refers into d and is overwritten on the next line. If a value happens to equal
                // the old byte the stream stays intact, and the comparison still holds.
                const uint8_t values[4] = {0x5a, uint8_t(b ^ 0xFF), uint8_t(b ^ 1), 0};
                b = values[how];
                SCOPED_TRACE(testing::Message()
                             << "stream " << k << " back " << back << " how " << how);
                unsigned int la = room, lo = room;
                const int ra = sys().b2bDecompress(a.data(), &la, reinterpret_cast<char*>(d.data()),
                                                   static_cast<unsigned int>(d.size()), 0, 0);
                const int ro =
                    ours().b2bDecompress(o.data(), &lo, reinterpret_cast<char*>(d.data()),
                                         static_cast<unsigned int>(d.size()), 0, 0);
                EXPECT_EQ(ra, ro);
            }
        }
    }
}

// An allocator that counts: live is the number of blocks not yet released, and calls shows that it
// was used at all. The stream's opaque pointer carries the object to the static functions.
struct Counting {
    long live = 0, calls = 0;
    static void* alloc(void* o, int n, int m)
    {
        auto* c = static_cast<Counting*>(o);
        ++c->live;
        ++c->calls;
        return std::malloc(size_t(n) * size_t(m));
    }
    static void release(void* o, void* p)
    {
        --static_cast<Counting*>(o)->live;
        std::free(p);
    }
};

TEST(Bz2Compat, AllMemoryComesFromTheCallersAllocator)
{
    NEED_LIBS();
    const Bytes src = sample(200000);
    Counting c;
    bz_stream s{};
    // The allocator has to be in place before init, which already allocates with it. The same
    // fields then serve the decompression below.
    s.bzalloc = Counting::alloc;
    s.bzfree = Counting::release;
    s.opaque = &c;
    ASSERT_EQ(ours().compressInit(&s, 1, 0, 30), BZ_OK);
    Bytes z(300000);
    s.next_in = reinterpret_cast<char*>(const_cast<uint8_t*>(src.data()));
    s.avail_in = static_cast<unsigned int>(src.size());
    s.next_out = reinterpret_cast<char*>(z.data());
    s.avail_out = static_cast<unsigned int>(z.size());
    // All input is present and the output is large enough, so a single finish call must take the
    // stream to its end.
    EXPECT_EQ(ours().compress(&s, BZ_FINISH), BZ_STREAM_END);
    z.resize(z.size() - s.avail_out);
    EXPECT_EQ(ours().compressEnd(&s), BZ_OK);
    EXPECT_GT(c.calls, 0);
    // Read only after compressEnd, when each block must have been given back.
    EXPECT_EQ(c.live, 0);
    // Restarted so that the check below shows that decompression used the allocator too, not just
    // compression.
    c.calls = 0;
    ASSERT_EQ(ours().decompressInit(&s, 0, 1), BZ_OK);
    // Exactly the size of the original, so the decoder must reach and report the stream end with
    // no output space left over.
    Bytes back(src.size());
    s.next_in = reinterpret_cast<char*>(z.data());
    s.avail_in = static_cast<unsigned int>(z.size());
    s.next_out = reinterpret_cast<char*>(back.data());
    s.avail_out = static_cast<unsigned int>(back.size());
    EXPECT_EQ(ours().decompress(&s), BZ_STREAM_END);
    EXPECT_EQ(back, src);
    EXPECT_EQ(ours().decompressEnd(&s), BZ_OK);
    EXPECT_GT(c.calls, 0);
    EXPECT_EQ(c.live, 0);
}

// A stream of one randomised block with fixed-length codes, built here from first principles.
Bytes randomised_stream(const Bytes& block, const int* rNums)
{
    // No runs of four equal bytes in `block`, so the first run-length stage leaves it unchanged.
    Bytes t = block;
    int toGo = 0, at = 0;
    for (auto& b : t) {
        if (toGo == 0) toGo = rNums[at], at = (at + 1) & 511;
        if (--toGo == 1) b ^= 1;
    }
    const size_t n = t.size();
    std::vector<uint32_t> rot(n);
    std::iota(rot.begin(), rot.end(), 0u);
    std::sort(rot.begin(), rot.end(), [&](uint32_t a, uint32_t b) {
        for (size_t k = 0; k < n; ++k) {
            const uint8_t x = t[(a + k) % n], y = t[(b + k) % n];
            if (x != y) return x < y;
        }
        return false;
    });
    Bytes last(n);
    uint32_t index = 0;
    for (size_t k = 0; k < n; ++k) {
        last[k] = t[(rot[k] + n - 1) % n];
        if (rot[k] == 0) index = uint32_t(k);
    }
    std::array<bool, 256> used{};
    for (uint8_t b : t)
        used[b] = true;
    std::vector<uint8_t> list;
    for (size_t v = 0; v < 256; ++v)
        if (used[v]) list.push_back(uint8_t(v));
    const uint32_t alpha = uint32_t(list.size()) + 2;
    std::vector<uint16_t> sym;
    uint32_t zeros = 0;
    auto put_run = [&] {
        for (uint32_t z = zeros; z > 0; z = (z - 1) / 2)
            sym.push_back(uint16_t((z - 1) & 1));
        zeros = 0;
    };
    for (uint8_t b : last) {
        const size_t r = size_t(std::find(list.begin(), list.end(), b) - list.begin());
        if (r == 0) {
            ++zeros;
            continue;
        }
        put_run();
        sym.push_back(uint16_t(r + 1));
        list.erase(list.begin() + long(r));
        list.insert(list.begin(), b);
    }
    put_run();
    sym.push_back(uint16_t(alpha - 1));

    Bytes out;
    uint64_t acc = 0;
    int bits = 0;
    auto put = [&](uint32_t v, int nb) {
        acc = (acc << nb) | (v & ((1ull << nb) - 1));
        bits += nb;
        while (bits >= 8)
            out.push_back(uint8_t(acc >> (bits - 8))), bits -= 8;
    };
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t b : block)
        crc = (crc << 8) ^ sys().crcTable[(crc >> 24) ^ b];
    crc = ~crc;
    put('B', 8), put('Z', 8), put('h', 8), put('1', 8);
    put(0x314159, 24), put(0x265359, 24), put(crc, 32), put(1, 1), put(index, 24);
    uint32_t ranges = 0;
    for (int r = 0; r < 16; ++r)
        for (int k = 0; k < 16; ++k)
            if (used[size_t(16 * r + k)]) ranges |= 1u << (15 - r);
    put(ranges, 16);
    for (int r = 0; r < 16; ++r) {
        if (!(ranges & (1u << (15 - r)))) continue;
        uint32_t m = 0;
        for (int k = 0; k < 16; ++k)
            if (used[size_t(16 * r + k)]) m |= 1u << (15 - k);
        put(m, 16);
    }
    int lenBits = 1;
    while ((1u << lenBits) < alpha)
        ++lenBits;
    const size_t selectors = (sym.size() + 49) / 50;
    put(2, 3), put(uint32_t(selectors), 15);
    for (size_t s = 0; s < selectors; ++s)
        put(0, 1);
    for (int tb = 0; tb < 2; ++tb) {
        put(uint32_t(lenBits), 5);
        for (uint32_t s = 0; s < alpha; ++s)
            put(0, 1);
    }
    for (uint16_t s : sym)
        put(s, lenBits);
    put(0x177245, 24), put(0x385090, 24), put(crc ^ 0, 32); // one block: combined = block CRC
    if (bits > 0) put(0, 8 - bits);
    return out;
}

TEST(Bz2Compat, RandomisedBlocksDecodeAsWithTheSystemLibrary)
{
    NEED_LIBS();
    Bytes block;
    // Has no four equal bytes in a row, also where copies meet, as randomised_stream requires of
    // its block. The text is 45 bytes long, so 67 copies make 3015 bytes.
    const std::string words = "the randomised block of an old bzip2 encoder ";
    while (block.size() < 3000)
        block.insert(block.end(), words.begin(), words.end());
    const Bytes z = randomised_stream(block, sys().rNums);
    Bytes back;
    ASSERT_EQ(decompress(sys(), z, back, 1 << 20, 1 << 20), BZ_STREAM_END); // the construction
    ASSERT_EQ(back, block);
    // One-byte pieces make the decoder stop and resume throughout the block, so the position in
    // the randomising table has to survive between calls.
    for (size_t piece : {size_t(1), size_t(1 << 20)}) {
        EXPECT_EQ(decompress(ours(), z, back, piece, piece), BZ_STREAM_END);
        EXPECT_EQ(back, block);
    }
}

} // namespace
