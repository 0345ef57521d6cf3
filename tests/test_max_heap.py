"""The max-heap twins: the same bodies with the operands of every
comparison exchanged."""
import gc
import weakref
from collections import Counter

import pytest

from _korvel import _heapify_max, _heappop_max, _heapreplace_max, heapify, heappop
from harness import (
    Boom,
    LessOnly,
    World,
    append_new,
    at_call,
    identities,
    is_max_heap,
    raise_boom,
)

# Kept beside the twin runs: these pin what a wrong twin would share; the twin reaches more states.


def test_small_example_pops_in_descending_order():
    heap = [1, 5, 3]
    _heapify_max(heap)
    assert heap[0] == 5
    assert [_heappop_max(heap) for _ in range(3)] == [5, 3, 1]


@pytest.mark.parametrize("size", [0, 1, 2, 9, 31, 64, 2501, 7000])
def test_heapsort_descending_with_duplicates(rng, size):
    data = [rng.randrange(size // 5 + 1) for _ in range(size)]
    heap = list(data)
    _heapify_max(heap)
    out = []
    while heap:
        out.append(_heappop_max(heap))
        # Checking the whole heap after every pop is quadratic; small sizes
        # cover the invariant, large ones the resulting order.
        assert size > 64 or is_max_heap(heap)
    assert out == sorted(data, reverse=True)


@pytest.mark.parametrize("size", [1, 2, 3, 17, 300])
def test_replace_returns_the_largest_and_keeps_a_max_heap(rng, size):
    heap = [rng.randrange(10) for _ in range(size)]
    _heapify_max(heap)
    for _ in range(2 * size):
        item = rng.randrange(12)
        before = Counter(heap)
        largest = heap[0]
        assert _heapreplace_max(heap, item) == largest
        assert Counter(heap) == before - Counter([largest]) + Counter([item])
        assert is_max_heap(heap)


def test_replace_returns_the_largest_even_when_the_item_is_larger():
    heap = [5, 4, 3]
    assert _heapreplace_max(heap, 9) == 5
    assert heap[0] == 9


def test_pop_of_one_item_compares_nothing_and_empty_raises():
    world = World.of([1])
    only = world.heap[0]
    assert _heappop_max(world.heap) is only and world.log == []
    with pytest.raises(IndexError, match="^index out of range$"):
        _heappop_max(world.heap)
    with pytest.raises(IndexError, match="^index out of range$"):
        _heapreplace_max([], 1)


def test_operands_are_exchanged_and_equal_children_send_the_walk_right():
    world = World.of([9, 5, 5, 0])
    root, left, right, last = world.items()
    assert _heappop_max(world.heap) is root
    assert world.items() == [right, left, last]
    # (right child, left child) going down, (parent, item) going up: the
    # mirror of the min-heap's pairs for the same shape.
    assert world.log == [(right.tag, left.tag), (right.tag, last.tag)]


def test_carried_item_equal_to_its_parent_stays_below():
    world = World.of([5, 5, 1])
    top, a, b = world.items()
    _heapify_max(world.heap)
    # The root walks down to a leaf and does not climb back above its equal.
    assert world.items() == [a, top, b]
    assert world.log == [(b.tag, a.tag), (a.tag, top.tag)]


def test_only_less_than_is_ever_requested():
    world = World.of([3, 8, 1, 9, 4, 4, 7], kind=LessOnly)
    _heapify_max(world.heap)
    _heapreplace_max(world.heap, world.new_item(5, kind=LessOnly))
    keys = [_heappop_max(world.heap).key for _ in range(7)]
    assert keys == sorted(keys, reverse=True)
    world = World.of([3, 8, 1, 9, 4, 4, 7], kind=LessOnly)
    heapify(world.heap)
    assert [heappop(world.heap).key for _ in range(7)] == [1, 3, 4, 4, 7, 8, 9]


@pytest.mark.parametrize("operation", ["pop", "replace"])
def test_raising_comparison_loses_only_the_leaving_root(operation):
    world = World.of(range(40, 0, -1))
    world.trap = at_call(3, raise_boom)
    newcomer = world.new_item(0)
    expected = identities(world.items()[1:] + ([newcomer] if operation == "replace" else []))
    root_ref = weakref.ref(world.heap[0])
    with pytest.raises(Boom):
        if operation == "pop":
            _heappop_max(world.heap)
        else:
            _heapreplace_max(world.heap, newcomer)
    gc.collect()
    assert root_ref() is None and identities(world.items()) == expected


@pytest.mark.parametrize("operation", ["pop", "replace", "heapify"])
def test_comparison_that_resizes_the_list_is_reported(operation):
    world = World.of(range(40, 0, -1))
    world.trap = at_call(2, append_new)
    with pytest.raises(RuntimeError, match="^list changed size during iteration$"):
        if operation == "pop":
            _heappop_max(world.heap)
        elif operation == "replace":
            _heapreplace_max(world.heap, world.heap[-1])
        else:
            _heapify_max(world.heap)
