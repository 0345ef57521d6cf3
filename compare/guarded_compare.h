// The comparison every sift routine makes between two list items.
//
// A less-than call can run any Python code: it may drop the list's references
// to the items being compared, grow or shrink the list, reallocate its item
// array, or let another thread run. The sequence below keeps both operands
// alive across the call and then re-validates the list before the caller is
// allowed to act on the answer. Pairs that can be ordered without foreign
// code skip all of it (see native_less.h for why that is safe). An empty
// slot is refused first, on either path: neither a hold nor the native
// order can take one; and after Python code ran, the caller refuses one
// among the slots it is about to move.
#ifndef KORVEL_COMPARE_GUARDED_COMPARE_H
#define KORVEL_COMPARE_GUARDED_COMPARE_H

#include "core/errors.h"
#include "core/list_access.h"
#include "core/ownership.h"
#include "compare/native_less.h"

namespace korvel {

// A list that C code is still filling has empty slots within its size, and
// Python code can reach it: the compiler's list of syntax-tree nodes while a
// node class's __setattr__ runs (every version), or marshal.loads's list
// while a collector callback runs inside an allocation (3.8 to 3.11). Neither
// the native order nor a hold can take an empty slot, and the interpreter's
// comparison refuses one with SystemError: so does every comparison here,
// before the list is touched.
inline int refuse_empty_slot() {
    fail_empty_slot();
    return -1;
}

// Are both slots filled? If not, SystemError is set (see refuse_empty_slot).
inline bool slots_filled(PyObject *heap, Py_ssize_t i, Py_ssize_t j) {
    PyObject *const *items = list_items(heap);
    if (items[i] != nullptr && items[j] != nullptr) {
        return true;
    }
    fail_empty_slot();
    return false;
}

// Is the item in slot `first` less than the item in slot `second`?
// Returns 1 or 0, or -1 with an exception set: the comparison's own exception
// when it raised (checked first, so it wins over a size change), otherwise
// RuntimeError when the list no longer has `expected_size` items.
// On success the caller must re-read the item array before using it.
//
// `before_moving(answer)` runs only after Python code ran, once the size has
// passed, and returns the answer or -1 with an exception set. A comparison
// that keeps the length can still empty or rearrange slots (a list that C
// code is filling, reversed by its own __lt__), so the caller refuses there
// the slots its answer is about to move; the native order changes nothing,
// and its answers skip the check altogether.
template <IntOrder Ints, typename BeforeMoving>
inline int guarded_less(PyObject *heap, Py_ssize_t first, Py_ssize_t second,
                        Py_ssize_t expected_size, const BeforeMoving &before_moving) {
    PyObject **items = list_items(heap);
    PyObject *a = items[first];
    PyObject *b = items[second];
    if (a == nullptr || b == nullptr) {  // see refuse_empty_slot
        return refuse_empty_slot();
    }
    const NativeAnswer native = native_less<Ints>(a, b);
    if (native != kUndecided) {
        return truth_of(native);  // no foreign code ran: nothing changed
    }
    int result;
    {
        // Borrowed from the list until now; held for the length of the call
        // so that neither can be freed while the comparison still uses it.
        // Holds end in reverse order of declaration: `a` is released first,
        // so that finalizers run in the order callers have always seen.
        const Hold hold_b(b);
        const Hold hold_a(a);
        result = PyObject_RichCompareBool(a, b, Py_LT);
        // Leaving the scope may destroy an item the comparison took out of
        // the list, and its finalizer may change the list as well: the size
        // check follows the release so that it covers both.
    }
    if (result < 0) {
        return -1;
    }
    if (list_size(heap) != expected_size) {
        fail_size_changed();
        return -1;
    }
    return before_moving(result);
}

// Push-pop's one comparison: is the list's root less than `item`, which the
// list does not own? Returns 1 or 0, or -1 with the comparison's exception
// set. A reduced guard: the list is untouched until the answer is known, so
// no size is compared afterwards; the caller re-checks what it relies on
// (that the list is not empty) and re-reads the item array. `heap` must be a
// non-empty list, and the caller must hold both `heap` and `item`.
template <IntOrder Ints>
inline int root_less_than(PyObject *heap, PyObject *item) {
    PyObject *root = list_items(heap)[0];
    if (root == nullptr) {
        return refuse_empty_slot();
    }
    const NativeAnswer native = native_less<Ints>(root, item);
    if (native != kUndecided) {
        return truth_of(native);
    }
    // The root is held for its comparison alone: the comparison may take it
    // out of the list, and the reflected operation that the interpreter may
    // try next still needs it.
    const Hold hold_root(root);
    return PyObject_RichCompareBool(root, item, Py_LT);
}

}  // namespace korvel

#endif
