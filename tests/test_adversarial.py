"""Hostile comparisons, finalizers, threads and list subclasses.

Every case runs twice, natively and in the Python twin (heap_model), with
the items and hostile actions of the harness, and the two must agree on the
result, the exception, the arrangement and the log of comparisons. Each
run, native or model, is also checked on its own (which catches what a twin
sharing the fault would let through):
  * contents: every item is in the list exactly once, except those the
    function gave back or released by design and those the hostile code
    itself took out;
  * references: every item in the list carries exactly one reference for
    the list and none more, and every item that is no longer in the list
    (and not held by the test) has been freed.
"""
import os
import random
import sys
import threading
import time
import weakref
from collections import Counter, namedtuple

import pytest

import _korvel
import heap_model as model
from harness import (
    HOSTILE_ACTIONS,
    TAKES_ITEM,
    Boom,
    Finalizing,
    Item,
    Overriding,
    World,
    append_new,
    at_call,
    check_references,
    clear,
    insert_first,
    is_heap,
    min_twin,
    perform,
    pop_end,
    pop_first,
    pop_middle,
    raise_boom,
    random_keys,
    references_of,
    remove_operand,
    swap_in_for_operand,
    tag_of,
    then_raise,
    twin_worlds,
)


SCALE = max(1, int(os.environ.get("KORVEL_DIFF_SCALE", "1")))


pytestmark = pytest.mark.usefixtures("collector_off")


KEYS = [5, 3, 8, 3, 9, 1, 4, 4, 7, 2, 6, 3]  # ties on purpose

# name: (how the list is prepared, key of the item passed in). The keys make
# the sift travel far: a pushed 0 climbs to the root, a 10 sinks to a leaf.
OPS = {
    "heappush": (model.heapify, 0),
    "heappop": (model.heapify, None),
    "heappushpop": (model.heapify, 10),
    "heapreplace": (model.heapify, 10),
    "heapify": (None, None),
    "_heappop_max": (model._heapify_max, None),
    "_heapify_max": (None, None),
    "_heapreplace_max": (model._heapify_max, 0),
    # The public max-heap set, the keys mirrored: a pushed 10 climbs, a 0 sinks.
    "heappush_max": (model.heapify_max, 10),
    "heappushpop_max": (model.heapify_max, 0),
    "heappop_max": (model.heapify_max, None),
    "heapreplace_max": (model.heapify_max, 0),
    "heapify_max": (None, None),
}

Summary = namedtuple("Summary", "outcome tags keys log calls added removed")

SIZE_CHANGED = ("raised", RuntimeError, "list changed size during iteration")
EMPTY = ("raised", IndexError, "index out of range")


# --- the per-side checks ------------------------------------------------------


SOME_ROOT = object()  # push-pop takes out whatever is at the root by then


def inserted_and_taken(name, before, pushed_tag, outcome, calls):
    """Which item the call put in and which it took out, by its contract."""
    twin = min_twin(name)
    if twin == "heappush":
        return [pushed_tag], []
    if not before or twin == "heapify":
        return [], []
    if twin == "heappop":
        return [], [before[0]]
    if twin == "heapreplace":
        return [pushed_tag], [before[0]]
    # heappushpop: the item stays out when the root was not less than it, or
    # when the one comparison raised or emptied the list.
    returned_itself = outcome == ("returned", pushed_tag)
    failed_early = outcome[0] == "raised" and (calls <= 1 or outcome == EMPTY)
    if returned_itself or failed_early:
        return [], []
    return [pushed_tag], SOME_ROOT


def check_contents(name, before, pushed, outcome, world):
    """The list holds what the function's contract says, each item once."""
    after = Counter(world.tags())
    assert all(n == 1 for n in after.values()), f"an item is in the list twice: {after}"
    pushed_tag = None if pushed is None else pushed.tag
    inserted, taken = inserted_and_taken(name, before, pushed_tag, outcome, world.calls)
    pool = Counter(before) + Counter(world.added) + Counter(inserted)
    removed = Counter(world.removed)
    assert not removed - pool, "hostile code removed an item it never saw"
    expected = pool - removed
    returned = outcome[1] if outcome[0] == "returned" else None
    if taken is SOME_ROOT:
        gone = expected - after
        assert sum(gone.values()) == 1 and not after - expected, (expected, after)
        assert returned is None or gone == Counter([returned])
        return
    if taken and returned is not None:
        assert returned == taken[0], "the item given back is not the old root"
    assert after == expected - Counter(taken)


# --- a twin case ----------------------------------------------------------------


def check_side(impl, world, name, push_key, trap, hook):
    """Runs one call in one world; checks its contents and references and
    returns what the other side must match."""
    before = world.tags()
    pushed = world.new_item(push_key) if name in TAKES_ITEM else None
    world.reset_round()
    world.trap, world.on_finalize = trap, hook
    outcome, result = perform(impl, name, world.heap, pushed)
    # From here on nothing hostile may happen: the checks below drop items.
    world.trap = world.on_finalize = None
    summary = Summary(outcome, world.tags(), world.keys(), list(world.log), world.calls,
                      list(world.added), list(world.removed))
    check_contents(name, before, pushed, outcome, world)
    held = [result, pushed]
    del result, pushed
    check_references(world, held)
    return summary


def check_twin_case(name, trap=None, keys=KEYS, kind=None, hook=None, list_type=list,
                    model_list_type=None, push_key=None):
    """Runs the call natively and in the model, each in a world of its own;
    asserts each side's contents and references and that the two agree.
    Returns the native side's summary for the caller's own checks."""
    prepare, default_push_key = OPS[name]
    push_key = default_push_key if push_key is None else push_key
    native, twin = twin_worlds(keys, kind, list_type, model_list_type)
    for world in (native, twin):
        if prepare is not None and len(keys) > 1:
            prepare(world.heap)
    got = check_side(_korvel, native, name, push_key, trap, hook)
    want = check_side(model, twin, name, push_key, trap, hook)
    assert got == want
    return got


def comparisons_made(name, keys=KEYS, kind=None, push_key=None):
    return check_twin_case(name, keys=keys, kind=kind, push_key=push_key).calls


def raises(action_name):
    return action_name.endswith("raise") or action_name == "raise_boom"


# --- plain paths, references only ---------------------------------------------


@pytest.mark.parametrize("name", list(OPS))
@pytest.mark.parametrize("size", [0, 1, 2, 3, 12, 2501])
def test_plain_calls_keep_exact_references(name, size):
    keys = random_keys(size, 9, seed=size)
    check_twin_case(name, keys=keys)


@pytest.mark.parametrize("name", list(OPS))
def test_refused_calls_touch_no_reference(name):
    items = [Item(k, i, None) for i, k in enumerate(KEYS)]
    before = references_of(items)
    not_a_list = tuple(items)
    args = (not_a_list, items[0]) if name in TAKES_ITEM else (not_a_list,)
    with pytest.raises(TypeError, match="heap argument must be a list"):
        getattr(_korvel, name)(*args)
    del not_a_list, args
    assert references_of(items) == before


# --- a hostile comparison at every call of a whole operation -------------------


@pytest.mark.parametrize("action_name", list(HOSTILE_ACTIONS))
@pytest.mark.parametrize("name", list(OPS))
def test_hostile_comparison_at_every_call(name, action_name):
    action = HOSTILE_ACTIONS[action_name]
    total = comparisons_made(name)
    assert total > 0
    for k in range(1, total + 1):
        got = check_twin_case(name, at_call(k, action))
        assert got.calls >= k
        if raises(action_name):
            assert got.outcome == ("raised", Boom, f"comparison {k}"), k
        elif len(got.added) != len(got.removed) and not (is_pushpop(name) and k == 1):
            assert got.outcome == SIZE_CHANGED, k
        elif is_pushpop(name) and k == 1 and not got.tags:
            assert got.outcome == EMPTY


@pytest.mark.parametrize("name", ["heapify", "_heapify_max", "heapify_max"])
@pytest.mark.parametrize("action_name", ["raise_boom", "append_new", "pop_end",
                                         "clear_then_raise", "replace_middle"])
def test_hostile_comparison_in_eager_heapify(name, action_name):
    keys = random_keys(2501, 100, seed=2501)
    total = comparisons_made(name, keys)
    for k in sorted({1, 2, 3, total // 3, total // 2, total - 1, total}):
        got = check_twin_case(name, at_call(k, HOSTILE_ACTIONS[action_name]), keys=keys)
        if action_name in ("raise_boom", "clear_then_raise"):
            assert got.outcome == ("raised", Boom, f"comparison {k}")
        elif action_name != "replace_middle":
            assert got.outcome == SIZE_CHANGED


# --- every comparison of a root removal raising in turn ----------------------------

# Lists that the removals walk far through, once prepared into a heap of
# their order: keys that sort the list either way, and keys all equal
# (where every walk goes right). The item passed in sinks to a leaf.
SHAPES = {
    "ascending 20": list(range(20)),
    "ascending 31": list(range(31)),
    "all equal 15": [3] * 15,
    "descending 30": list(range(30, 0, -1)),
    "descending 40": list(range(40, 0, -1)),
}
# name: key of the item passed in, or None
ROOT_REMOVALS = {
    "heappop": None,
    "heapreplace": 100,
    "heappushpop": 100,
    "_heappop_max": None,
    "_heapreplace_max": -100,
    "heappushpop_max": -100,
    "heappop_max": None,
    "heapreplace_max": -100,
}


@pytest.mark.parametrize("shape", SHAPES)
@pytest.mark.parametrize("name", ROOT_REMOVALS)
def test_every_comparison_of_a_root_removal_raises_in_turn(name, shape):
    # The call stops at the failing comparison; the root it was taking out
    # is released, every other item stays in the list once (the per-side
    # checks), whichever comparison of the walk it was.
    keys, push_key = SHAPES[shape], ROOT_REMOVALS[name]
    total = comparisons_made(name, keys, push_key=push_key)
    assert total >= 3
    for k in range(1, total + 1):
        got = check_twin_case(name, at_call(k, raise_boom), keys=keys, push_key=push_key)
        assert got.outcome == ("raised", Boom, f"comparison {k}") and got.calls == k, k


# --- a comparison that changes the length of the list --------------------------------


def noting_the_front(action):
    """The action, then a note in the log of the item it left in slot 0."""

    def act(world, a, b):
        action(world, a, b)
        front = tag_of(list.__getitem__(world.heap, 0)) if list.__len__(world.heap) else None
        world.log.append(("front", front))

    act.__name__ = action.__name__
    return act


RESIZES = {
    "grow": append_new,
    "grow in front": insert_first,
    "shrink": pop_end,
    "shrink in front": pop_first,
    "shrink in the middle": pop_middle,
    "take out the operand": remove_operand,
    "empty": clear,
    "grow, then raise": then_raise(append_new),
    "shrink, then raise": then_raise(pop_end),
}


def scrambled(n):
    return [(i * 7919) % n for i in range(n)]


# function, keys of the list, key of the item passed in, the comparison that resizes
RESIZED_CALLS = [
    pytest.param("heappush", range(64), -1, 1, id="heappush at 1"),
    pytest.param("heappush", range(64), -1, 2, id="heappush at 2"),
    pytest.param("heappop", range(64), None, 1, id="heappop at 1"),
    pytest.param("heappop", range(64), None, 2, id="heappop at 2"),
    pytest.param("heapreplace", range(40), 99, 2, id="heapreplace at 2"),
    pytest.param("heappushpop", range(40), 99, 1, id="heappushpop at 1, root less"),
    pytest.param("heappushpop", range(1, 40), 0, 1, id="heappushpop at 1, root not less"),
    pytest.param("heappushpop", range(40), 99, 2, id="heappushpop at 2"),
    pytest.param("_heappop_max", range(40, 0, -1), None, 2, id="_heappop_max at 2"),
    pytest.param("_heapreplace_max", range(40, 0, -1), 0, 2, id="_heapreplace_max at 2"),
    pytest.param("heapify", scrambled(20), None, 5, id="heapify of 20 at 5"),
    pytest.param("heapify", scrambled(2501), None, 5, id="heapify of 2501 at 5"),
    pytest.param("_heapify_max", range(40, 0, -1), None, 2, id="_heapify_max of 40 at 2"),
    pytest.param("_heapify_max", scrambled(20), None, 5, id="_heapify_max of 20 at 5"),
    pytest.param("_heapify_max", scrambled(2501), None, 5, id="_heapify_max of 2501 at 5"),
    pytest.param("heappush_max", range(64), 99, 1, id="heappush_max at 1"),
    pytest.param("heappush_max", range(64), 99, 2, id="heappush_max at 2"),
    pytest.param("heappop_max", range(40, 0, -1), None, 2, id="heappop_max at 2"),
    pytest.param("heapreplace_max", range(40, 0, -1), 0, 2, id="heapreplace_max at 2"),
    pytest.param("heappushpop_max", range(40), -1, 1, id="heappushpop_max at 1, root first"),
    pytest.param("heappushpop_max", range(39), 99, 1,
                 id="heappushpop_max at 1, root not first"),
    pytest.param("heappushpop_max", range(40), -1, 2, id="heappushpop_max at 2"),
    pytest.param("heapify_max", scrambled(20), None, 5, id="heapify_max of 20 at 5"),
]


def is_pushpop(name):
    return min_twin(name) == "heappushpop"


def root_belongs_above(name, keys, push_key):
    """Push-pop's one question, of the root the prepared list starts with."""
    if name.endswith("_max"):
        return push_key < max(keys)
    return min(keys) < push_key


@pytest.mark.parametrize("resize", RESIZES)
@pytest.mark.parametrize("name, keys, push_key, k", RESIZED_CALLS)
def test_comparison_that_resizes_the_list(name, keys, push_key, k, resize):
    keys = list(keys)
    got = check_twin_case(name, at_call(k, noting_the_front(RESIZES[resize])), keys=keys,
                          push_key=push_key)
    pushed_tag = len(keys)
    if resize.endswith("raise"):
        assert got.outcome == ("raised", Boom, f"comparison {k}")
    elif not (is_pushpop(name) and k == 1):
        # Anywhere but in push-pop's own comparison a new length is an error.
        assert got.outcome == SIZE_CHANGED
    elif not root_belongs_above(name, keys, push_key):
        assert got.outcome == ("returned", pushed_tag)  # whatever the list now holds
    elif resize == "empty":
        assert got.outcome == EMPTY
    else:
        # Push-pop goes on with the list as it now stands: the root it gives
        # back is the one in slot 0 after the comparison, not the one compared.
        fronts = [event[1] for event in got.log if event[0] == "front"]
        assert got.outcome == ("returned", fronts[0])
        assert pushed_tag in got.tags
        # The hostile actions add items larger than every key: a min-heap
        # holds them anywhere below, a max-heap only at the root.
        assert name.endswith("_max") or is_heap(got.keys)
        return
    assert got.calls == k  # nothing is compared once the change is seen


# --- answers that are not plain booleans ------------------------------------------


class Truth:
    """A comparison's answer whose truth value runs code when asked for."""

    def __init__(self, world, action):
        self.world, self.action = world, action

    def __bool__(self):
        self.action(self.world)
        return True


def answering_at_call(k, make_answer):
    def trap(world, a, b):
        return make_answer(world) if world.calls == k else None

    return trap


ANSWERS = {
    "not implemented": (lambda world: NotImplemented, TypeError),
    "truth raises": (lambda world: Truth(world, HOSTILE_ACTIONS["raise_boom"]), Boom),
    "truth appends": (lambda world: Truth(world, append_new), RuntimeError),
    "truth clears": (lambda world: Truth(world, clear), RuntimeError),
}


@pytest.mark.parametrize("answer", list(ANSWERS))
@pytest.mark.parametrize("name", list(OPS))
def test_answer_that_is_not_a_boolean(name, answer):
    make_answer, error = ANSWERS[answer]
    for k in range(1, comparisons_made(name) + 1):
        got = check_twin_case(name, answering_at_call(k, make_answer))
        pushpop_first = is_pushpop(name) and k == 1
        if error is not RuntimeError or not pushpop_first:
            assert got.outcome[:2] == ("raised", error), k


# --- finalizers that change the list -----------------------------------------------

FINALIZER_HOOKS = {
    "appends": lambda world, tag: append_new(world),
    "pops": lambda world, tag: pop_end(world),
    "clears": lambda world, tag: clear(world),
}

# Ways for a comparison to drop the last reference to an item: the operand
# itself (freed only when the function lets go of it, after the comparison),
# a replaced operand, a bystander (freed inside the comparison), everyone.
DROPPING_ACTIONS = [remove_operand, swap_in_for_operand, pop_middle, clear]


@pytest.mark.parametrize("hook_name", list(FINALIZER_HOOKS))
@pytest.mark.parametrize("action", DROPPING_ACTIONS, ids=lambda a: a.__name__)
@pytest.mark.parametrize("name", list(OPS))
def test_finalizer_of_a_dropped_item_changes_the_list(name, action, hook_name):
    total = comparisons_made(name, kind=Finalizing)
    for k in range(1, total + 1):
        got = check_twin_case(name, at_call(k, action), kind=Finalizing,
                       hook=FINALIZER_HOOKS[hook_name])
        pushed_tag = len(KEYS)  # held by the test, so it cannot die
        if set(got.removed) - {pushed_tag}:
            assert any(event[0] == "finalized" for event in got.log), k


def test_finalizer_change_after_a_size_preserving_comparison_is_reported():
    # The comparison swaps a new item in for its own first operand: no size
    # change by the comparison, but the operand dies when the function lets
    # go of it and its finalizer appends. That change must be caught.
    got = check_twin_case("heappop", at_call(1, swap_in_for_operand), kind=Finalizing,
                   hook=FINALIZER_HOOKS["appends"])
    assert got.outcome == SIZE_CHANGED
    finalized = got.log.index(("finalized", got.removed[0]))
    assert finalized == 1, "the operand must die right after its comparison"


def test_finalizer_restoring_the_size_goes_unnoticed():
    # Removing the operand shrinks the list; its finalizer, run when the
    # function releases it, appends one: same size, so the sift goes on.
    got = check_twin_case("heappop", at_call(1, remove_operand), kind=Finalizing,
                   hook=FINALIZER_HOOKS["appends"])
    assert got.outcome[0] == "returned"


def test_released_root_with_a_finalizer_dies_after_the_failure():
    # heappop fails in its sift; the old root, already out of the list, is
    # released then, and its finalizer still sees a consistent list.
    got = check_twin_case("heappop", at_call(1, HOSTILE_ACTIONS["raise_boom"]),
                   kind=Finalizing, hook=FINALIZER_HOOKS["appends"])
    assert got.outcome == ("raised", Boom, "comparison 1")
    assert got.log[-1][0] == "finalized"


# --- other threads ------------------------------------------------------------------


def in_helper_thread(action):
    """Runs the action in a second thread while the comparison waits for it,
    so the change arrives while the function has let the interpreter go."""

    def act(world, a, b):
        failures = []

        def body():
            try:
                action(world, a, b)
            except BaseException as exc:  # reported by the comparison below
                failures.append(exc)

        helper = threading.Thread(target=body)
        helper.start()
        helper.join()
        assert not failures, failures

    act.__name__ = f"{action.__name__}_in_thread"
    return act


@pytest.mark.parametrize("action", [append_new, pop_end, clear, swap_in_for_operand],
                         ids=lambda a: a.__name__)
@pytest.mark.parametrize("name", list(OPS))
def test_change_from_another_thread_during_a_comparison(name, action):
    total = comparisons_made(name)
    for k in range(1, total + 1):
        check_twin_case(name, at_call(k, in_helper_thread(action)))


ALLOWED_FAILURES = {SIZE_CHANGED, EMPTY}
RELEASES_ROOT_ON_FAILURE = {name for name in OPS
                            if min_twin(name) in ("heappop", "heapreplace", "heappushpop")}


def give_the_interpreter_away(world, a, b):
    time.sleep(0)


def test_free_running_mutator_thread_never_breaks_the_list():
    rng = random.Random(7)
    world = World()
    world.trap = give_the_interpreter_away  # at every comparison
    refs = []

    def made(key, tag):
        # Tags of their own for each thread: the world's counter is not
        # meant to be shared between threads.
        item = Item(key, tag, world)
        refs.append(weakref.ref(item))
        return item

    heap = world.heap
    list.extend(heap, [made(rng.randrange(50), tag) for tag in range(40)])
    results, mutator_removed = [], []
    released_by_failure = 0
    stop = threading.Event()

    def mutate():
        local = random.Random(8)
        for step in range(20000 * SCALE):
            if stop.is_set():
                return
            if local.random() < 0.5 or not heap:
                list.append(heap, made(local.randrange(50), -1 - step))
            else:
                try:
                    mutator_removed.append(list.pop(heap, local.randrange(len(heap))))
                except IndexError:  # emptied by the other thread meanwhile
                    pass
            time.sleep(0)

    old_interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-5)
    mutator = threading.Thread(target=mutate)
    mutator.start()
    try:
        for step in range(3000 * SCALE):
            name = rng.choice(list(OPS))
            pushed = made(rng.randrange(50), 40 + step) if name in TAKES_ITEM else None
            outcome, result = perform(_korvel, name, heap, pushed)
            if outcome[0] == "raised":
                assert outcome in ALLOWED_FAILURES, (step, name, outcome)
                if outcome == SIZE_CHANGED and name in RELEASES_ROOT_ON_FAILURE:
                    released_by_failure += 1  # the root, taken out before
                elif outcome == EMPTY and pushed is not None:
                    released_by_failure += 1  # the item, never put in
            elif result is not None:
                results.append(result)
            del pushed, result
    finally:
        stop.set()
        mutator.join()
        sys.setswitchinterval(old_interval)
    # Every item ever made is in exactly one place, or was dropped by a
    # failing call: a root it had taken out, or the item it never put in.
    places = Counter(map(id, heap)) + Counter(map(id, results)) + Counter(
        map(id, mutator_removed))
    assert all(count == 1 for count in places.values())
    dead = sum(ref() is None for ref in refs)
    assert dead == released_by_failure
    assert len(places) + dead == len(refs)


# --- list subclasses with overridden methods -----------------------------------------

@pytest.mark.usefixtures("overrides_watched")
@pytest.mark.parametrize("size", [0, 1, 2, 5, 12, 2501])
@pytest.mark.parametrize("name", list(OPS))
def test_subclass_overrides_are_never_called(name, size):
    keys = random_keys(size, 9, seed=size)
    # Natively on the subclass, in the model on a plain list: same results.
    check_twin_case(name, keys=keys, list_type=Overriding, model_list_type=list)
    # The model keeps to the base methods as well.
    check_twin_case(name, keys=keys, list_type=Overriding)


@pytest.mark.usefixtures("overrides_watched")
@pytest.mark.parametrize("action_name", ["raise_boom", "append_new", "clear", "pop_middle",
                                         "replace_middle"])
@pytest.mark.parametrize("name", list(OPS))
def test_subclass_under_hostile_comparisons(name, action_name):
    total = comparisons_made(name)
    for k in range(1, total + 1):
        check_twin_case(name, at_call(k, HOSTILE_ACTIONS[action_name]),
                 list_type=Overriding, model_list_type=list)
