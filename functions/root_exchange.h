// The step that pop, replace and push-pop share: a newcomer takes the root's
// slot, the root leaves the heap, and the order is restored from the top.
#ifndef KORVEL_FUNCTIONS_ROOT_EXCHANGE_H
#define KORVEL_FUNCTIONS_ROOT_EXCHANGE_H

#include "core/list_access.h"
#include "core/ownership.h"
#include "sift/sift.h"

namespace korvel {

// `heap` must be a non-empty list, read just now. The newcomer's reference
// passes to the list; the root's slot reference becomes the caller's result.
// If the sift fails, the former root has already left the list and is
// released here; the newcomer stays wherever the sift left it.
inline PyObject *exchange_root(PyObject *heap, Owned newcomer, SiftRoutine sift) {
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
