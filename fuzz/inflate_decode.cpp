// The table builder and the decoder on arbitrary input: the first bytes choose the tables
// (fixed, code lengths for the builder, or raw table bytes), the split point and the room; the
// rest is block data, decoded whole (with the fast loop where the block is long enough) and
// again in two pieces split at the chosen byte into a small room, which must agree. The record
// is one heap block of its size, and the history ring exactly its windowSize (32768, or a smaller
// power of two picked by the input, for which only the bounds are checked).
#include "keldc.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

struct Result {
    std::vector<uint8_t> out;
    KelResult r = kelOk;
};

constexpr size_t kMaxOut = 1u << 18;

Result run(const std::vector<uint8_t>& body, const KelInflateState& tables, size_t split,
           uint32_t room, uint32_t windowSize)
{
    std::unique_ptr<KelInflateState> record(new KelInflateState(tables));
    KelInflateState& st = *record;
    // 32768 is as large as any distance, so both runs see the same history.
    std::vector<uint8_t> ring(windowSize, 0x5A);
    st.window = ring.data();
    st.windowSize = windowSize;
    // Exact-size pieces, so that a read past a piece's end hits the sanitizer's red zone.
    const std::vector<uint8_t> first(body.begin(), body.begin() + static_cast<long>(split));
    const std::vector<uint8_t> second(body.begin() + static_cast<long>(split), body.end());
    Result res;
    std::vector<uint8_t> piece(room);
    uint32_t code = 0, bits = 0, winIdx = 0;
    KelInflateMode mode = kelInflateSymbolStart;
    size_t pos = 0;
    while (res.out.size() < kMaxOut) {
        const bool in_first = pos < split;
        static const uint8_t kNone = 0; // an empty piece still needs a valid pointer
        const uint8_t* base = in_first         ? first.data() + pos
                              : second.empty() ? &kNone
                                               : second.data() + (pos - split);
        const uint32_t given = static_cast<uint32_t>(in_first ? split - pos : body.size() - pos);
        const uint8_t* src = base;
        uint32_t srcLen = given;
        uint8_t* dst = piece.data();
        uint32_t dstLen = room;
        res.r = kelsInflate_8u(&src, &srcLen, &code, &bits, winIdx, &dst, &dstLen, 0, &mode, &st);
        if (bits > 32 || src < base || src > base + given ||
            srcLen != given - static_cast<uint32_t>(src - base))
            std::abort();
        const size_t n = static_cast<size_t>(dst - piece.data());
        res.out.insert(res.out.end(), piece.data(), dst);
        for (size_t i = 0; i < n; ++i)
            ring[(winIdx + i) % windowSize] = piece[i];
        winIdx = static_cast<uint32_t>((winIdx + n) % windowSize);
        pos += static_cast<size_t>(src - base);
        if (res.r != kelOk || mode == kelInflateBlockEnd) break;
        if (n == 0 && srcLen == 0 && !in_first) break; // the source ran out
    }
    return res;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4) return 0;
    KelInflateState st{};
    size_t at = 4;
    if (data[0] & 1) {
        // Code lengths, four bits each.
        const uint32_t nll = 257 + data[1] % 32, nd = data[2] % 31;
        std::vector<uint16_t> lens(nll + nd);
        for (size_t i = 0; i < lens.size(); ++i, ++at) {
            if (at / 2 >= size) return 0;
            lens[i] = static_cast<uint16_t>((data[at / 2] >> (4 * (at & 1))) & 15);
        }
        at = (at + 1) / 2;
        if (kelsInflateBuildHuffTable(lens.data(), nll, nd, &st) != kelOk) return 0;
    } else if (data[1] & 0x80) {
        // Tables as a caller might fill them by hand: a repeated pattern of input bytes in
        // either layout, so that every entry pattern meets the decoder.
        const size_t n = 1 + (data[1] & 63u);
        if (at + n > size) return 0;
        for (size_t i = 0; i < sizeof st.tables; ++i)
            st.tables[i] = data[at + i % n];
        at += n;
        st.tableKind = 1 + (data[1] & 64u ? 1u : 0u);
        st.maxLitLenBits = data[2] % 12;
        st.maxDistBits = (data[2] >> 4) % 11;
    }
    if (at > size) return 0;
    const std::vector<uint8_t> body(data + at, data + size);
    // A hand-filled table may hold entries that depend on bits past their own length, which
    // differ when the source ends early; such tables get the whole source in both runs.
    const bool whole_source = (data[0] & 1) == 0 && (data[1] & 0x80) != 0;
    const size_t split = body.empty() || whole_source ? body.size() : data[3] % (body.size() + 1);
    const uint32_t room = 1 + (data[0] >> 1) % 64;
    const uint32_t windowSize = (data[0] & 0x80) ? 1u << (data[3] % 15) : 32768u;
    const Result whole = run(body, st, body.size(), 1u << 16, windowSize);
    const Result pieces = run(body, st, split, room, windowSize);
    if (windowSize < 32768) return 0; // distances beyond the ring: only the bounds matter
    // Tables filled with arbitrary bytes have no defined decoding: for them the decoder only has
    // to stay inside its buffers and its record, which the sanitizers check. Tables from the
    // builder and the fixed code must decode the same in any pieces.
    if (whole_source) return 0;
    // Identical output up to where the shorter run stopped, and the same verdict when both
    // saw the whole block.
    const size_t n = std::min(whole.out.size(), pieces.out.size());
    if (n != 0 && std::memcmp(whole.out.data(), pieces.out.data(), n) != 0) std::abort();
    if (whole.out.size() < kMaxOut && pieces.out.size() < kMaxOut &&
        (whole.r != pieces.r || whole.out.size() != pieces.out.size()))
        std::abort();
    return 0;
}
