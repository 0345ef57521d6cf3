"""Reference-leak loops for _korvel, for a debug interpreter.

Every case builds what it needs, makes one call (succeeding or failing, with
well-behaved, raising or list-changing comparisons) and drops everything
again, so that a correct module leaves the interpreter's total reference
count where it was. Each case runs in rounds of many calls after a warm-up;
a case leaks when every round raises the total reference count (or the
number of allocated memory blocks) by more than a tenth of its call count,
which a leak of one reference per call always does and interpreter caches
never do.

A control case that leaks one reference per call on purpose must be caught,
or the measurement itself is broken and the run fails.

Run with a debug interpreter (sys.gettotalrefcount exists):
    python tests/leakcheck/refleak_loops.py [-v]
Exit status: 0 when nothing leaks, 1 when something does, 2 when the
interpreter or the build cannot tell.
"""
import gc
import sys
import time

import _korvel

ROUNDS = 4
WARMUP_CALLS = 50
MAX_LEAKING_CASES = 8


class Boom(Exception):
    pass


class Key:
    __slots__ = ("key",)

    def __init__(self, key):
        self.key = key

    def __lt__(self, other):
        return self.key < other.key


class Hostile(Key):
    """Runs `act(heap)` inside the k-th comparison of the list it serves."""

    __slots__ = ("state",)

    def __init__(self, key, state):
        super().__init__(key)
        self.state = state  # [calls so far, k, act, heap]

    def __lt__(self, other):
        state = self.state
        state[0] += 1
        if state[0] == state[1]:
            state[2](state[3])
        return self.key < other.key


class Finalizing(Key):
    """Changes its list when it dies."""

    __slots__ = ("heap",)

    def __init__(self, key, heap):
        super().__init__(key)
        self.heap = heap

    def __del__(self):
        self.heap.append(Key(-1))


class Subclassed(list):
    def append(self, item):
        raise AssertionError("override called")


def keys(n):
    # A fixed scramble with ties; the same list every call.
    return [(i * 7919) % (n // 2 + 1) for i in range(n)]


def plain(n):
    return [Key(k) for k in keys(n)]


def hostile(n, k, act):
    state = [0, k, act, None]
    heap = [Hostile(key, state) for key in keys(n)]
    state[3] = heap
    return heap, state


def raise_boom(heap):
    raise Boom()


def append_one(heap):
    heap.append(Key(0))


def pop_one(heap):
    heap.pop()


def clear_all(heap):
    heap.clear()


def expect(error, call, *args):
    try:
        call(*args)
    except error:
        return
    raise AssertionError(f"{call.__name__} did not raise {error.__name__}")


ONE_ARG = ["heappop", "heapify", "_heappop_max", "_heapify_max"]
TWO_ARGS = ["heappush", "heappushpop", "heapreplace", "_heapreplace_max"]
SIFTING = ["heappush", "heappop", "heappushpop", "heapreplace", "heapify",
           "_heappop_max", "_heapify_max", "_heapreplace_max"]


def call(name, heap, item=None):
    function = getattr(_korvel, name)
    return function(heap, item) if name in TWO_ARGS else function(heap)


def pushed_item(name, state=None):
    # Small enough to climb, large enough to make heappushpop sift.
    key = 0 if name in ("heappush", "_heapreplace_max") else 100
    return Key(key) if state is None else Hostile(key, state)


# --- the cases: name -> (callable, calls per round) --------------------------

CASES = {}


def case(label, calls=1000):
    def register(body):
        CASES[label] = (body, calls)
        return body

    return register


def register_success_cases():
    for name in SIFTING:
        for n in (1, 2, 12):
            def body(name=name, n=n):
                heap = plain(n)
                call(name, heap, pushed_item(name))
            case(f"{name} on {n} items")(body)

    for name in ("heapify", "_heapify_max"):
        def eager(name=name):
            call(name, plain(2600))
        case(f"{name} eager order, 2600 items", calls=100)(eager)

    def pushpop_not_less():
        heap = plain(12)
        _korvel.heapify(heap)
        assert _korvel.heappushpop(heap, Key(-5)).key == -5
    case("heappushpop returns the item")(pushpop_not_less)

    def subclass():
        heap = Subclassed(plain(12))
        _korvel.heappush(heap, Key(0))
        _korvel.heappop(heap)
        _korvel.heapreplace(heap, Key(3))
        _korvel.heappushpop(heap, Key(30))
        _korvel.heapify(heap)
    case("list subclass, all paths")(subclass)


def register_refusal_cases():
    for name in SIFTING:
        def not_a_list(name=name):
            expect(TypeError, call, name, (Key(1), Key(2)), Key(0))
        case(f"{name} on a tuple")(not_a_list)

    for name in ("heappop", "_heappop_max", "heapreplace", "_heapreplace_max"):
        def empty(name=name):
            expect(IndexError, call, name, [], Key(0))
        case(f"{name} on an empty list")(empty)

    def pushpop_empty():
        item = Key(0)
        assert _korvel.heappushpop([], item) is item
    case("heappushpop on an empty list")(pushpop_empty)

    for name in TWO_ARGS:
        def wrong_count(name=name):
            function = getattr(_korvel, name)
            for args in ((), ([],), ([], Key(0), Key(1))):
                expect(TypeError, function, *args)
        case(f"{name} with 0, 1 and 3 arguments")(wrong_count)


def register_hostile_cases():
    for name in SIFTING:
        for k in (1, 2, 3):
            for act in (raise_boom, append_one, pop_one, clear_all):
                def body(name=name, k=k, act=act):
                    heap, state = hostile(12, k, act)
                    try:
                        call(name, heap, pushed_item(name, state))
                    except (Boom, RuntimeError, IndexError):
                        pass  # which one depends on the function and k
                case(f"{name}, comparison {k} runs {act.__name__}")(body)

    for name in ("heapify", "_heapify_max"):
        def eager_raising(name=name):
            heap, _ = hostile(2600, 1500, raise_boom)
            expect(Boom, call, name, heap)
        case(f"{name} eager order, raising midway", calls=100)(eager_raising)

    def pushpop_emptied():
        heap, state = hostile(12, 0, clear_all)  # disarmed while heapifying
        _korvel.heapify(heap)
        state[0], state[1] = 0, 1
        expect(IndexError, _korvel.heappushpop, heap, Hostile(100, state))
    case("heappushpop whose comparison empties the list")(pushpop_emptied)

    def finalizer_changes_list():
        heap = []
        heap.extend(Finalizing(k, heap) for k in keys(12))
        _korvel.heapify(heap)
        state = [0, 1, lambda h: h.pop(5), heap]
        try:
            _korvel.heappushpop(heap, Hostile(100, state))
        except RuntimeError:
            pass
        heap.clear()  # the finalizers of the rest append once more
    case("finalizer of a removed item appends")(finalizer_changes_list)


def register_control_case():
    kept = []

    def leaks_one_reference():
        heap = plain(4)
        _korvel.heappop(heap)
        kept.append(None)  # one more reference to None per call
    case("control: leaks one reference per call")(leaks_one_reference)


# --- measuring -----------------------------------------------------------------


def growth_per_round(body, calls):
    for _ in range(WARMUP_CALLS):
        body()
    refs, blocks = [], []
    for _ in range(ROUNDS):
        if len(refs) >= 2 and leaks(refs, blocks, calls):
            break  # plain enough; more rounds would only pile up garbage
        gc.collect()
        refs_before = sys.gettotalrefcount()
        blocks_before = sys.getallocatedblocks()
        for _ in range(calls):
            body()
        gc.collect()
        refs.append(sys.gettotalrefcount() - refs_before)
        blocks.append(sys.getallocatedblocks() - blocks_before)
    return refs, blocks


def leaks(refs, blocks, calls):
    # Shrinking is as wrong as growing: a reference released once too often.
    limit = calls // 10
    return min(refs) > limit or min(blocks) > limit or max(refs) < -limit


def built_for_reference_debugging():
    """A module compiled without the debug headers' reference accounting
    does its Py_INCREFs unseen while the interpreter counts the matching
    releases; every returned object then seems to shrink the total."""
    refs, _ = growth_per_round(lambda: _korvel.heappop([Key(0)]), 1000)
    return max(refs) > -100


def main(argv):
    if not hasattr(sys, "gettotalrefcount"):
        print("refleak_loops needs a debug interpreter (sys.gettotalrefcount)")
        return 2
    verbose = "-v" in argv
    if not built_for_reference_debugging():
        print(f"{_korvel.__file__} was compiled without the debug interpreter's "
              "reference accounting (Py_REF_DEBUG): its headers were not the debug ones")
        return 2
    register_control_case()  # first, so that it runs even if the rest stops early
    register_success_cases()
    register_refusal_cases()
    register_hostile_cases()
    started = time.time()
    leaking = []
    control_caught = False
    measured = 0
    for label, (body, calls) in CASES.items():
        if len(leaking) >= MAX_LEAKING_CASES:
            print(f"stopped after {len(leaking)} leaking cases: what they leaked "
                  "slows every further collection")
            break
        refs, blocks = growth_per_round(body, calls)
        measured += 1
        leaked = leaks(refs, blocks, calls)
        if label.startswith("control:"):
            control_caught = leaked
        elif leaked:
            leaking.append(label)
        if label.startswith("control:"):
            verdict = "caught" if leaked else "MISSED"
        else:
            verdict = "LEAK" if leaked else "ok"
        if verbose or leaked:
            print(f"{verdict:6} {label}: references {refs}, "
                  f"blocks {blocks} over {len(refs)} rounds of {calls} calls")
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
    sys.exit(main(sys.argv[1:]))
