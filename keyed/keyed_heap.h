// The keyed heap: a priority queue whose entries are (key, item) pairs with
// the key held natively (a double or a 64-bit int) beside the item, so that
// the walks compare machine words and never touch the items.
//
// The contract every operation keeps:
//  * Order: smallest key first (largest with reverse=True); equal keys come
//    out in the order they went in. Both are one unsigned comparison of
//    (key word, order word) pairs; see keys.h for how a key becomes a word.
//  * No foreign code runs while the entries are out of heap order. Key
//    conversions (__index__, __float__) and every allocation that can start
//    the collector (and with it any finalizer) happen before the entries are
//    read for the operation; the walks themselves call nothing.
//  * Every reference the heap drops (an entry replaced, cleared, freed with
//    the heap) is released only once the entries are whole again, so a
//    finalizer that comes back into the same heap finds a valid one.
//  * A memory error leaves the heap as it was: the result objects and the
//    room in the entry array are made before anything is changed.
//
// Ownership: the entry array owns one reference to each entry's item; the
// array itself is allocated with PyMem_* so that tracemalloc counts it.
#ifndef KORVEL_KEYED_KEYED_HEAP_H
#define KORVEL_KEYED_KEYED_HEAP_H

#include "core/python_compat.h"

namespace korvel {

// Makes the KeyedHeap type for `module` and adds it as the attribute
// "KeyedHeap". Returns 0, or -1 with an exception set and nothing added.
int add_keyed_heap_type(PyObject *module);

}  // namespace korvel

#endif
