// Which loop runs for which heap: a map of this file.
//
// siftup (pop, replace and push-pop at the root; heapify at every position
// with children) takes the item at `pos` down to a leaf, one comparison per
// level between the two children, then climbs back with sift_rootward.
// With n the list's size when the sift starts:
//
//   levels where all four grandchildren exist (pos < (n - 3) / 4):
//     descend_prefetching, the grandchildren's loads started first;
//       n <= 16,384 (kBranchlessLimit): the child picked by arithmetic
//       n >  16,384:                    the child picked by a predicted branch
//     (n < 7 has no such level: this loop never runs)
//   the last one or two levels (pos < n / 2): a plain loop, no prefetch, a
//     right-child test per level; a lone left child in slot n - 1 is swapped
//     up without a comparison
//   then sift_rootward_impl: the carried item climbs back, one comparison per
//     level, usually for a level or two
//
// sift_rootward alone is push's sift: the new last item climbs. The _max
// twins run the same loops with the operands of each less-than swapped.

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
// level's misses with this level's comparison hides most of them. The caller
// makes sure that all four slots are below the size that the last guard
// confirmed.
inline void prefetch_grandchildren(PyObject *heap, Py_ssize_t childpos) {
    PyObject *const *grand = list_items(heap) + 2 * childpos + 1;
    KORVEL_PREFETCH(grand[0]);
    KORVEL_PREFETCH(grand[1]);
    KORVEL_PREFETCH(grand[2]);
    KORVEL_PREFETCH(grand[3]);
}

// The min-heap and the max-heap differ only in which operand of each
// less-than comes first. `Max` selects the order at compile time, so each
// named routine below compiles to its own loop with no run-time branch.
//
// Does the item in slot `x` belong above the item in slot `y`?
//   min-heap: x < y          max-heap: y < x
// `before_moving` sees this answer, whichever operand came first
// (guarded_less).
template <bool Max, IntOrder Ints, typename BeforeMoving>
inline int belongs_above(PyObject *heap, Py_ssize_t x, Py_ssize_t y,
                         Py_ssize_t expected_size, const BeforeMoving &before_moving) {
    return Max ? guarded_less<Ints>(heap, y, x, expected_size, before_moving)
               : guarded_less<Ints>(heap, x, y, expected_size, before_moving);
}

// Inlined into each caller, the walk down's climb back included, so that
// every routine below is one loop the compiler lays out as a whole.
template <bool Max, IntOrder Ints>
KORVEL_ALWAYS_INLINE int sift_rootward_impl(PyObject *heap, Py_ssize_t startpos, Py_ssize_t pos) {
    const Py_ssize_t size = list_size(heap);
    if (pos >= size) {
        fail_index_out_of_range();
        return -1;
    }
    // Invariant: slots startpos..pos on the path are in order except for the
    // carried item at `pos`, which is re-read from its slot at every step.
    while (pos > startpos) {
        const Py_ssize_t parentpos = (pos - 1) >> 1;
        // A climb swaps the two slots it compared, which Python code may
        // have emptied meanwhile.
        const auto both_still_filled = [heap, pos, parentpos](int rises) {
            return !rises || slots_filled(heap, pos, parentpos) ? rises : -1;
        };
        const int rises = belongs_above<Max, Ints>(heap, pos, parentpos, size, both_still_filled);
        if (rises < 0) {
            return -1;
        }
        if (!rises) {  // not above its parent (equal included): stays below it
            break;
        }
        // Both positions are below `size` and filled, which the guard just
        // confirmed.
        swap_slots(heap, parentpos, pos);
        pos = parentpos;
    }
    return 0;
}

// One level of the walk down: the smaller child of `*pos` (the right one
// when they are equal) takes its place, and `*pos` moves to that child.
// `*pos` must have both children. With `Prefetch`, its four grandchildren
// must exist too, and their loads are started first.
//
// `Branchless` picks the child by arithmetic on the comparison's answer: no
// misprediction, but the next level's slots cannot be read before the
// answer is known. The branch lets the processor guess and read ahead, which
// wins once the items no longer fit the processor's cache; see kBranchlessLimit.
template <bool Max, IntOrder Ints, bool Prefetch, bool Branchless>
KORVEL_ALWAYS_INLINE int descend_one_level(PyObject *heap, Py_ssize_t *pos,
                                           Py_ssize_t endpos) {
    Py_ssize_t childpos = 2 * *pos + 1;
    if (Prefetch) {
        prefetch_grandchildren(heap, childpos);
    }
    // The winning child is swapped into the carried item's slot, and Python
    // code may have emptied either meanwhile.
    const Py_ssize_t carried = *pos;
    const auto winner_and_carried_filled = [heap, childpos, carried](int left_wins) {
        return slots_filled(heap, childpos + 1 - left_wins, carried) ? left_wins : -1;
    };
    const int left_wins = belongs_above<Max, Ints>(heap, childpos, childpos + 1, endpos,
                                                   winner_and_carried_filled);
    if (left_wins < 0) {
        return -1;
    }
    // Equal children send the walk right.
    if (Branchless) {
        childpos += 1 - left_wins;
    } else if (!left_wins) {
        KORVEL_KEEP_BRANCH();
        ++childpos;
    }
    // Every guard so far confirmed the size is still `endpos`, and no
    // foreign code ran since, so both slots exist; both are filled, which
    // the guard confirmed too when Python code ran, and nothing could
    // change when none did.
    swap_slots(heap, childpos, *pos);
    *pos = childpos;
    return 0;
}

// Up to this many items the walk down picks children without branching: the
// items of such a heap stay in a core's second-level cache (half a megabyte
// holds some 16,000 small items with their slots), where a mispredicted
// branch costs more than waiting for the answer. Beyond it the predicted
// branch's reading ahead wins.
constexpr Py_ssize_t kBranchlessLimit = 1 << 14;

// The levels where all four grandchildren exist, below `prefetch_limit`.
template <bool Max, IntOrder Ints, bool Branchless>
KORVEL_ALWAYS_INLINE int descend_prefetching(PyObject *heap, Py_ssize_t *pos,
                                             Py_ssize_t endpos, Py_ssize_t prefetch_limit) {
    while (*pos < prefetch_limit) {
        if (descend_one_level<Max, Ints, true, Branchless>(heap, pos, endpos) != 0) {
            return -1;
        }
    }
    return 0;
}

template <bool Max, IntOrder Ints>
KORVEL_ALWAYS_INLINE int siftup_impl(PyObject *heap, Py_ssize_t pos) {
    const Py_ssize_t endpos = list_size(heap);
    const Py_ssize_t startpos = pos;
    if (pos >= endpos) {
        fail_index_out_of_range();
        return -1;
    }
    // The carried item moves down without a comparison, so no guard would
    // see it: an empty slot here must be refused before it travels.
    if (list_items(heap)[pos] == nullptr) {
        return refuse_empty_slot();
    }
    // The carried item is never compared on the way down: it goes to a leaf,
    // one comparison per level (between the children), and climbs back up
    // afterwards. Below `prefetch_limit` every position has all four
    // grandchildren (4 * pos + 6 < endpos), so that loop tests nothing else
    // per level; below `limit` every position has at least a left child.
    // (Testing for the right child once after the loop, rather than at each
    // of the few levels left, measured slower here.)
    const Py_ssize_t limit = endpos >> 1;
    const Py_ssize_t prefetch_limit = (endpos - 3) >> 2;
    const int descended = endpos <= kBranchlessLimit
                              ? descend_prefetching<Max, Ints, true>(heap, &pos, endpos, prefetch_limit)
                              : descend_prefetching<Max, Ints, false>(heap, &pos, endpos, prefetch_limit);
    if (descended != 0) {
        return -1;
    }
    while (pos < limit) {
        Py_ssize_t childpos = 2 * pos + 1;
        if (childpos + 1 < endpos) {
            if (descend_one_level<Max, Ints, false, false>(heap, &pos, endpos) != 0) {
                return -1;
            }
        } else {  // a lone left child in the last slot: nothing to compare
            // ... so nothing has refused an empty one yet.
            if (list_items(heap)[childpos] == nullptr) {
                return refuse_empty_slot();
            }
            swap_slots(heap, childpos, pos);
            pos = childpos;
        }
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
