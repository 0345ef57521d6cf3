// The comparison every sift routine makes between two list items.
//
// A less-than call can run any Python code: it may drop the list's references
// to the items being compared, grow or shrink the list, reallocate its item
// array, or let another thread run. The sequence below keeps both operands
// alive across the call and then re-validates the list before the caller is
// allowed to act on the answer.
#ifndef KORVEL_GUARDED_COMPARE_H
#define KORVEL_GUARDED_COMPARE_H

#include "module/errors.h"

namespace korvel {

// Is the item in slot `first` less than the item in slot `second`?
// Returns 1 or 0, or -1 with an exception set: the comparison's own exception
// when it raised (checked first, so it wins over a size change), otherwise
// RuntimeError when the list no longer has `expected_size` items.
// On success the caller must re-read the item array before using it.
inline int guarded_less(PyObject *heap, Py_ssize_t first, Py_ssize_t second,
                        Py_ssize_t expected_size) {
    PyObject **items = list_items(heap);
    PyObject *a = items[first];
    PyObject *b = items[second];
    // Borrowed from the list until now; owned for the length of the call so
    // that neither can be freed while the comparison is still using it.
    Py_INCREF(a);
    Py_INCREF(b);
    int result = PyObject_RichCompareBool(a, b, Py_LT);
    // Releasing may destroy an item the comparison took out of the list, and
    // its finalizer may change the list as well: the size check follows the
    // release so that it covers both.
    Py_DECREF(a);
    Py_DECREF(b);
    if (result < 0) {
        return -1;
    }
    if (list_size(heap) != expected_size) {
        fail_size_changed();
        return -1;
    }
    return result;
}

// Exchanges two slots of the item array as it is now; references move, no
// count changes.
inline void swap_slots(PyObject *heap, Py_ssize_t i, Py_ssize_t j) {
    PyObject **items = list_items(heap);
    PyObject *held = items[i];
    items[i] = items[j];
    items[j] = held;
}

// Asks the processor to start loading the four grandchildren of the pair of
// siblings at `childpos`, one level ahead of the walk down. On large heaps
// the walk is bound by cache misses on the items; overlapping the next
// level's misses with this level's comparison hides most of them. Only slots
// below `endpos` are read, at a point where the last guard has confirmed the
// size; a prefetch itself never faults and changes nothing.
inline void prefetch_grandchildren(PyObject *heap, Py_ssize_t childpos,
                                   Py_ssize_t endpos) {
    const Py_ssize_t first = 2 * childpos + 1;
    if (first + 3 < endpos) {
        PyObject *const *grand = list_items(heap) + first;
        __builtin_prefetch(grand[0]);
        __builtin_prefetch(grand[1]);
        __builtin_prefetch(grand[2]);
        __builtin_prefetch(grand[3]);
    }
}

}  // namespace korvel

#endif
