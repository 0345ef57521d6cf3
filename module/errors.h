// The three failures the module raises itself; every other exception comes
// from an interpreter operation or from the items' own comparisons.
#ifndef KORVEL_ERRORS_H
#define KORVEL_ERRORS_H

#include "module/python_compat.h"

namespace korvel {

// Each returns false so that callers can write `return fail_...();` in
// predicates, or ignore the value where a status or NULL is returned.
inline bool fail_not_a_list() {
    PyErr_SetString(PyExc_TypeError, "heap argument must be a list");
    return false;
}

inline bool fail_index_out_of_range() {
    PyErr_SetString(PyExc_IndexError, "index out of range");
    return false;
}

inline bool fail_size_changed() {
    PyErr_SetString(PyExc_RuntimeError, "list changed size during iteration");
    return false;
}

// The heap argument of every function must be a list or a list subclass.
inline bool require_list(PyObject *heap) {
    return PyList_Check(heap) || fail_not_a_list();
}

// Two-argument functions receive a raw argument vector and check its length
// themselves; keywords cannot reach them at all under METH_FASTCALL.
inline bool require_two_arguments(const char *name, Py_ssize_t nargs) {
    return nargs == 2 || _PyArg_CheckPositional(name, nargs, 2, 2);
}

}  // namespace korvel

#endif
