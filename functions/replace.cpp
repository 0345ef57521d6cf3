#include "functions/functions.h"

#include "module/errors.h"

namespace korvel {
namespace {

// Puts `item` into slot 0 and returns what was there. The old root's list
// reference becomes the caller's; a new reference to `item` goes to the list.
PyObject *exchange_root(PyObject *heap, PyObject *item) {
    PyObject **items = list_items(heap);
    PyObject *result = items[0];
    Py_INCREF(item);
    items[0] = item;
    return result;
}

// Sifts from the root after an exchange; on failure the former root, which
// has already left the list, is released.
PyObject *finish_exchange(PyObject *heap, PyObject *result, SiftRoutine sift) {
    if (sift(heap, 0) != 0) {
        Py_DECREF(result);
        return nullptr;
    }
    return result;
}

}  // namespace

PyObject *replace_root(PyObject *heap, PyObject *item, SiftRoutine sift) {
    if (!require_list(heap)) {
        return nullptr;
    }
    if (list_size(heap) == 0) {
        fail_index_out_of_range();
        return nullptr;
    }
    return finish_exchange(heap, exchange_root(heap, item), sift);
}

PyObject *_korvel_heapreplace(PyObject *, PyObject *const *args, Py_ssize_t nargs) {
    if (!require_two_arguments("heapreplace", nargs)) {
        return nullptr;
    }
    return replace_root(args[0], args[1], siftup);
}

PyObject *_korvel_heappushpop(PyObject *, PyObject *const *args, Py_ssize_t nargs) {
    if (!require_two_arguments("heappushpop", nargs)) {
        return nullptr;
    }
    PyObject *heap = args[0];
    PyObject *item = args[1];
    if (!require_list(heap)) {
        return nullptr;
    }
    if (list_size(heap) == 0) {
        Py_INCREF(item);
        return item;
    }
    // Only the root needs holding: `item` is the caller's argument and stays
    // alive for the whole call. The list has not been touched yet, so the one
    // thing that must be re-checked afterwards is that slot 0 still exists.
    PyObject *top = list_items(heap)[0];
    Py_INCREF(top);
    const int top_is_less = PyObject_RichCompareBool(top, item, Py_LT);
    Py_DECREF(top);
    if (top_is_less < 0) {
        return nullptr;
    }
    if (!top_is_less) {
        Py_INCREF(item);
        return item;
    }
    if (list_size(heap) == 0) {
        fail_index_out_of_range();
        return nullptr;
    }
    // Any other change the comparison made is accepted as it stands: the
    // array is read again and the sift works over the current length.
    return finish_exchange(heap, exchange_root(heap, item), siftup);
}

}  // namespace korvel
