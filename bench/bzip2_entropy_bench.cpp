// Microbenchmarks of the bzip2 entropy stages on move-to-front output of text: zero-run coding,
// table choice and symbol coding, table-section reading and symbol decoding, block decoding.
#include "bench_data.hpp"
#include "keldc.h"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <vector>

namespace {

// Ranks shaped like move-to-front output: many zeros, small ranks common.
std::vector<uint8_t> ranks(size_t n)
{
    std::vector<uint8_t> r(n);
    uint32_t x = 12345;
    for (auto& v : r) {
        x = x * 1103515245u + 12345u;
        const uint32_t k = (x >> 16) & 0xFF;
        // Half of the 256 values of k give 0. The 72 values from 128 to 199 give 1 to 4. The last
        // 56 run twice through 1 to 28: k = 200 gives 1 + 4 = 5, and k = 224 gives 1 + 0 = 1.
        v = static_cast<uint8_t>(k < 128 ? 0 : (k < 200 ? 1 + (k & 3) : 1 + k % 28));
    }
    return r;
}

// One block ready for the Huffman stage: its symbols, how often each occurs, and the alphabet
// size. The three must agree, since the encoder is given all of them.
struct Block {
    std::vector<uint16_t> syms;
    std::vector<uint32_t> freq;
    int alpha = 31; // ranks 1 to 28 (symbols 2 to 29) and the end-of-block symbol 30
};

// Draws n ranks, codes their zero runs, then appends the end-of-block symbol by hand. A changed
// rank range in ranks() means changing alpha and the constant 30 here as well.
Block block(size_t n)
{
    Block b;
    auto r = ranks(n);
    // A zero run never takes more symbols than it has zeros, and another rank takes one, so n
    // entries hold the coded ranks. The extra one leaves room for the end-of-block symbol.
    b.syms.resize(n + 1);
    // 258 is the largest bzip2 alphabet: two run symbols, 255 nonzero ranks and the end of block.
    b.freq.assign(258, 0);
    const uint8_t* src = r.data();
    int32_t sl = static_cast<int32_t>(n), dl = static_cast<int32_t>(n);
    kelsEncodeZ1Z2_BZ2_8u16u(&src, &sl, b.syms.data(), &dl, b.freq.data());
    // dl went in as the capacity and comes back as the number of symbols written.
    b.syms.resize(static_cast<size_t>(dl));
    b.syms.push_back(30);
    // The end symbol is added after the counting, so its count must be raised here; otherwise the
    // tables would be built from a histogram that lacks a symbol in the data.
    ++b.freq[30];
    return b;
}

// Times the zero-run stage on its own. Source pointer and both lengths are passed by address, so
// they are set again for each iteration.
void ZeroRunEncode(benchmark::State& state)
{
    auto r = ranks(static_cast<size_t>(state.range(0)));
    std::vector<uint16_t> out(r.size());
    std::vector<uint32_t> freq(258);
    for (auto _ : state) {
        const uint8_t* src = r.data();
        int32_t sl = static_cast<int32_t>(r.size()), dl = sl;
        kelsEncodeZ1Z2_BZ2_8u16u(&src, &sl, out.data(), &dl, freq.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(ZeroRunEncode)->Arg(4096)->Arg(900000);

// Times the three encoder steps together: init from the histogram, then the table section, then
// the symbols. They share one state and must run in this order.
void HuffEncode(benchmark::State& state)
{
    Block b = block(static_cast<size_t>(state.range(0)));
    const int32_t len = static_cast<int32_t>(b.syms.size());
    int32_t size = 0;
    kelsEncodeHuffGetSize_BZ2_16u8u(len, &size);
    // Three bytes per symbol is 24 bits, more than the 20 bits a bzip2 code may have. The fixed
    // 20000 is for the table section, which shares this buffer.
    std::vector<uint8_t> mem(static_cast<size_t>(size)), out(static_cast<size_t>(len) * 3 + 20000);
    // The state lives inside mem, whose size the library gave, so mem must outlive st.
    auto* st = reinterpret_cast<KelBz2HuffEncState*>(mem.data());
    for (auto _ : state) {
        kelsEncodeHuffInit_BZ2_16u8u(b.alpha, b.freq.data(), b.syms.data(), len, st);
        uint32_t code = 0;
        int32_t bits = 0, cap = static_cast<int32_t>(out.size());
        // cap enters as the space available and returns as the bytes written. code and bits carry
        // the unfinished bits over to the symbol coding, because the two sections are not byte
        // aligned.
        kelsPackHuffContext_BZ2_16u8u(&code, &bits, out.data(), &cap, st);
        const uint16_t* sp = b.syms.data();
        // The symbols go straight behind the table section, so their room is the whole buffer less
        // cap.
        int32_t sl = len, cap2 = static_cast<int32_t>(out.size()) - cap;
        kelsEncodeHuff_BZ2_16u8u(&code, &bits, &sp, &sl, out.data() + cap, &cap2, st);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * len);
}
BENCHMARK(HuffEncode)->Arg(4096)->Arg(900000);

// Encodes one block before the loop with the same steps as HuffEncode, then times reading the
// tables and decoding the symbols.
void HuffDecode(benchmark::State& state)
{
    Block b = block(static_cast<size_t>(state.range(0)));
    const int32_t len = static_cast<int32_t>(b.syms.size());
    int32_t size = 0;
    kelsEncodeHuffGetSize_BZ2_16u8u(len, &size);
    std::vector<uint8_t> mem(static_cast<size_t>(size)), out(static_cast<size_t>(len) * 3 + 20000);
    auto* st = reinterpret_cast<KelBz2HuffEncState*>(mem.data());
    kelsEncodeHuffInit_BZ2_16u8u(b.alpha, b.freq.data(), b.syms.data(), len, st);
    uint32_t code = 0;
    int32_t bits = 0, cap = static_cast<int32_t>(out.size());
    kelsPackHuffContext_BZ2_16u8u(&code, &bits, out.data(), &cap, st);
    const uint16_t* sp = b.syms.data();
    int32_t sl = len, cap2 = static_cast<int32_t>(out.size()) - cap;
    kelsEncodeHuff_BZ2_16u8u(&code, &bits, &sp, &sl, out.data() + cap, &cap2, st);
    // cap + cap2 is what the two calls wrote; the buffer keeps 8 bytes beyond that, and they count
    // as input for the decoder.
    out.resize(static_cast<size_t>(cap + cap2) + 8);
    kelsDecodeHuffGetSize_BZ2_8u16u(len, &size);
    std::vector<uint8_t> dmem(static_cast<size_t>(size));
    auto* ds = reinterpret_cast<KelBz2HuffDecState*>(dmem.data());
    std::vector<uint16_t> syms(static_cast<size_t>(len));
    for (auto _ : state) {
        // The tables are read again in each iteration. The bit buffer c, its count nb and the
        // input position then pass from the table reader to the symbol decoder, which continues
        // mid-byte.
        kelsDecodeHuffInit_BZ2_8u16u(b.alpha, ds);
        uint32_t c = 0;
        int32_t nb = 0, n = static_cast<int32_t>(out.size());
        const uint8_t* p = out.data();
        kelsUnpackHuffContext_BZ2_8u16u(&c, &nb, &p, &n, ds);
        // Output room in symbols, the end-of-block symbol included, as len was taken after it was
        // appended.
        int32_t room = len;
        kelsDecodeHuff_BZ2_8u16u(&c, &nb, &p, &n, syms.data(), &room, ds);
        benchmark::DoNotOptimize(syms.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * len);
}
BENCHMARK(HuffDecode)->Arg(4096)->Arg(900000);

void BlockDecode(benchmark::State& state)
{
    Block b = block(static_cast<size_t>(state.range(0)));
    // Takes the end-of-block symbol off again, so this call gets run and rank symbols only.
    b.syms.pop_back();
    uint8_t inUse[256] = {};
    // Marks 29 byte values as used, 0, 3, 6 up to 84. That matches ranks 0 to 28 and the 29 passed
    // to the call below.
    for (int v = 0; v < 29; ++v)
        inUse[v * 3] = 1;
    const uint32_t cap = static_cast<uint32_t>(state.range(0));
    // The symbols came from this many ranks, so they expand to exactly cap bytes. The work buffer
    // has four bytes for each of them.
    std::vector<uint8_t> out(cap), work(4 * static_cast<size_t>(cap));
    for (auto _ : state) {
        // Passed by address, so it is set back to the full capacity for each iteration.
        uint32_t len = cap;
        kelsDecodeBlock_BZ2_16u8u(b.syms.data(), static_cast<int32_t>(b.syms.size()), out.data(),
                                  &len, 0, 29, inUse, work.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BlockDecode)->Arg(4096)->Arg(900000);

// A block of text through the forward stages (transform, move-to-front, zero runs), decoded back:
// real rank statistics and a real transition vector, whose walk has the locality of text.
void BlockDecodeText(benchmark::State& state)
{
    const auto& text = kel::bench::text_data();
    const int32_t n = static_cast<int32_t>(state.range(0));
    uint32_t size = 0;
    kelsBWTFwdGetSize_8u(n, &size);
    std::vector<uint8_t> work(size), last(static_cast<size_t>(n));
    int32_t index = 0;
    kelsBWTFwd_8u(text.data(), last.data(), n, &index, work.data());
    uint8_t inUse[256] = {};
    for (int32_t i = 0; i < n; ++i)
        inUse[text[static_cast<size_t>(i)]] = 1;
    int32_t dict = 0;
    kelsReduceDictionary_8u_I(inUse, last.data(), n, &dict);
    KelMtfState mtf;
    kelsMTFInit_8u(&mtf);
    kelsMTFFwd_8u(last.data(), last.data(), n, &mtf);
    std::vector<uint16_t> syms(static_cast<size_t>(n));
    uint32_t freq[258] = {};
    const uint8_t* rp = last.data();
    int32_t rl = n, sl = n;
    kelsEncodeZ1Z2_BZ2_8u16u(&rp, &rl, syms.data(), &sl, freq);
    const uint32_t cap = static_cast<uint32_t>(n);
    std::vector<uint8_t> out(cap), cells(4 * static_cast<size_t>(cap));
    for (auto _ : state) {
        uint32_t len = cap;
        kelsDecodeBlock_BZ2_16u8u(syms.data(), sl, out.data(), &len, index,
                                  static_cast<uint32_t>(dict), inUse, cells.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BlockDecodeText)->Arg(65536)->Arg(900000);

} // namespace
