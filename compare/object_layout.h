// How exact ints and strings store their values, read directly by the native
// order. These layouts changed between interpreter versions (ints in 3.12,
// strings lost their non-canonical form in 3.12); the differences stay here.
// Every reader below is a plain load: none can fail or run any code.
#ifndef KORVEL_COMPARE_OBJECT_LAYOUT_H
#define KORVEL_COMPARE_OBJECT_LAYOUT_H

#include <atomic>

#include "core/python_compat.h"

namespace korvel {

// An exact int as its digits (least significant first) and its digit count
// signed like the value, zero having none. Reading them cannot fail or run
// any code. From 3.12 the count and the sign share one tag word.
inline Py_ssize_t int_signed_digit_count(PyObject *op) {
#if PY_VERSION_HEX >= 0x030C0000
    const uintptr_t tag = reinterpret_cast<const PyLongObject *>(op)->long_value.lv_tag;
    const Py_ssize_t count = static_cast<Py_ssize_t>(tag >> _PyLong_NON_SIZE_BITS);
    // The sign bits are 0 for positive, 1 for zero (with no digits), 2 for negative.
    return (tag & _PyLong_SIGN_MASK) == 2 ? -count : count;
#else
    return Py_SIZE(op);
#endif
}

// When both exact ints are positive and of one digit (the commonest case of
// all), stores those digits and returns true: their order is the digits'.
// Reading them cannot fail or run any code.
inline bool int_positive_digit_pair(PyObject *a, PyObject *b, digit *x, digit *y) {
#if PY_VERSION_HEX >= 0x030E0000
    // The tag holds the digit count above its three low bits and the sign in
    // the lowest two (0 for positive); from 3.14 the third marks the
    // interpreter's cached small ints (its headers describe the flag). So a
    // positive int of at most one digit, cached or not, has no tag bit
    // outside the count's lowest bit and the flag, and one test of the two
    // tags together covers both operands. (A positive tag with no digits is
    // not a finished int; the interpreter would read its digit as the value
    // too, as here.) PyUnstable_Long_IsCompact and
    // PyUnstable_Long_CompactValue accept the flag too, but asked for the
    // same answer, they made 3.14's int pop 732 -> 911 instructions and its
    // tuple pop 961 -> 1171 (bench/instructions.py, n = 10^4, at 6c61dca,
    // 2026-12-19; a dated fact, not kept current): the tags are read here
    // instead.
    constexpr uintptr_t kOneDigitOrLess = uintptr_t{1} << _PyLong_NON_SIZE_BITS;
    constexpr uintptr_t kSmallIntFlag = uintptr_t{1} << 2;
    const PyLongObject *number_a = reinterpret_cast<const PyLongObject *>(a);
    const PyLongObject *number_b = reinterpret_cast<const PyLongObject *>(b);
    const uintptr_t tags = number_a->long_value.lv_tag | number_b->long_value.lv_tag;
    if ((tags & ~(kOneDigitOrLess | kSmallIntFlag)) != 0) {
        return false;
    }
    *x = number_a->long_value.ob_digit[0];
    *y = number_b->long_value.ob_digit[0];
#elif PY_VERSION_HEX >= 0x030C0000
    // One digit and the sign bits 0 (positive) make the whole tag; 3.12 and
    // 3.13 set no other bit. (The combined test above, tried here too, made
    // no fewer instructions and measured slower in time with their compiler.)
    // The tag is read here rather than through PyUnstable_Long_IsCompact and
    // PyUnstable_Long_CompactValue: asking those for the same answer (both
    // compact, both values above zero) made 3.12's int pop 827 -> 1002
    // instructions and its tuple pop 1046 -> 1244 (measured as above, at
    // 6c61dca, 2026-12-19).
    constexpr uintptr_t kOnePositiveDigit = uintptr_t{1} << _PyLong_NON_SIZE_BITS;
    const PyLongObject *number_a = reinterpret_cast<const PyLongObject *>(a);
    const PyLongObject *number_b = reinterpret_cast<const PyLongObject *>(b);
    if (number_a->long_value.lv_tag != kOnePositiveDigit ||
        number_b->long_value.lv_tag != kOnePositiveDigit) {
        return false;
    }
    *x = number_a->long_value.ob_digit[0];
    *y = number_b->long_value.ob_digit[0];
#else
    if (Py_SIZE(a) != 1 || Py_SIZE(b) != 1) {
        return false;
    }
    *x = reinterpret_cast<const PyLongObject *>(a)->ob_digit[0];
    *y = reinterpret_cast<const PyLongObject *>(b)->ob_digit[0];
#endif
    return true;
}

// When both exact ints fit one digit (the common case), stores their values
// and returns true; reading them cannot fail or run any code.
inline bool int_compact_pair(PyObject *a, PyObject *b, Py_ssize_t *x, Py_ssize_t *y) {
#if PY_VERSION_HEX >= 0x030C0000
    const PyLongObject *number_a = reinterpret_cast<const PyLongObject *>(a);
    const PyLongObject *number_b = reinterpret_cast<const PyLongObject *>(b);
#if PY_VERSION_HEX >= 0x030E0000
    // Both are compact when the two tags together are. Only reached when
    // the one-digit pair above has failed, which read the same two words:
    // the compiler fence makes the compiler read them again here rather
    // than keep both in registers from there, so that the one-digit test in
    // the sift loops stays one load and one `or` from memory. It orders
    // nothing at run time; on this rarer path it costs a reload or two.
    constexpr uintptr_t kCompactTagLimit = uintptr_t{2} << _PyLong_NON_SIZE_BITS;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if ((number_a->long_value.lv_tag | number_b->long_value.lv_tag) >= kCompactTagLimit) {
        return false;
    }
#else
    if (!PyUnstable_Long_IsCompact(number_a) || !PyUnstable_Long_IsCompact(number_b)) {
        return false;
    }
#endif
    *x = PyUnstable_Long_CompactValue(number_a);
    *y = PyUnstable_Long_CompactValue(number_b);
    return true;
#else
    const Py_ssize_t size_a = Py_SIZE(a);
    const Py_ssize_t size_b = Py_SIZE(b);
    if (size_a < -1 || size_a > 1 || size_b < -1 || size_b > 1) {
        return false;
    }
    // Zero may be allocated without a digit at all: never read one for it.
    const digit *digits_a = reinterpret_cast<const PyLongObject *>(a)->ob_digit;
    const digit *digits_b = reinterpret_cast<const PyLongObject *>(b)->ob_digit;
    *x = size_a == 0 ? 0 : size_a * static_cast<Py_ssize_t>(digits_a[0]);
    *y = size_b == 0 ? 0 : size_b * static_cast<Py_ssize_t>(digits_b[0]);
    return true;
#endif
}

inline const digit *int_digits(PyObject *op) {
#if PY_VERSION_HEX >= 0x030C0000
    return reinterpret_cast<const PyLongObject *>(op)->long_value.ob_digit;
#else
    return reinterpret_cast<const PyLongObject *>(op)->ob_digit;
#endif
}

// Strings not yet in canonical form must be readied before their code points
// can be read, and readying allocates, so it can fail. The accessors below
// are for canonical strings only. Before 3.11 the headers' string macros
// cast C-style, which the module's warnings reject: they are wrapped once,
// here.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
#endif
inline bool str_is_canonical(PyObject *op) {
#if PY_VERSION_HEX >= 0x030C0000
    static_cast<void>(op);
    return true;
#else
    return PyUnicode_IS_READY(op) != 0;
#endif
}
// A compact ASCII string (the common kind: every code point below 128, the
// characters right after the header) is always canonical.
inline bool str_is_compact_ascii(PyObject *op) { return PyUnicode_IS_COMPACT_ASCII(op) != 0; }
inline Py_ssize_t compact_ascii_length(PyObject *op) {
    return reinterpret_cast<const PyASCIIObject *>(op)->length;
}
inline const void *compact_ascii_data(PyObject *op) {
    return reinterpret_cast<const PyASCIIObject *>(op) + 1;
}
inline Py_ssize_t str_length(PyObject *op) { return PyUnicode_GET_LENGTH(op); }
inline int str_kind(PyObject *op) { return static_cast<int>(PyUnicode_KIND(op)); }
inline const void *str_data(PyObject *op) { return PyUnicode_DATA(op); }
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

}  // namespace korvel

#endif
