// Argument intake shared by the two-argument entry points.
#ifndef KORVEL_FUNCTIONS_ARGUMENTS_H
#define KORVEL_FUNCTIONS_ARGUMENTS_H

#include "core/portability.h"
#include "core/python_compat.h"

namespace korvel {

// The TypeError for a wrong argument count, worded as the interpreter words
// its own for a function of exactly two positional arguments ("heappush
// expected 2 arguments, got 1"), the same from 3.8 on. Always returns false.
// Out of line: a wrong count is rare, and the check below stays a compare.
KORVEL_NOINLINE inline bool refuse_argument_count(const char *name, Py_ssize_t nargs) {
    PyErr_Format(PyExc_TypeError, "%.200s expected 2 arguments, got %zd", name, nargs);
    return false;
}

// Two-argument functions receive a raw argument vector and check its length
// themselves; keywords cannot reach them at all under METH_FASTCALL.
inline bool require_two_arguments(const char *name, Py_ssize_t nargs) {
    return nargs == 2 || refuse_argument_count(name, nargs);
}

}  // namespace korvel

#endif
