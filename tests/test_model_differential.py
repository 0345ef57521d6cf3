"""The native module against its Python twin, call by call.

Long random sequences of all the functions run in two worlds with the same
items; after every call the two must agree on the returned item (by
identity), the exception type and message, the arrangement of the list and
the exact sequence of compared pairs, operands in order.

KORVEL_DIFF_SCALE (a positive integer, default 1) multiplies the number of
seeds and the length of the sequences for a longer run.
"""
import os
import random

import pytest

import _korvel
import heap_model as model
from harness import FUNCTION_NAMES, TAKES_ITEM, perform, random_keys, twin_worlds

SCALE = max(1, int(os.environ.get("KORVEL_DIFF_SCALE", "1")))

# Pushes and pops dominate so that sizes drift both ways; the rest keep the
# list in states a well-behaved caller would never produce, which the two
# implementations must still treat alike.
WEIGHTS = {
    "heappush": 6,
    "heappop": 6,
    "heappushpop": 4,
    "heapreplace": 4,
    "heapify": 1,
    "_heappop_max": 2,
    "_heapify_max": 1,
    "_heapreplace_max": 2,
    "heappush_max": 3,
    "heappushpop_max": 2,
    "heappop_max": 2,
    "heapreplace_max": 1,
    "heapify_max": 1,
}
NAMES = list(WEIGHTS)
NAME_WEIGHTS = [WEIGHTS[name] for name in NAMES]


class NotAList:
    """Claims to be a list through __class__, which must not fool the check."""

    @property
    def __class__(self):
        return list


NOT_LISTS = [(), None, "abc", {0: 1}, NotAList(), range(3)]


pytestmark = pytest.mark.usefixtures("collector_off")


def run_twin_call(native, twin, name, key, context):
    item_native = native.new_item(key) if name in TAKES_ITEM else None
    item_model = twin.new_item(key) if name in TAKES_ITEM else None
    native.reset_round()
    twin.reset_round()
    outcome_native, _ = perform(_korvel, name, native.heap, item_native)
    outcome_model, _ = perform(model, name, twin.heap, item_model)
    where = f"{context}: {name}({'key=' + repr(key) if item_native else ''})"
    assert outcome_native == outcome_model, where
    assert native.tags() == twin.tags(), where
    assert native.log == twin.log, where
    return outcome_native


def random_run(seed, size, steps, key_range):
    rng = random.Random(seed)
    keys = [rng.randrange(key_range) for _ in range(size)]
    native, twin = twin_worlds(keys)
    outcomes = []
    for step in range(steps):
        name = rng.choices(NAMES, NAME_WEIGHTS)[0]
        key = rng.randrange(key_range)
        context = f"seed={seed} size={size} keys<{key_range} step={step}"
        outcomes.append(run_twin_call(native, twin, name, key, context))
    return outcomes


@pytest.mark.parametrize("key_range", [2, 7, 1000])
@pytest.mark.parametrize("size", range(0, 51))
def test_small_lists_agree_after_every_call(size, key_range):
    for seed in range(2 * SCALE):
        random_run(f"{size}/{key_range}/{seed}", size, 30 * SCALE, key_range)


def test_random_runs_meet_every_outcome():
    # Guards the generator itself: a run of this shape must reach the empty
    # list, the one-item list and every function, or the comparisons above
    # would silently miss cases.
    outcomes = []
    for seed in range(20):
        outcomes += random_run(f"coverage/{seed}", 3, 60, 4)
    assert ("raised", IndexError, "index out of range") in outcomes
    assert ("returned", None) in outcomes
    assert any(o[0] == "returned" and o[1] is not None for o in outcomes)


@pytest.mark.parametrize("size", [2490, 2499, 2500, 2501, 2502, 2510])
def test_lists_around_the_eager_threshold_agree(size):
    rng = random.Random(size)
    for name in ("heapify", "_heapify_max"):
        native, twin = twin_worlds([rng.randrange(50) for _ in range(size)])
        run_twin_call(native, twin, name, None, f"size={size}")
        for step in range(20 * SCALE):
            chosen = rng.choices(NAMES, NAME_WEIGHTS)[0]
            context = f"size={size} after {name}, step={step}"
            run_twin_call(native, twin, chosen, rng.randrange(50), context)


# 16,385 items and up: the walk down picks the child by a predicted branch.
@pytest.mark.parametrize("size", [10000, 10001, 16383, 16384, 16385])
def test_large_lists_agree(size):
    rng = random.Random(size)
    native, twin = twin_worlds([rng.randrange(size) for _ in range(size)])
    for name in ("heapify", "_heapify_max", "heapify"):
        run_twin_call(native, twin, name, None, f"size={size}")
    for step in range(40 * SCALE):
        chosen = rng.choices(NAMES, NAME_WEIGHTS)[0]
        run_twin_call(native, twin, chosen, rng.randrange(size), f"size={size} step={step}")


@pytest.mark.parametrize("name", FUNCTION_NAMES)
@pytest.mark.parametrize("heap", NOT_LISTS, ids=lambda h: type(h).__name__)
def test_non_lists_are_refused_alike(name, heap):
    native, twin = twin_worlds([])
    item_native = native.new_item(0) if name in TAKES_ITEM else None
    item_model = twin.new_item(0) if name in TAKES_ITEM else None
    outcome = perform(_korvel, name, heap, item_native)[0]
    assert outcome == perform(model, name, heap, item_model)[0]
    assert outcome == ("raised", TypeError, "heap argument must be a list")


# --- which order heapify sifts in ---------------------------------------------

ORDER_SIZES = [
    *range(0, 70),
    2499, 2500, 2501, 2502, 2503,
    4092, 4093, 4094, 4095, 4096,  # m + 2, then m + 1, a power of two
    8190, 8191, 8192, 10000,
]


@pytest.mark.parametrize("n", ORDER_SIZES)
def test_eager_order_sifts_each_parent_once_after_its_children(n):
    # Checks the model's own order, which the native log is held against
    # below: every position with children exactly once, each after those of
    # its children that have children themselves.
    order = list(model.eager_order(n))
    m = n >> 1
    assert sorted(order) == list(range(m))
    done_at = {pos: rank for rank, pos in enumerate(order)}
    for pos in range(m):
        for child in (2 * pos + 1, 2 * pos + 2):
            if child < m:
                assert done_at[child] < done_at[pos], (n, pos, child)


ROOT_CHAIN_FROM_1023 = [1023, 511, 255, 127, 63, 31, 15, 7, 3, 1, 0]


@pytest.mark.parametrize("n,starts,ends", [
    # m = 1250: both passes run; the first starts at leftmost - 1 = 1022
    # (even, one sift), then 1021 (odd) is followed by its parent.
    (2501, [1022, 1021, 510, 1020, 1019, 509, 254], ROOT_CHAIN_FROM_1023),
    # m = 2047, m + 1 a power of two: leftmost = m, no second pass; the
    # first pass ends with the chain from mhalf = 1023 up to the root.
    (4094, [2046, 2045, 1022, 2044], ROOT_CHAIN_FROM_1023),
    (4095, [2046, 2045, 1022, 2044], ROOT_CHAIN_FROM_1023),
    # m = 2046, m + 2 a power of two: leftmost = mhalf, no first pass; the
    # second starts at m - 1.
    (4092, [2045, 1022, 2044, 2043, 1021, 510], ROOT_CHAIN_FROM_1023),
])
def test_eager_order_at_row_boundaries(n, starts, ends):
    order = list(model.eager_order(n))
    assert order[:len(starts)] == starts
    assert order[-len(ends):] == ends


def test_eager_order_turns_from_first_to_second_pass():
    # n = 2501: the first pass ends with the chain from mhalf = 625 (odd, so
    # its parent 312 follows); the second starts at m - 1 = 1249.
    order = list(model.eager_order(2501))
    turn = order.index(1249)
    assert order[turn - 2:turn + 2] == [625, 312, 1249, 624]


def heapify_logs(keys, native_name, model_sift, order):
    native, twin = twin_worlds(keys)
    getattr(_korvel, native_name)(native.heap)
    model.heapify_in_order(twin.heap, model_sift, order)
    return native, twin


MIN_AND_MAX = [("heapify", model.siftup), ("_heapify_max", model.siftup_max)]


@pytest.mark.parametrize("native_name,model_sift", MIN_AND_MAX)
@pytest.mark.parametrize("n", [2, 3, 4, 5, 100, 1023, 2499, 2500])
def test_heapify_up_to_threshold_takes_the_reverse_pass(native_name, model_sift, n):
    keys = random_keys(n, n // 2 + 1, seed=n)
    native, twin = heapify_logs(keys, native_name, model_sift, model.plain_order)
    assert native.log == twin.log
    assert native.tags() == twin.tags()


@pytest.mark.parametrize("native_name,model_sift", MIN_AND_MAX)
@pytest.mark.parametrize("n", [2501, 2502, 4092, 4093, 4094, 4095, 10000])
def test_heapify_above_threshold_takes_the_eager_order(native_name, model_sift, n):
    keys = random_keys(n, n // 2 + 1, seed=n)
    native, eager = heapify_logs(keys, native_name, model_sift, model.eager_order)
    assert native.log == eager.log
    assert native.tags() == eager.tags()
    _, plain = heapify_logs(keys, native_name, model_sift, model.plain_order)
    # Another order of the same comparisons, ending in the same arrangement.
    assert native.log != plain.log
    assert sorted(native.log) == sorted(plain.log)
    assert native.tags() == plain.tags()
