// The library's constant version record.
#include "core/api.hpp"

namespace {
constexpr KelLibraryVersion kVersion = {
    2021,
    1,
    0,
    0xE13A8835u,
    {'p', '8', '\0', '\0'},
    "kelDC SSE4.2 (p8)",
    "2021.1 (r0xe13a8835)",
    "Nov 12 2020",
};
} // namespace

KEL_IMPL(const KelLibraryVersion*, keldcGetLibVersion)(void)
{
    // The record has static storage, so the pointer stays valid while the library is loaded;
    // callers must not free it.
    return &kVersion;
}
