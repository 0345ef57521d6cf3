// The heap list seen as a complete binary tree in array form: its item
// count and its item array, read directly rather than through the list's
// methods, which a subclass may override.
//
// The array may move whenever foreign code runs (a comparison, a finalizer):
// a pointer obtained here is good only until the next such call.
#ifndef KORVEL_CORE_LIST_ACCESS_H
#define KORVEL_CORE_LIST_ACCESS_H

#include "core/python_compat.h"

namespace korvel {

// Callers must have checked PyList_Check first.
inline Py_ssize_t list_size(PyObject *list) { return PyList_GET_SIZE(list); }
inline PyObject **list_items(PyObject *list) {
    return reinterpret_cast<PyListObject *>(list)->ob_item;
}

}  // namespace korvel

#endif
