// The one place that papers over differences between interpreter versions.
//
// It holds:
//  * the interpreter's headers, included once, with PY_SSIZE_T_CLEAN;
//  * the declaration of the argument-count checker, which 3.13 still exports
//    but no longer declares in its public headers;
//
// How ints and strings are laid out, which only the native order reads, is
// in compare/object_layout.h.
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

#endif
