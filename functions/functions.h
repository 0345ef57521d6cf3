// The module's entry points and the bodies that the min-heap and max-heap
// entry points share.
//
// Ownership: every entry point and body returns a new reference for the
// caller, or NULL with an exception set. The list owns one reference per
// slot; an item taken out of slot 0 keeps the list's reference, which becomes
// the caller's result, and an item stored into a slot gains a reference taken
// for the list.
//
// Every entry point is built for both int orders (compare/int_layout.h); the
// module's method tables say which one the module gets.
#ifndef KORVEL_FUNCTIONS_FUNCTIONS_H
#define KORVEL_FUNCTIONS_FUNCTIONS_H

#include "sift/sift.h"

namespace korvel {

// Removes and returns the root; the last item takes its place and is sifted
// with `sift`. `heap` may be any object.
PyObject *pop_root(PyObject *heap, SiftRoutine sift);

// Returns the root and puts `item` (borrowed) in its place, sifted with
// `sift`, without comparing the two first. `heap` may be any object.
PyObject *replace_root(PyObject *heap, PyObject *item, SiftRoutine sift);

// heappush(heap, item, /)
template <IntOrder Ints>
PyObject *_korvel_heappush(PyObject *module, PyObject *const *args, Py_ssize_t nargs);
// heappop(heap, /)
template <IntOrder Ints>
PyObject *_korvel_heappop(PyObject *module, PyObject *heap);
// heapreplace(heap, item, /)
template <IntOrder Ints>
PyObject *_korvel_heapreplace(PyObject *module, PyObject *const *args, Py_ssize_t nargs);
// heappushpop(heap, item, /)
template <IntOrder Ints>
PyObject *_korvel_heappushpop(PyObject *module, PyObject *const *args, Py_ssize_t nargs);
// _heappop_max(heap, /)
template <IntOrder Ints>
PyObject *_korvel__heappop_max(PyObject *module, PyObject *heap);
// _heapreplace_max(heap, item, /)
template <IntOrder Ints>
PyObject *_korvel__heapreplace_max(PyObject *module, PyObject *const *args,
                                   Py_ssize_t nargs);
// _heapify_max(heap, /)
template <IntOrder Ints>
PyObject *_korvel__heapify_max(PyObject *module, PyObject *heap);

}  // namespace korvel

#endif
