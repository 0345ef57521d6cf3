#include "construct/construct.h"
#include "functions/functions.h"
#include "functions/arguments.h"

namespace korvel {

// The max-heap functions are the min-heap bodies run with the max-heap sift.
// Push and push-pop, whose bodies are templates on the order, sit beside
// their min twins (push_pop.cpp, replace.cpp).

template <IntOrder Ints>
PyObject *_korvel__heappop_max(PyObject *, PyObject *heap) {
    // With a single item the sift never runs: that item is the result.
    return pop_root(heap, siftup_max<Ints>);
}

template <IntOrder Ints>
PyObject *_korvel__heapreplace_max(PyObject *, PyObject *const *args, Py_ssize_t nargs) {
    // Must precede any read of args: with nargs 1 there is no args[1].
    if (!require_two_arguments("_heapreplace_max", nargs)) {
        return nullptr;
    }
    return replace_root(args[0], args[1], siftup_max<Ints>);
}

// The public name's own entry point, so that its count error names it.
template <IntOrder Ints>
PyObject *_korvel_heapreplace_max(PyObject *, PyObject *const *args, Py_ssize_t nargs) {
    if (!require_two_arguments("heapreplace_max", nargs)) {
        return nullptr;
    }
    return replace_root(args[0], args[1], siftup_max<Ints>);
}

template <IntOrder Ints>
PyObject *_korvel__heapify_max(PyObject *, PyObject *heap) {
    return heapify_internal(heap, siftup_max<Ints>);
}

#define KORVEL_ENTRY_POINTS(ints)                                                                  \
    template PyObject *_korvel__heappop_max<ints>(PyObject *, PyObject *);                         \
    template PyObject *_korvel__heapreplace_max<ints>(PyObject *, PyObject *const *, Py_ssize_t); \
    template PyObject *_korvel_heapreplace_max<ints>(PyObject *, PyObject *const *, Py_ssize_t);  \
    template PyObject *_korvel__heapify_max<ints>(PyObject *, PyObject *);
KORVEL_ENTRY_POINTS(IntOrder::kNative)
KORVEL_ENTRY_POINTS(IntOrder::kGeneric)
#undef KORVEL_ENTRY_POINTS

}  // namespace korvel
