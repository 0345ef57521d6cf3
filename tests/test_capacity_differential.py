"""What the list's item array goes through: the module against its Python
model and against the generic-comparison copy, over random operations.

The module removes a pop's last slot and stores a push's item itself when
the interpreter would keep the item array as it is, and leaves every other
case to the interpreter's own slice deletion and append. The model
(tests/heap_model.py) uses exactly those list operations, and the
generic-comparison copy (the suite's `generic` fixture) shares the module's list
handling but none of its native comparisons. Run side by side from lists in
the same allocation state, all three must agree after every call on the
result (by identity), the exception, the list's items (by identity) and
sys.getsizeof of the list, which is the size of its item array. Between
calls the lists are resized by the list's own methods, so that the heap
functions meet arrays that are exactly full, roomy, half used and empty.

KORVEL_DIFF_SCALE (a positive integer, default 1) multiplies the number of
seeds and the length of the sequences for a longer run.
"""
import os
import random
import sys

import pytest

import _korvel
import heap_model as model
from harness import Keyed, capacity

SCALE = max(1, int(os.environ.get("KORVEL_DIFF_SCALE", "1")))


# Item makers: each returns a fresh object from a random source; the worlds
# share the objects, so results and slots can be compared by identity.
ITEM_KINDS = {
    "int": lambda rng: rng.randrange(-(1 << 40), 1 << 40) if rng.random() < 0.2
    else rng.randrange(50),
    "float": lambda rng: rng.choice([rng.random(), float(rng.randrange(4))]),
    "str": lambda rng: "".join(rng.choice("ab\xe9\u20ac") for _ in range(rng.randrange(12))),
    "tuple": lambda rng: (rng.randrange(8), rng.randrange(3), str(rng.randrange(2))),
    "object": lambda rng: Keyed(rng.randrange(20)),
}

WITH_ITEM = ("heappush", "heappushpop", "heapreplace", "_heapreplace_max")
HEAP_CALLS = {
    "heappush": 6, "heappop": 7, "heappushpop": 2, "heapreplace": 2,
    "_heappop_max": 2, "_heapreplace_max": 1, "heapify": 1, "_heapify_max": 1,
}


# Resizes done with the list's own methods, the same in every world; each
# leaves the item array in a state of its own (exactly full, shrunk by the
# interpreter, grown by it, or freed).
def exact_copy(heap, rng):
    heap[:] = heap[:]  # the slice assignment reallocates to the exact length


def truncate(heap, rng):
    del heap[rng.randrange(len(heap) + 1):]


def extend(heap, rng, make):
    heap.extend(make(rng) for _ in range(rng.randrange(1, 20)))


def clear(heap, rng):
    heap.clear()


LIST_CHANGES = {"exact_copy": (exact_copy, 1), "truncate": (truncate, 1),
                "extend": (extend, 2), "clear": (clear, 1)}


def starting_list(rng, make):
    """A list in one of several allocation states, from the list's own
    constructors; run once per world with the same seed."""
    items = [make(rng) for _ in range(rng.randrange(0, 40))]
    shape = rng.randrange(4)
    if shape == 0:
        return items[:]  # exactly full
    if shape == 1:
        grown = []
        for item in items:
            grown.append(item)  # room left by the interpreter's growth
        return grown
    if shape == 2:
        padded = items + [None] * len(items)
        del padded[len(items):]  # shrunk by the interpreter
        return padded
    return list(items) * 1


def outcome(module, name, heap, item):
    function = getattr(module, name)
    try:
        result = function(heap, item) if name in WITH_ITEM else function(heap)
    except Exception as error:  # the exception is part of the outcome
        return ("raised", type(error), str(error))
    return ("returned", id(result) if result is not None else None)


def snapshot(heap):
    return [id(x) for x in heap], sys.getsizeof(heap)


def run_sequence(implementations, kind, seed, steps):
    make = ITEM_KINDS[kind]
    rng = random.Random(f"{kind}/{seed}")
    start_state = rng.getstate()
    heaps = []
    shared = None
    for _ in implementations:
        rng.setstate(start_state)
        heap = starting_list(rng, make)
        if shared is None:
            shared = heap
        else:
            # The same objects in every world, in a list built the same way.
            for i, item in enumerate(shared):
                heap[i] = item
        heaps.append(heap)
    assert len({sys.getsizeof(h) for h in heaps}) == 1
    names = list(HEAP_CALLS) + list(LIST_CHANGES)
    weights = list(HEAP_CALLS.values()) + [w for _, w in LIST_CHANGES.values()]
    keep = []  # every item stays alive, so that ids cannot be reused
    for step in range(steps):
        name = rng.choices(names, weights)[0]
        if name in LIST_CHANGES:
            change = LIST_CHANGES[name][0]
            change_state = rng.getstate()
            for heap in heaps:
                rng.setstate(change_state)
                if change is extend:
                    extend(heap, rng, make)
                else:
                    change(heap, rng)
            # extend made fresh items per world: make them shared again
            for heap in heaps[1:]:
                for i, item in enumerate(heaps[0]):
                    heap[i] = item
            keep.extend(heaps[0])
            continue
        item = make(rng)
        keep.append(item)
        outcomes = [outcome(impl, name, heap, item) for impl, heap in zip(implementations, heaps)]
        states = [snapshot(heap) for heap in heaps]
        where = f"{kind} seed {seed} step {step}: {name}, {len(heaps[0])} items"
        assert outcomes[1:] == outcomes[:1] * (len(heaps) - 1), where
        assert states[1:] == states[:1] * (len(heaps) - 1), (where, [s[1] for s in states])


@pytest.mark.parametrize("kind", sorted(ITEM_KINDS))
def test_module_model_and_generic_copy_agree_on_every_array(kind, generic):
    implementations = (_korvel, model, generic)
    for seed in range(12 * SCALE):
        run_sequence(implementations, kind, seed, 300 * SCALE)


# The boundaries of the rule by which the module resizes in place, each with
# the capacity the interpreter leaves: (start, operations, size, capacity)
# where `start` is (length, capacity) made from the list's own operations.
def list_with(length, allocated):
    heap = list(range(allocated))[:]  # exactly `allocated` slots
    assert capacity(heap) == allocated
    while len(heap) > length:
        heap.pop()  # list.pop keeps the array down to half
    assert (len(heap), capacity(heap)) == (length, allocated)
    return heap


BOUNDARIES = [
    # a pop that leaves the array exactly half used keeps it
    ((9, 16), "heappop"),
    # one more and the interpreter shrinks it
    ((8, 16), "heappop"),
    # the last item: the interpreter's slice deletion frees the array
    ((1, 1), "heappop"),
    ((1, 2), "heappop"),
    # a full array makes the push grow it; one free slot does not
    ((4, 4), "heappush"),
    ((3, 4), "heappush"),
    ((0, 0), "heappush"),
]


@pytest.mark.parametrize("start, name", BOUNDARIES)
def test_the_array_at_the_resize_boundaries(start, name, generic):
    heaps = [list_with(*start) for _ in range(3)]
    for impl, heap in zip((_korvel, model, generic), heaps):
        if name == "heappush":
            impl.heappush(heap, -1)
        else:
            impl.heappop(heap)
    assert len({(tuple(h), capacity(h)) for h in heaps}) == 1, [capacity(h) for h in heaps]


def _push_inside_extend(grow):
    """list.extend over an iterator whose length hint is 1000: the array is
    grown for 1000 more items at once, and the iterator's first step adds
    one item itself (by `grow`) to a list that is now far below half full.
    Returns the list and its capacity after that step and after the extend."""
    heap = [0, 1, 2]
    seen = []

    class Source:
        left = [20, 21]

        def __iter__(self):
            return self

        def __length_hint__(self):
            return 1000

        def __next__(self):
            if not seen:
                grow(heap, 10)  # greater than all: it stays where it lands
                seen.append(capacity(heap))
            if not self.left:
                raise StopIteration
            return self.left.pop(0)

    heap.extend(Source())
    return heap, seen[0], capacity(heap)


def test_a_push_into_a_list_far_below_half_full_resizes_as_append_does(generic):
    # Before 3.12 the interpreter's append shrinks such an array, from 3.12
    # on it stores into it: either way the push must leave what append does.
    expected = _push_inside_extend(list.append)
    assert expected[0] == [0, 1, 2, 10, 20, 21]
    for impl in (_korvel, model, generic):
        assert _push_inside_extend(impl.heappush) == expected, impl.__name__
