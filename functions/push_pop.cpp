#include <utility>

#include "core/errors.h"
#include "core/ownership.h"
#include "functions/arguments.h"
#include "functions/functions.h"
#include "functions/root_exchange.h"

namespace korvel {

template <IntOrder Ints>
PyObject *_korvel_heappush(PyObject *, PyObject *const *args, Py_ssize_t nargs) {
    if (!require_two_arguments("heappush", nargs)) {
        return nullptr;
    }
    PyObject *heap = args[0];
    PyObject *item = args[1];
    if (!require_list(heap)) {
        return nullptr;
    }
    // The arguments are borrowed from the caller, who may drop them from
    // inside a comparison; the list must outlive the sift that works on it.
    const Hold keep_list(heap);
    // The base append, never a subclass override; the list takes its own
    // reference to the item.
    if (PyList_Append(heap, item) < 0) {
        return nullptr;
    }
    // On failure the item stays in the list, possibly below where it belongs.
    if (sift_rootward<Ints>(heap, 0, list_size(heap) - 1) != 0) {
        return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject *pop_root(PyObject *heap, SiftRoutine sift) {
    if (!require_list(heap)) {
        return nullptr;
    }
    const Hold keep_list(heap);
    const Py_ssize_t n = list_size(heap);
    if (n == 0) {
        fail_index_out_of_range();
        return nullptr;
    }
    // Both slots are looked at before the last one is removed, so that an
    // empty one fails with the list as it was.
    if (!slot_filled(heap, n - 1) || !slot_filled(heap, 0)) {
        return nullptr;
    }
    // Removing the slot drops the list's reference; this one keeps the item
    // alive (and its finalizer from running) meanwhile.
    Owned last = Owned::new_ref(list_items(heap)[n - 1]);
    if (PyList_SetSlice(heap, n - 1, n, nullptr) < 0) {
        return nullptr;
    }
    if (n - 1 == 0) {
        return last.hand_on();  // the list is empty: no comparison to make
    }
    // The removal ran no foreign code, so the list still has n - 1 > 0 items.
    return exchange_root(heap, std::move(last), sift);
}

template <IntOrder Ints>
PyObject *_korvel_heappop(PyObject *, PyObject *heap) {
    return pop_root(heap, siftup<Ints>);
}

#define KORVEL_ENTRY_POINTS(ints)                                                         \
    template PyObject *_korvel_heappush<ints>(PyObject *, PyObject *const *, Py_ssize_t); \
    template PyObject *_korvel_heappop<ints>(PyObject *, PyObject *);
KORVEL_ENTRY_POINTS(IntOrder::kNative)
KORVEL_ENTRY_POINTS(IntOrder::kGeneric)
#undef KORVEL_ENTRY_POINTS

}  // namespace korvel
