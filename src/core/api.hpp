// What every family's api.cpp needs to define its exports' implementations.
//
// An export `kelsFoo` is a one-jump stub (generated) that goes through its slot of the entry
// table to `own_kelsFoo`. KEL_IMPL declares `own_kelsFoo` with exactly the type of the public
// prototype first, so a definition whose parameters differ from the header does not compile.
#pragma once

#include "keldc.h"

#include <type_traits>

#if defined(_WIN32)
#define KEL_HIDDEN
#else
#define KEL_HIDDEN __attribute__((visibility("hidden")))
#endif

// 32-bit callers may leave the stack 8-byte aligned; SSE spills need 16.
#if defined(__i386__)
#define KEL_REALIGN __attribute__((force_align_arg_pointer))
#else
#define KEL_REALIGN
#endif

#define KEL_IMPL(ret, name)                                                                        \
    extern "C" KEL_HIDDEN decltype(name) own_##name;                                               \
    extern "C" KEL_HIDDEN KEL_REALIGN ret KEL_CALL own_##name
