"""Out-of-memory at every allocation of a call, and of the module's import.

The interpreter's test module `_testcapi` can make the k-th allocation after
`set_nomemory(k, k + 1)` fail, whichever allocator it goes through. Each
function is called on lists whose item array is exactly full (so that a
push must grow it) or, for the pops, roomy enough that removing the last
slot gives memory back (so that the removal itself allocates), with items
whose comparisons allocate; the k-th allocation is failed for k = 0, 1, ...
until the call gets through. Every time the call must succeed or raise
MemoryError, leave the list holding each item exactly once (or as its
failure is documented to leave it), and keep no reference to anything.

The import is failed the same way, one fresh interpreter per point.
"""
import collections
import concurrent.futures
import hashlib
import os
import subprocess
import sys
import warnings
import weakref

import pytest

import _korvel
import generic_build
from harness import capacity, exactly_full, is_heap, min_twin, references_of

_testcapi = pytest.importorskip("_testcapi")
if not hasattr(_testcapi, "set_nomemory"):
    pytest.skip("this interpreter's _testcapi cannot fail allocations",
                allow_module_level=True)

pytestmark = pytest.mark.usefixtures("collector_off")

class Costly:
    """An item whose every comparison makes a new object."""

    __slots__ = ("key", "__weakref__")

    def __init__(self, key):
        self.key = key

    def __lt__(self, other):
        pair = [self.key, other.key]  # a fresh item array each time
        return pair[0] < pair[1]

    def __repr__(self):
        return f"Costly({self.key})"


def keys_of(heap):
    return [x.key for x in heap]


def roomy(items):
    # Shrinking a list far below its size leaves it with spare slots; a
    # removal that takes it under half its capacity reallocates it.
    heap = list(tuple(items) + (None,) * (4 * len(items) + 8))
    del heap[len(items):]
    assert len(heap) - 1 < capacity(heap) // 2
    return heap


# name: (order of the heap it is given, or None for any list; order of the
#        heap it leaves; key of the item it takes, or None)
FUNCTIONS = {
    "heappush": ("min", "min", 0),
    "heappop": ("min", "min", None),
    "heapreplace": ("min", "min", 50),
    "heappushpop": ("min", "min", 50),
    "heapify": (None, "min", None),
    "_heappop_max": ("max", "max", None),
    "_heapreplace_max": ("max", "max", 0),
    "_heapify_max": (None, "max", None),
    "heappush_max": ("max", "max", 50),
    "heappushpop_max": ("max", "max", 0),
    "heappop_max": ("max", "max", None),
    "heapreplace_max": ("max", "max", 0),
    "heapify_max": (None, "max", None),
}

KEYS = [12, 5, 31, 5, 8, 44, 1, 19, 27, 3, 16, 40, 2, 33, 9, 21, 14, 38, 7, 25, 11,
        30, 6, 17, 42, 13, 28, 4, 36, 10, 23]


def prepared(name, size, shape):
    order, _, _ = FUNCTIONS[name]
    keys = KEYS[:size]  # for construction, in no order
    if order == "min":
        keys = sorted(keys)
    elif order == "max":
        keys = sorted(keys, reverse=True)
    return shape([Costly(k) for k in keys])


def allowed_after(name, before, root, item, outcome):
    """Every arrangement of identities the call may leave, as sorted id lists.

    On success the one outcome of the call; on MemoryError each state its
    failure is documented to leave: an append or a slot removal that failed
    changed nothing; a failed sift keeps the items the call put in and
    drops the root that it was taking out.
    """
    same = sorted(map(id, before))
    rest = list(before)
    if root is not None:
        rest.remove(root)
    without_root = sorted(map(id, rest))
    swapped = sorted(map(id, rest + [item])) if item is not None else None
    twin = min_twin(name)
    if twin == "heappush":
        with_item = sorted(map(id, before + [item]))
        return [with_item] if outcome == "ok" else [same, with_item]
    if twin == "heappop":
        return [without_root] if outcome == "ok" else [same, without_root]
    if twin == "heapreplace":
        return [swapped]
    if twin == "heappushpop":
        if outcome == "ok":
            return [swapped] if root_belongs_above(name, root, item) else [same]
        return [same, swapped]
    return [same]


def root_belongs_above(name, root, item):
    """Push-pop's one question: min-heap root < item, max-heap item < root."""
    return item.key < root.key if name.endswith("_max") else root.key < item.key


def attempt(name, size, shape, k):
    """One call with the k-th allocation failed. Returns the outcome and
    whether the list came out unchanged."""
    order, order_after, item_key = FUNCTIONS[name]
    heap = prepared(name, size, shape)
    takes_item = item_key is not None
    item = Costly(item_key) if takes_item else None
    before = list(heap)
    root = heap[0] if heap and order is not None else None
    watched = [weakref.ref(x) for x in before + ([item] if item is not None else [])]
    args = (heap, item) if takes_item else (heap,)
    function = getattr(_korvel, name)
    result = None
    _testcapi.set_nomemory(k, k + 1)
    try:
        result = function(*args)
        outcome = "ok"
    except MemoryError:
        outcome = "MemoryError"
    finally:
        _testcapi.remove_mem_hooks()
    del args
    assert sorted(map(id, heap)) in allowed_after(name, before, root, item, outcome), (
        f"k={k}: {outcome}, list left as {heap!r} from {before!r}")
    unchanged = list(map(id, heap)) == list(map(id, before))
    if outcome == "ok":
        assert is_heap(keys_of(heap), order_after)
        if min_twin(name) in ("heappop", "heapreplace"):
            assert result is root
        elif min_twin(name) == "heappushpop":
            assert result is (root if root_belongs_above(name, root, item) else item)
        else:
            assert result is None
    else:
        assert result is None
    # The list holds one reference to each of its items, and nothing else
    # does but the names below.
    del before, root, item
    counts = references_of(heap)
    assert counts == [0] * len(heap), f"k={k}: {outcome}, counts {counts}"
    del heap, result, counts
    alive = [ref() for ref in watched if ref() is not None]
    assert not alive, f"k={k}: {outcome}, still referenced: {alive}"
    return outcome, unchanged


def sweep(name, size, shape, limit=5000):
    # One undisturbed call first: the interpreter makes some of its own
    # objects on first use (the name of a comparison slot, for one) and
    # treats a failure there as "not comparable", which is not this
    # module's doing.
    attempt(name, size, shape, limit * 1000)
    outcomes = collections.Counter()
    for k in range(limit):
        outcome, unchanged = attempt(name, size, shape, k)
        outcomes[outcome, unchanged] += 1
        if outcome == "ok":
            return k + 1, outcomes
    raise AssertionError(f"{name} on {size} items still failing after {limit} points")


# A push also onto an empty list, whose array does not exist yet.
CALLS = [(name, size, exactly_full) for name in FUNCTIONS
         for size in ((0, 1, 4, 11, 31) if min_twin(name) == "heappush" else (1, 2, 11, 31))]
CALLS += [(name, size, roomy) for name in ("heappop", "_heappop_max", "heappop_max")
          for size in (2, 3)]
CALL_IDS = [f"{name}-{size}-{shape.__name__}" for name, size, shape in CALLS]


@pytest.mark.parametrize("name, size, shape", CALLS, ids=CALL_IDS)
def test_every_allocation_of_a_call_may_fail(name, size, shape):
    points, outcomes = sweep(name, size, shape)
    failures = sum(n for (outcome, _), n in outcomes.items() if outcome == "MemoryError")
    assert failures == points - 1
    if min_twin(name) == "heappush" and shape is exactly_full:
        # The growth of the item array was among the failed points.
        assert outcomes["MemoryError", True] >= 1
    if shape is roomy and SHRINK_CAN_FAIL:
        # So was the removal of the last slot, which gives memory back.
        assert outcomes["MemoryError", True] >= 1


def shrink_can_fail(points=16):
    """Whether this interpreter lets the removal of a roomy list's last slot
    fail, leaving the list as it was, when one of its allocations fails.
    3.15 does not: the removal then succeeds and the list keeps its capacity.
    The removal makes far fewer than `points` allocations."""
    for k in range(points):
        heap = roomy([Costly(1), Costly(2)])
        last = slice(1, 2)  # made here, so that only the removal runs below
        _testcapi.set_nomemory(k, k + 1)
        try:
            del heap[last]
        except MemoryError:
            if len(heap) == 2:
                return True
        finally:
            _testcapi.remove_mem_hooks()
    return False


SHRINK_CAN_FAIL = shrink_can_fail()


# --- the import ---------------------------------------------------------------

# Run with -S in a fresh interpreter: loads the extension as the import
# system's loader does (create, then execute the module) with one allocation
# failed, checks that a failed import left nothing behind (tracemalloc's
# snapshot against one taken before it), then imports it normally, which
# must work whatever happened.
CHILD = r"""
import gc, hashlib, importlib.util, sys, tracemalloc, types, _imp, _testcapi
name, k, directory, expected = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
sys.path.insert(0, directory)
found = importlib.util.find_spec(name)

def left_behind(before):
    # What a failed import still holds: a module object of that name, or a
    # block as large as the module's essay (its text), allocated meanwhile.
    gc.collect()
    modules = [m for m in gc.get_objects()
               if isinstance(m, types.ModuleType) and m.__name__ == name]
    grown = tracemalloc.take_snapshot().compare_to(before, "traceback")
    blocks = [s for s in grown if s.size_diff >= ESSAY_BYTES and s.count_diff > 0]
    return modules, [str(s) for s in blocks]

# The essay is one block of about 9 KB (4,717 characters, two bytes each).
# What a failed import may keep is far smaller: the names of the module's
# functions, interned when the functions are made and kept for the process
# as every interned name is, about 60 bytes each, a little over 1 KB for
# thirteen functions on 3.11.
ESSAY_BYTES = 4096
tracemalloc.start()
before = tracemalloc.take_snapshot()

def check(module):
    if name == "_korvel":
        about = hashlib.sha256(module.__about__.encode("utf-8")).hexdigest()
        assert about == expected, "__about__ differs"
        assert callable(module.heappush) and callable(module._heapreplace_max)

_testcapi.set_nomemory(k, k + 1)
try:
    module = _imp.create_dynamic(found)
    _imp.exec_dynamic(module)
    outcome = "ok"
except MemoryError:
    outcome = "MemoryError"
    # An import whose execution fails drops the half-made module, as here.
    module = None
finally:
    _testcapi.remove_mem_hooks()
if outcome == "ok":
    check(module)
else:
    # A failure in the interpreter's own bookkeeping after the module is
    # complete may keep that module (with its text) in sys.modules or its
    # caches. A failure before, in creating or executing it, must leave no
    # module, finished or not, and no text.
    sys.modules.pop(name, None)
    modules, blocks = left_behind(before)
    finished = [m for m in modules if name != "_korvel" or hasattr(m, "__about__")]
    if not finished:
        assert not modules and not blocks, f"left behind: {modules} {blocks}"
tracemalloc.stop()
sys.modules.pop(name, None)
check(__import__(name))
print(outcome)
"""

ABOUT_DIGEST = hashlib.sha256(_korvel.__about__.encode("utf-8")).hexdigest()
KORVEL_DIR = os.path.dirname(os.path.abspath(_korvel.__file__))


def import_with_failure(name, k, directory=KORVEL_DIR):
    child = subprocess.run(
        [sys.executable, "-S", "-c", CHILD, name, str(k), directory, ABOUT_DIGEST],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True,
        timeout=120)
    lines = child.stdout.strip().splitlines()
    if child.returncode == 0 and lines and lines[-1] in ("ok", "MemoryError"):
        return lines[-1], ""
    if child.returncode < 0:
        return "crash", f"signal {-child.returncode}: {child.stdout[-2000:]}"
    return "error", child.stdout[-2000:]


def sweep_import(name, settle=8, directory=KORVEL_DIR):
    """Outcomes of failing each point in turn, until `settle` points in a
    row past the last failure get through: by then the import is over."""
    results = {}
    workers = min(8, os.cpu_count() or 1)
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        k = 0
        while True:
            batch = range(k, k + max(settle, 2 * workers))
            for point, result in zip(batch, pool.map(
                    lambda p: import_with_failure(name, p, directory), batch)):
                results[point] = result
            k = batch.stop
            failing = [p for p, (outcome, _) in results.items() if outcome != "ok"]
            if failing and k - 1 - max(failing) >= settle:
                return results, max(failing) + 1
            assert k < 2000, f"importing {name} never got through"


REFERENCE_SWEEPS = 4


def type_creation_crashes_alone():
    """Can failing one allocation while a type is made crash this
    interpreter by itself? 3.13.0's can: a failed allocation while the new
    type's dict is filled leaves that dict corrupt, and the next resize or
    collection reads a key that is not there (seen in dictresize, called
    from type_ready, for this module's KeyedHeap). The standard array
    module, which makes its types the same way, crashes under the same sweep
    there too, at a point that moves by one from sweep to sweep, so that it
    cannot serve as a twin point by point."""
    return sys.version_info[:3] == (3, 13, 0)


def check_import_sweep(directory):
    results, points = sweep_import("_korvel", directory=directory)
    bad = {p: r for p, r in results.items() if r[0] in ("crash", "error")}
    crashes = [p for p, (outcome, _) in bad.items() if outcome == "crash"]
    excused = []
    if crashes and sys.version_info >= (3, 12):
        # Points after the init function has returned belong to the
        # interpreter's own bookkeeping of single-phase modules; counted
        # from the end, the same point is failed while importing the
        # interpreter's own single-phase test module.
        try:
            __import__("_testsinglephase")
        except ImportError:
            pass
        else:
            # The reference's own sweep varies: in 60 sweeps on 3.15.0 its
            # fourth point from the end crashed in 57, and once the import
            # took a point more. A point is the interpreter's when any of a
            # few sweeps of the reference crashes at its twin.
            for _ in range(REFERENCE_SWEEPS):
                reference, reference_points = sweep_import("_testsinglephase")
                for p in crashes:
                    twin = reference_points - (points - p)
                    if p not in excused and reference.get(twin, ("ok",))[0] == "crash":
                        excused.append(p)
                if len(excused) == len(crashes):
                    break
    if excused:
        warnings.warn(
            f"Python {sys.version.split()[0]}: failing allocation points {excused} "
            f"of {points} crashes the interpreter's extension-module cache; the "
            f"same points crash importing _testsinglephase too")
    left = [p for p in crashes if p not in excused]
    if left and type_creation_crashes_alone():
        warnings.warn(
            f"Python {sys.version.split()[0]}: failing allocation points {left} of "
            f"{points} crashes the interpreter; so does failing one allocation of "
            f"importing its own array module, which makes its types as this one does")
        excused += left
    blamed = {p: r for p, r in bad.items() if p not in excused}
    assert not blamed, "\n".join(f"point {p}: {detail}" for p, (_, detail) in blamed.items())
    failed = [p for p, (outcome, _) in results.items() if outcome == "MemoryError"]
    assert failed, "no allocation of the import was ever failed"


def test_every_allocation_of_the_import_may_fail():
    check_import_sweep(KORVEL_DIR)


def test_every_allocation_of_the_import_may_fail_where_the_int_layout_is_foreign():
    # That import also replaces the module's functions (tests/test_int_layout.py).
    path = generic_build.build_for_tests(option="KORVEL_FOREIGN_INT_LAYOUT",
                                         what="foreign-int-layout")
    check_import_sweep(str(path.parent))


if __name__ == "__main__":
    # Figures for a report: python tests/test_allocation_failures.py
    import gc
    gc.disable()
    total_calls = total_points = 0
    for name, size, shape in CALLS:
        points, outcomes = sweep(name, size, shape)
        total_calls += 1
        total_points += points
        summary = ", ".join(f"{o}{' unchanged' if u else ''}: {n}"
                            for (o, u), n in sorted(outcomes.items()))
        print(f"{name:17} {size:3} {shape.__name__:13} {points:4} points  {summary}")
    print(f"{total_calls} calls, {total_points} allocation points")
    results, points = sweep_import("_korvel")
    within = collections.Counter(results[p][0] for p in range(points))
    print(f"import: {points} allocation points: {dict(within)}")
