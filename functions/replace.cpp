#include "compare/guarded_compare.h"
#include "core/errors.h"
#include "core/ownership.h"
#include "functions/arguments.h"
#include "functions/functions.h"
#include "functions/root_exchange.h"

namespace korvel {

PyObject *replace_root(PyObject *heap, PyObject *item, SiftRoutine sift) {
    if (!require_list(heap)) {
        return nullptr;
    }
    // Held for the call: the caller may drop the list from inside a
    // comparison. The item needs no hold: the list owns it before any
    // comparison runs.
    const Hold keep_list(heap);
    if (list_size(heap) == 0) {
        fail_index_out_of_range();
        return nullptr;
    }
    return exchange_root(heap, Owned::new_ref(item), sift);
}

template <IntOrder Ints>
PyObject *_korvel_heapreplace(PyObject *, PyObject *const *args, Py_ssize_t nargs) {
    if (!require_two_arguments("heapreplace", nargs)) {
        return nullptr;
    }
    return replace_root(args[0], args[1], siftup<Ints>);
}

namespace {

// The push-pop of either order. `heap` may be any object.
template <bool Max, IntOrder Ints>
PyObject *push_pop_item(PyObject *heap, PyObject *item) {
    if (!require_list(heap)) {
        return nullptr;
    }
    if (list_size(heap) == 0) {
        return new_reference(item);
    }
    // The item is compared before the list owns it, and both arguments are
    // only borrowed from a caller who may drop them from inside that
    // comparison: both are held for the rest of the call.
    const Hold keep_list(heap);
    const Hold keep_item(item);
    const int root_first = root_belongs_above<Max, Ints>(heap, item);
    if (root_first < 0) {
        return nullptr;
    }
    if (!root_first) {
        return new_reference(item);
    }
    // The list was untouched until now, so slot 0 is the one thing the
    // comparison may have taken away. Any other change it made is accepted
    // as it stands: the array is read again and the sift works over the
    // current length.
    if (list_size(heap) == 0) {
        fail_index_out_of_range();
        return nullptr;
    }
    return exchange_root(heap, Owned::new_ref(item), siftup_of<Max, Ints>);
}

}  // namespace

template <IntOrder Ints>
PyObject *_korvel_heappushpop(PyObject *, PyObject *const *args, Py_ssize_t nargs) {
    if (!require_two_arguments("heappushpop", nargs)) {
        return nullptr;
    }
    return push_pop_item<false, Ints>(args[0], args[1]);
}

// Beside its min twin, built from the same inlined body.
template <IntOrder Ints>
PyObject *_korvel_heappushpop_max(PyObject *, PyObject *const *args, Py_ssize_t nargs) {
    if (!require_two_arguments("heappushpop_max", nargs)) {
        return nullptr;
    }
    return push_pop_item<true, Ints>(args[0], args[1]);
}

#define KORVEL_ENTRY_POINTS(ints)                                                                \
    template PyObject *_korvel_heapreplace<ints>(PyObject *, PyObject *const *, Py_ssize_t);     \
    template PyObject *_korvel_heappushpop<ints>(PyObject *, PyObject *const *, Py_ssize_t);     \
    template PyObject *_korvel_heappushpop_max<ints>(PyObject *, PyObject *const *, Py_ssize_t);
KORVEL_ENTRY_POINTS(IntOrder::kNative)
KORVEL_ENTRY_POINTS(IntOrder::kGeneric)
#undef KORVEL_ENTRY_POINTS

}  // namespace korvel
