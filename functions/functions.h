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

// The sift routines of one order, chosen at compile time so that a max-heap
// body calls its routines as directly as the min-heap body does.
template <bool Max, IntOrder Ints>
constexpr SiftRoutine siftup_of = Max ? siftup_max<Ints> : siftup<Ints>;
template <bool Max, IntOrder Ints>
constexpr int (*sift_rootward_of)(PyObject *, Py_ssize_t, Py_ssize_t) =
    Max ? sift_rootward_max<Ints> : sift_rootward<Ints>;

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

// The max-heap set under public names. heappop_max and heapify_max are the
// underscore names' entry points under a second row of the method table
// (the interpreter words their argument errors after the row); the others
// name themselves in their count errors.
// heappush_max(heap, item, /)
template <IntOrder Ints>
PyObject *_korvel_heappush_max(PyObject *module, PyObject *const *args, Py_ssize_t nargs);
// heappushpop_max(heap, item, /)
template <IntOrder Ints>
PyObject *_korvel_heappushpop_max(PyObject *module, PyObject *const *args, Py_ssize_t nargs);
// heapreplace_max(heap, item, /)
template <IntOrder Ints>
PyObject *_korvel_heapreplace_max(PyObject *module, PyObject *const *args, Py_ssize_t nargs);

}  // namespace korvel

#endif
