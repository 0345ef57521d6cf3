"""heapify and _heapify_max: construction in place, over both orders."""
import gc
import weakref
from collections import Counter

import pytest

from _korvel import _heapify_max, heapify
from harness import (
    Boom,
    World,
    append_new,
    at_call,
    identities,
    is_max_heap,
    is_min_heap,
    pop_end,
    raise_boom,
    references_of,
    then_raise,
)

# Kept beside the twin runs: these pin what a wrong twin would share; the twin reaches more states.

SIZES = list(range(0, 40)) + [1000, 2500, 2501, 2502, 4095, 4096, 5000, 10007]


@pytest.mark.parametrize("size", SIZES)
@pytest.mark.parametrize("build, holds", [(heapify, is_min_heap), (_heapify_max, is_max_heap)],
                         ids=["min", "max"])
def test_builds_a_heap_of_the_same_items(rng, size, build, holds):
    data = [rng.randrange(size // 4 + 1) for _ in range(size)]
    heap = list(data)
    assert build(heap) is None
    assert holds(heap) and Counter(heap) == Counter(data)


@pytest.mark.parametrize("shape", ["ascending", "descending", "constant"])
@pytest.mark.parametrize("size", [2500, 2501, 9999])
def test_builds_from_ordered_inputs(size, shape):
    data = {"ascending": list(range(size)), "descending": list(range(size, 0, -1)),
            "constant": [7] * size}[shape]
    heap = list(data)
    heapify(heap)
    assert is_min_heap(heap) and sorted(heap) == sorted(data)
    heap = list(data)
    _heapify_max(heap)
    assert is_max_heap(heap) and sorted(heap) == sorted(data)


@pytest.mark.parametrize("size", [0, 1])
def test_trivial_lists_compare_nothing(size):
    world = World.of(range(size))
    heapify(world.heap)
    _heapify_max(world.heap)
    assert world.log == []


def test_three_items_take_one_sift_at_the_root():
    world = World.of([2, 1, 3])
    b, a, c = world.items()
    heapify(world.heap)
    assert world.items() == [a, b, c]
    assert world.log == [(a.tag, c.tag), (b.tag, a.tag)]


def test_four_items_sift_position_one_then_the_root():
    world = World.of([4, 3, 2, 1])
    t0, t1, t2, t3 = world.items()
    heapify(world.heap)
    assert world.items() == [t3, t1, t2, t0]
    assert world.log == [(t1.tag, t3.tag), (t3.tag, t2.tag), (t0.tag, t1.tag)]


def test_subclass_is_accepted():
    class Sub(list):
        pass
    heap = Sub([3, 1, 2])
    heapify(heap)
    assert list(heap) == [1, 3, 2]


def _make(size, trap):
    world = World.of([(i * 7919) % size for i in range(size)])
    world.trap = trap
    return world


# The twin runs raise in one 2501-item list; these add sizes around and far above the threshold.
@pytest.mark.parametrize("size", [20, 2500, 2501, 6000])
@pytest.mark.parametrize("build", [heapify, _heapify_max], ids=["min", "max"])
def test_raising_comparison_stops_construction_and_keeps_items(size, build):
    world = _make(size, at_call(size // 3, raise_boom))
    before = identities(world.items())
    with pytest.raises(Boom):
        build(world.heap)
    assert identities(world.items()) == before and world.calls == size // 3


@pytest.mark.parametrize("size", [20, 2501])
@pytest.mark.parametrize("action, expected", [(append_new, RuntimeError), (pop_end, RuntimeError),
                                              (then_raise(pop_end), Boom)],
                         ids=["grow", "shrink", "shrink-and-raise"])
@pytest.mark.parametrize("build", [heapify, _heapify_max], ids=["min", "max"])
def test_comparison_that_resizes_the_list_is_reported(size, action, expected, build):
    world = _make(size, at_call(5, action))
    with pytest.raises(expected) as error:
        build(world.heap)
    if expected is RuntimeError:
        assert str(error.value) == "list changed size during iteration"
    assert world.calls == 5  # nothing more was sifted after the failure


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
