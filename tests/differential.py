"""The native build against the generic-comparison build, seeded and long.

Each run makes a pool of items from one seed, once per build (the same
values, new objects), and drives all eight functions over a list from it.
The items cover every type the native order reads and their neighbours:
ints small, wide and negative, floats with NaN, -0.0 and infinities,
strings of every storage width with NULs, tuples nested and mixed, the
subclasses of all of them, bool, named tuples, and items with a Python
less-than. Some of those are hostile: their less-than changes the list
(appends, pops, clears, reverses, swaps), raises, runs the collector, or
flips another item's class between two int subclasses. A collector callback
changes the list too, and some runs happen while tuple() is still filling
a tuple that the pool holds (with its empty slots). Before each run of
each build the collector is reset (collected, frozen, same thresholds), so
that both builds see the same collections.

After every call the two builds must agree on the result (as a position in
the pool), the exception (type and message), the list (as positions) and
every call of a Python-level comparison method made during it.

    python tests/differential.py --quick          # CI: a few seconds
    python tests/differential.py --runs 2000      # the long mode
    python tests/differential.py --seed 7 --runs 1 --verbose   # one run again

The generic build comes from tests/generic_build.py (or --generic PATH).
Exit status 0 when the builds agreed everywhere, 1 at the first difference,
which is printed with the seed and run that reproduce it.
"""
import argparse
import gc
import math
import random
import sys
import time
from collections import Counter, namedtuple

import _korvel
import generic_build
from test_empty_slots import with_half_built_tuple
from test_native_equivalence import CALLS, RFloat, RInt, RKeyed, RStr, RTuple, fresh_int

FUNCTIONS = ["heappush", "heappop", "heappushpop", "heapreplace", "heapify",
             "_heappop_max", "_heapify_max", "_heapreplace_max",
             "heappush_max", "heappushpop_max", "heappop_max", "heapreplace_max", "heapify_max"]
WEIGHTS = [6, 6, 4, 4, 1, 2, 1, 2, 3, 2, 2, 1, 1]
ONE_ARGUMENT = {"heappop", "heapify", "_heappop_max", "_heapify_max", "heappop_max",
                "heapify_max"}
NAN = float("nan")
ALPHABET = ["", "a", "b", "\x00", "\xe9", "\xff", "\u0100", "\u20ac", "\U0001f600",
            "\U0010ffff"]
Pair = namedtuple("Pair", "first second")


class FlipA(int):
    __slots__ = ()


class FlipB(int):
    __slots__ = ()


class Run:
    """The state that hostile items and the collector callback act on."""

    def __init__(self, rng, pool):
        self.rng = rng
        self.pool = pool
        self.heap = []
        self.log = []


RUN = None  # the run under way; hostile code reaches the list through it
STATS = Counter()  # what the native build's runs met, for the summary


def hostile_action(source):
    """One change to the current list, chosen from the run's own stream."""
    run = RUN
    heap, rng = run.heap, run.rng
    pick = rng.randrange(9)
    run.log.append((source, pick))
    if pick == 0:
        heap.append(run.pool[rng.randrange(len(run.pool))])
    elif pick == 1 and heap:
        heap.pop()
    elif pick == 2:
        del heap[:]
    elif pick == 3:
        heap.reverse()
    elif pick == 4 and len(heap) > 1:
        i, j = rng.randrange(len(heap)), rng.randrange(len(heap))
        heap[i], heap[j] = heap[j], heap[i]
    elif pick == 5 and source == "lt":
        raise ValueError("hostile comparison")
    elif pick == 6 and source == "lt":
        gc.collect(0)
    elif pick == 7:
        flippers = [x for x in run.pool if type(x) in (FlipA, FlipB)]
        if flippers:
            victim = flippers[rng.randrange(len(flippers))]
            victim.__class__ = FlipB if type(victim) is FlipA else FlipA


class Hostile:
    """Ordered by key; its less-than acts on the list now and then."""

    __slots__ = ("key", "rate")

    def __init__(self, key, rate):
        self.key = key
        self.rate = rate

    def __lt__(self, other):
        CALLS.append(("<", id(self), id(other)))
        if RUN.rng.random() < self.rate:
            hostile_action("lt")
        return self.key < getattr(other, "key", other)

    def __gt__(self, other):
        CALLS.append((">", id(self), id(other)))
        return getattr(other, "key", other) < self.key


def collector_callback(phase, info):
    if phase == "start" and RUN is not None and RUN.rng.random() < 0.5:
        hostile_action("collector")


# --- the item families ------------------------------------------------------

def _int(rng):
    bits = rng.choice((2, 8, 29, 30, 31, 60, 62, 63, 64, 65, 100, 300))
    return fresh_int(rng.randrange(-(1 << bits), 1 << bits))


def _float(rng):
    if rng.random() < 0.2:
        return rng.choice((-0.0, 0.0, math.inf, -math.inf, NAN, float("nan"), 5e-324))
    return float(rng.randrange(-4, 4)) if rng.random() < 0.5 else rng.uniform(-10, 10)


def _str(rng):
    text = "".join(rng.choice(ALPHABET) for _ in range(rng.randrange(5)))
    return "".join(list(text)) if len(text) > 1 else text


def _tuple(rng, depth=0):
    kinds = [lambda: fresh_int(rng.randrange(3)), lambda: rng.choice((0.5, -0.0, 0.0, NAN)),
             lambda: rng.choice(("", "a", "a\x00", "\u20ac", "\U0001f600"))]
    if depth < 2:
        kinds.append(lambda: _tuple(rng, depth + 1))
    if rng.random() < 0.1:
        kinds.append(lambda: rng.choice((True, RInt(1), RKeyed(1), FlipA(1))))
    return tuple(rng.choice(kinds)() for _ in range(rng.randrange(4)))


def _subclass(rng):
    return rng.choice((lambda: RInt(_int(rng)), lambda: RFloat(_float(rng)),
                       lambda: RStr(_str(rng)), lambda: RTuple(_tuple(rng)),
                       lambda: rng.random() < 0.5, lambda: Pair(rng.randrange(3), _str(rng)),
                       lambda: rng.choice((FlipA, FlipB))(rng.randrange(-3, 3))))()


def _python_level(rng):
    if rng.random() < 0.5:
        return RKeyed(rng.randrange(-4, 4))
    return Hostile(rng.randrange(-4, 4), rng.choice((0.05, 0.2, 0.5)))


FAMILIES = {
    "int": (_int,),
    "float": (_float,),
    "str": (_str,),
    "tuple": (_tuple,),
    "numbers": (_int, _float, _subclass),
    "everything": (_int, _float, _str, _tuple, _subclass),
    "hostile ints": (_int, _python_level),
    "hostile everything": (_int, _float, _str, _tuple, _subclass, _python_level),
}


def make_pool(rng, family, size):
    makers = FAMILIES[family]
    return [rng.choice(makers)(rng) for _ in range(size)]


# --- one run --------------------------------------------------------------

def _labeller(pool):
    where = {}

    def enter(obj, path):
        if id(obj) not in where:
            where[id(obj)] = path
            if type(obj) is tuple:  # the collector's view: no empty slots
                for i, inner in enumerate(gc.get_referents(obj)):
                    enter(inner, path + (i,))

    for index, item in enumerate(pool):
        enter(item, (index,))
    return lambda obj: where.get(id(obj), ("foreign", type(obj).__name__))


def _slots(heap):
    # Empty slots of a list still being filled are not items to label.
    return gc.get_referents(heap)


def play(module, seed, family, steps, half_built):
    """Runs one seeded run on `module`; returns the observations and the
    number of calls made."""
    global RUN
    rng = random.Random(seed)
    size = rng.choice((0, 1, 2, 3, 5, 8, 17, 40))
    pool = make_pool(rng, family, size + 24)
    observations = []

    def body(extra):
        global RUN
        run = RUN = Run(random.Random(seed + 1), pool + extra)
        label = _labeller(run.pool)
        run.heap = list(run.pool[:size]) + list(extra)
        calls = 0
        del CALLS[:]
        for _ in range(steps):
            name = rng.choices(FUNCTIONS, WEIGHTS)[0]
            function = getattr(module, name)
            item = None if name in ONE_ARGUMENT else run.pool[rng.randrange(len(run.pool))]
            calls += 1
            try:
                result = function(run.heap) if item is None else function(run.heap, item)
            except Exception as error:  # an outcome like any other
                outcome = ("raised", type(error).__name__, str(error))
            else:
                outcome = ("returned", None if result is None else label(result))
            seen = [(op, label_by_id(run.pool, a), label_by_id(run.pool, b))
                    for op, a, b in CALLS]
            del CALLS[:]
            observations.append((name, outcome, seen, [label(x) for x in _slots(run.heap)],
                                 list(run.log)))
            del run.log[:]
            if rng.random() < 0.05:
                run.heap = list(run.pool[:rng.randrange(len(run.pool))])
        RUN = None
        return calls

    if half_built:
        return observations, within_half_built_tuple(body)
    return observations, body([])


def label_by_id(pool, ident):
    for index, item in enumerate(pool):
        if id(item) == ident:
            return index
    return "foreign"


def within_half_built_tuple(body):
    """Calls body(extra) while zip fills a 3-tuple (1, <empty>, <empty>);
    extra holds it and tuples that lead with 1 as well, so that the walk of
    a comparison with them reaches the empty slots."""
    return with_half_built_tuple(
        "zip", 1, lambda partial: body([partial, (1, 5), (1,), (fresh_int(1), "a")]))


def reset_collector(threshold):
    gc.collect()
    gc.freeze()  # what exists now is never collected again: each run starts alike
    gc.set_threshold(threshold, 10, 10)


def compare_builds(native, generic, seed, family, steps, half_built, threshold):
    runs = []
    for module in (native, generic):
        reset_collector(threshold)
        try:
            runs.append(play(module, seed, family, steps, half_built))
        finally:
            gc.unfreeze()
    (native_seen, calls), (generic_seen, _) = runs
    # Counted once both runs are over: nothing may allocate differently
    # between the two.
    for _, outcome, seen, _, log in native_seen:
        STATS["hostile actions"] += len(log)
        STATS["Python-level comparisons"] += len(seen)
        if outcome[0] == "raised":
            STATS[outcome[1]] += 1
    for index, (a, b) in enumerate(zip(native_seen, generic_seen)):
        if a != b:
            return calls, f"call {index}: native {a!r}\n  generic {b!r}"
    if len(native_seen) != len(generic_seen):
        return calls, "different numbers of calls"
    return calls, None


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seed", type=int, default=20261218)
    parser.add_argument("--runs", type=int, default=200, help="runs per item family")
    parser.add_argument("--steps", type=int, default=60, help="calls per run")
    parser.add_argument("--quick", action="store_true", help="30 runs per family (CI)")
    parser.add_argument("--generic", help="a build with KORVEL_GENERIC_COMPARE=ON")
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args(argv)
    runs = 30 if args.quick else args.runs
    path = args.generic or generic_build.build()
    generic = generic_build.load(path)
    assert generic is not _korvel and generic.__file__ != _korvel.__file__
    gc.callbacks.append(collector_callback)
    collections_before = sum(stat["collections"] for stat in gc.get_stats())
    started = time.perf_counter()
    total = 0
    for family_index, family in enumerate(FAMILIES):
        family_calls = 0
        # Up to 3.11 the collector runs inside allocations, and what the
        # interpreter allocates once per process (caches, first uses) would
        # fall into whichever build ran first: a first pass of each family
        # takes it, and its outcome is not judged.
        for module in (_korvel, generic):
            reset_collector(5)
            try:
                play(module, args.seed + 1000003 * family_index + 1, family, args.steps, True)
            finally:
                gc.unfreeze()
        for run in range(runs):
            seed = args.seed + 1000003 * family_index + 7 * run
            half_built = run % 5 == 4
            threshold = (5, 50, 700)[run % 3]
            calls, difference = compare_builds(_korvel, generic, seed, family, args.steps,
                                               half_built, threshold)
            family_calls += calls
            if difference:
                print(f"DIFFERENCE in family {family!r}, seed {seed} (run {run}, "
                      f"half-built {half_built}, threshold {threshold}):\n  {difference}")
                return 1
            if args.verbose:
                print(f"{family} run {run} seed {seed}: {calls} calls alike")
        total += family_calls
        print(f"{family:20} {runs} runs, {family_calls} calls per build: alike")
    STATS["collections (both builds)"] = (sum(stat["collections"] for stat in gc.get_stats())
                                          - collections_before)
    print("met along the way (native build): "
          + ", ".join(f"{name} {count}" for name, count in sorted(STATS.items())))
    print(f"Python {sys.version.split()[0]}: {total} calls per build, "
          f"{2 * total} in all, in {time.perf_counter() - started:.1f} s: the builds agreed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
