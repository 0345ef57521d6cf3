"""heappush and heappop: order, comparison pattern, ownership, and what a
comparison that misbehaves can and cannot do to the list."""
import gc
import sys
import weakref
from collections import Counter

import pytest

from _korvel import heapify, heappop, heappush
from items import Boom, Recorded, comparing, identities, is_min_heap, recorded


@pytest.mark.parametrize("size", [0, 1, 2, 3, 7, 8, 33, 500])
def test_pushes_then_pops_sort_data_with_many_duplicates(rng, size):
    data = [rng.randrange(max(1, size // 4)) for _ in range(size)]
    heap = []
    for n, x in enumerate(data, 1):
        heappush(heap, x)
        assert len(heap) == n and is_min_heap(heap)
    assert Counter(heap) == Counter(data)
    popped = []
    while heap:
        popped.append(heappop(heap))
        assert is_min_heap(heap)
    assert popped == sorted(data)


def test_interleaved_pushes_and_pops_follow_a_sorted_oracle(rng):
    heap, oracle = [], []
    for _ in range(3000):
        if oracle and rng.random() < 0.45:
            assert heappop(heap) == oracle.pop(0)
        else:
            x = rng.randrange(50)
            heappush(heap, x)
            oracle.append(x)
            oracle.sort()
        assert sorted(heap) == oracle


def test_push_onto_empty_list_compares_nothing(log):
    heap = []
    item = Recorded(1, log)
    heappush(heap, item)
    assert heap == [item] and log == []


def test_pushed_item_equal_to_its_parent_stays_below(log):
    heap = recorded([1, 5], log)
    newcomer = Recorded(5, log, tag="new")
    heappush(heap, newcomer)
    assert heap[2] is newcomer
    assert log == [(newcomer, heap[0])]


def test_pop_of_one_item_compares_nothing(log):
    only = Recorded(7, log)
    heap = [only]
    assert heappop(heap) is only
    assert heap == [] and log == []


def test_pop_sends_the_walk_right_between_equal_children(log):
    root, left, right, last = recorded([0, 5, 5, 9], log)
    heap = [root, left, right, last]
    assert heappop(heap) is root
    assert heap == [right, left, last]
    # One comparison between the children, then the carried item against
    # its new parent on the way back up.
    assert log == [(left, right), (last, right)]


def test_pop_of_empty_list_raises_index_error():
    with pytest.raises(IndexError, match="^index out of range$"):
        heappop([])


def test_references_are_balanced_on_success(log):
    values = recorded(range(20), log)
    before = [sys.getrefcount(v) for v in values]
    heap = []
    for v in reversed(values):
        heappush(heap, v)
    del v
    log.clear()
    assert [sys.getrefcount(v) for v in values] == [b + 1 for b in before]
    results = [heappop(heap) for _ in values]
    assert results == values
    del results
    log.clear()
    assert [sys.getrefcount(v) for v in values] == before


class ListWithOverrides(list):
    calls = 0

    def _refuse(self, *args, **kwargs):
        type(self).calls += 1
        raise AssertionError("an override was called")

    append = pop = insert = extend = __setitem__ = __delitem__ = _refuse
    __getitem__ = __len__ = __iter__ = _refuse


def test_list_subclass_overrides_are_never_called():
    heap = ListWithOverrides()
    for x in [5, 3, 8, 1, 9, 2]:
        heappush(heap, x)
    out = [heappop(heap) for _ in range(6)]
    assert out == [1, 2, 3, 5, 8, 9]
    assert ListWithOverrides.calls == 0
    assert list.__len__(heap) == 0


def test_push_onto_subclass_grows_it_by_one():
    heap = ListWithOverrides()
    heappush(heap, 1)
    assert list.__len__(heap) == 1 and ListWithOverrides.calls == 0


def raise_on_call(k):
    def hook(a, b, call):
        if call == k:
            raise Boom(call)
    return hook


def test_push_whose_comparison_raises_keeps_the_item_in_the_list():
    heap, _ = comparing([1, 3, 5], raise_on_call(1))
    newcomer = heap[0].__class__(0, heap[0].hook, heap[0].calls)
    with pytest.raises(Boom):
        heappush(heap, newcomer)
    assert heap[-1] is newcomer and len(heap) == 4


def test_push_of_raising_item_onto_empty_list_succeeds():
    heap = []
    item, = comparing([0], raise_on_call(1))[0]
    heappush(heap, item)
    assert heap == [item]


def _comparisons_made_by_a_pop(keys):
    heap, calls = comparing(keys, lambda a, b, c: None)
    heappop(heap)
    return calls[0]


@pytest.mark.parametrize("keys", [list(range(20)), [3] * 15, list(range(30, 0, -1))])
def test_pop_whose_kth_comparison_raises_loses_only_the_root(keys):
    heapify(keys)
    total = _comparisons_made_by_a_pop(keys)
    assert total >= 3
    for k in range(1, total + 1):
        heap, calls = comparing(keys, raise_on_call(k))
        expected = identities(heap[1:])
        root_ref = weakref.ref(heap[0])
        with pytest.raises(Boom):
            heappop(heap)
        gc.collect()
        assert root_ref() is None  # the leaving root was released, not leaked
        assert identities(heap) == expected and calls[0] == k


def _grow(heap):
    def hook(a, b, call):
        if call == 2:
            list.append(heap, a)
    return hook


def _shrink(heap):
    def hook(a, b, call):
        if call == 2:
            list.pop(heap)
    return hook


def _clear(heap):
    def hook(a, b, call):
        if call == 1:
            heap.clear()
    return hook


def _raise_and_grow(heap):
    def hook(a, b, call):
        list.append(heap, a)
        raise Boom("mine wins")
    return hook


@pytest.mark.parametrize("make_hook, expected", [
    (_grow, RuntimeError),
    (_shrink, RuntimeError),
    (_clear, RuntimeError),
    (_raise_and_grow, Boom),
])
@pytest.mark.parametrize("operation", ["push", "pop"])
def test_comparison_that_resizes_the_list_is_reported(make_hook, expected, operation):
    heap = []
    items, calls = comparing(range(64), make_hook(heap))
    heap.extend(items)  # ascending keys already form a heap
    with pytest.raises(expected) as error:
        if operation == "push":
            heappush(heap, items[0].__class__(-1, items[0].hook, calls))
        else:
            heappop(heap)
    if expected is RuntimeError:
        assert str(error.value) == "list changed size during iteration"


def test_finalizer_of_a_removed_item_that_resizes_the_list_is_reported():
    finalized = []
    heap = []

    class Doomed:
        def __init__(self, key):
            self.key = key

        def __lt__(self, other):
            # Take the other operand out of the list without changing its
            # length; only the module's own reference keeps it alive now.
            if isinstance(other, Victim) and other in heap:
                heap[heap.index(other)] = Doomed(10 ** 6)
            return self.key < other.key

    class Victim(Doomed):
        def __del__(self):
            finalized.append(len(heap))
            list.append(heap, Doomed(10 ** 7))

    heap.extend([Doomed(0), Doomed(3), Victim(5), Doomed(4), Doomed(8)])
    with pytest.raises(RuntimeError, match="^list changed size during iteration$"):
        heappop(heap)
    assert finalized == [4]


def test_comparison_that_empties_the_list_does_not_free_its_operands_early():
    events = []
    heap = []

    class Greedy:
        def __init__(self, key, name):
            self.key, self.name = key, name

        def __lt__(self, other):
            events.append(f"lt {self.name}")
            heap.clear()
            # Make the interpreter go on to the reflected operation, which
            # needs the other operand alive after this method returned.
            return NotImplemented

        def __gt__(self, other):
            events.append(f"gt {self.name}")
            return self.key > other.key

    heap.extend([Greedy(0, "root"), Greedy(1, "left"), Greedy(2, "right"),
                 Greedy(3, "last")])
    refs = [weakref.ref(x, lambda r, n=x.name: events.append(f"freed {n}"))
            for x in heap]
    with pytest.raises(RuntimeError, match="^list changed size during iteration$"):
        heappop(heap)
    # The children were compared, and were freed only once both methods of
    # the comparison had run.
    assert events[0] == "lt left"
    assert events.index("gt right") < events.index("freed left")
    assert events.index("gt right") < events.index("freed right")
    gc.collect()
    assert all(r() is None for r in refs)
