"""heapreplace and heappushpop: the two operations that keep the length."""
import ast
import gc
import subprocess
import sys
import weakref
from collections import Counter
from pathlib import Path

import pytest

from _korvel import heapify, heappushpop, heapreplace
from harness import (
    Boom,
    World,
    at_call,
    by_key,
    clear,
    identities,
    insert_first,
    is_min_heap,
    pop_first,
    raise_boom,
    references_of,
)

# Kept beside the twin runs: these pin what a wrong twin would share; the twin reaches more states.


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


def test_replace_on_one_item_compares_nothing():
    world = World.of([1])
    old, new = world.heap[0], world.new_item(9)
    assert heapreplace(world.heap, new) is old
    assert world.items() == [new] and world.log == []


def test_replace_with_an_item_smaller_than_all_leaves_it_at_the_root():
    world = World.of([2, 4, 3, 8])
    root = world.heap[0]
    tiny = world.new_item(0)
    assert heapreplace(world.heap, tiny) is root
    assert world.heap[0] is tiny and is_min_heap(world.heap, key=by_key)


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
def test_pushpop_corner_cases(keys, new_key, result_index, comparisons, untouched):
    world = World.of(keys)
    original = world.items()
    item = world.new_item(new_key)
    result = heappushpop(world.heap, item)
    assert result is (item if result_index is None else original[result_index])
    assert len(world.log) == comparisons
    if comparisons:
        assert world.log[0] == (original[0].tag, item.tag)  # the root goes first
    if untouched:
        assert world.items() == original


def test_pushpop_comparison_that_raises_changes_nothing():
    world = World.of([1, 2, 3])
    world.trap = raise_boom  # at every comparison
    original = world.items()
    with pytest.raises(Boom):
        heappushpop(world.heap, world.new_item(5))
    assert world.items() == original


def test_pushpop_comparison_that_empties_the_list_and_says_less_is_an_index_error():
    world = World.of([1, 2])
    world.trap = at_call(1, clear, answer=True)
    with pytest.raises(IndexError, match="^index out of range$"):
        heappushpop(world.heap, world.new_item(5))
    assert world.items() == []


def test_pushpop_comparison_that_empties_the_list_and_says_not_less_returns_item():
    world = World.of([1, 2])
    world.trap = at_call(1, clear, answer=False)
    item = world.new_item(5)
    assert heappushpop(world.heap, item) is item
    assert world.items() == []


# Runs in a child process: if the root were not held, it would be freed between
# its own __lt__ and the reflected __gt__, and the interpreter would go on
# with freed memory, which can crash it rather than fail a test.
ROOT_DECLINES_AFTER_EMPTYING = """
import os, sys
sys.path.insert(0, {tests!r})
import _korvel
from harness import Reflecting, World, clear

world = World.of([1, 2, 3], kind=Reflecting)
root = world.heap[0].tag
item = world.new_item(5, kind=Reflecting)

def decline_after_emptying(world, a, b):
    clear(world)  # the list's reference to the root was the only other one
    return NotImplemented

def root_is_less(world, item, other):
    # `other` is the root: look at it only once it is known to be alive.
    if ("finalized", root) in world.log:
        print("the root was freed before the reflected comparison", flush=True)
        os._exit(3)
    return other.key < item.key

world.trap, world.on_reflected = decline_after_emptying, root_is_less
try:
    _korvel.heappushpop(world.heap, item)
except IndexError as exc:
    print("IndexError:", exc)
print(world.log)
"""


def test_pushpop_holds_the_root_through_the_reflected_comparison(tmp_path):
    # The root's __lt__ empties the list and declines; the interpreter then
    # asks the item's __gt__ with the root as argument, after the root's own
    # method has let go of it. "Less" on an emptied list is an IndexError.
    script = ROOT_DECLINES_AFTER_EMPTYING.format(tests=str(Path(__file__).resolve().parent))
    child = subprocess.run([sys.executable, "-X", "faulthandler", "-c", script],
                           cwd=str(tmp_path),
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           universal_newlines=True, timeout=120)
    assert child.returncode == 0, child.stdout
    outcome, log = child.stdout.splitlines()
    assert outcome == "IndexError: index out of range"
    log = ast.literal_eval(log)
    root, item = 0, 3
    assert log[0] == (root, item)
    assert log.index(("reflected", item)) < log.index(("finalized", root))


@pytest.mark.parametrize("change", [insert_first, pop_first], ids=["grow", "shrink"])
def test_pushpop_accepts_a_list_resized_by_its_one_comparison(change):
    world = World.of([1, 2, 3, 4])
    second = world.heap[1]
    world.trap = at_call(1, change)
    item = world.new_item(9)
    result = heappushpop(world.heap, item)
    # The root given back is the one in slot 0 after the comparison, not the
    # one compared: a new smallest one in front, or the next after a pop.
    if change is insert_first:
        assert result is world.registry[world.added[0]]()
    else:
        assert result is second
    assert is_min_heap(world.heap, key=by_key)
    assert item in world.items() and result not in world.items()


@pytest.mark.parametrize("k", range(1, 6))
def test_replace_whose_kth_comparison_raises_keeps_every_item_once(k):
    world = World.of(range(31))
    world.trap = at_call(k, raise_boom)
    newcomer = world.new_item(100)
    expected = identities(world.items()[1:] + [newcomer])
    root_ref = weakref.ref(world.heap[0])
    with pytest.raises(Boom):
        heapreplace(world.heap, newcomer)
    gc.collect()
    assert root_ref() is None
    assert identities(world.items()) == expected and len(world.heap) == 31


def test_replace_and_pushpop_balance_references():
    # The twin runs check this after one call; here a sequence, where an imbalance adds up.
    world = World.of(range(15))
    heap = world.heap
    newcomers = [world.new_item(k) for k in (7, 20, -1)]
    everything = world.items() + newcomers

    def beyond_the_heap():
        # The first 15 items are in `heap` at first, the newcomers in `newcomers`.
        return [n - any(x is y for y in heap) for n, x in zip(references_of(everything), everything)]

    before = beyond_the_heap()
    out = [heapreplace(heap, newcomers[0]), heappushpop(heap, newcomers[1]),
           heappushpop(heap, newcomers[2])]
    assert sorted(x.key for x in out + heap) == sorted(x.key for x in everything)
    del out
    # Every item is referenced by `heap` or not at all, as before.
    assert beyond_the_heap() == before
