"""heapreplace and heappushpop with their max-heap twins (heapreplace_max,
also under its underscore name, and heappushpop_max): the operations that
keep the length. The cases run over both orders (harness.keys_for).

A comparison raising at each step of either, and push-pop's one comparison
changing the list, are among the hostile comparisons of test_adversarial.py;
one that declines after emptying the list is in test_reflected_operands.py."""
from collections import Counter

import pytest

from _korvel import heappushpop, heappushpop_max, heapreplace, heapreplace_max  # references
from harness import (
    HEAP_FUNCTIONS,
    PUSH_FUNCTIONS,
    Boom,
    World,
    by_key,
    descending,
    heap_functions,
    is_heap,
    keys_for,
    pairs_for,
    push_functions,
    raise_boom,
    references_of,
)

ORDERS = list(HEAP_FUNCTIONS)
PUSH_ORDERS = list(PUSH_FUNCTIONS)


# Each run replaces `steps` times in a heap of `size` keys drawn from
# range(heap_keys), with items from range(new_keys): bounds that grow with the
# size keep duplicates at every depth, small fixed ones mix them with newcomers
# beyond every key of the heap.
def _replace_runs():
    growing = [(n, n // 3 + 1, n // 3 + 2, min(3 * n, 200))
               for n in (1, 2, 3, 5, 16, 31, 40, 1000)]
    fixed = [(n, 10, 12, 2 * n) for n in (1, 2, 3, 17, 300)]
    return ([pytest.param(*run, id=f"{run[0]}-growing") for run in growing]
            + [pytest.param(*run, id=f"{run[0]}-fixed") for run in fixed])


@pytest.mark.parametrize("size, heap_keys, new_keys, steps", _replace_runs())
@pytest.mark.parametrize("order", ORDERS)
def test_replace_returns_the_root_and_keeps_a_heap(impl, rng, order, size, heap_keys,
                                                   new_keys, steps):
    build, _, replace = heap_functions(impl, order)
    heap = [rng.randrange(heap_keys) for _ in range(size)]
    build(heap)
    for _ in range(steps):
        item = rng.randrange(new_keys)
        before = Counter(heap)
        root = heap[0]
        assert replace(heap, item) == root
        assert Counter(heap) == before - Counter([root]) + Counter([item])
        assert is_heap(heap, order)


@pytest.mark.parametrize("size", [0, 1, 2, 3, 5, 16, 31, 40, 1000])
@pytest.mark.parametrize("order", PUSH_ORDERS)
def test_pushpop_returns_the_first_of_item_and_heap(impl, rng, size, order):
    # The smallest of them for a min-heap, the largest for a max-heap.
    build, _, _ = heap_functions(impl, order)
    _, pushpop = push_functions(impl, order)
    first_of = max if descending(order) else min
    heap = [rng.randrange(size // 3 + 1) for _ in range(size)]
    build(heap)
    for _ in range(min(3 * size + 3, 200)):
        item = rng.randrange(-1, size // 3 + 2)
        together = Counter(heap) + Counter([item])
        first = first_of(heap + [item])
        assert pushpop(heap, item) == first
        assert Counter(heap) + Counter([first]) == together
        assert len(heap) == size and is_heap(heap, order)


@pytest.mark.parametrize("order", ORDERS)
def test_replace_on_empty_list_raises_index_error(impl, order):
    _, _, replace = heap_functions(impl, order)
    with pytest.raises(IndexError, match="^index out of range$"):
        replace([], 1)


@pytest.mark.parametrize("order", ORDERS)
def test_replace_on_one_item_compares_nothing(impl, order):
    _, _, replace = heap_functions(impl, order)
    world = World.of([1])
    old, new = world.heap[0], world.new_item(9)
    assert replace(world.heap, new) is old
    assert world.items() == [new] and world.log == []


@pytest.mark.parametrize("order", ORDERS)
def test_replace_with_an_item_beyond_all_leaves_it_at_the_root(impl, order):
    # Smaller than every item of a min-heap, larger than every one of a max-heap.
    _, _, replace = heap_functions(impl, order)
    world = World.of(keys_for(order, [2, 4, 3, 8]))
    root = world.heap[0]
    (beyond_key,) = keys_for(order, [0])
    beyond = world.new_item(beyond_key)
    assert replace(world.heap, beyond) is root
    assert world.heap[0] is beyond and is_heap(world.heap, order, key=by_key)


@pytest.mark.parametrize("order", ORDERS)
def test_replace_returns_the_root_even_when_the_item_belongs_above_it(impl, order):
    _, _, replace = heap_functions(impl, order)
    heap = keys_for(order, [5, 7, 6])
    root, item = keys_for(order, [5, 1])
    assert replace(heap, item) == root
    assert heap == keys_for(order, [1, 7, 6])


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
@pytest.mark.parametrize("order", PUSH_ORDERS)
def test_pushpop_corner_cases(impl, order, keys, new_key, result_index, comparisons,
                              untouched):
    # Written for a min-heap; in a max-heap the item comes straight back
    # unless it is less than the root, and the item is the first operand.
    _, pushpop = push_functions(impl, order)
    world = World.of(keys_for(order, keys))
    original = world.items()
    item = world.new_item(keys_for(order, [new_key])[0])
    result = pushpop(world.heap, item)
    assert result is (item if result_index is None else original[result_index])
    assert len(world.log) == comparisons
    if comparisons:
        assert world.log[:1] == pairs_for(order, [(original[0].tag, item.tag)])
    if untouched:
        assert world.items() == original


@pytest.mark.parametrize("order", PUSH_ORDERS)
def test_pushpop_comparison_that_raises_changes_nothing(impl, order):
    _, pushpop = push_functions(impl, order)
    world = World.of(keys_for(order, [1, 2, 3]))
    world.trap = raise_boom  # at every comparison
    original = world.items()
    with pytest.raises(Boom):
        pushpop(world.heap, world.new_item(keys_for(order, [5])[0]))
    assert world.items() == original


@pytest.mark.module_only("reference counts")
@pytest.mark.parametrize("heapreplace, heappushpop, sign", [
    (heapreplace, heappushpop, 1), (heapreplace_max, heappushpop_max, -1)])
def test_replace_and_pushpop_balance_references(heapreplace, heappushpop, sign):
    # The twin runs check this after one call; here a sequence, where an imbalance adds up.
    world = World.of([sign * k for k in range(15)])
    heap = world.heap
    newcomers = [world.new_item(sign * k) for k in (7, 20, -1)]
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
