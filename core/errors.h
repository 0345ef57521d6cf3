// The failures the module raises itself; every other exception comes from an
// interpreter operation or from the items' own comparisons.
//
// Each sets the exception and nothing else: the caller then returns its own
// failure value (-1 from a routine, NULL from an entry point).
#ifndef KORVEL_CORE_ERRORS_H
#define KORVEL_CORE_ERRORS_H

#include "core/python_compat.h"

namespace korvel {

inline void fail_not_a_list() {
    PyErr_SetString(PyExc_TypeError, "heap argument must be a list");
}

inline void fail_index_out_of_range() {
    PyErr_SetString(PyExc_IndexError, "index out of range");
}

inline void fail_size_changed() {
    PyErr_SetString(PyExc_RuntimeError, "list changed size during iteration");
}

// A slot with no object in it: an empty slot of a list that C code is still
// filling. Raised as the interpreter's own comparison raises it for an empty
// operand, with its message less the source position. Not through
// PyErr_BadInternalCall's function form, which gives the same message but
// asserts first on a debug interpreter.
inline void fail_empty_slot() {
    PyErr_SetString(PyExc_SystemError, "bad argument to internal function");
}

// The heap argument of every function must be a list or a list subclass.
inline bool require_list(PyObject *heap) {
    if (PyList_Check(heap)) {
        return true;
    }
    fail_not_a_list();
    return false;
}

}  // namespace korvel

#endif
