// Round trip of the deflate encoder stages: the input's first bytes choose the level or
// parameters, window, hash size, block kind, wrapper, piece sizes and a preset dictionary; the
// stream is decoded by zlib (loaded at run time where it exists) and must give the input back.
// Independently of zlib, the LZ77 stage's pairs must expand to the input. Any mismatch aborts.
#include "deflate/encoder.hpp"
#include "keldc.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__linux__) && __has_include(<zlib.h>) && __has_include(<dlfcn.h>)
#include <dlfcn.h>
#include <zlib.h>
// Set only on Linux with both headers present. The headers supply types and ZLIB_VERSION, while
// the functions come from dlsym, so the fuzzer needs no link against libz.
#define KELDC_FUZZ_ZLIB 1
#endif

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "deflate round trip: %s\n", what);
    std::abort();
}

#if KELDC_FUZZ_ZLIB
struct Zlib {
    decltype(&inflateInit2_) init = nullptr;
    decltype(&inflate) run = nullptr;
    decltype(&inflateEnd) end = nullptr;
    decltype(&inflateSetDictionary) dict = nullptr;
    // init doubles as the availability flag: a missing library or any one missing symbol leaves it
    // null. The handle stays open because the pointers must remain valid for the life of the
    // process.
    Zlib()
    {
        void* h = dlopen("libz.so.1", RTLD_NOW);
        if (!h) return;
        init = reinterpret_cast<decltype(init)>(dlsym(h, "inflateInit2_"));
        run = reinterpret_cast<decltype(run)>(dlsym(h, "inflate"));
        end = reinterpret_cast<decltype(end)>(dlsym(h, "inflateEnd"));
        dict = reinterpret_cast<decltype(dict)>(dlsym(h, "inflateSetDictionary"));
        if (!init || !run || !end || !dict) init = nullptr;
    }
};

void check_with_zlib(const std::vector<uint8_t>& packed, int windowBits,
                     const std::vector<uint8_t>& want, const std::vector<uint8_t>& dict)
{
    static const Zlib z;
    if (!z.init) return;
    z_stream s{};
    if (z.init(&s, windowBits, ZLIB_VERSION, int(sizeof(z_stream))) != Z_OK) fail("inflateInit2");
    // The 16 spare bytes let a stream that decodes slightly too long finish and fail on its
    // length; they also keep the output pointer non-null for an empty input.
    std::vector<uint8_t> out(want.size() + 16);
    s.next_in = const_cast<Bytef*>(packed.data());
    s.avail_in = uInt(packed.size());
    s.next_out = out.data();
    s.avail_out = uInt(out.size());
    // A raw stream has no header that could ask for a dictionary, so it must be set before the
    // first inflate call. A zlib header makes inflate stop with Z_NEED_DICT instead, and the call
    // is then repeated.
    if (windowBits < 0 && !dict.empty()) z.dict(&s, dict.data(), uInt(dict.size()));
    int r = z.run(&s, Z_FINISH);
    if (r == Z_NEED_DICT) {
        z.dict(&s, dict.data(), uInt(dict.size()));
        r = z.run(&s, Z_FINISH);
    }
    const size_t got = s.total_out;
    z.end(&s);
    if (r != Z_STREAM_END) fail("zlib refused the stream");
    if (got != want.size() || (got != 0 && std::memcmp(out.data(), want.data(), got) != 0))
        fail("zlib decoded other bytes");
}
#endif

// The LZ77 stage alone, in calls of `call` bytes: its pairs must expand to the input.
void check_pairs(const std::vector<uint8_t>& in, int level, uint32_t window, uint32_t hash,
                 uint32_t call, int32_t space)
{
    // Unused slots start a whole window before position 0, a distance that the check below counts
    // as out of range.
    std::vector<int32_t> head(hash, -int32_t(window)), prev(window, -int32_t(window));
    KelHuffEntry lit[286] = {}, dist[30] = {};
    std::vector<uint8_t> pl(static_cast<size_t>(space));
    std::vector<uint16_t> pd(static_cast<size_t>(space));
    std::vector<uint8_t> out;
    size_t off = 0;
    int32_t pos = 0;
    while (off < in.size()) {
        const uint32_t n = uint32_t(std::min<size_t>(call, in.size() - off));
        const bool last = off + n == in.size();
        const uint8_t* src = in.data() + off;
        uint32_t len = n;
        int32_t room = space;
        if (kelsDeflateLZ77_8u(&src, &len, &pos, src, window, head.data(), prev.data(), hash, lit,
                               dist, pl.data(), pd.data(), &room, level, last ? 2 : 0) != kelOk)
            fail("stage refused valid arguments");
        // The stage lowers room by the pairs it wrote. A distance of 0 marks a literal; otherwise
        // the length is stored minus 3, so 0 copies 3 bytes and 255 copies 258.
        for (int32_t i = 0; i < space - room; ++i) {
            if (pd[size_t(i)] == 0) {
                out.push_back(pl[size_t(i)]);
                continue;
            }
            const size_t d = pd[size_t(i)];
            if (d >= window || d > out.size()) fail("distance out of range");
            // Copies byte by byte because a match may overlap its own output: distance 1 repeats
            // the last byte.
            for (unsigned k = 0; k < pl[size_t(i)] + 3u; ++k)
                out.push_back(out[out.size() - d]);
        }
        // A call may take no input as long as it emits pairs and more input follows; otherwise the
        // loop could spin forever.
        if (n - len == 0 && !(last && len == 0)) {
            if (last || room == space) fail("no progress");
        }
        // Bytes the stage left unread are offered again at the start of the next call.
        off += n - len;
    }
    if (out != in) fail("pairs expand to other bytes");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 6) return 0;
    const uint8_t* cfg = data;
    const std::vector<uint8_t> in(data + 6, data + size);
    kel::formats::deflate::DeflateOptions o;
    const int level = cfg[0] % 30;
    if (cfg[1] & 0x80) {
        // Explicit parameters, kept small so that the fuzzer explores the rules.
        o.params = KelLZ77Params{cfg[1] & 0x0F, 4 + (cfg[2] & 0x1F), 4 + (cfg[2] >> 3), 4 + cfg[3]};
        o.slowPath = (cfg[1] & 0x40) != 0;
        if (o.slowPath && o.params->maxChain == 0) o.params->maxChain = 1;
    } else {
        o.stageLevel = level;
    }
    o.windowSize = 256u << (cfg[4] & 7);
    o.hashSize = 256u << ((cfg[4] >> 3) & 7);
    o.blocks = kel::formats::deflate::BlockKind((cfg[5] & 3) % 3);
    o.wrapper = kel::formats::deflate::Wrapper(((cfg[5] >> 2) & 3) % 3);
    o.blockPairs = 1u + (uint32_t(cfg[3]) << 4);
    o.maxCallBytes = 262u + uint32_t(cfg[2]) * 7;
    std::vector<uint8_t> dict;
    if (cfg[5] & 0x10) {
        const size_t n = std::min<size_t>(in.size() / 2, size_t(cfg[5] >> 5) * 97 + 2);
        dict.assign(in.begin(), in.begin() + ptrdiff_t(n));
        o.dictionary = dict;
    }
    kel::formats::deflate::DeflateEncoder enc(o);
    std::vector<uint8_t> packed;
    const size_t piece = 1 + cfg[3] * 13u;
    for (size_t off = 0; off < in.size(); off += piece)
        enc.write(std::span<const uint8_t>(in.data() + off, std::min(piece, in.size() - off)),
                  packed);
    enc.finish(packed);
#if KELDC_FUZZ_ZLIB
    const int wb = o.wrapper == kel::formats::deflate::Wrapper::kRaw    ? -15
                   : o.wrapper == kel::formats::deflate::Wrapper::kZlib ? 15
                                                                        : 31;
    check_with_zlib(packed, wb, in, dict);
#endif
    check_pairs(in, level, o.windowSize, o.hashSize, 262u + cfg[2] * 3u, 1 + cfg[1] % 64);
    return 0;
}
