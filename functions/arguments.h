// Argument intake shared by the two-argument entry points.
#ifndef KORVEL_FUNCTIONS_ARGUMENTS_H
#define KORVEL_FUNCTIONS_ARGUMENTS_H

#include "core/python_compat.h"

namespace korvel {

// Two-argument functions receive a raw argument vector and check its length
// themselves; keywords cannot reach them at all under METH_FASTCALL. The
// interpreter's own checker runs only on a wrong count, to raise its usual
// TypeError naming the function.
inline bool require_two_arguments(const char *name, Py_ssize_t nargs) {
    return nargs == 2 || _PyArg_CheckPositional(name, nargs, 2, 2);
}

}  // namespace korvel

#endif
