#include "functions/functions.h"

#include "module/errors.h"

namespace korvel {

PyObject *_korvel_heappush(PyObject *, PyObject *const *args, Py_ssize_t nargs) {
    if (!require_two_arguments("heappush", nargs)) {
        return nullptr;
    }
    PyObject *heap = args[0];
    PyObject *item = args[1];
    if (!require_list(heap)) {
        return nullptr;
    }
    // The base append, never a subclass override; the list takes its own
    // reference to the item.
    if (PyList_Append(heap, item) < 0) {
        return nullptr;
    }
    // On failure the item stays in the list, possibly below where it belongs.
    if (sift_rootward(heap, 0, list_size(heap) - 1) != 0) {
        return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject *pop_root(PyObject *heap, SiftRoutine sift) {
    if (!require_list(heap)) {
        return nullptr;
    }
    const Py_ssize_t n = list_size(heap);
    if (n == 0) {
        fail_index_out_of_range();
        return nullptr;
    }
    // Owned: removing the slot drops the list's reference, and this one keeps
    // the item alive (and its finalizer from running) meanwhile.
    PyObject *last = list_items(heap)[n - 1];
    Py_INCREF(last);
    if (PyList_SetSlice(heap, n - 1, n, nullptr) < 0) {
        Py_DECREF(last);
        return nullptr;
    }
    if (n - 1 == 0) {
        return last;  // our reference becomes the caller's
    }
    // Read the array afresh: the removal may have reallocated it. The root's
    // list reference becomes the result; ours to `last` passes to the list.
    PyObject **items = list_items(heap);
    PyObject *result = items[0];
    items[0] = last;
    if (sift(heap, 0) != 0) {
        Py_DECREF(result);
        return nullptr;
    }
    return result;
}

PyObject *_korvel_heappop(PyObject *, PyObject *heap) { return pop_root(heap, siftup); }

}  // namespace korvel
