// The inline entry array and the walks that keep it in heap order.
//
// An entry is 24 bytes on 64-bit machines: the key word (keys.h), the order
// word and the item pointer. The order word is the entry's push number
// shifted left by one, with the key's -0.0 mark in the lowest bit; push
// numbers are distinct, so comparing (key word, order word) as one unsigned
// pair puts equal keys in push order and the mark never decides anything.
//
// The walks run no foreign code and allocate nothing: they compare words and
// move entries. Every move goes through the placement's put, the one place
// that learns where an entry now lives; NoTracking forgets it, and the
// tracking placement of keyed/handles.h records it for handles to live
// entries. A placement is passed by value (an empty one costs nothing).
#ifndef KORVEL_KEYED_ENTRIES_H
#define KORVEL_KEYED_ENTRIES_H

#include <cstdint>

#include "core/portability.h"
#include "core/python_compat.h"

namespace korvel {

struct Entry {
    std::uint64_t key;
    std::uint64_t order;
    PyObject *item;  // owned by the array that holds the entry
};

// Order words leave the lowest bit for the -0.0 mark.
constexpr std::uint64_t order_word(std::uint64_t push_number, std::uint64_t negative_zero) {
    return (push_number << 1) | negative_zero;
}
constexpr std::uint64_t negative_zero_of(std::uint64_t order) { return order & 1; }

#if defined(__SIZEOF_INT128__)
__extension__ typedef unsigned __int128 Wide;  // GCC and Clang's, outside ISO C++
#endif

KORVEL_ALWAYS_INLINE bool entry_less(const Entry &a, const Entry &b) {
#if defined(__SIZEOF_INT128__)
    // One wide comparison, no branch between the two words.
    return ((static_cast<Wide>(a.key) << 64) | a.order) <
           ((static_cast<Wide>(b.key) << 64) | b.order);
#else
    return a.key < b.key || (a.key == b.key && a.order < b.order);
#endif
}

struct NoTracking {
    KORVEL_ALWAYS_INLINE void put(Entry *entries, Py_ssize_t slot, const Entry &entry) const {
        entries[slot] = entry;
    }
};

// Moves `carried` up from the empty slot `hole` while it is less than the
// parent, then puts it there.
template <class Placement>
KORVEL_ALWAYS_INLINE void climb(Entry *entries, Py_ssize_t top, Py_ssize_t hole,
                                const Entry carried, Placement placement = Placement()) {
    while (hole > top) {
        const Py_ssize_t parent = (hole - 1) >> 1;
        if (!entry_less(carried, entries[parent])) {
            break;
        }
        placement.put(entries, hole, entries[parent]);
        hole = parent;
    }
    placement.put(entries, hole, carried);
}

// Below this many entries the array fits in the nearer caches, and the walk
// down stops as soon as the carried entry is in place; above it the walk
// goes to a leaf without comparing the carried entry (it mostly belongs near
// the bottom anyway), prefetching the grandchildren, then climbs back.
constexpr Py_ssize_t kLeafWalkFrom = 1 << 12;
// From this many entries on, the walk to a leaf picks the lesser child by a
// branch that the processor predicts and runs ahead of, starting the loads
// of the next level before the comparison is known; below it, where the
// loads hit the cache, without a branch.
constexpr Py_ssize_t kPredictedChildFrom = 1 << 17;

// The child of `slot` to follow: the lesser of the two, picked without a
// branch (the answer is unpredictable, the compare is cheap).
KORVEL_ALWAYS_INLINE Py_ssize_t lesser_child(const Entry *entries, Py_ssize_t left) {
    return left + static_cast<Py_ssize_t>(entry_less(entries[left + 1], entries[left]));
}

// The same by a predicted branch.
KORVEL_ALWAYS_INLINE Py_ssize_t lesser_child_predicted(const Entry *entries, Py_ssize_t left) {
    if (entry_less(entries[left + 1], entries[left])) {
        KORVEL_KEEP_BRANCH();
        return left + 1;
    }
    return left;
}

// Fills the empty slot `hole` (the root of the subtree at `hole`) of an
// array of `size` entries with `carried`, restoring heap order below it.
template <class Placement, bool Predicted>
KORVEL_ALWAYS_INLINE void sift_down_to_leaf(Entry *entries, Py_ssize_t size, Py_ssize_t hole,
                                            const Entry carried, Placement placement) {
    const Py_ssize_t top = hole;
    Py_ssize_t left = 2 * hole + 1;
    while (left + 1 < size) {
        KORVEL_PREFETCH(&entries[4 * hole + 3]);
        KORVEL_PREFETCH(&entries[4 * hole + 6]);
        const Py_ssize_t child =
            Predicted ? lesser_child_predicted(entries, left) : lesser_child(entries, left);
        placement.put(entries, hole, entries[child]);
        hole = child;
        left = 2 * hole + 1;
    }
    if (left < size) {  // a lone left child at the bottom
        placement.put(entries, hole, entries[left]);
        hole = left;
    }
    climb<Placement>(entries, top, hole, carried, placement);
}

template <class Placement>
KORVEL_ALWAYS_INLINE void sift_down_early_stop(Entry *entries, Py_ssize_t size, Py_ssize_t hole,
                                               const Entry carried, Placement placement) {
    Py_ssize_t left = 2 * hole + 1;
    while (left < size) {
        Py_ssize_t child = left;
        if (left + 1 < size) {
            child = lesser_child(entries, left);
        }
        if (!entry_less(entries[child], carried)) {
            break;
        }
        placement.put(entries, hole, entries[child]);
        hole = child;
        left = 2 * hole + 1;
    }
    placement.put(entries, hole, carried);
}

template <class Placement = NoTracking>
inline void sift_down(Entry *entries, Py_ssize_t size, Py_ssize_t hole, const Entry carried,
                      Placement placement = Placement()) {
    if (size >= kPredictedChildFrom) {
        sift_down_to_leaf<Placement, true>(entries, size, hole, carried, placement);
    } else if (size >= kLeafWalkFrom) {
        sift_down_to_leaf<Placement, false>(entries, size, hole, carried, placement);
    } else {
        sift_down_early_stop<Placement>(entries, size, hole, carried, placement);
    }
}

// Puts `added` in the new last slot `size` (room already made) and restores
// heap order.
template <class Placement = NoTracking>
inline void sift_up(Entry *entries, Py_ssize_t size, const Entry added,
                    Placement placement = Placement()) {
    climb<Placement>(entries, 0, size, added, placement);
}

// Removes the root of an array of `size` > 0 entries; the caller has taken
// the root's item reference.
template <class Placement = NoTracking>
inline void remove_root(Entry *entries, Py_ssize_t size, Placement placement = Placement()) {
    const Py_ssize_t last = size - 1;
    if (last > 0) {
        sift_down<Placement>(entries, last, 0, entries[last], placement);
    }
}

// Linear-time construction, from the last parent up. Nearly every sift
// here is of a small subtree whose entries are in the cache, whatever the
// heap's size: the child is picked without a branch at every size.
template <class Placement = NoTracking>
inline void build_heap(Entry *entries, Py_ssize_t size, Placement placement = Placement()) {
    for (Py_ssize_t parent = size / 2 - 1; parent >= 0; --parent) {
        if (size >= kLeafWalkFrom) {
            sift_down_to_leaf<Placement, false>(entries, size, parent, entries[parent], placement);
        } else {
            sift_down_early_stop<Placement>(entries, size, parent, entries[parent], placement);
        }
    }
}

// Sorts a heap of `size` entries into ascending order, which is itself a
// valid heap: the drains read entries in order without taking any out
// until every object they need exists.
template <class Placement = NoTracking>
inline void sort_heap_ascending(Entry *entries, Py_ssize_t size,
                                Placement placement = Placement()) {
    for (Py_ssize_t end = size - 1; end > 0; --end) {
        const Entry root = entries[0];
        sift_down<Placement>(entries, end, 0, entries[end], placement);
        placement.put(entries, end, root);
    }
    for (Py_ssize_t low = 0, high = size - 1; low < high; ++low, --high) {
        const Entry swapped = entries[low];
        placement.put(entries, low, entries[high]);
        placement.put(entries, high, swapped);
    }
}

}  // namespace korvel

#endif
