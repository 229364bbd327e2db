// The fastest deflate path at sizes 64 B .. 4 MiB (text-like data) next to zlib and libdeflate
// at level 1. Our dynamic rows include the statistics pass, the code tables and the header.
// The *_by_data rows take 1 MiB of four kinds of data (the argument): 0 the text, 1 random bytes,
// 2 random bytes with a 1 KiB copy every 4 KiB, 3 random letters of a 16-letter alphabet (few
// and short matches), next to ISA-L at levels 0 and 1; run them with
// --benchmark_enable_random_interleaving=true --benchmark_repetitions=7 for ratios.
// The Probe_* rows time the search alone (literal counts, no emission) in two forms that find
// the same matches: the encoder's one-position-at-a-time chain, and 16 positions a step with
// AVX-512 gathers; see the comment above them.
#include "deflate/fastest/fastest_stream.hpp"
#include "keldc.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#if KELDC_HAVE_PEER_ZLIB
#include <zlib.h>
#endif
#if KELDC_HAVE_PEER_DEFLATE
#include <libdeflate.h>
#endif
#if KELDC_HAVE_PEER_ISAL
#include <isa-l.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace {

// Times compressors on prefixes of one generated buffer and reports speed and compression ratio.
// The buffer is built on first use and shared afterwards, so the rows work on the same bytes. A
// benchmark passes its compressor as a callable to the common driver, which cuts the prefix, runs
// the timed loop and turns the returned output length into the ratio counter. Work memory for the
// peer libraries is set up before the driver starts, so it stays out of the measured time.
const std::vector<uint8_t>& text()
{
    static const auto d = [] {
        static const char* words[] = {"the ",    "of ",     "stream ",  "deflate ",
                                      "window ", "match ",  "literal ", "code ",
                                      "table ",  "header ", "bits ",    "\n"};
        // The fixed seed gives the same text in each run, so ratios from different runs can be
        // compared.
        std::mt19937 rng(7);
        std::vector<uint8_t> v;
        while (v.size() < (4u << 20)) {
            const std::string w = words[rng() % 12];
            v.insert(v.end(), w.begin(), w.end());
            if (rng() % 5 == 0) v.push_back(uint8_t('0' + rng() % 10));
        }
        // The loop can overshoot by part of a word or a digit; the cut leaves exactly 4 MiB, the
        // largest size requested below.
        v.resize(4u << 20);
        return v;
    }();
    return d;
}

// 1 MiB of the given kind (see the top of this file).
const std::vector<uint8_t>& data_of_kind(int64_t kind)
{
    static const auto all = [] {
        std::vector<std::vector<uint8_t>> v(4);
        v[0].assign(text().begin(), text().begin() + (1 << 20));
        std::mt19937 rng(11);
        for (size_t k = 1; k < 4; ++k) {
            v[k].resize(1 << 20);
            for (auto& b : v[k])
                b = k == 3 ? uint8_t('a' + rng() % 16) : uint8_t(rng());
        }
        for (size_t p = 4096; p + 1024 <= v[2].size(); p += 4096)
            for (size_t i = 0; i < 1024; ++i)
                v[2][p + i] = v[2][p + i - 1000];
        return v;
    }();
    return all[size_t(kind)];
}

// Times f over `in` (f returns the compressed size) and reports the speed and the ratio.
template <class F> void time_on(benchmark::State& state, std::span<const uint8_t> in, F f)
{
    size_t out = 0;
    for (auto _ : state) {
        out = f(in);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
    state.counters["ratio"] = double(in.size()) / double(out ? out : 1);
}

// The data kind range(0).
template <class F> void run_data(benchmark::State& state, F f)
{
    const std::vector<uint8_t>& d = data_of_kind(state.range(0));
    time_on(state, {d.data(), d.size()}, f);
}

// The first range(0) bytes of the text.
template <class F> void run(benchmark::State& state, F f)
{
    time_on(state, {text().data(), size_t(state.range(0))}, f);
}

void Fastest_dynamic_kelDC(benchmark::State& s)
{
    run(s, [](std::span<const uint8_t> in) {
        return kel::formats::deflate::fastest::deflate_raw(in).size();
    });
}
BENCHMARK(Fastest_dynamic_kelDC)->RangeMultiplier(4)->Range(64, 4 << 20);

void Fastest_fixed_kelDC(benchmark::State& s)
{
    kel::formats::deflate::fastest::Options o;
    o.dynamic = false;
    run(s, [o](std::span<const uint8_t> in) {
        return kel::formats::deflate::fastest::deflate_raw(in, o).size();
    });
}
BENCHMARK(Fastest_fixed_kelDC)->RangeMultiplier(4)->Range(64, 4 << 20);

void Fastest_dynamic_by_data_kelDC(benchmark::State& s)
{
    run_data(s, [](std::span<const uint8_t> in) {
        return kel::formats::deflate::fastest::deflate_raw(in).size();
    });
}
BENCHMARK(Fastest_dynamic_by_data_kelDC)->DenseRange(0, 3);

void Fastest_fixed_by_data_kelDC(benchmark::State& s)
{
    kel::formats::deflate::fastest::Options o;
    o.dynamic = false;
    run_data(s, [o](std::span<const uint8_t> in) {
        return kel::formats::deflate::fastest::deflate_raw(in, o).size();
    });
}
BENCHMARK(Fastest_fixed_by_data_kelDC)->DenseRange(0, 3);

// The per-block work of dynamic codes besides the passes over the data: code tables from the
// statistics of a 64 KiB sample (and from the same counts raised to whole-block size, which
// needs more tries to fit the length limit), then the header.
void Fastest_code_tables_kelDC(benchmark::State& state)
{
    uint32_t lf[286] = {}, df[30] = {};
    std::vector<int32_t> head(65536, -32768);
    const uint8_t* src = text().data();
    uint32_t len = 65536;
    int32_t pos = 0;
    kelsDeflateLZ77FastestGetStat_8u(&src, &len, &pos, src, 32768, head.data(), 65536, lf, df, 2);
    for (int i = 0; i < state.range(0); ++i) {
        for (auto& c : lf)
            c *= 2;
        for (auto& c : df)
            c *= 2;
    }
    KelHuffEntry lit[286], dist[30];
    uint8_t header[288];
    uint32_t bytes = 0, bits = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(kelsDeflateLZ77FastestGenHuffTable_8u(lf, df, lit, dist));
        benchmark::DoNotOptimize(
            kelsDeflateLZ77FastestGenHeader_8u(lit, dist, header, &bytes, &bits));
    }
}
BENCHMARK(Fastest_code_tables_kelDC)->Arg(0)->Arg(4);

#if defined(__x86_64__) && defined(__GNUC__)
// The search of the fastest path probes every position in turn: its hash, the table slot (the
// caller's 65536 x 4-byte table), the candidate's first four bytes, then a match or a literal.
// The batch form probes 16 positions a step with the same rule: the hashes in a vector (the
// CRC-32C step as two carry-less products), one gather of the 16 slots, and for a lane whose
// hash an earlier lane shares (vpconflictd) that lane's position as its candidate, as the table
// would hold it after the earlier lanes' literals; then one gather of the candidates' words and
// one compare. The lanes before the first hit are literals, their positions go into the table in
// order, and the hit is taken as a match. The next step's slots are gathered before this step
// is resolved; they are gathered again when a hash of this step recurs among them. Both forms
// count the same matches and leave the same table (checked before timing).
struct ProbeCounts {
    uint64_t matches = 0;
    uint64_t matched = 0; // bytes covered by matches
    uint32_t lit[256] = {};
    std::vector<int32_t> head = std::vector<int32_t>(65536, -32768);
    bool operator==(const ProbeCounts& o) const
    {
        return matches == o.matches && matched == o.matched &&
               std::memcmp(lit, o.lit, sizeof lit) == 0 && head == o.head;
    }
};

constexpr uint32_t kProbeMask = 65535;
constexpr int64_t kProbeWindow = 32768;

inline uint32_t probe_load32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

[[gnu::target("sse4.2")]] inline uint32_t probe_hash(const uint8_t* p)
{
    return _mm_crc32_u32(0, probe_load32(p)) & kProbeMask;
}

[[gnu::target("sse4.2")]] inline uint32_t probe_match_len(const uint8_t* a, const uint8_t* b)
{
    for (uint32_t k = 0; k < 256; k += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k));
        const uint32_t d = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))) ^ 0xFFFFu;
        if (d != 0) return k + uint32_t(__builtin_ctz(d));
    }
    if (a[256] != b[256]) return 256;
    return a[257] != b[257] ? 257 : 258;
}

// The encoder's step: the next position's hash computed meanwhile (h holds ip's), and the
// candidate's validity folded into the compare so that only "match or literal" is a branch.
// Returns whether ip started a match.
[[gnu::target("sse4.2"), gnu::always_inline]] inline bool
probe_step(const uint8_t* src, const uint8_t*& ip, uint32_t& h, ProbeCounts& c)
{
    int32_t* const head = c.head.data();
    const int32_t pos = int32_t(ip - src);
    const int32_t cand = head[h];
    head[h] = pos;
    const uint32_t h1 = probe_hash(ip + 1);
    const int64_t back = int64_t(pos) - cand;
    uintptr_t keep = uintptr_t(0) - uintptr_t(uint64_t(back - 1) < uint64_t(kProbeWindow - 1));
    __asm__("" : "+r"(keep));
    const uint8_t* const cp = ip - ptrdiff_t(uintptr_t(back) & keep);
    if (((probe_load32(ip) ^ probe_load32(cp)) | uint32_t(keep + 1)) == 0) {
        const uint32_t len = probe_match_len(ip, cp);
        ++c.matches;
        c.matched += len;
        head[h1] = pos + 1;
        head[probe_hash(ip + 2)] = pos + 2;
        head[probe_hash(ip + 3)] = pos + 3;
        ip += len;
        h = probe_hash(ip);
        return true;
    }
    ++c.lit[*ip];
    ++ip;
    h = h1;
    return false;
}

[[gnu::target("sse4.2"), gnu::noinline]] void probe_scalar(const uint8_t* src, size_t n,
                                                           ProbeCounts& c)
{
    const uint8_t* ip = src;
    const uint8_t* const end = src + n - 258;
    uint32_t h = probe_hash(ip);
    while (ip < end)
        probe_step(src, ip, h, c);
}

// GCC 12 takes the placeholder operands inside the AVX-512 intrinsics for uninitialised values.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#define KELDC_PROBE_AVX512                                                                         \
    gnu::target("avx512f,avx512bw,avx512cd,avx512vl,avx512dq,avx512vbmi,avx512vp2intersect,"       \
                "vpclmulqdq,pclmul,sse4.2,bmi,bmi2,lzcnt")

// The CRC-32C step of 16 words (no preset, no complement) masked to the table: per word w,
// the high half of clmul(low half of clmul(w, mu), P) (Barrett reduction, reflected constants).
[[KELDC_PROBE_AVX512]] inline __m512i probe_hash16(__m512i w)
{
    const __m512i mu = _mm512_set1_epi64(0x0DEA713F1LL);
    const __m512i poly = _mm512_set1_epi64(0x105EC76F1LL);
    const __m512i lo32 = _mm512_set1_epi64(0xFFFFFFFFLL);
    const __m512i even = _mm512_and_si512(w, lo32); // words 0 and 2 of each 128-bit lane
    const __m512i odd = _mm512_srli_epi64(w, 32);   // words 1 and 3
    const __m512i e =
        _mm512_and_si512(_mm512_unpacklo_epi64(_mm512_clmulepi64_epi128(even, mu, 0x00),
                                               _mm512_clmulepi64_epi128(even, mu, 0x01)),
                         lo32);
    const __m512i o =
        _mm512_and_si512(_mm512_unpacklo_epi64(_mm512_clmulepi64_epi128(odd, mu, 0x00),
                                               _mm512_clmulepi64_epi128(odd, mu, 0x01)),
                         lo32);
    const __m512i re = _mm512_unpacklo_epi64(_mm512_clmulepi64_epi128(e, poly, 0x00),
                                             _mm512_clmulepi64_epi128(e, poly, 0x01));
    const __m512i ro = _mm512_unpacklo_epi64(_mm512_clmulepi64_epi128(o, poly, 0x00),
                                             _mm512_clmulepi64_epi128(o, poly, 0x01));
    return _mm512_and_si512(_mm512_mask_blend_epi32(0xAAAA, _mm512_srli_epi64(re, 32), ro),
                            _mm512_set1_epi32(int32_t(kProbeMask)));
}

// The words at positions q .. q + 15 (word_bytes: byte i / 4 + i % 4 in byte i).
[[KELDC_PROBE_AVX512]] inline __m512i probe_words16(__m512i word_bytes, const uint8_t* q)
{
    return _mm512_permutexvar_epi8(word_bytes, _mm512_zextsi256_si512(_mm256_loadu_si256(
                                                   reinterpret_cast<const __m256i*>(q))));
}

// SwitchAfter 0: batches throughout. Otherwise positions go one at a time, and batches start
// after that many literals in a row, up to the next match.
template <uint32_t SwitchAfter>
[[KELDC_PROBE_AVX512, gnu::noinline]] void probe_batch16(const uint8_t* src, size_t n,
                                                         ProbeCounts& c)
{
    const uint8_t* ip = src;
    const uint8_t* const end = src + n - 258;
    int32_t* const head = c.head.data();
    const __m512i iota = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    alignas(64) uint8_t spread[64];
    for (uint32_t i = 0; i < 64; ++i)
        spread[i] = uint8_t(i / 4 + i % 4);
    const __m512i word_bytes = _mm512_load_si512(spread);
    const __m512i w_minus_1 = _mm512_set1_epi32(int32_t(kProbeWindow - 1));
    const __m512i one = _mm512_set1_epi32(1);
    const __m512i thirty_one = _mm512_set1_epi32(31);
    alignas(64) uint32_t hs[16];
    uint32_t run = SwitchAfter;
    uint32_t hs1 = probe_hash(ip);
    while (ip + 32 <= end) {
        if (run < SwitchAfter) {
            run = probe_step(src, ip, hs1, c) ? 0 : run + 1;
            continue;
        }
        __m512i w = probe_words16(word_bytes, ip);
        __m512i h = probe_hash16(w);
        __m512i slots = _mm512_i32gather_epi32(h, head, 4);
        for (;;) {
            const int32_t pos = int32_t(ip - src);
            const __m512i w2 = probe_words16(word_bytes, ip + 16);
            const __m512i h2 = probe_hash16(w2);
            const __m512i slots2 = _mm512_i32gather_epi32(h2, head, 4);
            __mmask16 shared_here, shared_next;
            _mm512_2intersect_epi32(h, h2, &shared_here, &shared_next);
            // Candidate offsets from ip: the latest earlier lane with the same hash, else the slot.
            const __m512i conflicts = _mm512_conflict_epi32(h);
            const __m512i off =
                _mm512_mask_sub_epi32(_mm512_sub_epi32(slots, _mm512_set1_epi32(pos)),
                                      _mm512_test_epi32_mask(conflicts, conflicts), thirty_one,
                                      _mm512_lzcnt_epi32(conflicts));
            const __m512i back = _mm512_sub_epi32(iota, off);
            const __mmask16 valid = _mm512_cmplt_epu32_mask(_mm512_sub_epi32(back, one), w_minus_1);
            const __m512i cw = _mm512_mask_i32gather_epi32(_mm512_ternarylogic_epi32(w, w, w, 0x55),
                                                           valid, off, ip, 1);
            const __mmask16 hit = _mm512_mask_cmpeq_epi32_mask(valid, cw, w);
            const uint32_t k = _tzcnt_u32(uint32_t(hit) | 0x10000u);
            _mm512_store_si512(hs, h);
            for (uint32_t i = 0; i < k; ++i) {
                head[hs[i]] = pos + int32_t(i);
                ++c.lit[ip[i]];
            }
            if (k < 16) {
                ip += k;
                const int32_t p = pos + int32_t(k);
                head[hs[k]] = p;
                const int32_t b =
                    _mm512_cvtsi512_si32(_mm512_maskz_compress_epi32(__mmask16(1u << k), back));
                const uint32_t len = probe_match_len(ip, ip - b);
                ++c.matches;
                c.matched += len;
                for (int32_t q = 1; q <= 3; ++q)
                    head[probe_hash(ip + q)] = p + q;
                ip += len;
                break;
            }
            ip += 16;
            if (ip + 32 > end) break;
            w = w2;
            h = h2;
            slots = shared_next != 0 ? _mm512_i32gather_epi32(h2, head, 4) : slots2;
        }
        run = 0;
        hs1 = probe_hash(ip);
    }
    while (ip < end)
        probe_step(src, ip, hs1, c);
}
#undef KELDC_PROBE_AVX512
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Kinds 0..3 as above, then the first 4 MiB of corpus files (the argument minus 4).
const std::vector<uint8_t>* probe_input(int64_t arg)
{
    if (arg < 4) return &data_of_kind(arg);
    static const char* const files[] = {"exe-gdb.elf", "image-2048x1536.rgb", "mixed-docs.tar",
                                        "prose-python-docs.txt", "source-libstdcxx.txt"};
    static std::vector<uint8_t> loaded[5];
    std::vector<uint8_t>& v = loaded[arg - 4];
    if (v.empty()) {
        const std::string path = std::string(KELDC_CORPUS_DIR) + "/" + files[arg - 4];
        if (FILE* f = std::fopen(path.c_str(), "rb")) {
            v.resize(4u << 20);
            v.resize(std::fread(v.data(), 1, v.size(), f));
            std::fclose(f);
        }
    }
    return v.size() > 1024 ? &v : nullptr;
}

void run_probe(benchmark::State& state, void (*probe)(const uint8_t*, size_t, ProbeCounts&))
{
    if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512cd") ||
        !__builtin_cpu_supports("avx512vbmi") || !__builtin_cpu_supports("avx512vp2intersect") ||
        !__builtin_cpu_supports("vpclmulqdq") || !__builtin_cpu_supports("sse4.2")) {
        state.SkipWithError("needs AVX-512 F/CD/VBMI/VP2INTERSECT and VPCLMULQDQ");
        return;
    }
    const std::vector<uint8_t>* in = probe_input(state.range(0));
    if (in == nullptr) {
        state.SkipWithError("corpus file missing");
        return;
    }
    ProbeCounts want, got, got16;
    probe_scalar(in->data(), in->size(), want);
    probe_batch16<0>(in->data(), in->size(), got);
    probe_batch16<16>(in->data(), in->size(), got16);
    if (!(want == got) || !(want == got16)) {
        state.SkipWithError("the two forms disagree");
        return;
    }
    for (auto _ : state) {
        ProbeCounts c;
        probe(in->data(), in->size(), c);
        benchmark::DoNotOptimize(c.matches);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in->size()));
    state.counters["matches/KiB"] = double(want.matches) * 1024.0 / double(in->size());
}

void Probe_scalar(benchmark::State& s)
{
    run_probe(s, probe_scalar);
}
BENCHMARK(Probe_scalar)->DenseRange(0, 8);
void Probe_batch16(benchmark::State& s)
{
    run_probe(s, probe_batch16<0>);
}
BENCHMARK(Probe_batch16)->DenseRange(0, 8);
void Probe_batch16_after_16_literals(benchmark::State& s)
{
    run_probe(s, probe_batch16<16>);
}
BENCHMARK(Probe_batch16_after_16_literals)->DenseRange(0, 8);
#endif

#if KELDC_HAVE_PEER_ZLIB
void Level1_zlib(benchmark::State& s)
{
    std::vector<uint8_t> out(compressBound(uLong(4u << 20)));
    run(s, [&out](std::span<const uint8_t> in) {
        uLongf n = uLongf(out.size());
        compress2(out.data(), &n, in.data(), uLong(in.size()), 1);
        return size_t(n);
    });
}
BENCHMARK(Level1_zlib)->RangeMultiplier(4)->Range(64, 4 << 20);
#endif

#if KELDC_HAVE_PEER_DEFLATE
void Level1_libdeflate(benchmark::State& s)
{
    libdeflate_compressor* c = libdeflate_alloc_compressor(1);
    std::vector<uint8_t> out(libdeflate_deflate_compress_bound(c, 4u << 20));
    run(s, [&](std::span<const uint8_t> in) {
        return libdeflate_deflate_compress(c, in.data(), in.size(), out.data(), out.size());
    });
    libdeflate_free_compressor(c);
}
BENCHMARK(Level1_libdeflate)->RangeMultiplier(4)->Range(64, 4 << 20);
#endif

#if KELDC_HAVE_PEER_ISAL
// One stream per call, as the corpus rows run it: level 0 with its table set fixed in advance,
// level 1 with its level buffer.
void isal_level(benchmark::State& s, uint32_t level)
{
    std::vector<uint8_t> out((1 << 20) + (1 << 19) + 65536);
    std::vector<uint8_t> lvl(ISAL_DEF_LVL1_DEFAULT);
    run_data(s, [&](std::span<const uint8_t> in) {
        isal_zstream z;
        isal_deflate_init(&z);
        z.level = level;
        if (level != 0) {
            z.level_buf = lvl.data();
            z.level_buf_size = uint32_t(lvl.size());
        }
        z.end_of_stream = 1;
        z.flush = NO_FLUSH;
        z.next_in = const_cast<uint8_t*>(in.data());
        z.avail_in = uint32_t(in.size());
        z.next_out = out.data();
        z.avail_out = uint32_t(out.size());
        isal_deflate(&z);
        return size_t(z.total_out);
    });
}
void Level0_by_data_isal(benchmark::State& s)
{
    isal_level(s, 0);
}
BENCHMARK(Level0_by_data_isal)->DenseRange(0, 3);
void Level1_by_data_isal(benchmark::State& s)
{
    isal_level(s, 1);
}
BENCHMARK(Level1_by_data_isal)->DenseRange(0, 3);
#endif

} // namespace
