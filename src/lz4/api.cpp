// The LZ4 exports: argument checks in the library's fixed order, then the engines.
#include "core/api.hpp"

#include "core/vector.hpp"
#include "lz4/decode.hpp"
#include "lz4/fast_encode.hpp"
#include "lz4/hc_encode.hpp"

#include <cstdint>

namespace {

using kel::core::ownThresholdGT_32s_I;
using kel::core::ownZero_16u;
using kel::core::ownZero_32u;

// Sized for the wider layout: 4096 entries of 4 bytes are 16384 bytes. The 16-bit layout uses only
// the first 8192 of them.
constexpr int32_t kTableBytes = 16384;
constexpr int32_t kTableEntries = 4096;
constexpr int32_t kWideInput = 65536; // from this input length on the table holds 32-bit entries

// The entry width picked here must agree with the Layout the encoder is then given, so both
// compare the length with kWideInput. A length below 1 is not refused here; it takes the 16-bit
// branch, and the callers check it themselves.
KelResult clear_fast_table(uint8_t* table, int32_t n)
{
    if (n < kWideInput) return ownZero_16u(reinterpret_cast<uint16_t*>(table), kTableEntries);
    return ownZero_32u(reinterpret_cast<uint32_t*>(table), kTableEntries);
}

// Clears the dictionary table (a new stream) or lowers the positions at or beyond the new start.
KelResult prepare_dict_table(uint8_t* table, int32_t sourceIdx)
{
    // With sourceIdx 1000 the limit is 999, so no entry left from earlier use can point into or
    // past the data about to be encoded, while older positions stay usable. Zero and negative
    // indexes take the full clear below.
    if (sourceIdx >= 1)
        return ownThresholdGT_32s_I(reinterpret_cast<int32_t*>(table), kTableEntries,
                                    sourceIdx - 1);
    return ownZero_32u(reinterpret_cast<uint32_t*>(table), kTableEntries);
}

// Positions are signed 32-bit: the last one of a call must fit.
bool positions_fit(int32_t sourceIdx, int32_t n)
{
    // The sum is formed in 64 bits because it could overflow in 32: 2147483000 + 1000 gives
    // 2147484000, which is refused. A negative sourceIdx passes, so callers test for it
    // separately.
    return static_cast<int64_t>(sourceIdx) + n <= INT32_MAX;
}

// True when dictionary and source form one buffer whose position 0 is dict[0], for example dictLen
// 4096, sourceIdx 4096 and source at dict + 4096. Earlier positions can then be reached directly
// from source, without a second base pointer.
bool dict_lies_in_front(const uint8_t* source, int32_t sourceIdx, const uint8_t* dict,
                        int32_t dictLen)
{
    return sourceIdx == dictLen && source == dict + dictLen;
}

// Leaves one of three things in *destLen: the byte count on success, the caller's old value on
// kelErrSize, and -1 on any other status, including the warnings for a full output or an exhausted
// source.
KelResult finish_decode(const kel::lz4::DecodeResult& r, int32_t* destLen)
{
    if (r.status == kelOk)
        *destLen = static_cast<int32_t>(r.produced);
    else if (r.status != kelErrSize)
        *destLen = -1;
    return r.status;
}

} // namespace

// --- Decoders --------------------------------------------------------------------------------

KEL_IMPL(KelResult, kelsDecodeLZ4_8u)
(const uint8_t* source, int32_t sourceLen, uint8_t* dest, int32_t* destLen)
{
    if (source == nullptr || dest == nullptr || destLen == nullptr) return kelErrNullPointer;
    // Both lengths must be positive before the casts to size_t below, which would turn a negative
    // value into a huge one.
    if (sourceLen < 1 || *destLen < 1) return kelErrSize;
    // The origin is dest itself at coordinate 0, so a match offset larger than the output written
    // so far is rejected as kelErrSrcData.
    const kel::lz4::DecodeJob job{
        source, static_cast<size_t>(sourceLen), dest, 0, static_cast<size_t>(*destLen), nullptr, 0};
    return finish_decode(kel::lz4::decode_block(job), destLen);
}

KEL_IMPL(KelResult, kelsDecodeLZ4Dict_8u)
(const uint8_t* source, int32_t* sourceLen, uint8_t* dest, int32_t destIdx, int32_t* destLen,
 const uint8_t* dict, int32_t dictLen)
{
    // A zero dictLen or a null dict means the history is whatever already lies in dest before
    // destIdx. A negative dictLen with a real dict goes past this branch and gets kelErrSize
    // further down.
    if (dict == nullptr || dictLen == 0) {
        // The output start dest + destIdx must not be null; a null dest is refused as well,
        // since matches may read dest[0 .. destIdx).
        const bool start_null =
            dest == nullptr || reinterpret_cast<uintptr_t>(dest) +
                                       static_cast<uintptr_t>(static_cast<intptr_t>(destIdx)) ==
                                   0;
        if (source == nullptr || sourceLen == nullptr || destLen == nullptr || start_null)
            return kelErrNullPointer;
        if (*sourceLen < 1 || *destLen < 1) return kelErrSize;
        const kel::lz4::DecodeJob job{source,  static_cast<size_t>(*sourceLen), dest,
                                      destIdx, static_cast<size_t>(*destLen),   nullptr,
                                      0};
        const auto r = kel::lz4::decode_block(job);
        // On the two warnings, consumed is the offset of the token of the sequence that could not
        // be completed, not of the last byte read. Other errors leave *sourceLen as it was.
        if (r.status == kelOk || r.status == kelWarnDstFull || r.status == kelWarnSrcExhausted)
            *sourceLen = static_cast<int32_t>(r.consumed);
        return finish_decode(r, destLen);
    }
    if (source == nullptr || sourceLen == nullptr || dest == nullptr || destLen == nullptr)
        return kelErrNullPointer;
    if (*sourceLen < 1 || *destLen < 1 || dictLen < 1) return kelErrSize;
    // Dictionary and output share one coordinate line: positions below dictLen are read from dict,
    // later ones from dest. With dictLen and destIdx both 100, a first match at offset 20 starts
    // at dict[80] and, if longer than 20 bytes, goes on from dest[100]. *sourceLen is not updated
    // on this path.
    const kel::lz4::DecodeJob job{source,  static_cast<size_t>(*sourceLen), dest,
                                  destIdx, static_cast<size_t>(*destLen),   dict,
                                  dictLen};
    return finish_decode(kel::lz4::decode_block_dict(job), destLen);
}

// --- Fast encoder ----------------------------------------------------------------------------

KEL_IMPL(KelResult, kelsEncodeLZ4HashTableGetSize_8u)(int32_t* hashTableSize)
{
    if (hashTableSize == nullptr) return kelErrNullPointer;
    *hashTableSize = kTableBytes;
    return kelOk;
}

KEL_IMPL(KelResult, kelsEncodeLZ4HashTableInit_8u)(uint8_t* hashTable, int32_t sourceLen)
{
    if (hashTable == nullptr) return kelErrNullPointer;
    if (sourceLen < 1) return kelErrSize;
    // sourceLen matters only for which side of kWideInput it falls on, as that sets the entry
    // width to clear.
    return clear_fast_table(hashTable, sourceLen);
}

KEL_IMPL(KelResult, kelsEncodeLZ4_8u)
(const uint8_t* source, int32_t sourceLen, uint8_t* dest, int32_t* destLen, uint8_t* hashTable)
{
    // The table is cleared before the other arguments are looked at, so a call refused for a null
    // source or a bad length has still changed it. Moving this step would also change which error
    // is returned when several arguments are bad.
    if (const KelResult r = clear_fast_table(hashTable, sourceLen); r != kelOk) return r;
    if (source == nullptr || dest == nullptr || destLen == nullptr) return kelErrNullPointer;
    if (sourceLen < 1) return kelErrSize;
    // The capacity is passed as 0 with the bounded flag false: the incoming *destLen is not read,
    // only overwritten with the result.
    const kel::lz4::FastJob job{source, sourceLen, 0, nullptr, 0, dest, 0, hashTable};
    const auto layout = sourceLen < kWideInput ? kel::lz4::Layout::kT16 : kel::lz4::Layout::kT32;
    *destLen = kel::lz4::encode_fast(layout, false, job).written;
    return kelOk;
}

KEL_IMPL(KelResult, kelsEncodeLZ4Safe_8u)
(const uint8_t* source, int32_t* sourceLen, uint8_t* dest, int32_t* destLen, uint8_t* hashTable)
{
    // Tested ahead of the other pointers because the length is needed to choose how the table is
    // cleared.
    if (sourceLen == nullptr) return kelErrNullPointer;
    const int32_t n = *sourceLen;
    if (const KelResult r = clear_fast_table(hashTable, n); r != kelOk) return r;
    if (source == nullptr || dest == nullptr || destLen == nullptr) return kelErrNullPointer;
    if (n < 1 || *destLen < 1) return kelErrSize;
    const kel::lz4::FastJob job{source, n, 0, nullptr, 0, dest, *destLen, hashTable};
    const auto layout = n < kWideInput ? kel::lz4::Layout::kT16 : kel::lz4::Layout::kT32;
    const auto r = kel::lz4::encode_fast(layout, true, job);
    *sourceLen = r.covered;
    *destLen = r.written;
    // Running out of room is a warning, not a failure: both lengths have been updated by now and
    // describe the part of the source that was encoded.
    return r.covered < n ? kelWarnDstFull : kelOk;
}

// --- Dictionary encoders ---------------------------------------------------------------------

KEL_IMPL(KelResult, kelsEncodeLZ4DictHashTableInit_8u)(uint8_t* hashTable, int32_t sourceLen)
{
    if (hashTable == nullptr) return kelErrNullPointer;
    if (sourceLen < 1) return kelErrSize;
    // Dictionary streams use 32-bit entries whatever the input length, matching
    // prepare_dict_table, so sourceLen is only validated.
    return ownZero_32u(reinterpret_cast<uint32_t*>(hashTable), kTableEntries);
}

namespace {

// Shared body of the two dictionary exports. When bounded, the length comes from *sourceLen and n
// is ignored; otherwise n is the length and sourceLen may be null.
KelResult encode_dict(const uint8_t* source, int32_t sourceIdx, int32_t* sourceLen, int32_t n,
                      uint8_t* dest, int32_t* destLen, uint8_t* hashTable, const uint8_t* dict,
                      int32_t dictLen, bool bounded)
{
    // Runs before the argument checks, so even a refused call has cleared the table or lowered its
    // entries.
    if (const KelResult r = prepare_dict_table(hashTable, sourceIdx); r != kelOk) return r;
    const bool have_dict = dict != nullptr && dictLen != 0;
    if (have_dict && dictLen < 0) return kelErrSize;
    const bool separate = have_dict && !dict_lies_in_front(source, sourceIdx, dict, dictLen);
    if (source == nullptr || dest == nullptr || destLen == nullptr) return kelErrNullPointer;
    if (bounded && sourceLen == nullptr) return kelErrNullPointer;
    if (bounded) n = *sourceLen;
    // The size checks come before the sign check, so a bad length together with a negative
    // sourceIdx reports kelErrSize, not kelErrBadMode.
    if (n < 1 || (bounded && *destLen < 1) || !positions_fit(sourceIdx, n)) return kelErrSize;
    if (sourceIdx < 0) return kelErrBadMode;
    // A dictionary directly in front of the source is dropped from the job, since the kSame layout
    // treats it as earlier data of the same buffer.
    const kel::lz4::FastJob job{source,
                                n,
                                sourceIdx,
                                separate ? dict : nullptr,
                                separate ? dictLen : 0,
                                dest,
                                bounded ? *destLen : 0,
                                hashTable};
    const auto r = kel::lz4::encode_fast(
        separate ? kel::lz4::Layout::kSep : kel::lz4::Layout::kSame, bounded, job);
    *destLen = r.written;
    // Must return before the next line, because the unbounded export passes a null sourceLen.
    if (!bounded) return kelOk;
    *sourceLen = r.covered;
    return r.covered < n ? kelWarnDstFull : kelOk;
}

} // namespace

KEL_IMPL(KelResult, kelsEncodeLZ4Dict_8u)
(const uint8_t* source, int32_t sourceIdx, int32_t sourceLen, uint8_t* dest, int32_t* destLen,
 uint8_t* hashTable, const uint8_t* dict, int32_t dictLen)
{
    return encode_dict(source, sourceIdx, nullptr, sourceLen, dest, destLen, hashTable, dict,
                       dictLen, false);
}

KEL_IMPL(KelResult, kelsEncodeLZ4DictSafe_8u)
(const uint8_t* source, int32_t sourceIdx, int32_t* sourceLen, uint8_t* dest, int32_t* destLen,
 uint8_t* hashTable, const uint8_t* dict, int32_t dictLen)
{
    return encode_dict(source, sourceIdx, sourceLen, 0, dest, destLen, hashTable, dict, dictLen,
                       true);
}

// --- HC encoder ------------------------------------------------------------------------------

KEL_IMPL(KelResult, kelsEncodeLZ4HCHashTableGetSize_8u)
(int32_t* headTableSize, int32_t* chainTableSize)
{
    if (headTableSize == nullptr || chainTableSize == nullptr) return kelErrNullPointer;
    *headTableSize = kel::lz4::kHcHeadEntries * 4;
    *chainTableSize = kel::lz4::kHcChainEntries * 4;
    return kelOk;
}

KEL_IMPL(KelResult, kelsEncodeLZ4HCHashTableInit_8u)(uint8_t** hcTables)
{
    if (hcTables == nullptr) return kelErrNullPointer;
    // hcTables[0] holds the head table and hcTables[1] the chain table, sized as the GetSize
    // export reports. If clearing the first fails, the second is left untouched.
    const KelResult r =
        ownZero_32u(reinterpret_cast<uint32_t*>(hcTables[0]), kel::lz4::kHcHeadEntries);
    if (r != kelOk) return r;
    return ownZero_32u(reinterpret_cast<uint32_t*>(hcTables[1]), kel::lz4::kHcChainEntries);
}

KEL_IMPL(KelResult, kelsEncodeLZ4HC_8u)
(const uint8_t* source, int32_t sourceIdx, int32_t* sourceLen, uint8_t* dest, int32_t* destLen,
 uint8_t** hcTables, const uint8_t* dict, int32_t dictLen, int32_t level)
{
    // Zero selects level 9, and other values are clamped to 1..9, so -3 becomes 1 and 12 becomes
    // 9.
    if (level == 0) level = 9;
    level = level < 1 ? 1 : (level > 9 ? 9 : level);
    const bool have_dict = dict != nullptr && dictLen != 0;
    // Comes before the null checks, so a negative dictLen with a non-null dict wins over a null
    // source.
    if (have_dict && dictLen < 0) return kelErrSize;
    const bool separate = have_dict && !dict_lies_in_front(source, sourceIdx, dict, dictLen);
    if (source == nullptr || sourceLen == nullptr || dest == nullptr || destLen == nullptr ||
        hcTables == nullptr || hcTables[0] == nullptr || hcTables[1] == nullptr)
        return kelErrNullPointer;
    const int32_t n = *sourceLen;
    if (n < 1 || !positions_fit(sourceIdx, n)) return kelErrSize;
    if (sourceIdx < 0) return kelErrBadMode;
    // The last field doubles with each level: 1 at level 1, 16 at level 5, 256 at level 9. The
    // clamp above keeps the shift count within 0..8.
    const kel::lz4::HcJob job{
        source,   n,           sourceIdx,   separate ? dict : nullptr, separate ? dictLen : 0, dest,
        *destLen, hcTables[0], hcTables[1], 1 << (level - 1)};
    int32_t written = 0;
    const KelResult r = kel::lz4::encode_hc(job, written);
    // On any other status *destLen keeps the caller's value, and *sourceLen is never written here.
    // Nor are the tables cleared or lowered in this function, unlike in encode_dict.
    if (r == kelOk) *destLen = written;
    return r;
}
