// The one place that papers over differences between interpreter versions.
//
// It holds:
//  * the interpreter's headers, included once, with PY_SSIZE_T_CLEAN;
//  * the declaration of the argument-count checker, which 3.13 still exports
//    but no longer declares in its public headers;
//  * the reading of an int's value when it fits one digit (the layout of int
//    objects changed in 3.12);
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

// When the exact int `op` fits the interpreter's single-digit ("compact")
// form, stores its value and returns true; otherwise returns false. Reading
// it cannot fail or run any code.
inline bool compact_int_value(PyObject *op, Py_ssize_t *value) {
    const PyLongObject *number = reinterpret_cast<const PyLongObject *>(op);
#if PY_VERSION_HEX >= 0x030C0000
    if (!PyUnstable_Long_IsCompact(number)) {
        return false;
    }
    *value = PyUnstable_Long_CompactValue(number);
    return true;
#else
    // Before 3.12 the size field holds the signed digit count.
    const Py_ssize_t signed_digits = Py_SIZE(op);
    if (signed_digits < -1 || signed_digits > 1) {
        return false;
    }
    // Zero may be allocated without a digit at all: never read one for it.
    *value = signed_digits == 0
                 ? 0
                 : signed_digits * static_cast<Py_ssize_t>(number->ob_digit[0]);
    return true;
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
