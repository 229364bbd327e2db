// The inflate fast loop: decodes whole symbols over a 64-bit bit buffer. It reads 32-bit entries
// (one look-up gives the kind, the bits to consume, the length or distance base and the
// extra-bit count); entries it cannot take (longer codes, end of block, invalid codes) send it
// to the record's tables. Two loops serve two call shapes:
// - wide: the source and the destination have ample margins, so that no symbol needs a bounds
//   check of its own; the entries come from full-size tables the decoder derives from the
//   record's at the start of a call, where a literal and the length after it may share one
//   entry; one symbol a round, the entries that may follow read before the branch on its kind;
// - tight: the last bytes of the destination, or a call too small to pay for deriving tables:
//   every literal and match checks the room left, matches copy exactly near the end, and the
//   entries come from the derived tables if the call has them (pairs go the slow way there),
//   else from the record's tables (looked up through the same flag templates the derivation
//   uses).
// The loops and the conversions live in fast_loop.cpp.
#pragma once

#include "inflate/lookup.hpp"

#include <cstddef>
#include <cstdint>

namespace kel::inflate {

// Literal/length entries. Literal: kFastLiteral | byte << 16 | kFastLlIndexBits << 8 | code
// length. Length: code length << 25 | base length << 16 | kFastDistIndexBits << 8 | (code
// length + extra bits). Anything else has kFastOther set (and bit 31 clear). In literal and
// length entries bits 0..15 are a bit-field extraction's start and width: the index of the
// entry that follows (the next symbol's, or the distance's). Distance entries: base (or exact)
// distance << 16 | code length << 8 | (code length + extra bits), or anything with
// kFastOtherDist set. In every literal, length and distance entry the low byte is the number of
// bits consumed.
// A pair entry (kFastPair set, bit 31 clear) is a literal followed by a length whose codes are
// both within the index: it reads as a length entry whose code length and bit count cover both
// codes, and the literal's byte is in FastTables::pair_literal at the same index.
inline constexpr uint32_t kFastLiteral = 1u << 31;
inline constexpr uint32_t kFastOther = 1u << 30;
inline constexpr uint32_t kFastPair = 1u << 29;
inline constexpr uint32_t kFastOtherDist = 1u << 15;
inline constexpr uint32_t kFastLlIndexBits = kCompactMaxLlBits;    // 11
inline constexpr uint32_t kFastLlEntries = 1u << kFastLlIndexBits; // 2048
inline constexpr uint32_t kFastDistIndexBits = kRootBits;          // 10
inline constexpr uint32_t kFastLengthMask = 0x1FFu;                // base length, after >> 16
inline constexpr uint32_t kFastDistEntries = 1u << kRootBits;      // 1024

// Full-size tables: the literal/length table is indexed by the low 11 bits of the bit buffer and
// the distance table by the low 10, whatever the layout, so that the loop masks with constants.
// The distance entries come first: an 11-bit index from the distance entries' start stays
// inside the two tables.
struct FastTables {
    uint32_t dist[kFastDistEntries];
    uint32_t ll[kFastLlEntries];
    uint8_t pair_literal[kFastLlEntries];
    bool pairs;       // some entry is a pair
    bool long_copies; // matches over 32 bytes are frequent: copy 64 bytes without a branch
};
// What the fast loop works on; the decoder copies its machine state in and out.
struct FastJob {
    const uint8_t* in;
    const uint8_t* in_end;
    uint64_t bb; // bit buffer; bits above bc are zero or the stream's next bits
    uint32_t bc;
    uint8_t* out;
    uint8_t* out_end;
    uint8_t* out_start;
    size_t base_hist; // history before out_start (dstIdx)
    const uint8_t* window;
    uint32_t window_size;
    uint32_t win_idx;
    Layout lay;             // the record's tables, for the entries the fast tables do not give
    const FastTables* fast; // null: the tight shape looks entries up in `lay`
    uint32_t match_len;     // kMatch only
    uint32_t match_dist;
};

// kLow: the margins ran out at a symbol boundary. kEob: the end-of-block code was consumed.
// kSlow: the symbol at the head (left unconsumed) is one the step machine must handle, which
// is always an invalid code or distance. kMatch (tight shape only): a valid match longer than
// the room left has been consumed; its length and distance are in match_len and match_dist.
enum class FastStop { kLow, kEob, kSlow, kMatch };

// Margins: a round refills the bit buffer at most twice (8 bytes each), and writes at most
// three literals and a match whose wide copy runs up to 31 bytes past it. A table filled by
// hand can make a length of up to 255 + 3 + 127 bytes. Both shapes need kFastInMargin source
// bytes; the wide shape needs kFastOutMargin bytes of room, the tight one any room.
inline constexpr size_t kFastInMargin = 16;
inline constexpr size_t kFastOutMargin = 3 + 385 + 32;

enum class FastShape { kWide, kTight };

// The loop, portable and (on x86) with BMI2: both give identical results. The wide shape
// needs `j.fast`.
FastStop fast_loop_portable(FastJob& j, FastShape shape) noexcept;
#if defined(__x86_64__) || defined(__i386__)
FastStop fast_loop_bmi2(FastJob& j, FastShape shape) noexcept;
#endif

// Fills `out` from the record's two-level tables, or from its compact tables of 2^ll_bits and
// 2^dist_bits entries, pairing literals with lengths if `pairs` allows; and the entries of the
// fixed code, derived once at compile time (without pairs).
void convert_two_level(const uint8_t* t, bool pairs, FastTables& out) noexcept;
void convert_compact(const uint8_t* t, uint32_t ll_bits, uint32_t dist_bits, bool pairs,
                     FastTables& out) noexcept;
extern const FastTables kFixedFast;

} // namespace kel::inflate
