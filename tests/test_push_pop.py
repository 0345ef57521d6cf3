"""heappush and heappop with their max-heap twins (heappush_max, and
heappop_max, also under its underscore name): order, comparison pattern,
ownership, the list subclass, and what a comparison that misbehaves can and
cannot do to the list. The cases run over both orders (harness.keys_for).

A comparison raising at each step of a pop, and one that resizes the list,
are among the hostile comparisons of test_adversarial.py; one that declines
after emptying the list is in test_reflected_operands.py."""
from collections import Counter

import pytest

from _korvel import heappop, heappop_max, heappush, heappush_max  # for the reference counts
from harness import (
    HEAP_FUNCTIONS,
    PUSH_FUNCTIONS,
    Boom,
    Finalizing,
    LessOnly,
    Overriding,
    World,
    append_new,
    at_call,
    descending,
    heap_functions,
    is_heap,
    keys_for,
    pairs_for,
    push_functions,
    raise_boom,
    references_of,
    swap_in_for_operand,
)

ORDERS = list(HEAP_FUNCTIONS)
PUSH_ORDERS = list(PUSH_FUNCTIONS)


def push_and_pop(impl, order):
    push, _ = push_functions(impl, order)
    _, pop, _ = heap_functions(impl, order)
    return push, pop


@pytest.mark.parametrize("size", [0, 1, 2, 3, 7, 8, 33, 500])
@pytest.mark.parametrize("order", PUSH_ORDERS)
def test_pushes_then_pops_sort_data_with_many_duplicates(impl, rng, size, order):
    push, pop = push_and_pop(impl, order)
    data = [rng.randrange(max(1, size // 4)) for _ in range(size)]
    heap = []
    for n, x in enumerate(data, 1):
        push(heap, x)
        assert len(heap) == n and is_heap(heap, order)
    assert Counter(heap) == Counter(data)
    popped = []
    while heap:
        popped.append(pop(heap))
        assert is_heap(heap, order)
    assert popped == sorted(data, reverse=descending(order))


@pytest.mark.parametrize("size", [0, 1, 2, 9, 31, 64, 2501, 7000])
@pytest.mark.parametrize("order", ORDERS)
def test_pops_after_heapify_sort_data_with_duplicates(impl, rng, size, order):
    data = [rng.randrange(size // 5 + 1) for _ in range(size)]
    heap = list(data)
    build, pop, _ = heap_functions(impl, order)
    build(heap)
    out = []
    while heap:
        out.append(pop(heap))
        # Checking the whole heap after every pop is quadratic; small sizes
        # cover the invariant, large ones the resulting order.
        assert size > 64 or is_heap(heap, order)
    assert out == sorted(data, reverse=descending(order))


@pytest.mark.parametrize("order", ORDERS)
def test_small_example_pops_in_order(impl, order):
    heap = keys_for(order, [5, 1, 3])
    build, pop, _ = heap_functions(impl, order)
    build(heap)
    expected = keys_for(order, [1, 3, 5])
    assert heap[0] == expected[0]
    assert [pop(heap) for _ in range(3)] == expected


@pytest.mark.parametrize("order", PUSH_ORDERS)
def test_interleaved_pushes_and_pops_follow_a_sorted_oracle(impl, rng, order):
    push, pop = push_and_pop(impl, order)
    heap, oracle = [], []
    for _ in range(3000):
        if oracle and rng.random() < 0.45:
            assert pop(heap) == oracle.pop(0)
        else:
            x = rng.randrange(50)
            push(heap, x)
            oracle.append(x)
            oracle.sort(reverse=descending(order))
        assert sorted(heap, reverse=descending(order)) == oracle


@pytest.mark.parametrize("order", PUSH_ORDERS)
def test_push_onto_empty_list_compares_nothing(impl, order):
    push, _ = push_and_pop(impl, order)
    world = World()
    item = world.new_item(1)
    push(world.heap, item)
    assert world.items() == [item] and world.log == []


@pytest.mark.parametrize("order", PUSH_ORDERS)
def test_pushed_item_equal_to_its_parent_stays_below(impl, order):
    push, _ = push_and_pop(impl, order)
    world = World.of(keys_for(order, [1, 5]))
    root = world.heap[0]
    newcomer = world.new_item(keys_for(order, [5])[0])
    push(world.heap, newcomer)
    assert world.heap[2] is newcomer
    assert world.log == pairs_for(order, [(newcomer.tag, root.tag)])


@pytest.mark.parametrize("order", PUSH_ORDERS)
def test_pushed_item_climbs_past_every_parent_it_belongs_above(impl, order):
    push, _ = push_and_pop(impl, order)
    world = World.of(keys_for(order, [1, 3, 2, 7, 4, 5, 6]))
    root, left, _, left_left = world.items()[:4]
    newcomer = world.new_item(keys_for(order, [0])[0])
    push(world.heap, newcomer)
    assert world.heap[0] is newcomer and world.heap[1] is root and world.heap[3] is left
    assert world.heap[7] is left_left
    assert world.log == pairs_for(order, [(newcomer.tag, left_left.tag),
                                          (newcomer.tag, left.tag),
                                          (newcomer.tag, root.tag)])


@pytest.mark.parametrize("order", ORDERS)
def test_pop_of_one_item_compares_nothing_and_the_next_pop_raises(impl, order):
    _, pop, _ = heap_functions(impl, order)
    world = World.of([7])
    only = world.heap[0]
    assert pop(world.heap) is only
    assert world.items() == [] and world.log == []
    # The list emptied by the pop, its item array perhaps still there.
    with pytest.raises(IndexError, match="^index out of range$"):
        pop(world.heap)


@pytest.mark.parametrize("order", ORDERS)
def test_pop_sends_the_walk_right_between_equal_children(impl, order):
    _, pop, _ = heap_functions(impl, order)
    world = World.of(keys_for(order, [0, 5, 5, 9]))
    root, left, right, last = world.items()
    assert pop(world.heap) is root
    assert world.items() == [right, left, last]
    # One comparison between the children, then the carried item against
    # its new parent on the way back up; the max-heap's pairs are the mirror
    # of these.
    assert world.log == pairs_for(order, [(left.tag, right.tag), (last.tag, right.tag)])


@pytest.mark.parametrize("order", ORDERS)
def test_pop_of_empty_list_raises_index_error(impl, order):
    _, pop, _ = heap_functions(impl, order)
    with pytest.raises(IndexError, match="^index out of range$"):
        pop([])


@pytest.mark.parametrize("order", ORDERS)
def test_only_less_than_is_ever_requested(impl, order):
    keys = [3, 8, 1, 9, 4, 4, 7]
    build, pop, replace = heap_functions(impl, order)
    world = World.of(keys, kind=LessOnly)
    build(world.heap)
    first = replace(world.heap, world.new_item(5, kind=LessOnly)).key
    assert first == (min(keys) if order == "min" else max(keys))
    rest = [pop(world.heap).key for _ in range(7)]
    left = list(keys)
    left.remove(first)
    assert rest == sorted(left + [5], reverse=descending(order))


@pytest.mark.module_only("reference counts")
@pytest.mark.parametrize("push, pop, keys", [
    (heappush, heappop, range(20)), (heappush_max, heappop_max, range(20, 0, -1))])
def test_references_are_balanced_on_success(push, pop, keys):
    # The twin runs check this after one call; here a sequence, where an imbalance adds up.
    world = World()
    values = [world.new_item(k) for k in keys]
    heap = world.heap
    before = references_of(values)
    for v in reversed(values):
        push(heap, v)
    del v
    assert references_of(values) == [b + 1 for b in before]
    results = [pop(heap) for _ in values]
    assert results == values
    del results
    assert references_of(values) == before


@pytest.mark.usefixtures("overrides_watched")
@pytest.mark.parametrize("order", PUSH_ORDERS)
def test_list_subclass_overrides_are_never_called(impl, order):
    push, pop = push_and_pop(impl, order)
    heap = Overriding()
    for x in [5, 3, 8, 1, 9, 2]:
        push(heap, x)
    out = [pop(heap) for _ in range(6)]
    assert out == sorted([1, 2, 3, 5, 8, 9], reverse=descending(order))
    assert list.__len__(heap) == 0


@pytest.mark.usefixtures("overrides_watched")
@pytest.mark.parametrize("order", PUSH_ORDERS)
def test_push_onto_subclass_grows_it_by_one(impl, order):
    push, _ = push_and_pop(impl, order)
    heap = Overriding()
    push(heap, 1)
    assert list.__len__(heap) == 1


@pytest.mark.parametrize("order", PUSH_ORDERS)
def test_push_whose_comparison_raises_keeps_the_item_in_the_list(impl, order):
    push, _ = push_and_pop(impl, order)
    world = World.of(keys_for(order, [1, 3, 5]))
    world.trap = at_call(1, raise_boom)
    newcomer = world.new_item(0)
    with pytest.raises(Boom):
        push(world.heap, newcomer)
    assert world.heap[-1] is newcomer and len(world.heap) == 4


@pytest.mark.parametrize("order", PUSH_ORDERS)
def test_push_of_raising_item_onto_empty_list_succeeds(impl, order):
    push, _ = push_and_pop(impl, order)
    world = World()
    world.trap = raise_boom  # at every comparison, were there one
    item = world.new_item(0)
    push(world.heap, item)
    assert world.items() == [item]


def test_finalizer_of_a_removed_item_that_resizes_the_list_is_reported(impl):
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
        impl.heappop(world.heap)
    assert finalized == [4]
    world.dispose()
