/*
 * Pins the library's version record: its numbers and texts, its memory layout for 32-bit and
 * 64-bit callers, and its use from a C99 translation unit.
 */
#include "keldc.h"

#include <cstring>
#include <gtest/gtest.h>

TEST(Version, RecordHoldsTheBuildsNumbersAndTexts)
{
    const KelLibraryVersion* v = keldcGetLibVersion();
    ASSERT_NE(v, nullptr);
    // Repeated calls must return the same record.
    EXPECT_EQ(v, keldcGetLibVersion());
    EXPECT_EQ(v->versionMajor, 2021);
    EXPECT_EQ(v->versionMinor, 1);
    EXPECT_EQ(v->versionPatch, 0);
    EXPECT_EQ(v->revision, 0xE13A8835u);
    EXPECT_EQ(std::memcmp(v->cpuTag, "p8\0\0", 4), 0);
    EXPECT_STREQ(v->nameText, "kelDC SSE4.2 (p8)");
    EXPECT_STREQ(v->versionText, "2021.1 (r0xe13a8835)");
    EXPECT_STREQ(v->buildDateText, "Nov 12 2020");
}

TEST(Version, RecordLayoutMatchesTheBinaryInterface)
{
    EXPECT_EQ(offsetof(KelLibraryVersion, cpuTag), 16u);
    // The tag ends at byte 20. With 8-byte pointers, alignment adds 4 bytes of padding, so
    // nameText starts at 24.
    EXPECT_EQ(offsetof(KelLibraryVersion, nameText), 20u + (sizeof(void*) == 8 ? 4u : 0u));
    EXPECT_EQ(sizeof(KelLibraryVersion), sizeof(void*) == 8 ? 48u : 32u);
    EXPECT_EQ(sizeof(KelHuffEntry), 4u);
}

// The header compiles as C99; header_c.c calls through it.
extern "C" int keldc_header_c_probe(void);
TEST(Version, HeaderIsValidC)
{
    EXPECT_EQ(keldc_header_c_probe(), 2021);
}
