"""heapify and _heapify_max: construction in place, over both orders.

A comparison that resizes the list during construction is among the hostile
comparisons of test_adversarial.py."""
import gc
import weakref
from collections import Counter

import pytest

from _korvel import _heapify_max, heapify  # for the reference counts alone
from harness import (
    Boom,
    World,
    at_call,
    identities,
    is_heap,
    keys_for,
    pairs_for,
    raise_boom,
    references_of,
)

SIZES = list(range(0, 40)) + [1000, 2500, 2501, 2502, 4095, 4096, 5000, 10007]
BUILDS = {"min": "heapify", "max": "_heapify_max"}


@pytest.mark.parametrize("size", SIZES)
@pytest.mark.parametrize("order", BUILDS)
def test_builds_a_heap_of_the_same_items(impl, rng, size, order):
    data = [rng.randrange(size // 4 + 1) for _ in range(size)]
    heap = list(data)
    assert getattr(impl, BUILDS[order])(heap) is None
    assert is_heap(heap, order) and Counter(heap) == Counter(data)


@pytest.mark.parametrize("shape", ["ascending", "descending", "constant"])
@pytest.mark.parametrize("size", [2500, 2501, 9999])
def test_builds_from_ordered_inputs(impl, size, shape):
    data = {"ascending": list(range(size)), "descending": list(range(size, 0, -1)),
            "constant": [7] * size}[shape]
    heap = list(data)
    impl.heapify(heap)
    assert is_heap(heap, "min") and sorted(heap) == sorted(data)
    heap = list(data)
    impl._heapify_max(heap)
    assert is_heap(heap, "max") and sorted(heap) == sorted(data)


@pytest.mark.parametrize("size", [0, 1])
def test_trivial_lists_compare_nothing(impl, size):
    world = World.of(range(size))
    impl.heapify(world.heap)
    impl._heapify_max(world.heap)
    assert world.log == []


# Keys laid out for a min-heap (harness.keys_for mirrors them for a max-heap);
# where each item ends and the pairs compared, both as the items' indices in
# the list as it started.
SMALL_BUILDS = [
    pytest.param([2, 1, 3], [1, 0, 2], [(1, 2), (0, 1)],
                 id="three items: one sift at the root"),
    # The root walks down to a leaf and does not climb back above its equal.
    pytest.param([5, 5, 9], [1, 0, 2], [(1, 2), (0, 1)],
                 id="three items: the carried item stays below its equal"),
    pytest.param([4, 3, 2, 1], [3, 1, 2, 0], [(1, 3), (3, 2), (0, 1)],
                 id="four items: position one, then the root"),
]


@pytest.mark.parametrize("keys, arrangement, compared", SMALL_BUILDS)
@pytest.mark.parametrize("order", BUILDS)
def test_small_builds_sift_and_compare_as_expected(impl, order, keys, arrangement, compared):
    world = World.of(keys_for(order, keys))
    items = world.items()
    getattr(impl, BUILDS[order])(world.heap)
    assert world.items() == [items[i] for i in arrangement]
    assert world.log == pairs_for(order, [(items[a].tag, items[b].tag) for a, b in compared])


def test_subclass_is_accepted(impl):
    class Sub(list):
        pass
    heap = Sub([3, 1, 2])
    impl.heapify(heap)
    assert list(heap) == [1, 3, 2]


def _make(size, trap):
    world = World.of([(i * 7919) % size for i in range(size)])
    world.trap = trap
    return world


# The twin runs raise in one 2501-item list; these add sizes around and far above the threshold.
@pytest.mark.parametrize("size", [20, 2500, 2501, 6000])
@pytest.mark.parametrize("order", BUILDS)
def test_raising_comparison_stops_construction_and_keeps_items(impl, size, order):
    world = _make(size, at_call(size // 3, raise_boom))
    before = identities(world.items())
    with pytest.raises(Boom):
        getattr(impl, BUILDS[order])(world.heap)
    assert identities(world.items()) == before and world.calls == size // 3


@pytest.mark.module_only("reference counts")
def test_references_are_balanced_on_success_and_failure():
    world = World.of([(i * 37) % 101 for i in range(101)])
    items = world.items()
    before = references_of(items)
    heapify(world.heap)
    _heapify_max(world.heap)
    assert references_of(items) == before
    del items

    failing = _make(50, at_call(30, raise_boom))
    refs = [weakref.ref(x) for x in failing.items()]
    counts = references_of(failing.heap)
    with pytest.raises(Boom):
        heapify(failing.heap)
    assert sorted(references_of(failing.heap)) == sorted(counts)
    failing.dispose()
    del failing
    gc.collect()
    assert all(r() is None for r in refs)
