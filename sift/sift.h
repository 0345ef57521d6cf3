// Restoring heap order after one slot of a list received a new item.
//
// Contract shared by every routine here:
//  * `heap` is a list (or list subclass) already checked by the caller.
//  * They return 0 on success, or -1 with an exception set.
//  * They change the list only by swapping the contents of two slots, which
//    moves references without touching counts.
//  * Every comparison goes through guarded_less (compare/guarded_compare.h).
//    An empty slot (a list that C code is still filling) fails it with
//    SystemError before anything else. A pair the native order can decide
//    runs no foreign code, so nothing is held and nothing re-checked for it.
//    Any other pair may run arbitrary Python code that changes the list:
//    both operands are held across the call, and afterwards the size is
//    compared with the size recorded when the routine started; a difference
//    raises RuntimeError("list changed size during iteration"). Then the two
//    slots that the answer is about to swap must still be filled, or the
//    routine fails with SystemError, nothing moved. In both cases the item
//    array is read again after each comparison: nothing read from the list
//    before a comparison is used after it.
//  * Whatever fails, the routine itself never loses or duplicates an item;
//    only the heap order may be left incomplete.
#ifndef KORVEL_SIFT_SIFT_H
#define KORVEL_SIFT_SIFT_H

#include "compare/int_layout.h"
#include "core/python_compat.h"

namespace korvel {

// A sift routine restores order below one position; the min-heap and the
// max-heap each have one, and the shared bodies take it as a parameter.
// Every routine is built for both int orders (compare/int_layout.h).
using SiftRoutine = int (*)(PyObject *heap, Py_ssize_t pos);

// Moves the item at `pos` toward the root while it is less than its parent,
// never above `startpos` (which must be `pos` or one of its ancestors).
template <IntOrder Ints>
int sift_rootward(PyObject *heap, Py_ssize_t startpos, Py_ssize_t pos);

// Walks the item at `pos` down to a leaf, promoting the smaller child at each
// level (the right one when the children are equal), then lets it climb back
// with sift_rootward. Both subtrees of `pos` must already be min-heaps.
template <IntOrder Ints>
int siftup(PyObject *heap, Py_ssize_t pos);

// Max-heap twins: the same steps with the operands of each comparison
// exchanged, so that the largest item rises. Still only less-than is used.
template <IntOrder Ints>
int sift_rootward_max(PyObject *heap, Py_ssize_t startpos, Py_ssize_t pos);
template <IntOrder Ints>
int siftup_max(PyObject *heap, Py_ssize_t pos);

}  // namespace korvel

#endif
