// The one place that papers over differences between interpreter versions.
//
// The module is written against the 3.8 C API. Later interpreters moved a
// few private helpers out of the public headers while still exporting them;
// their declarations are restored here so that the rest of the code can use
// the 3.8 names unchanged.
#ifndef KORVEL_PYTHON_COMPAT_H
#define KORVEL_PYTHON_COMPAT_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#if PY_VERSION_HEX >= 0x030D0000
// 3.13 keeps the argument-count checker exported but declares it only in an
// internal header. Its behaviour is unchanged: it returns 1 when min <= nargs
// <= max, otherwise raises the interpreter's argument-count TypeError and
// returns 0.
extern "C" PyAPI_FUNC(int) _PyArg_CheckPositional(const char *, Py_ssize_t,
                                                  Py_ssize_t, Py_ssize_t);
#endif

// The init function must stay visible although everything else is built
// hidden; 3.8's PyMODINIT_FUNC does not say so itself.
#define KORVEL_INIT_FUNC extern "C" __attribute__((visibility("default"))) PyObject *

namespace korvel {

// The item count and item array of a list (or list subclass), read directly.
// Callers must have checked PyList_Check first.
inline Py_ssize_t list_size(PyObject *list) { return PyList_GET_SIZE(list); }
inline PyObject **list_items(PyObject *list) {
    return reinterpret_cast<PyListObject *>(list)->ob_item;
}

}  // namespace korvel

#endif
