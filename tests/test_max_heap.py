"""The max-heap functions: the same bodies with the operands of every
comparison exchanged.

A comparison raising at each step of a removal, and one that resizes the
list, are among the hostile comparisons of test_adversarial.py."""
from collections import Counter

import pytest

from harness import LessOnly, World, is_heap


def test_small_example_pops_in_descending_order(impl):
    heap = [1, 5, 3]
    impl._heapify_max(heap)
    assert heap[0] == 5
    assert [impl._heappop_max(heap) for _ in range(3)] == [5, 3, 1]


@pytest.mark.parametrize("size", [0, 1, 2, 9, 31, 64, 2501, 7000])
def test_heapsort_descending_with_duplicates(impl, rng, size):
    data = [rng.randrange(size // 5 + 1) for _ in range(size)]
    heap = list(data)
    impl._heapify_max(heap)
    out = []
    while heap:
        out.append(impl._heappop_max(heap))
        # Checking the whole heap after every pop is quadratic; small sizes
        # cover the invariant, large ones the resulting order.
        assert size > 64 or is_heap(heap, "max")
    assert out == sorted(data, reverse=True)


@pytest.mark.parametrize("size", [1, 2, 3, 17, 300])
def test_replace_returns_the_largest_and_keeps_a_max_heap(impl, rng, size):
    heap = [rng.randrange(10) for _ in range(size)]
    impl._heapify_max(heap)
    for _ in range(2 * size):
        item = rng.randrange(12)
        before = Counter(heap)
        largest = heap[0]
        assert impl._heapreplace_max(heap, item) == largest
        assert Counter(heap) == before - Counter([largest]) + Counter([item])
        assert is_heap(heap, "max")


def test_replace_returns_the_largest_even_when_the_item_is_larger(impl):
    heap = [5, 4, 3]
    assert impl._heapreplace_max(heap, 9) == 5
    assert heap[0] == 9


def test_pop_of_one_item_compares_nothing_and_empty_raises(impl):
    world = World.of([1])
    only = world.heap[0]
    assert impl._heappop_max(world.heap) is only and world.log == []
    with pytest.raises(IndexError, match="^index out of range$"):
        impl._heappop_max(world.heap)
    with pytest.raises(IndexError, match="^index out of range$"):
        impl._heapreplace_max([], 1)


def test_operands_are_exchanged_and_equal_children_send_the_walk_right(impl):
    world = World.of([9, 5, 5, 0])
    root, left, right, last = world.items()
    assert impl._heappop_max(world.heap) is root
    assert world.items() == [right, left, last]
    # (right child, left child) going down, (parent, item) going up: the
    # mirror of the min-heap's pairs for the same shape.
    assert world.log == [(right.tag, left.tag), (right.tag, last.tag)]


def test_carried_item_equal_to_its_parent_stays_below(impl):
    world = World.of([5, 5, 1])
    top, a, b = world.items()
    impl._heapify_max(world.heap)
    # The root walks down to a leaf and does not climb back above its equal.
    assert world.items() == [a, top, b]
    assert world.log == [(b.tag, a.tag), (a.tag, top.tag)]


def test_only_less_than_is_ever_requested(impl):
    world = World.of([3, 8, 1, 9, 4, 4, 7], kind=LessOnly)
    impl._heapify_max(world.heap)
    impl._heapreplace_max(world.heap, world.new_item(5, kind=LessOnly))
    keys = [impl._heappop_max(world.heap).key for _ in range(7)]
    assert keys == sorted(keys, reverse=True)
    world = World.of([3, 8, 1, 9, 4, 4, 7], kind=LessOnly)
    impl.heapify(world.heap)
    assert [impl.heappop(world.heap).key for _ in range(7)] == [1, 3, 4, 4, 7, 8, 9]
