// Compiler-specific constructs, each behind one name, so that the rest of
// the code builds unchanged with GCC, Clang and MSVC.
//
//  KORVEL_INIT_FUNC   the init function's declaration: C linkage, exported
//                     although everything else is built hidden (3.8's
//                     PyMODINIT_FUNC does not say so itself on ELF).
//  KORVEL_PREFETCH(p) a hint to start loading the memory at p; it never
//                     faults and changes nothing, so it may name any address.
//  KORVEL_NOINLINE    keeps a rarely taken routine out of the loops that
//                     call it.
//  load_big_endian_64(p)  eight bytes at p, any alignment, read as one
//                     big-endian number, so that comparing two of them
//                     orders the bytes as memcmp does.
//  KORVEL_KEEP_BRANCH()  placed in one arm of an if, keeps it a branch that
//                     the processor predicts (and runs ahead of) rather
//                     than a conditional move that waits for the condition.
//  KORVEL_ALWAYS_INLINE  a routine whose copies must not depend on the
//                     compiler's inlining limits (a sift loop and its
//                     climb back), which shift with unrelated changes.
#ifndef KORVEL_CORE_PORTABILITY_H
#define KORVEL_CORE_PORTABILITY_H

#include "core/python_compat.h"

#if defined(_WIN32)
#define KORVEL_INIT_FUNC extern "C" __declspec(dllexport) PyObject *
#else
#define KORVEL_INIT_FUNC extern "C" __attribute__((visibility("default"))) PyObject *
#endif

#if defined(__GNUC__) || defined(__clang__)
#define KORVEL_NOINLINE __attribute__((noinline))
#elif defined(_MSC_VER)
#define KORVEL_NOINLINE __declspec(noinline)
#else
#define KORVEL_NOINLINE
#endif

// A branch the common path never takes, laid out away from it.
#if defined(__GNUC__) || defined(__clang__)
#define KORVEL_UNLIKELY(condition) __builtin_expect(static_cast<long>(condition), 0)
#else
#define KORVEL_UNLIKELY(condition) (condition)
#endif

#if defined(__GNUC__) || defined(__clang__)
#define KORVEL_KEEP_BRANCH() __asm__ __volatile__("")
#else
#define KORVEL_KEEP_BRANCH() static_cast<void>(0)
#endif

#if defined(__GNUC__) || defined(__clang__)
#define KORVEL_ALWAYS_INLINE inline __attribute__((always_inline))
#elif defined(_MSC_VER)
#define KORVEL_ALWAYS_INLINE __forceinline
#else
#define KORVEL_ALWAYS_INLINE inline
#endif

#if defined(__GNUC__) || defined(__clang__)
#define KORVEL_PREFETCH(p) __builtin_prefetch(p)
#elif defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
#include <xmmintrin.h>
#define KORVEL_PREFETCH(p) _mm_prefetch(reinterpret_cast<const char *>(p), _MM_HINT_T0)
#else
#define KORVEL_PREFETCH(p) static_cast<void>(p)
#endif

#include <cstdint>
#include <cstring>
#if defined(_MSC_VER) && !defined(__clang__)
#include <stdlib.h>
#endif

inline std::uint64_t load_big_endian_64(const void *p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return word;
#elif defined(__GNUC__) || defined(__clang__)
    return __builtin_bswap64(word);
#elif defined(_MSC_VER)
    return _byteswap_uint64(word);
#else
    std::uint64_t swapped = 0;
    for (int i = 0; i < 8; ++i) {
        swapped = (swapped << 8) | ((word >> (8 * i)) & 0xFF);
    }
    return swapped;
#endif
}

#endif
