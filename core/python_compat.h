// The one include of the interpreter's headers (with PY_SSIZE_T_CLEAN).
// Nothing here declares what the headers do not, and no private function is
// called anywhere. A few struct fields the headers declare but the C API
// documentation does not promise are read directly, each behind an accessor
// of its own: the int and string layouts in compare/object_layout.h (where
// the version differences of those layouts live), the list's item array,
// allocation and size in core/list_access.h. docs/design.md lists them, by
// version, with why each is safe.
//
// The module is written against the 3.8 C API; everything else in the code
// uses the 3.8 names unchanged.
#ifndef KORVEL_CORE_PYTHON_COMPAT_H
#define KORVEL_CORE_PYTHON_COMPAT_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#endif
