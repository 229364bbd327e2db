// Loads keldcp8.dll as an application does and checks its binary interface at run time.
#include "keldc.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <windows.h>

extern "C" int32_t kel_call_zero_words(const void* fn, int32_t words);

namespace {
struct Export {
    const char* name;
    int bytes;
    int ordinal;
};
const Export kExports[] = {
#define KELDC_EXPORT(name, bytes, ordinal) {#name, bytes, ordinal},
#include "exports_list.h"
#undef KELDC_EXPORT
};

HMODULE library()
{
    static HMODULE h = LoadLibraryA("keldcp8.dll");
    return h;
}
} // namespace

TEST(Dll, EveryExportResolvesByNameAndOrdinal)
{
    ASSERT_NE(library(), nullptr);
    for (const auto& e : kExports) {
        FARPROC by_name = GetProcAddress(library(), e.name);
        FARPROC by_ordinal = GetProcAddress(library(), MAKEINTRESOURCEA(e.ordinal));
        EXPECT_NE(by_name, nullptr) << e.name;
        EXPECT_EQ(by_name, by_ordinal) << e.name;
    }
}

// Taking each export's address through its header prototype links against the import
// library's name@N symbols, whose N comes from the export list: a prototype whose argument
// bytes differ from the list does not link.
TEST(Dll, HeaderPrototypesMatchTheListedArgumentBytes)
{
    const void* const through_header[] = {
#define KELDC_EXPORT(name, bytes, ordinal) reinterpret_cast<const void*>(&name),
#include "exports_list.h"
#undef KELDC_EXPORT
    };
    // An address taken in a static initialiser may be the program's import thunk
    // (jmp *[slot]) rather than the import itself: follow it.
    auto resolve = [](const void* p) {
        const auto* b = static_cast<const unsigned char*>(p);
        if (b[0] == 0xFF && b[1] == 0x25) {
            uint32_t slot;
            std::memcpy(&slot, b + 2, 4);
            return *reinterpret_cast<const void* const*>(uintptr_t(slot));
        }
        return p;
    };
    for (size_t i = 0; i < std::size(kExports); ++i)
        EXPECT_EQ(resolve(through_header[i]),
                  reinterpret_cast<const void*>(GetProcAddress(library(), kExports[i].name)))
            << kExports[i].name;
}

TEST(Dll, EachCalleeRemovesItsArgumentBytes)
{
    // Every export checks its required pointers first, so all-zero arguments are safe to pass.
    for (const auto& e : kExports) {
        FARPROC fn = GetProcAddress(library(), e.name);
        ASSERT_NE(fn, nullptr) << e.name;
        EXPECT_EQ(kel_call_zero_words(reinterpret_cast<const void*>(fn), e.bytes / 4), 0) << e.name;
    }
}

TEST(Dll, CallsThroughTheHeadersPrototypes)
{
    using VersionFn = decltype(&keldcGetLibVersion);
    auto fn = reinterpret_cast<VersionFn>(
        reinterpret_cast<void*>(GetProcAddress(library(), "keldcGetLibVersion")));
    ASSERT_NE(fn, nullptr);
    EXPECT_EQ(fn(), keldcGetLibVersion());
    EXPECT_EQ(fn()->versionMajor, 2021);
    EXPECT_STREQ(fn()->nameText, "kelDC SSE4.2 (p8)");
}

TEST(Dll, VersionResourceNamesTheBuild)
{
    char path[MAX_PATH];
    ASSERT_GT(GetModuleFileNameA(library(), path, MAX_PATH), 0u);
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeA(path, &handle);
    ASSERT_GT(size, 0u);
    std::string info(size, '\0');
    ASSERT_TRUE(GetFileVersionInfoA(path, 0, size, info.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT len = 0;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &len));
    EXPECT_EQ(fixed->dwFileVersionMS, (2021u << 16) | 1u);
    EXPECT_EQ(fixed->dwFileVersionLS, 994u);
    EXPECT_EQ(fixed->dwProductVersionMS, (2021u << 16) | 1u);
    EXPECT_EQ(fixed->dwProductVersionLS, 994u);
    WORD* lang = nullptr;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&lang), &len));
    EXPECT_EQ(lang[0], 0x0409);
    EXPECT_EQ(lang[1], 0x04B0);
    auto text = [&](const char* key) {
        char* value = nullptr;
        UINT n = 0;
        std::string q = std::string("\\StringFileInfo\\040904B0\\") + key;
        if (!VerQueryValueA(info.data(), q.c_str(), reinterpret_cast<void**>(&value), &n))
            return std::string();
        return std::string(value);
    };
    EXPECT_EQ(text("ProductVersion"), "2021.1 (r0xe13a8835)");
    EXPECT_EQ(text("FileVersion"), "2021.1.0.994");
    EXPECT_EQ(text("InternalName"), "keldcp8.dll");
    EXPECT_EQ(text("OriginalFilename"), "keldcp8.dll");
    EXPECT_NE(text("FileDescription").find("SSE4.2"), std::string::npos);
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
