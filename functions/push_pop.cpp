#include <utility>

#include "core/errors.h"
#include "core/list_access.h"
#include "core/ownership.h"
#include "functions/arguments.h"
#include "functions/functions.h"
#include "functions/root_exchange.h"

namespace korvel {
namespace {

// The base append, never a subclass override; the list takes its own
// reference to the item. Returns 0, or -1 with an exception set. With a free
// slot that the interpreter would use as it is, storing the item is all its
// append does, so that case is done here without the call; any other goes to
// the interpreter, which grows the array and may fail.
int append_item(PyObject *heap, PyObject *item) {
    if (list_append_keeps_array(heap)) {
        const Py_ssize_t n = list_size(heap);
        list_items(heap)[n] = new_reference(item);
        set_list_size(heap, n + 1);
        return 0;
    }
    return PyList_Append(heap, item);
}

}  // namespace

namespace {

// The push of either order: appends `item` and lets it climb. `heap` may be
// any object.
template <bool Max, IntOrder Ints>
PyObject *push_item(PyObject *heap, PyObject *item) {
    if (!require_list(heap)) {
        return nullptr;
    }
    // The arguments are borrowed from the caller, who may drop them from
    // inside a comparison; the list must outlive the sift that works on it.
    const Hold keep_list(heap);
    if (append_item(heap, item) < 0) {
        return nullptr;
    }
    // On failure the item stays in the list, possibly below where it belongs.
    if (sift_rootward_of<Max, Ints>(heap, 0, list_size(heap) - 1) != 0) {
        return nullptr;
    }
    Py_RETURN_NONE;
}

}  // namespace

template <IntOrder Ints>
PyObject *_korvel_heappush(PyObject *, PyObject *const *args, Py_ssize_t nargs) {
    if (!require_two_arguments("heappush", nargs)) {
        return nullptr;
    }
    return push_item<false, Ints>(args[0], args[1]);
}

// Beside its min twin rather than with the other max functions, so that
// both are built from one inlined body.
template <IntOrder Ints>
PyObject *_korvel_heappush_max(PyObject *, PyObject *const *args, Py_ssize_t nargs) {
    if (!require_two_arguments("heappush_max", nargs)) {
        return nullptr;
    }
    return push_item<true, Ints>(args[0], args[1]);
}

namespace {

// Takes the item out of the last of the list's `n` slots and returns the
// list's reference to it (now the caller's), or NULL with an exception set.
// Shrinking in place is all the interpreter's slice deletion would do when
// the array keeps its size, so that case is done here without the call;
// otherwise the call does it (reallocating, or freeing the array of a list it
// empties), with its own failure, and the list is left as before on failure.
PyObject *take_last_slot(PyObject *heap, Py_ssize_t n) {
    PyObject *last = list_items(heap)[n - 1];
    if (list_resize_keeps_array(heap, n - 1)) {
        set_list_size(heap, n - 1);
        return last;
    }
    // Removing the slot drops the list's reference; this one keeps the item
    // alive (and its finalizer from running) meanwhile.
    Owned kept = Owned::new_ref(last);
    if (PyList_SetSlice(heap, n - 1, n, nullptr) < 0) {
        return nullptr;
    }
    return kept.hand_on();
}

}  // namespace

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
    PyObject *taken = take_last_slot(heap, n);
    if (taken == nullptr) {
        return nullptr;
    }
    Owned last = Owned::steal(taken);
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

#define KORVEL_ENTRY_POINTS(ints)                                                             \
    template PyObject *_korvel_heappush<ints>(PyObject *, PyObject *const *, Py_ssize_t);     \
    template PyObject *_korvel_heappush_max<ints>(PyObject *, PyObject *const *, Py_ssize_t); \
    template PyObject *_korvel_heappop<ints>(PyObject *, PyObject *);
KORVEL_ENTRY_POINTS(IntOrder::kNative)
KORVEL_ENTRY_POINTS(IntOrder::kGeneric)
#undef KORVEL_ENTRY_POINTS

}  // namespace korvel
