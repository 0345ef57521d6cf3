"""The max-heap twins: the same bodies with the operands of every
comparison exchanged."""
import gc
import weakref
from collections import Counter

import pytest

from _korvel import _heapify_max, _heappop_max, _heapreplace_max, heapify, heappop
from items import Boom, Recorded, comparing, identities, is_max_heap, recorded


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


def test_pop_of_one_item_compares_nothing_and_empty_raises(log):
    only = Recorded(1, log)
    heap = [only]
    assert _heappop_max(heap) is only and log == []
    with pytest.raises(IndexError, match="^index out of range$"):
        _heappop_max(heap)
    with pytest.raises(IndexError, match="^index out of range$"):
        _heapreplace_max([], 1)


def test_operands_are_exchanged_and_equal_children_send_the_walk_right(log):
    root, left, right, last = recorded([9, 5, 5, 0], log)
    heap = [root, left, right, last]
    assert _heappop_max(heap) is root
    assert heap == [right, left, last]
    # (right child, left child) going down, (parent, item) going up: the
    # mirror of the min-heap's pairs for the same shape.
    assert log == [(right, left), (right, last)]


def test_carried_item_equal_to_its_parent_stays_below(log):
    top, a, b = recorded([5, 5, 1], log)
    heap = [top, a, b]
    _heapify_max(heap)
    # The root walks down to a leaf and does not climb back above its equal.
    assert heap == [a, top, b]
    assert log == [(b, a), (a, top)]


def test_only_less_than_is_ever_requested():
    class OnlyLess:
        def __init__(self, key):
            self.key = key

        def __lt__(self, other):
            return self.key < other.key

        def __gt__(self, other):
            raise AssertionError("greater-than requested")

        __le__ = __ge__ = __eq__ = __ne__ = __gt__
        __hash__ = None

    heap = [OnlyLess(k) for k in [3, 8, 1, 9, 4, 4, 7]]
    _heapify_max(heap)
    _heapreplace_max(heap, OnlyLess(5))
    keys = [_heappop_max(heap).key for _ in range(7)]
    assert keys == sorted(keys, reverse=True)
    heap = [OnlyLess(k) for k in [3, 8, 1, 9, 4, 4, 7]]
    heapify(heap)
    assert [heappop(heap).key for _ in range(7)] == [1, 3, 4, 4, 7, 8, 9]


@pytest.mark.parametrize("operation", ["pop", "replace"])
def test_raising_comparison_loses_only_the_leaving_root(operation):
    def hook(a, b, call):
        if call == 3:
            raise Boom
    heap, calls = comparing(range(40, 0, -1), hook)
    newcomer = heap[0].__class__(0, hook, calls)
    expected = identities(heap[1:] + ([newcomer] if operation == "replace" else []))
    root_ref = weakref.ref(heap[0])
    with pytest.raises(Boom):
        if operation == "pop":
            _heappop_max(heap)
        else:
            _heapreplace_max(heap, newcomer)
    gc.collect()
    assert root_ref() is None and identities(heap) == expected


@pytest.mark.parametrize("operation", ["pop", "replace", "heapify"])
def test_comparison_that_resizes_the_list_is_reported(operation):
    heap = []

    def hook(a, b, call):
        if call == 2:
            list.append(heap, a)
    items, calls = comparing(range(40, 0, -1), hook)
    heap.extend(items)
    with pytest.raises(RuntimeError, match="^list changed size during iteration$"):
        if operation == "pop":
            _heappop_max(heap)
        elif operation == "replace":
            _heapreplace_max(heap, items[-1])
        else:
            _heapify_max(heap)
