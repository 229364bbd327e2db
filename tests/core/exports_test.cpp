// The entry table: one slot per export, each leading to the implementation of the same name; and
// the shared library resolves every listed name.
#include "keldc.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

#if defined(_WIN32)
// The byte count is part of the symbol here: a name X with 8 bytes becomes "_own_X@8", so a wrong
// count in the list fails at link time.
#define KELDC_IMPL_SYMBOL(name, bytes) "_own_" #name "@" #bytes
#else
#define KELDC_IMPL_SYMBOL(name, bytes) "own_" #name
#endif

// Each list entry declares a char under the implementation's assembler name. Only its address is
// used, so no function signature is needed.
#define KELDC_EXPORT(name, bytes, ordinal)                                                         \
    extern "C" const char impl_##name __asm__(KELDC_IMPL_SYMBOL(name, bytes));
#include "exports_list.h"
#undef KELDC_EXPORT

#if defined(_WIN32)
extern "C" const void* const kel_entry_table[] __asm__("_kel_entry_table");
#else
extern "C" const void* const kel_entry_table[];
#endif

namespace {
struct Export {
    const char* name;
    int bytes;
    int ordinal;
    const void* impl;
};
// The same list is expanded a second time, so index i follows list order. The slot test relies on
// kel_entry_table having that order too.
const Export kExports[] = {
#define KELDC_EXPORT(name, bytes, ordinal) {#name, bytes, ordinal, &impl_##name},
#include "exports_list.h"
#undef KELDC_EXPORT
};
} // namespace

TEST(Exports, EachSlotLeadsToItsImplementation)
{
    for (size_t i = 0; i < std::size(kExports); ++i)
        EXPECT_EQ(kel_entry_table[i], kExports[i].impl) << kExports[i].name;
}

#if defined(KELDC_SHARED_LIB)
TEST(Exports, SharedLibraryResolvesEveryName)
{
    void* lib = dlopen(KELDC_SHARED_LIB, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    for (const auto& e : kExports)
        EXPECT_NE(dlsym(lib, e.name), nullptr) << e.name;
    // Internal symbols must stay out of the dynamic symbol table, so looking them up has to fail
    // although the exported names resolve.
    EXPECT_EQ(dlsym(lib, "own_keldcGetLibVersion"), nullptr);
    EXPECT_EQ(dlsym(lib, "kel_entry_table"), nullptr);
    using VersionFn = const KelLibraryVersion* (*)();
    auto fn = reinterpret_cast<VersionFn>(dlsym(lib, "keldcGetLibVersion"));
    ASSERT_NE(fn, nullptr);
    EXPECT_EQ(fn()->versionMajor, 2021);
    dlclose(lib);
}
#endif
