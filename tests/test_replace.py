"""heapreplace and heappushpop: the two operations that keep the length."""
import gc
import sys
import weakref
from collections import Counter

import pytest

from _korvel import heapify, heappushpop, heapreplace
from items import Boom, Comparing, Recorded, comparing, identities, is_min_heap, recorded


@pytest.mark.parametrize("size", [1, 2, 3, 5, 16, 31, 40, 1000])
def test_replace_returns_the_root_and_keeps_a_heap(rng, size):
    heap = [rng.randrange(size // 3 + 1) for _ in range(size)]
    heapify(heap)
    for _ in range(min(3 * size, 200)):
        item = rng.randrange(size // 3 + 2)
        before = Counter(heap)
        smallest = heap[0]
        assert heapreplace(heap, item) == smallest
        assert Counter(heap) == before - Counter([smallest]) + Counter([item])
        assert is_min_heap(heap)


@pytest.mark.parametrize("size", [0, 1, 2, 3, 5, 16, 31, 40, 1000])
def test_pushpop_returns_the_smallest_of_item_and_heap(rng, size):
    heap = [rng.randrange(size // 3 + 1) for _ in range(size)]
    heapify(heap)
    for _ in range(min(3 * size + 3, 200)):
        item = rng.randrange(size // 3 + 2)
        together = Counter(heap) + Counter([item])
        smallest = min(heap + [item])
        assert heappushpop(heap, item) == smallest
        assert Counter(heap) + Counter([smallest]) == together
        assert len(heap) == size and is_min_heap(heap)


def test_replace_on_empty_list_raises_index_error():
    with pytest.raises(IndexError, match="^index out of range$"):
        heapreplace([], 1)


def test_replace_on_one_item_compares_nothing(log):
    old, new = recorded([1, 9], log)
    heap = [old]
    assert heapreplace(heap, new) is old
    assert heap == [new] and log == []


def test_replace_with_an_item_smaller_than_all_leaves_it_at_the_root(log):
    heap = recorded([2, 4, 3, 8], log)
    root = heap[0]
    tiny = Recorded(0, log, tag="tiny")
    assert heapreplace(heap, tiny) is root
    assert heap[0] is tiny and is_min_heap(heap, key=lambda r: r.key)


def test_replace_result_may_be_larger_than_the_item():
    heap = [5, 7, 6]
    assert heapreplace(heap, 1) == 5
    assert heap == [1, 7, 6]


# keys of the heap, key of the new item, expected result's index (None: the
# item itself), expected number of comparisons, whether the list is untouched
PUSHPOP_CASES = [
    pytest.param([], 4, None, 0, True, id="empty list"),
    pytest.param([4, 6, 5], 4, None, 1, True, id="equal to the root"),
    pytest.param([4, 6, 5], 1, None, 1, True, id="less than the root"),
    pytest.param([2], 9, 0, 1, False, id="one item, less than the new one"),
]


@pytest.mark.parametrize("keys, new_key, result_index, comparisons, untouched",
                         PUSHPOP_CASES)
def test_pushpop_corner_cases(log, keys, new_key, result_index, comparisons, untouched):
    heap = recorded(keys, log)
    original = list(heap)
    item = Recorded(new_key, log, tag="new")
    result = heappushpop(heap, item)
    assert result is (item if result_index is None else original[result_index])
    assert len(log) == comparisons
    if comparisons:
        assert log[0] == (original[0], item)  # the root is the first operand
    if untouched:
        assert heap == original


def test_pushpop_comparison_that_raises_changes_nothing():
    def hook(a, b, call):
        raise Boom
    heap, _ = comparing([1, 2, 3], hook)
    original = list(heap)
    item = Comparing(5, hook, [0])
    with pytest.raises(Boom):
        heappushpop(heap, item)
    assert heap == original


def _emptying(heap, answer):
    def hook(a, b, call):
        heap.clear()
        return answer
    return hook


def test_pushpop_comparison_that_empties_the_list_and_says_less_is_an_index_error():
    heap = []
    hook = _emptying(heap, True)
    heap.extend(comparing([1, 2], hook)[0])
    with pytest.raises(IndexError, match="^index out of range$"):
        heappushpop(heap, Comparing(5, hook, [0]))
    assert heap == []


def test_pushpop_comparison_that_empties_the_list_and_says_not_less_returns_item():
    heap = []
    hook = _emptying(heap, False)
    heap.extend(comparing([1, 2], hook)[0])
    item = Comparing(5, hook, [0])
    assert heappushpop(heap, item) is item
    assert heap == []


@pytest.mark.parametrize("change", ["grow", "shrink"])
def test_pushpop_accepts_a_list_resized_by_its_one_comparison(change):
    heap = []
    extra = Comparing(0, lambda a, b, c: None, [0])

    def hook(a, b, call):
        if call == 1:
            if change == "grow":
                list.insert(heap, 0, extra)
            else:
                list.pop(heap, 0)
        return None

    items, calls = comparing([1, 2, 3, 4], hook)
    heap.extend(items)
    expected_root = extra if change == "grow" else items[1]
    item = Comparing(9, hook, calls)
    assert heappushpop(heap, item) is expected_root
    assert is_min_heap(heap, key=lambda x: x.key)
    assert item in heap and expected_root not in heap


@pytest.mark.parametrize("k", range(1, 6))
def test_replace_whose_kth_comparison_raises_keeps_every_item_once(k):
    def hook(a, b, call):
        if call == k:
            raise Boom
    heap, calls = comparing(list(range(31)), hook)
    newcomer = Comparing(100, hook, calls)
    expected = identities(heap[1:] + [newcomer])
    root_ref = weakref.ref(heap[0])
    with pytest.raises(Boom):
        heapreplace(heap, newcomer)
    gc.collect()
    assert root_ref() is None
    assert identities(heap) == expected and len(heap) == 31


def test_replace_and_pushpop_balance_references(log):
    heap = recorded(range(15), log)
    newcomers = recorded([7, 20, -1], log)
    before = [sys.getrefcount(x) for x in heap + newcomers]
    everything = list(heap) + newcomers
    out = [heapreplace(heap, newcomers[0]), heappushpop(heap, newcomers[1]),
           heappushpop(heap, newcomers[2])]
    assert sorted(x.key for x in out + heap) == sorted(x.key for x in everything)
    del out
    log.clear()
    # Every item is referenced by `heap` or not at all, as before.
    after = [sys.getrefcount(x) - (1 if any(x is y for y in heap) else 0)
             for x in everything]
    original = [b - (1 if i < 15 else 0) for i, b in enumerate(before)]
    assert after == original
