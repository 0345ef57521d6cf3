// The step that pop, replace and push-pop share: a newcomer takes the root's
// slot, the root leaves the heap, and the order is restored from the top.
#ifndef KORVEL_FUNCTIONS_ROOT_EXCHANGE_H
#define KORVEL_FUNCTIONS_ROOT_EXCHANGE_H

#include "core/errors.h"
#include "core/list_access.h"
#include "core/ownership.h"
#include "sift/sift.h"

namespace korvel {

// Is there an item in slot `i` (below the list's size)? If not, SystemError
// is set: the slot belongs to a list that C code is still filling (see
// refuse_empty_slot in compare/guarded_compare.h), and no function returns
// or moves what is not there.
inline bool slot_filled(PyObject *heap, Py_ssize_t i) {
    if (list_items(heap)[i] != nullptr) {
        return true;
    }
    fail_empty_slot();
    return false;
}

// `heap` must be a non-empty list, read just now. The newcomer's reference
// passes to the list; the root's slot reference becomes the caller's result.
// If the sift fails, the former root has already left the list and is
// released here; the newcomer stays wherever the sift left it. An empty root
// slot fails before anything moves, and the newcomer is released.
inline PyObject *exchange_root(PyObject *heap, Owned newcomer, SiftRoutine sift) {
    if (!slot_filled(heap, 0)) {
        return nullptr;
    }
    PyObject **items = list_items(heap);
    Owned former_root = Owned::steal(items[0]);
    items[0] = newcomer.hand_on();
    if (sift(heap, 0) != 0) {
        return nullptr;
    }
    return former_root.hand_on();
}

}  // namespace korvel

#endif
