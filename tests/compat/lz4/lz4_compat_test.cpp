// The drop-in liblz4.so.1 against the system's liblz4, both loaded by path: blocks, streams over
// ring buffers with dictionaries, HC streams and frames written by one library decode with the
// other, and the size and error contracts hold (bounds, destSize filling its destination,
// partial decoding, malformed blocks and frames).
#include "lz4_abi.h"
#include "test_util.hpp"

#include <cstring>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// clang-format off
#define LZ4_FUNCS(X) \
    X(LZ4_compressBound) \
    X(LZ4_compress_default) \
    X(LZ4_compress_fast) \
    X(LZ4_compress_destSize) \
    X(LZ4_decompress_safe) \
    X(LZ4_decompress_safe_partial) \
    X(LZ4_decompress_safe_usingDict) \
    X(LZ4_createStream) \
    X(LZ4_freeStream) \
    X(LZ4_loadDict) \
    X(LZ4_compress_fast_continue) \
    X(LZ4_createStreamDecode) \
    X(LZ4_freeStreamDecode) \
    X(LZ4_setStreamDecode) \
    X(LZ4_decompress_safe_continue) \
    X(LZ4_compress_HC) \
    X(LZ4_createStreamHC) \
    X(LZ4_freeStreamHC) \
    X(LZ4_resetStreamHC) \
    X(LZ4_loadDictHC) \
    X(LZ4_compress_HC_continue) \
    X(LZ4_compress_HC_destSize) \
    X(LZ4_sizeofStateHC) \
    X(LZ4F_compressFrame) \
    X(LZ4F_compressFrameBound) \
    X(LZ4F_createDecompressionContext) \
    X(LZ4F_freeDecompressionContext) \
    X(LZ4F_decompress) \
    X(LZ4F_getFrameInfo) \
    X(LZ4F_isError) \
    X(LZ4F_getErrorName) \
    X(LZ4_decompress_fast)
// clang-format on

struct Lib {
    // Stays null when the load fails, and NEED_LIBS tests it. Nothing calls dlclose, so the
    // function pointers below remain valid until the process ends.
    void* h = nullptr;
// The type comes from the prototype of the same name. The leading :: is needed because the member
// hides the global function, and decltype doesn't evaluate its operand, so the test needs no link
// against liblz4.
#define DECL(f) decltype(&::f) f = nullptr;
    LZ4_FUNCS(DECL)
#undef DECL
    explicit Lib(const std::string& path)
    {
        // RTLD_LOCAL keeps the two libraries apart although they export the same names: neither
        // adds its symbols to the scope in which the other's are looked up. RTLD_NOW makes an
        // unresolved function symbol fail here rather than in the middle of a test.
        h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!h) return;
// The macro argument serves both as the member and, through #f, as the string to look up. A name
// the library doesn't export leaves a null pointer, so LZ4_FUNCS should list only functions that
// both libraries have.
#define LOAD(f) f = reinterpret_cast<decltype(f)>(dlsym(h, #f));
        LZ4_FUNCS(LOAD)
#undef LOAD
    }
};

// The function-local static loads the library at the first call, and later tests in the process
// share that one instance.
Lib& ours()
{
    static Lib l(KELDC_COMPAT_DIR "/liblz4.so.1");
    return l;
}
Lib& sys()
{
    static Lib l("/lib/x86_64-linux-gnu/liblz4.so.1");
    return l;
}

// This has to be a macro: ASSERT_NE and GTEST_SKIP return from the function they stand in, which
// must be the test body itself. A missing drop-in library is a failure, a missing system library
// only a skip. It goes first in a test, before any function pointer is used.
#define NEED_LIBS()                                                                                \
    do {                                                                                           \
        ASSERT_NE(ours().h, nullptr) << dlerror();                                                 \
        if (!sys().h) GTEST_SKIP() << "no system liblz4.so.1";                                     \
    } while (0)

// Asks for half text, a quarter random bytes and the remainder as runs. Taking the last part by
// subtraction keeps the sum at n despite rounding: 13 gives 6 + 3 + 4, and 1 gives 0 + 0 + 1.
Bytes sample(size_t n, uint32_t seed = 3)
{
    Bytes a = kel::test::text_like(n / 2, seed), b = kel::test::random_bytes(n / 4, seed + 1),
          c = kel::test::runs(n - n / 2 - n / 4, seed + 2);
    a.insert(a.end(), b.begin(), b.end());
    a.insert(a.end(), c.begin(), c.end());
    return a;
}

const char* cp(const Bytes& b)
{
    return reinterpret_cast<const char*>(b.data());
}
char* mp(Bytes& b)
{
    return reinterpret_cast<char*>(b.data());
}

// The kind picks the compressor: 0 is the default one, 1 the fast one with acceleration 9, and
// from 2 up the HC one with kind as its level. The buffer has the size of the library's own bound,
// so lack of room can't be the cause of a failure.
Bytes encode(Lib& l, const Bytes& src, int kind)
{
    Bytes out(size_t(l.LZ4_compressBound(int(src.size()))));
    int n = 0;
    if (kind == 0) n = l.LZ4_compress_default(cp(src), mp(out), int(src.size()), int(out.size()));
    if (kind == 1) n = l.LZ4_compress_fast(cp(src), mp(out), int(src.size()), int(out.size()), 9);
    if (kind >= 2) n = l.LZ4_compress_HC(cp(src), mp(out), int(src.size()), int(out.size()), kind);
    EXPECT_GT(n, 0);
    // A failed call is already reported by the expectation above. The clamp turns its result into
    // an empty block, since a negative int cast to size_t would ask for an enormous vector.
    out.resize(size_t(n > 0 ? n : 0));
    return out;
}

TEST(Lz4Compat, BlocksDecodeWithTheOtherLibrary)
{
    NEED_LIBS();
    // The sizes sit at limits of the format: an empty input still gives a block of one token byte,
    // 13 is the shortest input that can hold a match, and 70000 reaches past the 64 KB window.
    for (size_t n :
         {size_t(0), size_t(1), size_t(13), size_t(100), size_t(70000), size_t(300000)}) {
        const Bytes src = sample(n);
        EXPECT_EQ(ours().LZ4_compressBound(int(n)), sys().LZ4_compressBound(int(n)));
        for (int kind : {0, 1, 2, 3, 9, 12}) {
            SCOPED_TRACE(testing::Message() << "n " << n << " kind " << kind);
            for (int dir = 0; dir < 2; ++dir) {
                Lib& enc = dir ? sys() : ours();
                Lib& dec = dir ? ours() : sys();
                const Bytes z = encode(enc, src, kind);
                // The spare byte keeps the destination pointer non-null when n is 0. The decoder
                // is still told n, and the resize below drops the extra byte before the
                // comparison.
                Bytes back(n + 1);
                EXPECT_EQ(dec.LZ4_decompress_safe(cp(z), mp(back), int(z.size()), int(n)), int(n));
                back.resize(n);
                EXPECT_EQ(back, src);
                // With n at 0 the reduced capacity would be -1, so empty input is left out here.
                if (n > 0) {
                    // One byte of room too few, and a truncated block: errors.
                    Bytes small(n);
                    EXPECT_LT(dec.LZ4_decompress_safe(cp(z), mp(small), int(z.size()), int(n) - 1),
                              0);
                    // For n = 1 the block is a token and one literal. Cutting the last byte leaves
                    // a token that promises a literal the input no longer has, which must give a
                    // negative result.
                    if (z.size() > 1) {
                        EXPECT_LT(
                            dec.LZ4_decompress_safe(cp(z), mp(small), int(z.size()) - 1, int(n)),
                            0);
                    }
                }
            }
        }
    }
}

TEST(Lz4Compat, TooSmallDestinationsGiveZero)
{
    NEED_LIBS();
    const Bytes src = sample(50000);
    const Bytes z = encode(sys(), src, 0);
    Bytes out(z.size());
    // The limit offered is half of what the system library needed for the same input. Running out
    // of room is reported as 0, not as a negative number as in decoding.
    EXPECT_EQ(ours().LZ4_compress_default(cp(src), mp(out), int(src.size()), int(z.size()) / 2), 0);
    EXPECT_EQ(ours().LZ4_compress_HC(cp(src), mp(out), int(src.size()), int(z.size()) / 2, 9), 0);
}

TEST(Lz4Compat, DestSizeFillsTheDestinationWithAPrefix)
{
    NEED_LIBS();
    const Bytes src = sample(200000);
    for (int target : {20, 100, 1000, 30000}) {
        for (int hc = 0; hc < 2; ++hc) {
            SCOPED_TRACE(testing::Message() << "target " << target << " hc " << hc);
            Bytes out(static_cast<size_t>(target));
            // Goes in as the number of source bytes on offer and comes back as the number
            // consumed, so it has to be set afresh for each call.
            int covered = int(src.size());
            int n;
            if (hc) {
                // The caller supplies the working state for this call. Its size is asked of the
                // library that will use it, because a different implementation may need a
                // different amount.
                std::vector<char> state(size_t(ours().LZ4_sizeofStateHC()));
                n = ours().LZ4_compress_HC_destSize(state.data(), cp(src), mp(out), &covered,
                                                    target, 9);
            } else {
                n = ours().LZ4_compress_destSize(cp(src), mp(out), &covered, target);
            }
            ASSERT_GT(n, 0);
            EXPECT_LE(n, target);
            EXPECT_GT(covered, 0);
            // The block may fall short of the target by at most 16 bytes: for 1000 it must come
            // out between 984 and 1000. This holds only while the source is too long to fit the
            // target completely.
            EXPECT_GE(n, target - 16); // filled
            Bytes back(static_cast<size_t>(covered));
            // The destination holds exactly the covered bytes, so the decoder must produce
            // precisely the prefix that the compressor said it had consumed.
            EXPECT_EQ(sys().LZ4_decompress_safe(cp(out), mp(back), n, covered), covered);
            EXPECT_TRUE(std::equal(back.begin(), back.end(), src.begin()));
        }
    }
}

TEST(Lz4Compat, PartialDecodingEqualsTheSystemLibrarys)
{
    NEED_LIBS();
    const Bytes src = sample(100000);
    const Bytes z = encode(sys(), src, 0);
    // The targets run from nothing, over a few bytes and the 64 KB mark, to one byte short of the
    // end and the complete output.
    for (int target : {0, 1, 5, 17, 1000, 65536, 99999, 100000}) {
        Bytes a(src.size()), b(src.size());
        const int ra =
            sys().LZ4_decompress_safe_partial(cp(z), mp(a), int(z.size()), target, int(src.size()));
        const int rb = ours().LZ4_decompress_safe_partial(cp(z), mp(b), int(z.size()), target,
                                                          int(src.size()));
        // The target is a minimum: the room given is the complete decoded size, so a decoder may
        // go beyond the target. For that reason only the first target bytes are compared with the
        // source.
        ASSERT_GE(rb, target) << target;
        EXPECT_TRUE(std::equal(b.begin(), b.begin() + target, src.begin())) << target;
        EXPECT_GE(ra, target);
    }
    Bytes out(src.size());
    // This function is told the decoded size and returns the number of compressed bytes it read,
    // so the result is compared with the block's size. It gets no input length and therefore suits
    // only an intact block.
    EXPECT_EQ(ours().LZ4_decompress_fast(cp(z), mp(out), int(src.size())), int(z.size()));
    EXPECT_EQ(out, src);
}

// Blocks of a stream in a ring buffer, compressed by one library and decoded by the other in a
// ring buffer of its own, with and without a starting dictionary.
TEST(Lz4Compat, RingBufferStreamsWithDictionaries)
{
    NEED_LIBS();
    const Bytes src = sample(400000, 9);
    // These 40000 bytes are cut from the source itself, so the early blocks find long matches in
    // the dictionary. The streams refer to this memory instead of copying it, so it must outlive
    // them, which is why it is declared outside the loops.
    const Bytes dict(src.begin() + 1000, src.begin() + 41000);
    for (int dir = 0; dir < 2; ++dir) {
        for (int useDict = 0; useDict < 2; ++useDict) {
            for (int hc = 0; hc < 2; ++hc) {
                SCOPED_TRACE(testing::Message()
                             << "dir " << dir << " dict " << useDict << " hc " << hc);
                Lib& enc = dir ? sys() : ours();
                Lib& dec = dir ? ours() : sys();
                // The ring is 77824 bytes: the 64 KB that matches can reach back, plus three
                // blocks. When it first wraps, at 76920, the history still in reach begins at
                // 11384, so the new block at the start overwrites none of it.
                constexpr size_t kBlock = 4096, kRing = 65536 + 3 * kBlock;
                Bytes ring(kRing), dring(kRing), z(size_t(enc.LZ4_compressBound(kBlock)));
                LZ4_stream_t* s = nullptr;
                LZ4_streamHC_t* h = nullptr;
                if (hc) {
                    h = enc.LZ4_createStreamHC();
                    // The reset sets the level and has to come before the dictionary is loaded,
                    // because it would discard one loaded earlier.
                    enc.LZ4_resetStreamHC(h, 9);
                    if (useDict) enc.LZ4_loadDictHC(h, cp(dict), int(dict.size()));
                } else {
                    s = enc.LZ4_createStream();
                    if (useDict) enc.LZ4_loadDict(s, cp(dict), int(dict.size()));
                }
                LZ4_streamDecode_t* d = dec.LZ4_createStreamDecode();
                // The decoder needs the same dictionary before its first block, since matches in
                // that block may point into it.
                if (useDict) dec.LZ4_setStreamDecode(d, cp(dict), int(dict.size()));
                // Write positions in the encoder's and the decoder's ring. Both advance by the
                // same n and wrap by the same test, so they stay equal; liblz4 asks for this
                // lockstep when the decoding ring is the same size as the encoding one.
                size_t at = 0, dat = 0;
                Bytes back;
                for (size_t pos = 0; pos < src.size();) {
                    // Varies the block length with the position: pos 0 gives 4096, pos 4096 leaves
                    // remainder 1 and gives 3596, and pos 7692 gives 4096 again. The last block is
                    // whatever remains.
                    const size_t n = std::min(kBlock - (pos % 3) * 500, src.size() - pos);
                    // A block is never split over the end of the ring. At 76920 a block of 4096
                    // would end at 81016, beyond 77824, so it starts at 0 and the last 904 bytes
                    // go unused.
                    if (at + n > kRing) at = 0;
                    std::memcpy(ring.data() + at, src.data() + pos, n);
                    const int zn = hc ? enc.LZ4_compress_HC_continue(h, cp(ring) + at, mp(z),
                                                                     int(n), int(z.size()))
                                      : enc.LZ4_compress_fast_continue(s, cp(ring) + at, mp(z),
                                                                       int(n), int(z.size()), 1);
                    ASSERT_GT(zn, 0);
                    if (dat + n > kRing) dat = 0;
                    const int got =
                        dec.LZ4_decompress_safe_continue(d, cp(z), mp(dring) + dat, zn, int(n));
                    // The exact block length is also the capacity, and decoding has to stop at the
                    // first mismatch, because later blocks refer back to this output.
                    ASSERT_EQ(got, int(n)) << pos;
                    back.insert(back.end(), dring.begin() + long(dat),
                                dring.begin() + long(dat + n));
                    at += n;
                    dat += n;
                    pos += n;
                }
                EXPECT_EQ(back, src);
                // Each stream goes back to the library that created it, since only that one knows
                // its layout and allocator.
                if (hc)
                    enc.LZ4_freeStreamHC(h);
                else
                    enc.LZ4_freeStream(s);
                dec.LZ4_freeStreamDecode(d);
            }
        }
    }
}

// The pattern of programs that declare the HC record themselves (262,200 bytes on the stack).
TEST(Lz4Compat, DeclaredHcRecordsWork)
{
    NEED_LIBS();
    const Bytes src = sample(150000);
    const Bytes dict(src.begin(), src.begin() + 30000);
    // The size of this record comes from the header's declaration and not from the library, so the
    // library's HC state must fit inside it. The reset that follows is what makes the raw record a
    // usable stream.
    auto* state = new LZ4_streamHC_t;
    ours().LZ4_resetStreamHC(state, 9);
    ours().LZ4_loadDictHC(state, cp(dict), int(dict.size()));
    Bytes z(size_t(ours().LZ4_compressBound(int(src.size()))));
    const int n =
        ours().LZ4_compress_HC_continue(state, cp(src), mp(z), int(src.size()), int(z.size()));
    // The record came from new, so it goes back through delete and not LZ4_freeStreamHC. Doing
    // this ahead of the assertion frees it on failure too.
    delete state;
    ASSERT_GT(n, 0);
    Bytes back(src.size());
    EXPECT_EQ(sys().LZ4_decompress_safe_usingDict(cp(z), mp(back), n, int(src.size()), cp(dict),
                                                  int(dict.size())),
              int(src.size()));
    EXPECT_EQ(back, src);
}

TEST(Lz4Compat, FramesDecodeWithTheOtherLibraryInPieces)
{
    NEED_LIBS();
    const Bytes src = sample(600000);
    struct Case {
        int level, bsid, linked, ccs, bcs, size;
    };
    // Between them the cases cover both block modes, each checksum on and off, the content size
    // present and absent, the four block sizes, and levels from negative up to 12.
    for (const Case c : {Case{0, 4, 1, 0, 0, 0}, Case{1, 5, 0, 1, 1, 1}, Case{9, 4, 1, 1, 0, 1},
                         Case{12, 7, 0, 0, 1, 0}, Case{-4, 6, 1, 1, 1, 0}}) {
        LZ4F_preferences_t p{};
        p.compressionLevel = c.level;
        p.frameInfo.blockSizeID = LZ4F_blockSizeID_t(c.bsid);
        p.frameInfo.blockMode = c.linked ? LZ4F_blockLinked : LZ4F_blockIndependent;
        p.frameInfo.contentChecksumFlag = LZ4F_contentChecksum_t(c.ccs);
        p.frameInfo.blockChecksumFlag = LZ4F_blockChecksum_t(c.bcs);
        p.frameInfo.contentSize = c.size ? src.size() : 0;
        for (int dir = 0; dir < 2; ++dir) {
            SCOPED_TRACE(testing::Message() << "level " << c.level << " dir " << dir);
            Lib& enc = dir ? sys() : ours();
            Lib& dec = dir ? ours() : sys();
            Bytes z(enc.LZ4F_compressFrameBound(src.size(), &p));
            const size_t zn =
                enc.LZ4F_compressFrame(z.data(), z.size(), src.data(), src.size(), &p);
            // An error comes back as a very large size_t, so it must be ruled out before the value
            // is used to resize the vector.
            ASSERT_FALSE(enc.LZ4F_isError(zn)) << enc.LZ4F_getErrorName(zn);
            z.resize(zn);
            LZ4F_dctx* d = nullptr;
            ASSERT_EQ(dec.LZ4F_createDecompressionContext(&d, 100), 0u);
            LZ4F_frameInfo_t info{};
            // Holds the available bytes on entry and the length of the parsed header on return.
            // The context has then consumed the header, so decoding continues at that offset and
            // not at 0.
            size_t hdr = z.size();
            ASSERT_FALSE(dec.LZ4F_isError(dec.LZ4F_getFrameInfo(d, &info, z.data(), &hdr)));
            EXPECT_EQ(info.contentSize, p.frameInfo.contentSize);
            // A frame of one block is written with independent blocks.
            const size_t blockBytes = size_t(64 * 1024) << (2 * (c.bsid - 4));
            // Ids 4 to 7 give blocks of 64 KB, 256 KB, 1 MB and 4 MB. The 600000 bytes fit in one
            // block for ids 6 and 7, so the case with id 6 asks for linked blocks but must report
            // independent ones.
            EXPECT_EQ(int(info.blockMode), src.size() <= blockBytes ? int(LZ4F_blockIndependent)
                                                                    : int(p.frameInfo.blockMode));
            Bytes back;
            // The drop-in library as decoder gets single bytes, the system's gets 1000 at a time.
            // Here last is the decoder's hint for further input, 0 once the frame is complete; it
            // starts at 1 so that the loop doesn't take the frame as finished.
            size_t pos = hdr, piece = dir ? 1 : 1000, last = 1;
            // Smaller than any block size, so the decoder must hold decoded data back and hand it
            // out over several calls. That is why the loop goes on after the input has run out.
            std::vector<uint8_t> out(7000);
            while (pos < z.size() || last != 0) {
                // Both sizes are overwritten by the call, with the bytes consumed and produced, so
                // they are set again on each pass.
                size_t in = std::min(piece, z.size() - pos), o = out.size();
                last = dec.LZ4F_decompress(d, out.data(), &o, z.data() + pos, &in, nullptr);
                ASSERT_FALSE(dec.LZ4F_isError(last)) << dec.LZ4F_getErrorName(last);
                back.insert(back.end(), out.begin(), out.begin() + long(o));
                pos += in;
                // Without this exit a decoder that wants more input after the end of the frame
                // would loop forever. The check on last below then reports it.
                if (in == 0 && o == 0 && pos >= z.size()) break;
            }
            EXPECT_EQ(last, 0u);
            EXPECT_EQ(back, src);
            dec.LZ4F_freeDecompressionContext(d);
        }
    }
}

TEST(Lz4Compat, DamagedFramesGiveTheSystemLibrarysErrors)
{
    NEED_LIBS();
    const Bytes src = sample(100000);
    LZ4F_preferences_t p{};
    p.frameInfo.contentChecksumFlag = LZ4F_contentChecksumEnabled;
    p.frameInfo.blockChecksumFlag = LZ4F_blockChecksumEnabled;
    Bytes z(sys().LZ4F_compressFrameBound(src.size(), &p));
    // The argument is evaluated first, so the frame is written while the vector still has its full
    // bound, and only then is it cut to the frame's length.
    z.resize(sys().LZ4F_compressFrame(z.data(), z.size(), src.data(), src.size(), &p));
    // With no content size or dictionary id the header is 7 bytes: 0 hits the magic number, 4 and
    // 5 the two descriptor bytes, 6 the header checksum. The block size field follows, so 12 lies
    // in block data, and the next to last byte belongs to the content checksum.
    for (size_t pos :
         {size_t(0), size_t(4), size_t(5), size_t(6), size_t(12), z.size() / 2, z.size() - 2}) {
        Bytes d = z;
        d[pos] ^= 0x21;
        std::string names[2];
        for (int k = 0; k < 2; ++k) {
            Lib& l = k ? ours() : sys();
            LZ4F_dctx* c = nullptr;
            l.LZ4F_createDecompressionContext(&c, 100);
            Bytes out(src.size() + 100);
            size_t in = d.size(), o = out.size();
            const size_t r = l.LZ4F_decompress(c, out.data(), &o, d.data(), &in, nullptr);
            // Errors are compared by name, each translated by the library that returned it. Here
            // "ok" means only that no error was raised, so a request for more input counts as ok
            // as well.
            names[k] = l.LZ4F_isError(r) ? l.LZ4F_getErrorName(r) : "ok";
            l.LZ4F_freeDecompressionContext(c);
        }
        EXPECT_EQ(names[0], names[1]) << pos;
    }
}

} // namespace

namespace {

// In-place decoding: the block at the end of a buffer of the decoded size plus liblz4's margin.
TEST(Lz4Compat, InPlaceDecoding)
{
    NEED_LIBS();
    const Bytes src = sample(300000);
    const Bytes z = encode(sys(), src, 0);
    // The margin grows with the compressed size: a block of 200000 bytes would need 781 + 32 = 813
    // extra. It keeps the output, written from the front, from overtaking input not yet read.
    Bytes buf(src.size() + (z.size() >> 8) + 32);
    std::memcpy(buf.data() + buf.size() - z.size(), z.data(), z.size());
    // Source and destination overlap in one buffer. The capacity passed is the decoded size and
    // not the buffer's, so the margin is never offered as output room.
    EXPECT_EQ(ours().LZ4_decompress_safe(cp(buf) + buf.size() - z.size(), mp(buf), int(z.size()),
                                         int(src.size())),
              int(src.size()));
    EXPECT_TRUE(std::equal(src.begin(), src.end(), buf.begin()));
}

} // namespace
