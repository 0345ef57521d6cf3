// The one place that papers over differences between interpreter versions.
//
// It holds:
//  * the interpreter's headers, included once, with PY_SSIZE_T_CLEAN;
//  * the declaration of the argument-count checker, which 3.13 still exports
//    but no longer declares in its public headers;
//  * the reading of an int's digits and sign (the layout of int objects
//    changed in 3.12);
//  * whether a string is in its canonical form (3.12 dropped the other form),
//    and the reading of a canonical string's length, unit width and data.
//
// The module is written against the 3.8 C API; everything else in the code
// uses the 3.8 names unchanged.
#ifndef KORVEL_CORE_PYTHON_COMPAT_H
#define KORVEL_CORE_PYTHON_COMPAT_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#if PY_VERSION_HEX >= 0x030D0000
// Returns 1 when min <= nargs <= max; otherwise raises the interpreter's
// argument-count TypeError and returns 0. Unchanged since 3.8.
extern "C" PyAPI_FUNC(int) _PyArg_CheckPositional(const char *, Py_ssize_t,
                                                  Py_ssize_t, Py_ssize_t);
#endif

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
inline Py_ssize_t str_length(PyObject *op) { return PyUnicode_GET_LENGTH(op); }
inline int str_kind(PyObject *op) { return static_cast<int>(PyUnicode_KIND(op)); }
inline const void *str_data(PyObject *op) { return PyUnicode_DATA(op); }
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

}  // namespace korvel

#endif
