"""Reference-leak loops for _korvel, for a debug interpreter.

Every case builds what it needs, makes one call (succeeding or failing, with
well-behaved, raising or list-changing comparisons) and drops everything
again, so that a correct module leaves the interpreter's total reference
count where it was. Each case runs in rounds of many calls after a warm-up;
a case leaks when every round moves the total reference count, the number
of allocated memory blocks or the reference count of None by more than a
tenth of its call count, which a leak of one reference per call always does
and interpreter caches never do. None is counted on its own because the
functions that return it must hand out a reference of their own, and a
missing one shows there first; where None is immortal (3.12 on) its count
never moves and the total does not see it either.

The total counts the references of mortal objects only, so every object
whose references are measured is mortal on every version: no None, no small
ints (immortal from 3.12 on, up to 1024 from 3.15 on), no interned or
one-character strings. Which objects are mortal is measured, not assumed.

The items, the hostile actions and the list subclass are the test suite's
own (tests/harness.py), so the loops meet what the tests meet.

A control case that leaks one reference per call to a mortal object on
purpose must be caught, or the measurement itself is broken and the run
fails.

Run with a debug interpreter (sys.gettotalrefcount exists):
    python tests/leakcheck/refleak_loops.py [-v]
Exit status: 0 when nothing leaks, 1 when something does, 2 when the
interpreter or the build cannot tell.
"""
import gc
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

import _korvel  # noqa: E402
from harness import (  # noqa: E402
    FUNCTION_NAMES,
    HOSTILE_ACTIONS,
    TAKES_ITEM,
    Boom,
    Finalizing,
    Item,
    Overriding,
    Reflecting,
    World,
    append_new,
    at_call,
    call,
    clear,
    pop_middle,
    raise_boom,
)

ROUNDS = 4
WARMUP_CALLS = 50
MAX_LEAKING_CASES = 8

# A module that releases None once too often drives its count towards zero,
# and the interpreter dies at zero before anything is reported; these
# references keep it far from there. A tuple, which the collector stops
# tracking, so that it costs no collection any time.
NONE_RESERVE = (None,) * 200_000
NONE_AT_START = sys.getrefcount(None)

# Any of these may end a call whose comparisons misbehave; which one depends
# on the function and on the comparison.
EXPECTED_FAILURES = (Boom, RuntimeError, IndexError)


def keys(n):
    # A fixed scramble with ties; the same list every call.
    return [(i * 7919) % (n // 2 + 1) for i in range(n)]


def is_mortal(obj):
    """Whether references to `obj` are counted: holding more of them moves
    its reference count."""
    before = sys.getrefcount(obj)
    held = [obj] * 100
    counted = sys.getrefcount(obj) - before
    del held
    return counted == 100


# Ints and strings made at run time, past every cache of small ints and of
# one-character strings, and never interned.
MORTAL_INT_BASE = 1 << 20


def mortal_int(key):
    return MORTAL_INT_BASE + key


def mortal_str(key):
    return f"item {key:04d}"


def world_of(n, kind=None, list_type=list):
    return World.of(keys(n), kind, list_type)


def expect(error, function, *args):
    try:
        function(*args)
    except error:
        return
    raise AssertionError(f"{function.__name__} did not raise {error.__name__}")


def pushed_key(name):
    # Small enough to climb, large enough to make heappushpop sift.
    # Mirrored for a max-heap: large enough to climb, small enough to sink.
    climbs = name in ("heappush", "heappush_max")
    if name.endswith("_max"):
        return 100 if climbs else 0
    return 0 if climbs else 100


def run(world, name, expected=()):
    """One call on the world's list, then the world taken apart, so that
    reference counting alone frees its items."""
    item = world.new_item(pushed_key(name)) if name in TAKES_ITEM else None
    try:
        call(_korvel, name, world.heap, item)
    except expected:
        pass
    finally:
        world.dispose()


# --- the cases: name -> (callable, calls per round) --------------------------

CASES = {}


def case(label, calls=1000):
    def register(body):
        CASES[label] = (body, calls)
        return body

    return register


def register_success_cases():
    for name in FUNCTION_NAMES:
        for n in (1, 2, 12):
            def body(name=name, n=n):
                run(world_of(n), name)
            case(f"{name} on {n} items")(body)

    # Items of one exact built-in type are ordered without the interpreter's
    # rich comparison, on a path of their own.
    built_in = {
        "ints": mortal_int,
        "strs": mortal_str,
        "pairs": lambda key: (mortal_int(key), mortal_str(key)),
    }
    for name in FUNCTION_NAMES:
        for label, make in built_in.items():
            def native(name=name, make=make):
                heap = [make(key) for key in keys(12)]
                call(_korvel, name, heap, make(pushed_key(name)))
            case(f"{name} on 12 {label}")(native)

    for name in ("heapify", "_heapify_max"):
        def eager(name=name):
            run(world_of(2600), name)
        case(f"{name} eager order, 2600 items", calls=100)(eager)

    def pushpop_not_less():
        world = world_of(12)
        _korvel.heapify(world.heap)
        item = world.new_item(-5)
        assert _korvel.heappushpop(world.heap, item) is item
        world.dispose()
    case("heappushpop returns the item")(pushpop_not_less)

    def pushpop_max_not_less():
        world = world_of(12)
        _korvel.heapify_max(world.heap)
        item = world.new_item(50)
        assert _korvel.heappushpop_max(world.heap, item) is item
        world.dispose()
    case("heappushpop_max returns the item")(pushpop_max_not_less)

    def subclass():
        world = world_of(12, list_type=Overriding)
        heap = world.heap
        _korvel.heappush(heap, world.new_item(0))
        _korvel.heappop(heap)
        _korvel.heapreplace(heap, world.new_item(3))
        _korvel.heappushpop(heap, world.new_item(30))
        _korvel.heapify(heap)
        _korvel._heapify_max(heap)
        _korvel._heapreplace_max(heap, world.new_item(3))
        _korvel._heappop_max(heap)
        _korvel.heapify_max(heap)
        _korvel.heappush_max(heap, world.new_item(40))
        _korvel.heappushpop_max(heap, world.new_item(-1))
        _korvel.heapreplace_max(heap, world.new_item(3))
        _korvel.heappop_max(heap)
        world.dispose()
    case("list subclass, all paths")(subclass)


def register_refusal_cases():
    for name in FUNCTION_NAMES:
        def not_a_list(name=name):
            world = world_of(2)
            expect(TypeError, call, _korvel, name, tuple(world.items()), world.new_item(0))
            world.dispose()
        case(f"{name} on a tuple")(not_a_list)

    for name in ("heappop", "_heappop_max", "heapreplace", "_heapreplace_max", "heappop_max",
                 "heapreplace_max"):
        def empty(name=name):
            expect(IndexError, call, _korvel, name, [], Item(0, 0, None))
        case(f"{name} on an empty list")(empty)

    for name in ("heappushpop", "heappushpop_max"):
        def pushpop_empty(name=name):
            item = Item(0, 0, None)
            assert getattr(_korvel, name)([], item) is item
        case(f"{name} on an empty list")(pushpop_empty)

    for name in sorted(TAKES_ITEM):
        def wrong_count(name=name):
            function = getattr(_korvel, name)
            for args in ((), ([],), ([], Item(0, 0, None), Item(1, 1, None))):
                expect(TypeError, function, *args)
        case(f"{name} with 0, 1 and 3 arguments")(wrong_count)


# Every hostile action of the tests in the first comparison of each function
# (heappushpop's only one); in the next two, one action of each kind: raising,
# growing, shrinking, emptying. Half the calls per round still show a leak of
# one reference per call twentyfold above the limit.
DEEPER_ACTIONS = ("raise_boom", "append_new", "pop_end", "clear")
HOSTILE_CALLS = 500


def register_hostile_cases():
    for name in FUNCTION_NAMES:
        for k in (1, 2, 3):
            for label in HOSTILE_ACTIONS if k == 1 else DEEPER_ACTIONS:
                def body(name=name, k=k, action=HOSTILE_ACTIONS[label]):
                    world = world_of(12)
                    world.trap = at_call(k, action)
                    run(world, name, EXPECTED_FAILURES)
                case(f"{name}, comparison {k} runs {label}", calls=HOSTILE_CALLS)(body)

    for name in ("heapify", "_heapify_max", "heapify_max"):
        def eager_raising(name=name):
            world = world_of(2600)
            world.trap = at_call(1500, raise_boom)
            expect(Boom, call, _korvel, name, world.heap)
            world.dispose()
        case(f"{name} eager order, raising midway", calls=100)(eager_raising)

    def pushpop_emptied():
        world = world_of(12)
        _korvel.heapify(world.heap)
        world.reset_round()
        world.trap = at_call(1, clear, answer=True)
        expect(IndexError, _korvel.heappushpop, world.heap, world.new_item(100))
        world.dispose()
    case("heappushpop whose comparison empties the list")(pushpop_emptied)

    def decline_after_emptying(world, a, b):
        clear(world)
        return NotImplemented

    def pushpop_root_declines():
        world = world_of(12, kind=Reflecting)
        _korvel.heapify(world.heap)
        world.trap = decline_after_emptying
        world.on_reflected = lambda world, item, other: other.key < item.key
        expect(IndexError, _korvel.heappushpop, world.heap, world.new_item(100, Reflecting))
        world.dispose()
    case("heappushpop whose root empties the list and declines")(pushpop_root_declines)

    def finalizer_changes_list():
        world = world_of(12, kind=Finalizing)
        _korvel.heapify(world.heap)
        world.reset_round()
        world.on_finalize = lambda world, tag: append_new(world)
        world.trap = at_call(1, pop_middle)
        try:
            _korvel.heappushpop(world.heap, world.new_item(100))
        except RuntimeError:
            pass
        list.clear(world.heap)  # the finalizers of the rest append once more
        world.dispose()
    case("finalizer of a removed item appends")(finalizer_changes_list)


def keyed_pairs(n, kind=float):
    # Mortal keys and items, ties among them.
    return [(kind(mortal_int(i % 5)), Item(i, i, None)) for i in range(n)]


def register_keyed_cases():
    KeyedHeap = _korvel.KeyedHeap
    kinds = {"float": (float, False, False), "int": (int, False, False),
             "int reverse": (int, True, False), "float with handles": (float, False, True),
             "int reverse with handles": (int, True, True)}

    def operations(kind, reverse, handles):
        def full():
            return KeyedHeap(keyed_pairs(12, kind), keys=kind, reverse=reverse, handles=handles)
        new_key = kind(mortal_int(2))
        return {
            "construct": lambda: full(),
            "push": lambda: full().push(new_key, Item(0, 0, None)),
            "push into empty": lambda: KeyedHeap(keys=kind).push(new_key, Item(0, 0, None)),
            "pop": lambda: full().pop(),
            "peek": lambda: full().peek(),
            "pushpop, pushed first": lambda: full().pushpop(kind(-mortal_int(0)), Item(0, 0, None)),
            "pushpop, root first": lambda: full().pushpop(new_key, Item(0, 0, None)),
            "replace": lambda: full().replace(new_key, Item(0, 0, None)),
            "popall": lambda: full().popall(),
            "clear": lambda: full().clear(),
            "copy": lambda: full().copy(),
            "reduce": lambda: full().__reduce__(),
            "setstate": lambda: full().__setstate__((kind, reverse, keyed_pairs(3, kind),
                                                     handles)),
            "repr": lambda: repr(full()),
            "sizeof": lambda: full().__sizeof__(),
        }

    for kind_label, (kind, reverse, handles) in kinds.items():
        for label, body in operations(kind, reverse, handles).items():
            case(f"KeyedHeap {label}, {kind_label} keys")(body)

    def through_a_handle(operation):
        def body():
            heap = KeyedHeap(keyed_pairs(12), handles=True)
            handles = [heap.push(float(mortal_int(i % 4)), Item(i, i, None)) for i in range(8)]
            operation(heap, handles)
        return body

    handle_operations = {
        "update up": lambda h, handles: h.update(handles[5], float(-mortal_int(3))),
        "update down": lambda h, handles: h.update(handles[0], float(mortal_int(9))),
        "remove": lambda h, handles: h.remove(handles[3]),
        "read": lambda h, handles: h[handles[6]],
        "in": lambda h, handles: handles[2] in h,
        "pop then push over the freed id": lambda h, handles: (h.pop(), h.pop(), h.push(
            float(mortal_int(1)), Item(0, 0, None))),
        "remove of a removed entry": lambda h, handles: (h.remove(handles[1]), expect(
            KeyError, h.remove, handles[1])),
        "update of a cleared entry": lambda h, handles: (h.clear(), expect(
            KeyError, h.update, handles[1], 2.0)),
        "read through a foreign handle": lambda h, handles: expect(
            KeyError, h.copy().__getitem__, handles[1]),
        "update with a str key": lambda h, handles: expect(
            TypeError, h.update, handles[1], "1"),
        "remove of what is not a handle": lambda h, handles: expect(
            TypeError, h.remove, Item(0, 0, None)),
        "in of what is not a handle": lambda h, handles: expect(
            TypeError, h.__contains__, Item(0, 0, None)),
    }
    for label, operation in handle_operations.items():
        case(f"KeyedHeap {label}, through a handle")(through_a_handle(operation))

    def handles_outlive_their_heap():
        heap = KeyedHeap(handles=True)
        kept = [heap.push(float(mortal_int(i)), Item(i, i, None)) for i in range(4)]
        del heap
        return kept
    case("KeyedHeap handles that outlive their heap")(handles_outlive_their_heap)

    refusals = {
        "pop on empty": (IndexError, lambda h: h.pop()),
        "peek on empty": (IndexError, lambda h: h.peek()),
        "replace on empty": (IndexError, lambda h: h.replace(1, Item(0, 0, None))),
        "push of a str key": (TypeError, lambda h: h.push("1", Item(0, 0, None))),
        "push of NaN": (ValueError, lambda h: h.push(float("nan"), Item(0, 0, None))),
        "push of an inexact int": (ValueError, lambda h: h.push(2 ** 53 + 1, Item(0, 0, None))),
        "push of a huge int": (OverflowError, lambda h: h.push(2 ** 2000, Item(0, 0, None))),
        "pushpop of a str key": (TypeError, lambda h: h.pushpop("1", Item(0, 0, None))),
        "push with one argument": (TypeError, lambda h: h.push(Item(0, 0, None))),
        "bad state": (ValueError, lambda h: h.__setstate__((str, False, []))),
        "bad pair in state": (TypeError, lambda h: h.__setstate__(
            (float, False, keyed_pairs(4) + ["x"]))),
    }
    for label, (error, body) in refusals.items():
        def refused(error=error, body=body):
            expect(error, body, KeyedHeap())
        case(f"KeyedHeap {label}")(refused)

    def construct_refused():
        expect(TypeError, KeyedHeap, keyed_pairs(6) + [("bad", Item(0, 0, None))])
        expect(ValueError, lambda: KeyedHeap(keyed_pairs(6), keys=str))
        expect(OverflowError, lambda: KeyedHeap(keyed_pairs(6, int) + [(2 ** 64, None)], keys=int))
    case("KeyedHeap construction refused")(construct_refused)

    class Reentering:
        def __init__(self, heap):
            self.heap = heap

        def __del__(self):
            self.heap.push(mortal_int(1), Item(1, 1, None))
            self.heap.pop()

    def finalizers_reenter():
        keeper = KeyedHeap(keyed_pairs(4))
        heap = KeyedHeap((mortal_int(i), Reentering(keeper)) for i in range(6))
        heap.clear()
        heap.push(mortal_int(0), Reentering(heap))
        del heap
    case("KeyedHeap finalizers that come back into a heap")(finalizers_reenter)

    class PoppingKey:
        def __init__(self, heap):
            self.heap = heap

        def __index__(self):
            self.heap.pop()
            return mortal_int(3)

    def conversion_reenters():
        heap = KeyedHeap(keyed_pairs(6, int), keys=int)
        heap.push(PoppingKey(heap), Item(0, 0, None))
        heap.replace(PoppingKey(heap), Item(0, 0, None))
        heap.pushpop(PoppingKey(heap), Item(0, 0, None))
        heap.clear()
    case("KeyedHeap key conversions that come back into the heap")(conversion_reenters)

    class ClearingKey:
        def __init__(self, pairs):
            self.pairs = pairs

        def __index__(self):
            self.pairs.clear()  # drops the pair being read, and the rest
            return mortal_int(1)

    def list_changed_while_read():
        pairs = keyed_pairs(4, int)
        pairs.insert(1, (ClearingKey(pairs), Item(0, 0, None)))
        KeyedHeap(pairs, keys=int)
        KeyedHeap(tuple(keyed_pairs(4)))
    case("KeyedHeap construction from a list that a key's conversion clears, and from a tuple")(
        list_changed_while_read)

    def cycle():
        heap = KeyedHeap(keyed_pairs(3))
        heap.push(mortal_int(1), [heap])
        del heap
        gc.collect()
    case("KeyedHeap in a cycle through an item", calls=100)(cycle)

    def cycle_through_a_handle():
        heap = KeyedHeap(keyed_pairs(3), handles=True)
        item = [heap]
        item.append(heap.push(mortal_int(1), item))
        del heap, item
        gc.collect()
    case("KeyedHeap in a cycle through an item and its handle", calls=100)(cycle_through_a_handle)

    class UpdatingKey:
        def __init__(self, heap, handle):
            self.heap, self.handle = heap, handle

        def __float__(self):
            self.heap.remove(self.handle)
            return float(mortal_int(3))

    def conversion_removes_the_entry():
        heap = KeyedHeap(keyed_pairs(6), handles=True)
        handle = heap.push(mortal_int(2), Item(0, 0, None))
        expect(KeyError, heap.update, handle, UpdatingKey(heap, handle))
    case("KeyedHeap key conversion that removes the entry it updates")(
        conversion_removes_the_entry)


def register_control_case():
    kept = []
    leaked = mortal_str(0)

    def leaks_one_reference():
        run(world_of(4), "heappop")
        kept.append(leaked)  # one more reference to a mortal object per call
    case("control: leaks one reference per call")(leaks_one_reference)
    return leaked


def immortal_among_measured(control_object):
    """The objects the loops count on that this interpreter does not count."""
    world = world_of(4)
    samples = {
        "the control's object": control_object,
        "an item": world.new_item(0),
        "a built-in int item": mortal_int(0),
        "a built-in str item": mortal_str(0),
        "a pair item": (mortal_int(0), mortal_str(0)),
    }
    found = [label for label, obj in samples.items() if not is_mortal(obj)]
    world.dispose()
    return found


# --- measuring -----------------------------------------------------------------


def growth_per_round(body, calls):
    """Per round: the change in the total reference count, in the number of
    allocated blocks and in None's reference count."""
    for _ in range(WARMUP_CALLS):
        body()
    growth = []
    for _ in range(ROUNDS):
        if len(growth) >= 2 and leaks(growth, calls):
            break  # plain enough; more rounds would only pile up garbage
        gc.collect()
        refs_before = sys.gettotalrefcount()
        blocks_before = sys.getallocatedblocks()
        nones_before = sys.getrefcount(None)
        for _ in range(calls):
            body()
        gc.collect()
        growth.append((sys.gettotalrefcount() - refs_before,
                       sys.getallocatedblocks() - blocks_before,
                       sys.getrefcount(None) - nones_before))
    return growth


def leaks(growth, calls):
    # Shrinking is as wrong as growing: a reference released once too often.
    limit = calls // 10
    refs, blocks, nones = zip(*growth)
    return (min(refs) > limit or max(refs) < -limit or min(blocks) > limit
            or min(nones) > limit or max(nones) < -limit)


def built_for_reference_debugging():
    """A module compiled without the debug headers' reference accounting
    does its Py_INCREFs unseen while the interpreter counts the matching
    releases; every returned object then seems to shrink the total."""
    growth = growth_per_round(lambda: _korvel.heappop([Item(0, 0, None)]), 1000)
    return max(refs for refs, _, _ in growth) > -100


def main(argv):
    if not hasattr(sys, "gettotalrefcount"):
        print("refleak_loops needs a debug interpreter (sys.gettotalrefcount)")
        return 2
    verbose = "-v" in argv
    if not built_for_reference_debugging():
        print(f"{_korvel.__file__} was compiled without the debug interpreter's "
              "reference accounting (Py_REF_DEBUG): its headers were not the debug ones")
        return 2
    control_object = register_control_case()  # first: it runs even if the rest stops early
    immortal = immortal_among_measured(control_object)
    if immortal:
        print(f"immortal here, so no leak of theirs would show: {', '.join(immortal)}")
        return 2
    register_success_cases()
    register_refusal_cases()
    register_hostile_cases()
    register_keyed_cases()
    started = time.time()
    leaking = []
    control_caught = False
    measured = 0
    for label, (body, calls) in CASES.items():
        if len(leaking) >= MAX_LEAKING_CASES:
            print(f"stopped after {len(leaking)} leaking cases: what they leaked "
                  "slows every further collection")
            break
        growth = growth_per_round(body, calls)
        measured += 1
        leaked = leaks(growth, calls)
        if label.startswith("control:"):
            control_caught = leaked
        elif leaked:
            leaking.append(label)
        if label.startswith("control:"):
            verdict = "caught" if leaked else "MISSED"
        else:
            verdict = "LEAK" if leaked else "ok"
        if verbose or leaked:
            refs, blocks, nones = (list(series) for series in zip(*growth))
            print(f"{verdict:6} {label}: references {refs}, blocks {blocks}, "
                  f"None {nones} over {len(growth)} rounds of {calls} calls")
    elapsed = time.time() - started
    checked = measured - 1
    print(f"{checked} of {len(CASES) - 1} cases measured, {ROUNDS} rounds of up to "
          f"1000 calls each, {elapsed:.1f} s")
    if not control_caught:
        print("the control case's deliberate leak went unnoticed: the check is broken")
        return 1
    if leaking:
        print(f"{len(leaking)} of {checked} cases leak:")
        for label in leaking:
            print(f"  {label}")
        return 1
    print("no reference leak")
    return 0


if __name__ == "__main__":
    status = main(sys.argv[1:])
    debt = NONE_AT_START - sys.getrefcount(None)
    if debt > 1000:
        # The interpreter's own shutdown would release the reserve and take
        # None below zero, aborting with a fatal error instead of this status.
        print(f"None was released {debt} times more than it was taken; "
              "leaving without the interpreter's shutdown", flush=True)
        os._exit(status)
    sys.exit(status)
