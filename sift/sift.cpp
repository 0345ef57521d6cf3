#include "sift/sift.h"

#include "core/portability.h"
#include "compare/guarded_compare.h"

namespace korvel {
namespace {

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
// size.
inline void prefetch_grandchildren(PyObject *heap, Py_ssize_t childpos,
                                   Py_ssize_t endpos) {
    const Py_ssize_t first = 2 * childpos + 1;
    if (first + 3 < endpos) {
        PyObject *const *grand = list_items(heap) + first;
        KORVEL_PREFETCH(grand[0]);
        KORVEL_PREFETCH(grand[1]);
        KORVEL_PREFETCH(grand[2]);
        KORVEL_PREFETCH(grand[3]);
    }
}

// The min-heap and the max-heap differ only in which operand of each
// less-than comes first. `Max` selects the order at compile time, so each
// named routine below compiles to its own loop with no run-time branch.
//
// Does the item in slot `x` belong above the item in slot `y`?
//   min-heap: x < y          max-heap: y < x
template <bool Max, IntOrder Ints>
inline int belongs_above(PyObject *heap, Py_ssize_t x, Py_ssize_t y,
                         Py_ssize_t expected_size) {
    return Max ? guarded_less<Ints>(heap, y, x, expected_size)
               : guarded_less<Ints>(heap, x, y, expected_size);
}

template <bool Max, IntOrder Ints>
int sift_rootward_impl(PyObject *heap, Py_ssize_t startpos, Py_ssize_t pos) {
    const Py_ssize_t size = list_size(heap);
    if (pos >= size) {
        fail_index_out_of_range();
        return -1;
    }
    // Invariant: slots startpos..pos on the path are in order except for the
    // carried item at `pos`, which is re-read from its slot at every step.
    while (pos > startpos) {
        const Py_ssize_t parentpos = (pos - 1) >> 1;
        const int rises = belongs_above<Max, Ints>(heap, pos, parentpos, size);
        if (rises < 0) {
            return -1;
        }
        if (!rises) {  // not above its parent (equal included): stays below it
            break;
        }
        // Both positions are below `size`, which the guard just confirmed.
        swap_slots(heap, parentpos, pos);
        pos = parentpos;
    }
    return 0;
}

template <bool Max, IntOrder Ints>
int siftup_impl(PyObject *heap, Py_ssize_t pos) {
    const Py_ssize_t endpos = list_size(heap);
    const Py_ssize_t startpos = pos;
    if (pos >= endpos) {
        fail_index_out_of_range();
        return -1;
    }
    // The carried item is never compared on the way down: it goes to a leaf,
    // one comparison per level (between the children), and climbs back up
    // afterwards. Below `limit` every position has at least a left child.
    const Py_ssize_t limit = endpos >> 1;
    while (pos < limit) {
        Py_ssize_t childpos = 2 * pos + 1;
        prefetch_grandchildren(heap, childpos, endpos);
        if (childpos + 1 < endpos) {
            const int left_wins =
                belongs_above<Max, Ints>(heap, childpos, childpos + 1, endpos);
            if (left_wins < 0) {
                return -1;
            }
            if (!left_wins) {  // equal children send the walk right
                ++childpos;
            }
        }
        // Every guard so far confirmed the size is still `endpos`, and no
        // foreign code ran since, so both slots exist.
        swap_slots(heap, childpos, pos);
        pos = childpos;
    }
    return sift_rootward_impl<Max, Ints>(heap, startpos, pos);
}

}  // namespace

template <IntOrder Ints>
int sift_rootward(PyObject *heap, Py_ssize_t startpos, Py_ssize_t pos) {
    return sift_rootward_impl<false, Ints>(heap, startpos, pos);
}

template <IntOrder Ints>
int siftup(PyObject *heap, Py_ssize_t pos) { return siftup_impl<false, Ints>(heap, pos); }

template <IntOrder Ints>
int sift_rootward_max(PyObject *heap, Py_ssize_t startpos, Py_ssize_t pos) {
    return sift_rootward_impl<true, Ints>(heap, startpos, pos);
}

template <IntOrder Ints>
int siftup_max(PyObject *heap, Py_ssize_t pos) { return siftup_impl<true, Ints>(heap, pos); }

#define KORVEL_SIFT_ROUTINES(ints)                                            \
    template int sift_rootward<ints>(PyObject *, Py_ssize_t, Py_ssize_t);     \
    template int siftup<ints>(PyObject *, Py_ssize_t);                        \
    template int sift_rootward_max<ints>(PyObject *, Py_ssize_t, Py_ssize_t); \
    template int siftup_max<ints>(PyObject *, Py_ssize_t);
KORVEL_SIFT_ROUTINES(IntOrder::kNative)
KORVEL_SIFT_ROUTINES(IntOrder::kGeneric)
#undef KORVEL_SIFT_ROUTINES

}  // namespace korvel
