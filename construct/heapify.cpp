#include "construct/construct.h"

#include "core/errors.h"
#include "core/list_access.h"
#include "core/ownership.h"

namespace korvel {
namespace {

// Largest power of two not exceeding `x` (x >= 1).
Py_ssize_t floor_power_of_two(Py_ssize_t x) {
    Py_ssize_t p = 1;
    while (p <= x / 2) {
        p *= 2;
    }
    return p;
}

// Sifts `i`, then, while the position just sifted is a left child (odd), its
// parent: the right sibling was sifted earlier or is a leaf, so the parent's
// subtrees are both in order by then.
int sift_chain(PyObject *heap, Py_ssize_t i, SiftRoutine sift) {
    Py_ssize_t j = i;
    for (;;) {
        if (sift(heap, j) != 0) {
            return -1;
        }
        if ((j & 1) == 0) {
            return 0;
        }
        j >>= 1;
    }
}

int heapify_reverse_pass(PyObject *heap, Py_ssize_t n, SiftRoutine sift) {
    for (Py_ssize_t i = (n >> 1) - 1; i >= 0; --i) {
        if (sift(heap, i) != 0) {
            return -1;
        }
    }
    return 0;
}

}  // namespace

int heapify_eager_parents(PyObject *heap, Py_ssize_t n, SiftRoutine sift) {
    const Py_ssize_t m = n >> 1;  // first position without children
    // First position of the tree row that holds m.
    const Py_ssize_t leftmost = floor_power_of_two(m + 1) - 1;
    const Py_ssize_t mhalf = m >> 1;
    // Positions mhalf..m-1 have only leaves below them; each chain climbs
    // from one of them as far as its path consists of left children.
    for (Py_ssize_t i = leftmost - 1; i >= mhalf; --i) {
        if (sift_chain(heap, i, sift) != 0) {
            return -1;
        }
    }
    for (Py_ssize_t i = m - 1; i >= leftmost; --i) {
        if (sift_chain(heap, i, sift) != 0) {
            return -1;
        }
    }
    return 0;
}

PyObject *heapify_internal(PyObject *heap, SiftRoutine sift) {
    if (!require_list(heap)) {
        return nullptr;
    }
    // Borrowed from the caller, who may drop it from inside a comparison.
    const Hold keep_list(heap);
    // Every bound comes from this one reading; each sift re-checks the size
    // itself, so a list changed by a comparison is reported there.
    const Py_ssize_t n = list_size(heap);
    const int status = n > kEagerParentsThreshold
                           ? heapify_eager_parents(heap, n, sift)
                           : heapify_reverse_pass(heap, n, sift);
    if (status != 0) {
        return nullptr;
    }
    Py_RETURN_NONE;
}

template <IntOrder Ints>
PyObject *_korvel_heapify(PyObject *, PyObject *heap) {
    return heapify_internal(heap, siftup<Ints>);
}

template PyObject *_korvel_heapify<IntOrder::kNative>(PyObject *, PyObject *);
template PyObject *_korvel_heapify<IntOrder::kGeneric>(PyObject *, PyObject *);

}  // namespace korvel
