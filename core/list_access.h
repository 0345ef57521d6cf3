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

// The slots the item array has room for, used or not.
inline Py_ssize_t list_allocated(PyObject *list) {
    return reinterpret_cast<PyListObject *>(list)->allocated;
}

// Would the interpreter's own resize to `new_size` items keep the item array
// as it is? Every interpreter from 3.8 on keeps it exactly when it has room
// and would still be at least half full; below that it reallocates, which
// can fail. An empty list is different again: the interpreter's slice
// deletion frees the array of a list it empties, so 0 never qualifies.
// Callers that resize in place only under this rule leave the list exactly
// as the interpreter's resize would, sys.getsizeof included.
inline bool list_resize_keeps_array(PyObject *list, Py_ssize_t new_size) {
    const Py_ssize_t allocated = list_allocated(list);
    return new_size > 0 && new_size <= allocated && new_size >= (allocated >> 1);
}

// Would the interpreter's append keep the item array as it is? It does when
// the array has a free slot; before 3.12 the append goes through the same
// resize as above, which also wants the grown list at least half full. Both
// must hold here, so that the answer is right for every interpreter.
inline bool list_append_keeps_array(PyObject *list) {
    const Py_ssize_t new_size = list_size(list) + 1;
    return new_size <= list_allocated(list) && new_size >= (list_allocated(list) >> 1);
}

// Sets the item count without touching the array: only for a size that
// list_resize_keeps_array or list_append_keeps_array accepts, with the slots
// that enter or leave the list already dealt with by the caller.
inline void set_list_size(PyObject *list, Py_ssize_t new_size) {
    reinterpret_cast<PyVarObject *>(list)->ob_size = new_size;
}

}  // namespace korvel

#endif
