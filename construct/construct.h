// Turning an arbitrary list into a heap in place, in linear time.
#ifndef KORVEL_CONSTRUCT_CONSTRUCT_H
#define KORVEL_CONSTRUCT_CONSTRUCT_H

#include "sift/sift.h"

namespace korvel {

// Lists longer than this are arranged in the parent-eager order, which keeps
// each sift close in memory to the one before it; shorter ones fit in cache
// and take the plain reverse pass.
constexpr Py_ssize_t kEagerParentsThreshold = 2500;

// Sifts every position that has children, each after all positions of its
// subtree, with `sift` (siftup or siftup_max). `heap` may be any object.
// Returns a new reference to None, or NULL with an exception set; after a
// failing sift no further position is sifted.
PyObject *heapify_internal(PyObject *heap, SiftRoutine sift);

// The parent-eager order for a list of `n` (> threshold) items: a parent is
// sifted right after its left child, the later of its two children to be
// done. Same sifts and same comparisons as the reverse pass, another order.
// Returns 0, or -1 with an exception set.
int heapify_eager_parents(PyObject *heap, Py_ssize_t n, SiftRoutine sift);

// heapify(heap, /)
template <IntOrder Ints>
PyObject *_korvel_heapify(PyObject *module, PyObject *heap);

}  // namespace korvel

#endif
