"""Downward walks over lists whose item array ends exactly at the last item.

On the way down the sift reads slots ahead of the pair it is comparing (to
start loading the next level early). On a list with spare slots a read one
or two slots past the end lands inside the array and goes unseen; here the
array is exactly as long as the list, so under the sanitizer build any such
read is reported. Every size up to a few levels is walked through every
position that has children, so that the look-ahead meets the end of the
array at each offset it can.

A walk from the root is steered to a chosen position by the keys alone: each
level's keys are larger than the level above (a heap), and at each level the
node on the path to the target is the smaller of its pair.
"""
import pytest

import _korvel
from harness import Keyed, capacity, exactly_full, is_heap

SIZES = range(1, 72)
BIG = 1000


KINDS = {"int": (lambda k: k, lambda x: x), "object": (Keyed, lambda x: x.key)}


def depth(pos):
    return (pos + 1).bit_length() - 1


def path_to(target):
    nodes = {target}
    while target:
        target = (target - 1) >> 1
        nodes.add(target)
    return nodes


def steering_keys(n, target, order):
    """Keys of a heap of n items whose walk from the root passes `target`."""
    on_path = path_to(target)
    keys = [depth(p) * 4 + (0 if p in on_path else 2) for p in range(n)]
    return keys if order == "min" else [-k for k in keys]


# name: (order, key of the item passed in or None); the item sinks to a leaf.
ROOT_WALKS = {
    "heappop": ("min", None),
    "heapreplace": ("min", BIG),
    "heappushpop": ("min", BIG),
    "_heappop_max": ("max", None),
    "_heapreplace_max": ("max", -BIG),
    "heappushpop_max": ("max", -BIG),
    "heappop_max": ("max", None),
    "heapreplace_max": ("max", -BIG),
}


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("name", ROOT_WALKS)
def test_walk_from_the_root_through_every_position(name, kind):
    order, item_key = ROOT_WALKS[name]
    make, key = KINDS[kind]
    function = getattr(_korvel, name)
    for n in SIZES:
        for target in range(max(1, n >> 1)):
            keys = steering_keys(n, target, order)
            heap = exactly_full(make(k) for k in keys)
            args = (heap,) if item_key is None else (heap, make(item_key))
            result = function(*args)
            assert key(result) == keys[0]
            expected = sorted(keys[1:] + ([] if item_key is None else [item_key]))
            after = [key(x) for x in heap]
            assert sorted(after) == expected and is_heap(after, order), (n, target)


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("name, order", [("heapify", "min"), ("_heapify_max", "max"),
                                         ("heapify_max", "max")])
def test_construction_sifts_from_every_position(name, order, kind):
    # Every position with children starts a sift of its own; an input in
    # the opposite order makes each of them walk all the way down.
    make, key = KINDS[kind]
    function = getattr(_korvel, name)
    for n in list(SIZES) + [2500, 2501, 2502, 2503]:
        keys = list(range(n)) if order == "max" else list(range(n, 0, -1))
        heap = exactly_full(make(k) for k in keys)
        assert function(heap) is None
        after = [key(x) for x in heap]
        assert sorted(after) == sorted(keys) and is_heap(after, order)
        assert capacity(heap) == n
