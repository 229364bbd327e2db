#include "checksum/checksum.hpp"
#include "core/cpu.hpp"
#include "keldc.h"
#include "test_util.hpp"

#if !defined(_WIN32)
#include "guard_page.hpp"
#endif

#include <cstring>
#include <gtest/gtest.h>
#include <string_view>
#include <vector>

namespace {

using kel::test::random_bytes;

// Bit-at-a-time references, independent of the library's tables.
uint32_t ref_adler(uint32_t v, const uint8_t* p, size_t n)
{
    // Each half is reduced after every byte, so the sums cannot overflow and an unreduced start
    // value is accepted. The modulo on return matters only when n is 0, where it still reduces the
    // halves.
    uint64_t s1 = v & 0xFFFF, s2 = v >> 16;
    for (size_t i = 0; i < n; ++i) {
        s1 = (s1 + p[i]) % 65521;
        s2 = (s2 + s1) % 65521;
    }
    return uint32_t(s1 % 65521) | uint32_t(s2 % 65521) << 16;
}

// Works on the raw register, lowest bit first, with the polynomial in bit-reversed form. It
// inverts nothing on entry or exit; a caller whose checksum needs that adds it.
uint32_t ref_reflected(uint32_t reg, uint32_t poly, const uint8_t* p, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        reg ^= p[i];
        for (int b = 0; b < 8; ++b)
            reg = (reg & 1) ? (reg >> 1) ^ poly : reg >> 1;
    }
    return reg;
}

// The inversion on both sides cancels between calls: a finished value passed back as the start
// restores the register, so pieces can be chained.
uint32_t ref_crc32(uint32_t v, const uint8_t* p, size_t n)
{
    return ~ref_reflected(~v, 0xEDB88320u, p, n);
}

// No inversion here: the start and the result are the raw register. A caller who wants the usual
// CRC-32C starts from 0xFFFFFFFF and inverts the final value.
uint32_t ref_crc32c(uint32_t v, const uint8_t* p, size_t n)
{
    return ref_reflected(v, 0x82F63B78u, p, n);
}

// Highest bit first, so each byte enters at the top and the register shifts left. 0x04C11DB7 is
// the same polynomial as 0xEDB88320 above with its bits in the opposite order.
uint32_t ref_bz2(uint32_t v, const uint8_t* p, size_t n)
{
    uint32_t reg = ~v;
    for (size_t i = 0; i < n; ++i) {
        reg ^= uint32_t(p[i]) << 24;
        for (int b = 0; b < 8; ++b)
            reg = (reg & 0x80000000u) ? (reg << 1) ^ 0x04C11DB7u : reg << 1;
    }
    return ~reg;
}

// The four exports behind one signature; len as the caller passes it.
using Export = KelResult (*)(const uint8_t*, int64_t, uint32_t*);
struct Fn {
    const char* name;
    Export call;
    uint32_t (*ref)(uint32_t, const uint8_t*, size_t);
};

// The order is part of the contract: the tests below use index 0 for Adler-32 and 3 for CRC32C.
// The wrappers narrow the length to the type of each export, so -1 stays negative for the first
// three but turns into 4294967295 for CRC32C.
const Fn kFns[] = {
    {"Adler32",
     [](const uint8_t* s, int64_t n, uint32_t* v) { return kelsAdler32_8u(s, int32_t(n), v); },
     ref_adler},
    {"CRC32",
     [](const uint8_t* s, int64_t n, uint32_t* v) { return kelsCRC32_8u(s, int32_t(n), v); },
     ref_crc32},
    {"CRC32_BZ2",
     [](const uint8_t* s, int64_t n, uint32_t* v) { return kelsCRC32_BZ2_8u(s, int32_t(n), v); },
     ref_bz2},
    {"CRC32C",
     [](const uint8_t* s, int64_t n, uint32_t* v) { return kelsCRC32C_8u(s, uint32_t(n), v); },
     ref_crc32c},
};

// A plain byte array without a terminating zero, so its size is exactly the nine digits.
const uint8_t kDigits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};

TEST(Checksum, CheckValuesOfTheNineDigits)
{
    struct Case {
        int fn;
        // The start is the neutral one for each checksum: 1 for Adler-32, 0 for the two CRCs that
        // invert inside, and all ones for CRC32C, which does not.
        uint32_t start, want;
    } const cases[] = {{0, 1, 0x091E01DEu},
                       {1, 0, 0xCBF43926u},
                       {2, 0, 0xFC891918u},
                       {3, 0xFFFFFFFFu, 0x1CF96D7Cu}};
    for (const auto& c : cases) {
        uint32_t v = c.start;
        ASSERT_EQ(kFns[c.fn].call(kDigits, 9, &v), kelOk) << kFns[c.fn].name;
        EXPECT_EQ(v, c.want) << kFns[c.fn].name;
        // The reference is held to the same constant, so the other tests can rely on it as an
        // independent answer.
        EXPECT_EQ(kFns[c.fn].ref(c.start, kDigits, 9), c.want) << kFns[c.fn].name;
        // 1..4 then 5..9 with the first result as the second start value.
        v = c.start;
        ASSERT_EQ(kFns[c.fn].call(kDigits, 4, &v), kelOk);
        ASSERT_EQ(kFns[c.fn].call(kDigits + 4, 5, &v), kelOk);
        EXPECT_EQ(v, c.want) << kFns[c.fn].name;
    }
    // Ties the raw register value in the table to the commonly quoted CRC-32C check value, which
    // is its complement.
    EXPECT_EQ(~0x1CF96D7Cu, 0xE3069283u);
}

TEST(Checksum, ArgumentChecksInOrderLeaveTheValueAlone)
{
    uint32_t v = 0x12345678u;
    EXPECT_EQ(kelsAdler32_8u(kDigits, 9, nullptr), kelErrNullPointer);
    // The value pointer is checked first: with a valid one, a null source is no error for
    // Adler-32, as the next call shows.
    EXPECT_EQ(kelsAdler32_8u(nullptr, -5, nullptr), kelErrNullPointer);
    // A null source resets to the start value, whatever len says.
    EXPECT_EQ(kelsAdler32_8u(nullptr, -5, &v), kelOk);
    EXPECT_EQ(v, 1u);
    v = 0xFFFFFFFFu;
    EXPECT_EQ(kelsAdler32_8u(kDigits, 0, &v), kelOk);
    // With no bytes to add, the halves are still reduced: 0xFFFF is 65535, and 65535 - 65521 = 14,
    // or 0x000E, in both halves.
    EXPECT_EQ(v, 0x000E000Eu);
    v = 0xFFFFFFFFu;
    // A negative length counts as empty for Adler-32, unlike the CRC exports below, which return
    // an error.
    EXPECT_EQ(kelsAdler32_8u(kDigits, -1, &v), kelOk);
    EXPECT_EQ(v, 0x000E000Eu);

    for (int f = 1; f < 4; ++f) {
        SCOPED_TRACE(kFns[f].name);
        // Set once for all the failing calls that follow, so the final comparison shows that none
        // of them wrote to it.
        v = 0x12345678u;
        EXPECT_EQ(kFns[f].call(nullptr, 9, &v), kelErrNullPointer);
        EXPECT_EQ(kFns[f].call(kDigits, 9, nullptr), kelErrNullPointer);
        EXPECT_EQ(kFns[f].call(nullptr, 0, &v), kelErrNullPointer); // pointers before sizes
        EXPECT_EQ(kFns[f].call(kDigits, 0, &v), kelErrSize);
        // CRC32C takes an unsigned length, so -1 would be a request for nearly 4 GiB and not an
        // invalid size.
        if (f != 3) {
            EXPECT_EQ(kFns[f].call(kDigits, -1, &v), kelErrSize);
        }
        EXPECT_EQ(v, 0x12345678u);
    }
}

TEST(Checksum, AdlerGroupBoundariesAndUnreducedHalves)
{
    std::vector<uint8_t> ff(1000000, 0xFF);
    // 5552 is the most 0xFF bytes that 32-bit sums can take between reductions when both halves
    // start at 65520: 255 * 5552 * 5553 / 2 + 5553 * 65520 = 4294690200 still fits, and one byte
    // more does not. The long lengths repeat such groups many times.
    for (size_t n : {5536u, 5537u, 5552u, 5553u, 65536u, 1000000u}) {
        uint32_t v = 1;
        ASSERT_EQ(kelsAdler32_8u(ff.data(), int32_t(n), &v), kelOk);
        EXPECT_EQ(v, ref_adler(1, ff.data(), n)) << n;
    }
    // Incoming halves at or above the modulus are taken as they are.
    const auto data = random_bytes(70000, 3);
    // 0xFFF1 is the modulus itself and must act as 0, 0xFFF0 is the largest reduced half, and
    // 0xFFFF lies above the modulus. The last two values make only one half unreduced.
    for (uint32_t start : {0xFFFFFFFFu, 0xFFF1FFF1u, 0xFFF0FFF0u, 0x0000FFFFu, 0xFFFF0000u}) {
        for (size_t n : {1u, 30u, 31u, 100u, 70000u}) {
            uint32_t v = start;
            ASSERT_EQ(kelsAdler32_8u(data.data(), int32_t(n), &v), kelOk);
            EXPECT_EQ(v, ref_adler(start, data.data(), n)) << std::hex << start << " " << n;
        }
    }
}

TEST(Checksum, PiecesGiveTheValueOfTheWhole)
{
    const auto data = random_bytes(20000, 7);
    for (const auto& fn : kFns) {
        SCOPED_TRACE(fn.name);
        // The reference pointer identifies the checksum, so reordering the table does not disturb
        // this choice.
        const uint32_t start = fn.ref == ref_adler ? 1u : fn.ref == ref_crc32c ? ~0u : 0u;
        const uint32_t want = fn.ref(start, data.data(), data.size());
        uint32_t whole = start;
        ASSERT_EQ(fn.call(data.data(), int64_t(data.size()), &whole), kelOk);
        EXPECT_EQ(whole, want);
        // Piece sizes 1, 2, 3, ... and a fixed odd size, so pieces start at every alignment.
        for (size_t step : {0u, 13u, 1021u}) {
            // Step 0 stands for growing pieces. Sizes 1 to 199 cover 19900 of the 20000 bytes, and
            // the 200th piece is cut to the remaining 100.
            uint32_t v = start;
            size_t piece = 1;
            for (size_t off = 0; off < data.size();) {
                const size_t n = std::min(step ? step : piece++, data.size() - off);
                ASSERT_EQ(fn.call(data.data() + off, int64_t(n), &v), kelOk);
                off += n;
            }
            EXPECT_EQ(v, want) << step;
        }
    }
}

// Each kernel the processor runs against the portable one, at lengths 1..300 (and some large
// ones) and source alignments 0..15.
struct Kernel {
    const char* name;
    uint32_t (*fn)(uint32_t, const uint8_t*, size_t) noexcept;
    uint32_t (*portable)(uint32_t, const uint8_t*, size_t) noexcept;
    // Feature bits that must all be present before fn may be called; 0 means it runs on any
    // processor.
    uint32_t needs;
};

// Lists kernels without testing most requirements, so a caller must check needs before calling fn.
// Running one on a processor without the instructions would end the whole test program.
std::vector<Kernel> kernels()
{
    using namespace kel::checksum;
    using namespace kel::core;
    std::vector<Kernel> k = {
        {"crc32_fold", crc32_fold, crc32_table, 0},
        {"crc32_bz2_fold", crc32_bz2_fold, crc32_bz2_table, 0},
        {"crc32c_fold", crc32c_fold, crc32c_table, 0},
        {"crc32c_instr", crc32c_instr, crc32c_table, 0},
        {"adler32", adler32, adler32_portable, 0},
    };
#ifdef KELDC_CHECKSUM_X86
    k.push_back({"crc32_pclmul", crc32_pclmul, crc32_table, kPclmul | kSse41 | kSsse3});
    k.push_back({"crc32_bz2_pclmul", crc32_bz2_pclmul, crc32_bz2_table, kPclmul | kSse41 | kSsse3});
    k.push_back({"crc32c_pclmul", crc32c_pclmul, crc32c_table, kPclmul | kSse41});
    k.push_back({"crc32c_sse42", crc32c_sse42, crc32c_table, kSse42});
    k.push_back({"crc32c_sse42_pclmul", crc32c_sse42_pclmul, crc32c_table, kSse42 | kPclmul});
    k.push_back({"crc32c_sse42_streams", crc32c_sse42_streams, crc32c_table, kSse42 | kPclmul});
    // These entries depend on a separate runtime answer besides the feature bits, so they are left
    // out of the list entirely when it is false.
    if (wide_clmul_usable()) {
        k.push_back({"crc32_vpclmul", crc32_vpclmul, crc32_table, kAvx2 | kPclmul});
        k.push_back({"crc32_bz2_vpclmul", crc32_bz2_vpclmul, crc32_bz2_table, kAvx2 | kPclmul});
        k.push_back({"crc32c_vpclmul", crc32c_vpclmul, crc32c_table, kAvx2 | kPclmul});
        k.push_back(
            {"crc32c_sse42_vpclmul", crc32c_sse42_vpclmul, crc32c_table, kSse42 | kAvx2 | kPclmul});
    } else {
        std::printf("skipping the 256-bit carry-less kernels: not on this processor\n");
    }
    // The 512-bit kernels (the feature layer's AVX-512 answer covers F, BW and VL).
    k.push_back({"crc32_avx512", crc32_avx512, crc32_table, kAvx512 | kVpclmul | kPclmul});
    k.push_back(
        {"crc32_bz2_avx512", crc32_bz2_avx512, crc32_bz2_table, kAvx512 | kVpclmul | kPclmul});
    k.push_back({"crc32c_avx512", crc32c_avx512, crc32c_table, kAvx512 | kVpclmul | kPclmul});
    k.push_back({"crc32c_sse42_avx512", crc32c_sse42_avx512, crc32c_table,
                 kSse42 | kAvx512 | kVpclmul | kPclmul});
    k.push_back({"adler32_avx512_vnni", adler32_avx512_vnni, adler32_portable,
                 kAvx512 | kAvx512Vnni | kAvx2});
    k.push_back({"adler32_avx512", adler32_avx512, adler32_portable, kAvx512 | kAvx2});
    k.push_back({"adler32_avx2", adler32_avx2, adler32_portable, kAvx2});
    k.push_back({"adler32_ssse3", adler32_ssse3, adler32_portable, kSsse3});
#endif
    return k;
}

TEST(Checksum, EveryKernelMatchesThePortableOne)
{
    // Room for the longest length below at the largest alignment.
    const auto data = random_bytes(3000000 + 32, 11);
    const uint32_t f = kel::core::cpu_features();
    for (const auto& k : kernels()) {
        if (!kel::core::has(f, k.needs)) {
            std::printf("skipping %s: not on this processor\n", k.name);
            continue;
        }
        SCOPED_TRACE(k.name);
        for (size_t align = 0; align < 16; ++align)
            for (size_t n = 1; n <= 300; ++n) {
                // The multiplier scatters the start values over all 32 bits, so a kernel that
                // handles only simple starts such as 0 or all ones does not pass. The product is
                // cut to 32 bits on purpose.
                const uint32_t start = uint32_t(n * 0x9E3779B9u + align);
                ASSERT_EQ(k.fn(start, data.data() + align, n),
                          k.portable(start, data.data() + align, n))
                    << "align " << align << " len " << n;
            }
        // Around the chunk and pass sizes of the kernels: 1024 and 1024 + 16/32/256 for the wide
        // folding, passes of 2, 4, 8 and more rounds of 496 bytes (376 in 32-bit builds) and the
        // greedy splits between them for the two units side by side; for the 512-bit folding
        // its two, four and eight accumulators (steps of 128, 256 and 512 bytes, from 128, 320
        // and 1088 bytes on) and the streams-or-folding limit of 384 bytes, and for the 512-bit
        // side-by-side kernel its passes of 4, 8 and 16 rounds of 752 bytes.
        for (size_t n :
             {319u,  320u,   321u,   383u,   384u,   385u,   511u,     512u,    513u,  575u,
              576u,  577u,   1087u,  1088u,  1089u,  1535u,  1536u,    1537u,   3391u, 3392u,
              3393u, 12031u, 12032u, 12033u, 751u,   752u,   753u,     991u,    992u,  993u,
              1023u, 1024u,  1025u,  1039u,  1040u,  1041u,  1055u,    1056u,   1057u, 1279u,
              1280u, 1281u,  1503u,  1504u,  1505u,  1727u,  1728u,    1983u,   1984u, 1985u,
              2047u, 2048u,  2975u,  2976u,  2977u,  3007u,  3008u,    3009u,   3071u, 3072u,
              3080u, 3967u,  3968u,  3969u,  5552u,  6015u,  6016u,    6017u,   7935u, 7936u,
              7937u, 11903u, 11904u, 11905u, 65536u, 65537u, 1000003u, 2999990u})
            for (size_t align : {0u, 5u, 17u, 31u}) {
                ASSERT_EQ(k.fn(0xDEADBEEFu, data.data() + align, n),
                          k.portable(0xDEADBEEFu, data.data() + align, n))
                    << "align " << align << " len " << n;
            }
    }
}

// The Adler-32 kernels at every address modulo 64 and at lengths around their first aligned
// stretch, their steps, the lengths from which the wider kernels take over and their 64 KiB
// blocks, on all-0xFF bytes (the largest sums) and random ones, from the
// largest reduced start value and from unreduced halves.
TEST(Checksum, AdlerKernelsAtEveryAddressAndBlockEdge)
{
    const std::vector<uint8_t> ff(300000, 0xFF);
    const std::vector<uint8_t> rnd = random_bytes(300000, 13);
    const uint32_t f = kel::core::cpu_features();
    for (const auto& k : kernels()) {
        if (std::string_view(k.name).substr(0, 7) != "adler32" || !kel::core::has(f, k.needs))
            continue;
        SCOPED_TRACE(k.name);
        for (const std::vector<uint8_t>* buf : {&ff, &rnd}) {
            const uint8_t* base =
                buf->data() + (64 - reinterpret_cast<uintptr_t>(buf->data()) % 64);
            for (size_t align = 0; align < 64; ++align)
                for (size_t n :
                     {1u,     2u,     15u,    16u,    17u,     31u,     32u,    33u,    63u,
                      64u,    65u,    127u,   128u,   159u,    255u,    256u,   257u,   287u,
                      288u,   319u,   320u,   321u,   448u,    449u,    511u,   512u,   513u,
                      576u,   767u,   768u,   769u,   831u,    832u,    833u,   1087u,  1088u,
                      2047u,  2048u,  2049u,  5488u,  5489u,   5551u,   5552u,  5553u,  5616u,
                      5617u,  2111u,  2112u,  2113u,  2367u,   65535u,  65536u, 65567u, 65568u,
                      65569u, 65599u, 65600u, 65663u, 131071u, 131199u, 262175u})
                    for (uint32_t start : {0xFFF0FFF0u, 0xFFFFFFFFu}) {
                        ASSERT_EQ(k.fn(start, base + align, n), k.portable(start, base + align, n))
                            << "align " << align << " len " << n << " start " << std::hex << start;
                    }
        }
    }
}

#if !defined(_WIN32)
// The Adler-32 kernels load whole vectors with the bytes outside the input masked off, from
// addresses before its start and past its end: against inaccessible pages on either side, every
// short length must still read only its own bytes.
TEST(Checksum, AdlerKernelsReadOnlyTheirInputAgainstGuardPages)
{
    const uint32_t f = kel::core::cpu_features();
    for (const auto& k : kernels()) {
        if (std::string_view(k.name).substr(0, 7) != "adler32" || !kel::core::has(f, k.needs))
            continue;
        SCOPED_TRACE(k.name);
        for (size_t n = 1; n <= 320; ++n) {
            const auto bytes = random_bytes(n, uint32_t(n));
            for (auto edge :
                 {kel::test::GuardPage::Edge::kStart, kel::test::GuardPage::Edge::kEnd}) {
                kel::test::GuardPage buf(bytes, edge);
                ASSERT_EQ(k.fn(0xFFFFFFFFu, buf.data(), n),
                          k.portable(0xFFFFFFFFu, bytes.data(), n))
                    << "len " << n;
            }
        }
    }
}
#endif

TEST(Checksum, ExportsMatchTheBitwiseReferences)
{
    const auto data = random_bytes(5000, 5);
    for (const auto& fn : kFns) {
        SCOPED_TRACE(fn.name);
        for (size_t n : {1u, 2u, 7u, 15u, 31u, 64u, 255u, 256u, 1000u, 4999u}) {
            uint32_t v = 0x5555AAAAu;
            // The offset of one byte makes the source address odd, and the longest length, 4999,
            // then ends exactly at the buffer's end.
            ASSERT_EQ(fn.call(data.data() + 1, int64_t(n), &v), kelOk);
            EXPECT_EQ(v, fn.ref(0x5555AAAAu, data.data() + 1, n)) << n;
        }
    }
}

} // namespace
