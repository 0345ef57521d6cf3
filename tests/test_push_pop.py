"""heappush and heappop: order, comparison pattern, ownership, and what a
comparison that misbehaves can and cannot do to the list."""
import gc
import weakref
from collections import Counter

import pytest

from _korvel import heapify, heappop, heappush
from harness import (
    Boom,
    Finalizing,
    Overriding,
    Reflecting,
    World,
    append_new,
    at_call,
    clear,
    identities,
    is_min_heap,
    pop_end,
    raise_boom,
    references_of,
    swap_in_for_operand,
    then_raise,
)

# Kept beside the twin runs: these pin what a wrong twin would share; the twin reaches more states.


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


def test_push_onto_empty_list_compares_nothing():
    world = World()
    item = world.new_item(1)
    heappush(world.heap, item)
    assert world.items() == [item] and world.log == []


def test_pushed_item_equal_to_its_parent_stays_below():
    world = World.of([1, 5])
    root = world.heap[0]
    newcomer = world.new_item(5)
    heappush(world.heap, newcomer)
    assert world.heap[2] is newcomer
    assert world.log == [(newcomer.tag, root.tag)]


def test_pop_of_one_item_compares_nothing():
    world = World.of([7])
    only = world.heap[0]
    assert heappop(world.heap) is only
    assert world.items() == [] and world.log == []


def test_pop_sends_the_walk_right_between_equal_children():
    world = World.of([0, 5, 5, 9])
    root, left, right, last = world.items()
    assert heappop(world.heap) is root
    assert world.items() == [right, left, last]
    # One comparison between the children, then the carried item against
    # its new parent on the way back up.
    assert world.log == [(left.tag, right.tag), (last.tag, right.tag)]


def test_pop_of_empty_list_raises_index_error():
    with pytest.raises(IndexError, match="^index out of range$"):
        heappop([])


def test_references_are_balanced_on_success():
    # The twin runs check this after one call; here a sequence, where an imbalance adds up.
    world = World()
    values = [world.new_item(k) for k in range(20)]
    heap = world.heap
    before = references_of(values)
    for v in reversed(values):
        heappush(heap, v)
    del v
    assert references_of(values) == [b + 1 for b in before]
    results = [heappop(heap) for _ in values]
    assert results == values
    del results
    assert references_of(values) == before


@pytest.mark.usefixtures("overrides_watched")
def test_list_subclass_overrides_are_never_called():
    heap = Overriding()
    for x in [5, 3, 8, 1, 9, 2]:
        heappush(heap, x)
    out = [heappop(heap) for _ in range(6)]
    assert out == [1, 2, 3, 5, 8, 9]
    assert list.__len__(heap) == 0


@pytest.mark.usefixtures("overrides_watched")
def test_push_onto_subclass_grows_it_by_one():
    heap = Overriding()
    heappush(heap, 1)
    assert list.__len__(heap) == 1


def test_push_whose_comparison_raises_keeps_the_item_in_the_list():
    world = World.of([1, 3, 5])
    world.trap = at_call(1, raise_boom)
    newcomer = world.new_item(0)
    with pytest.raises(Boom):
        heappush(world.heap, newcomer)
    assert world.heap[-1] is newcomer and len(world.heap) == 4


def test_push_of_raising_item_onto_empty_list_succeeds():
    world = World()
    world.trap = raise_boom  # at every comparison, were there one
    item = world.new_item(0)
    heappush(world.heap, item)
    assert world.items() == [item]


def _comparisons_made_by_a_pop(keys):
    world = World.of(keys)
    heappop(world.heap)
    return world.calls


# The twin runs raise in pops of one 12-item list; these add long walks and all-equal keys.
@pytest.mark.parametrize("keys", [list(range(20)), [3] * 15, list(range(30, 0, -1))])
def test_pop_whose_kth_comparison_raises_loses_only_the_root(keys):
    heapify(keys)
    total = _comparisons_made_by_a_pop(keys)
    assert total >= 3
    for k in range(1, total + 1):
        world = World.of(keys)
        world.trap = at_call(k, raise_boom)
        expected = identities(world.items()[1:])
        root_ref = weakref.ref(world.heap[0])
        with pytest.raises(Boom):
            heappop(world.heap)
        gc.collect()
        assert root_ref() is None  # the leaving root was released, not leaked
        assert identities(world.items()) == expected and world.calls == k


@pytest.mark.parametrize("trap, expected", [
    (at_call(2, append_new), RuntimeError),
    (at_call(2, pop_end), RuntimeError),
    (at_call(1, clear), RuntimeError),
    (at_call(1, then_raise(append_new)), Boom),
], ids=["grow", "shrink", "clear", "raise-and-grow"])
@pytest.mark.parametrize("operation", ["push", "pop"])
def test_comparison_that_resizes_the_list_is_reported(trap, expected, operation):
    world = World.of(range(64))  # ascending keys already form a heap
    world.trap = trap
    with pytest.raises(expected) as error:
        if operation == "push":
            heappush(world.heap, world.new_item(-1))
        else:
            heappop(world.heap)
    if expected is RuntimeError:
        assert str(error.value) == "list changed size during iteration"


def test_finalizer_of_a_removed_item_that_resizes_the_list_is_reported():
    # The twin runs swap out the first operand; this the second, released by the module too.
    world = World.of([0, 3, 5, 4, 8], kind=Finalizing)
    victim = world.heap[2].tag
    finalized = []

    def take_out_the_victim(world, a, b):
        # Same length, and only the module's own reference keeps it alive now.
        if b.tag == victim:
            swap_in_for_operand(world, b, a)

    def resize_on_death(world, tag):
        if tag == victim:
            finalized.append(len(world.heap))
            append_new(world)

    world.trap, world.on_finalize = take_out_the_victim, resize_on_death
    with pytest.raises(RuntimeError, match="^list changed size during iteration$"):
        heappop(world.heap)
    assert finalized == [4]
    world.dispose()


def decline_after_emptying(world, a, b):
    clear(world)
    # The interpreter goes on to the reflected operation, which needs the
    # first operand alive after its own method has returned.
    return NotImplemented


def reflected_by_key(world, item, other):
    return item.key > other.key


def test_comparison_that_empties_the_list_does_not_free_its_operands_early():
    world = World.of([0, 1, 2, 3], kind=Reflecting)
    root, left, right, last = world.items()
    refs = [weakref.ref(x) for x in (root, left, right, last)]
    del root, left, right, last
    world.trap, world.on_reflected = decline_after_emptying, reflected_by_key
    with pytest.raises(RuntimeError, match="^list changed size during iteration$"):
        heappop(world.heap)
    # The children were compared, and were freed only once both methods of
    # the comparison had run.
    log = world.log
    assert log[0] == (1, 2)
    assert log.index(("reflected", 2)) < log.index(("finalized", 1))
    assert log.index(("reflected", 2)) < log.index(("finalized", 2))
    gc.collect()
    assert all(r() is None for r in refs)
