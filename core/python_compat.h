// The one place that papers over differences between interpreter versions,
// and the one include of the interpreter's headers (with PY_SSIZE_T_CLEAN).
// The module uses the public C API only: nothing here declares what the
// headers do not.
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

#endif
