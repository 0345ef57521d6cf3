"""heapify and _heapify_max: construction in place, over both orders."""
import gc
import sys
import weakref
from collections import Counter

import pytest

from _korvel import _heapify_max, heapify
from items import Boom, comparing, identities, is_max_heap, is_min_heap, recorded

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
def test_trivial_lists_compare_nothing(log, size):
    heap = recorded(range(size), log)
    heapify(heap)
    _heapify_max(heap)
    assert log == []


def test_three_items_take_one_sift_at_the_root(log):
    b, a, c = recorded([2, 1, 3], log)
    heap = [b, a, c]
    heapify(heap)
    assert heap == [a, b, c]
    assert log == [(a, c), (b, a)]


def test_four_items_sift_position_one_then_the_root(log):
    t0, t1, t2, t3 = recorded([4, 3, 2, 1], log)
    heap = [t0, t1, t2, t3]
    heapify(heap)
    assert heap == [t3, t1, t2, t0]
    assert log == [(t1, t3), (t3, t2), (t0, t1)]


def test_subclass_is_accepted():
    class Sub(list):
        pass
    heap = Sub([3, 1, 2])
    heapify(heap)
    assert list(heap) == [1, 3, 2]


def _make(size, hook):
    heap = []
    items, calls = comparing([(i * 7919) % size for i in range(size)],
                             lambda a, b, c: hook(heap, a, b, c))
    heap.extend(items)
    return heap, calls


@pytest.mark.parametrize("size", [20, 2500, 2501, 6000])
@pytest.mark.parametrize("build", [heapify, _heapify_max], ids=["min", "max"])
def test_raising_comparison_stops_construction_and_keeps_items(size, build):
    def hook(heap, a, b, call):
        if call == size // 3:
            raise Boom
    heap, calls = _make(size, hook)
    before = identities(heap)
    with pytest.raises(Boom):
        build(heap)
    assert identities(heap) == before and calls[0] == size // 3


def _append(heap, a, b, call):
    if call == 5:
        list.append(heap, a)


def _remove(heap, a, b, call):
    if call == 5:
        list.pop(heap)


def _raise_and_remove(heap, a, b, call):
    if call == 5:
        list.pop(heap)
        raise Boom


@pytest.mark.parametrize("size", [20, 2501])
@pytest.mark.parametrize("hook, expected", [(_append, RuntimeError), (_remove, RuntimeError),
                                            (_raise_and_remove, Boom)])
@pytest.mark.parametrize("build", [heapify, _heapify_max], ids=["min", "max"])
def test_comparison_that_resizes_the_list_is_reported(size, hook, expected, build):
    heap, calls = _make(size, hook)
    with pytest.raises(expected) as error:
        build(heap)
    if expected is RuntimeError:
        assert str(error.value) == "list changed size during iteration"
    assert calls[0] == 5  # nothing more was sifted after the failure


def test_references_are_balanced_on_success_and_failure(log):
    heap = recorded([(i * 37) % 101 for i in range(101)], log)
    items = list(heap)
    before = [sys.getrefcount(x) for x in items]
    heapify(heap)
    _heapify_max(heap)
    log.clear()
    assert [sys.getrefcount(x) for x in items] == before

    def hook(h, a, b, call):
        if call == 30:
            raise Boom
    failing, _ = _make(50, hook)
    refs = [weakref.ref(x) for x in failing]
    counts = [sys.getrefcount(x) for x in failing]
    with pytest.raises(Boom):
        heapify(failing)
    assert sorted(sys.getrefcount(x) for x in failing) == sorted(counts)
    del failing
    gc.collect()
    assert all(r() is None for r in refs)
