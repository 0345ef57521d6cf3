"""Every function against every pattern of empty slots in small lists,
and against a few in a large one.

test_empty_slots.py reaches lists with empty slots the way Python code can:
through the compiler, while it fills one. Those routes give a few shapes
only (the empty slots at the end). Here ctypes empties slots directly, so
that every non-empty set of positions of every list of 1 to 9 items is
tried, with every function, in both builds, on a heap whose walks go left
and on one whose walks go right; and single empty slots in a list large
enough for heapify's other order of sifts and the walk's other way of
picking a child.

What must hold: an empty slot never moves, and no item moves into one.
  * A call whose work reaches an empty slot (a comparison with it, or a
    move of it without a comparison: the carried item, a lone child, a pop's
    last slot or a root) raises SystemError with the interpreter's message,
    the empty slots where they were and each item in the list once, less
    the root that a pop or replace had already taken out (with the
    newcomer in, for a replace).
  * An empty slot that the call's walk never reaches (one off a pop's path,
    or any in a one-item list that heapify has nothing to do for) is not
    looked for: finding it would mean reading every slot, and every pop
    would cost time in proportion to the list. Such a call may finish
    normally; then too the empty slots are where they were, and each item
    is in the list once, the pushed one added and the popped one gone.
Which of the two a call does, and the arrangement it leaves, is predicted
by a model of the module's steps below; the test checks the observed
outcome against both the rules above and the model.

The calls run in a forked worker that reports each case before it starts
the next, so that a crash is one failed case, not a dead run: the parent
notes the case that the worker died in and forks a new one for the rest.
(A fork per call would cost more than a millisecond each here, a minute
for the table.)
"""
import ctypes
import faulthandler
import gc
import itertools
import os
import pickle
import re
import signal
from collections import Counter

import pytest

import _korvel
from harness import FUNCTION_NAMES, min_twin
from heap_model import EAGER_PARENTS_THRESHOLD, eager_order, plain_order

MAX_FUNCTIONS = frozenset(name for name in FUNCTION_NAMES if name.endswith("_max"))
# Each function's min-heap twin: the steps, and so the rules below, are the
# twin's.
MIN_TWIN = {name: min_twin(name) for name in FUNCTION_NAMES}
SIZES = range(1, 10)


def _interpreter_message():
    """What the interpreter's own comparison says of an empty operand, less
    the source position it starts with ("Objects/object.c:842: ")."""
    compare = ctypes.pythonapi.PyObject_RichCompare
    compare.argtypes = [ctypes.c_void_p, ctypes.py_object, ctypes.c_int]
    compare.restype = ctypes.py_object
    try:
        compare(None, 0, 0)
    except SystemError as error:
        return re.sub(r"^\S+:\d+: ", "", str(error))
    raise AssertionError("the interpreter compared an empty operand")


MESSAGE = _interpreter_message()


# --- the cases ---------------------------------------------------------------

def _leftward(n):
    """Keys in ascending order: a min-heap whose every walk down goes left."""
    return list(range(n))


def _rightward(n):
    """A min-heap whose right child is always the smaller: ranks in a
    breadth-first visit that takes the right child first."""
    keys = [None] * n
    queue = [0]
    for rank, pos in enumerate(queue):
        keys[pos] = rank
        queue.extend(child for child in (2 * pos + 2, 2 * pos + 1) if child < n)
    return keys


ARRANGEMENTS = {"leftward": _leftward, "rightward": _rightward}


def _keys_for(name, arrangement, n):
    keys = ARRANGEMENTS[arrangement](n)
    # Negated, the same keys make a max-heap whose walks go the same way.
    return [-k for k in keys] if name in MAX_FUNCTIONS else keys


def _item_for(name, n):
    """The item a function takes: for push, one that climbs to the root; for
    the replaces and push-pop, one that sinks to a leaf (push-pop's must also
    exceed the root, or nothing moves)."""
    return {"heappush": -1, "heapreplace": n + 10, "heappushpop": n + 10,
            "_heapreplace_max": -n - 10, "heappush_max": 1, "heapreplace_max": -n - 10,
            "heappushpop_max": -n - 10}.get(name)


def cases_of(name):
    for arrangement in ARRANGEMENTS:
        for n in SIZES:
            keys = _keys_for(name, arrangement, n)
            item = _item_for(name, n)
            for count in range(1, n + 1):
                for holes in itertools.combinations(range(n), count):
                    yield name, keys, holes, item


def _path_end(n, step):
    pos = 0
    while 2 * pos + step < n:
        pos = 2 * pos + step
    return pos


def large_cases_of(name):
    """A list past the sizes where heapify changes its order of sifts and
    the walk down its way of picking a child (17,000 items), with one empty
    slot each at the ends, at the end of the path that the arrangement's
    walks take, and beside it (which the last level's comparison reads)."""
    n = 17000
    for arrangement, step in (("leftward", 1), ("rightward", 2)):
        keys = _keys_for(name, arrangement, n)
        item = _item_for(name, n)
        end = _path_end(n, step)
        sibling = end + 1 if end % 2 else end - 1
        for pos in sorted({0, end, sibling, n - 1}):
            yield name, keys, (pos,), item


# --- the model ---------------------------------------------------------------

class Refused(Exception):
    """The model met an empty slot."""


class Model:
    """The module's steps over a list of labels: original positions, "item"
    for the item given, None for an empty slot. Every move of an empty slot
    and every comparison with one is refused before it happens."""

    def __init__(self, name, keys, holes, item):
        self.name = name
        self.key = dict(enumerate(keys), item=item)
        self.slots = [None if pos in holes else pos for pos in range(len(keys))]

    def filled(self, pos):
        if self.slots[pos] is None:
            raise Refused

    def less(self, a, b):
        return self.key[a] < self.key[b]

    def belongs_above(self, x, y):
        self.filled(x)
        self.filled(y)
        a, b = self.slots[x], self.slots[y]
        return self.less(b, a) if self.name in MAX_FUNCTIONS else self.less(a, b)

    def swap(self, i, j):
        self.slots[i], self.slots[j] = self.slots[j], self.slots[i]

    def rootward(self, startpos, pos):
        while pos > startpos:
            parent = (pos - 1) >> 1
            if not self.belongs_above(pos, parent):
                break
            self.swap(parent, pos)
            pos = parent

    def siftup(self, pos):
        endpos = len(self.slots)
        startpos = pos
        self.filled(pos)  # the carried item moves without a comparison
        while pos < endpos >> 1:
            child = 2 * pos + 1
            if child + 1 < endpos:
                if not self.belongs_above(child, child + 1):
                    child += 1
            else:
                self.filled(child)  # a lone child moves without one too
            self.swap(child, pos)
            pos = child
        self.rootward(startpos, pos)

    def exchange_root(self, newcomer):
        self.filled(0)
        result, self.slots[0] = self.slots[0], newcomer
        self.siftup(0)
        return result

    def run(self):
        """Returns what the call returns, a label; raises Refused."""
        slots, name = self.slots, self.name
        twin = MIN_TWIN[name]
        if twin == "heappush":
            slots.append("item")
            self.rootward(0, len(slots) - 1)
            return "None"
        if twin == "heapify":
            n = len(slots)
            for pos in (eager_order if n > EAGER_PARENTS_THRESHOLD else plain_order)(n):
                self.siftup(pos)
            return "None"
        if twin == "heappop":
            self.filled(len(slots) - 1)
            self.filled(0)
            last = slots.pop()
            return self.exchange_root(last) if slots else last
        if name == "heappushpop":
            self.filled(0)
            if not self.less(slots[0], "item"):
                return "item"
        if name == "heappushpop_max":
            self.filled(0)
            if not self.less("item", slots[0]):
                return "item"
        return self.exchange_root("item")  # the replaces, and push-pop's rest

    def outcome(self):
        try:
            found = ("returned", self.run())
        except Refused:
            found = ("raised", "SystemError", MESSAGE)
        return found, self.slots


# --- a call in a child ------------------------------------------------------------

POINTER = ctypes.sizeof(ctypes.c_void_p)
# A list object ends with its item array's address and its capacity.
ITEMS_OFFSET = list.__basicsize__ - 2 * POINTER


def raw_slots(heap):
    """The list's slots as addresses, None for an empty one; no item is read."""
    array = ctypes.c_void_p.from_address(id(heap) + ITEMS_OFFSET).value
    return (ctypes.c_void_p * len(heap)).from_address(array)


def run_case(module, name, keys, holes, item, keep):
    """Makes the list, empties the slots `holes`, makes the call and reports
    what it did, as the model does. The list and its items go into `keep`:
    the emptied slots' references are left to the process's exit, no item
    is freed whatever the call releases (so an address seen afterwards is
    still its item's), and a list that a faulty call left in disorder is
    never deallocated."""
    objects = dict(enumerate(keys), item=item)
    label_of = {id(obj): label for label, obj in objects.items()}
    heap = list(keys)
    keep.append((heap, objects))
    slots = raw_slots(heap)
    for pos in holes:
        slots[pos] = None
    args = (heap,) if item is None else (heap, item)
    try:
        result = getattr(module, name)(*args)
    except Exception as error:  # the outcome under test
        found = ("raised", type(error).__name__, str(error))
    else:
        found = ("returned", "None" if result is None else label_of.get(id(result), "stranger"))
    after = [None if address is None else label_of.get(address, "stranger")
             for address in raw_slots(heap)]
    return found, after


def _report_each(module, cases, writer):
    """The worker's body: runs the cases in turn, sending each one's report
    before it starts the next, so that the parent knows which case a crash
    belongs to. Every list is kept until the worker exits, so that no case's
    leftovers are freed while a later case runs."""
    kept = []
    with os.fdopen(writer, "wb", buffering=0) as out:
        for case in cases:
            report = pickle.dumps(run_case(module, *case, keep=kept))
            out.write(len(report).to_bytes(4, "little") + report)


def _start_worker(module, cases):
    reader, writer = os.pipe()
    pid = os.fork()
    if pid == 0:  # the worker: never returns into the caller's code
        try:
            os.close(reader)
            faulthandler.disable()  # a crash is reported by the parent
            gc.disable()
            _report_each(module, cases, writer)
        finally:
            os._exit(0)
    os.close(writer)
    return pid, os.fdopen(reader, "rb")


def _how_it_ended(pid):
    _, status = os.waitpid(pid, 0)
    if os.WIFSIGNALED(status):
        return f"signal {os.WTERMSIG(status)}"
    return f"exit status {os.WEXITSTATUS(status)}"


def run_table(module, cases):
    """A report per case, in order: (outcome, slots after), or ("died", how)
    for a case during which the worker ended. The calls run in a forked
    worker, a new one after each crash, which resumes after that case."""
    reports = []
    while len(reports) < len(cases):
        pid, source = _start_worker(module, cases[len(reports):])
        with source:
            while True:
                head = source.read(4)
                if len(head) < 4:
                    break
                reports.append(pickle.loads(source.read(int.from_bytes(head, "little"))))
        how = _how_it_ended(pid)
        if len(reports) < len(cases):
            reports.append(("died", how))
    return reports


# --- the checks ------------------------------------------------------------------

def rule_breaks(case, report):
    """What the report shows wrong, by the rules (not the model)."""
    name, keys, holes, item = case
    if report[0] == "died":
        return [f"the child died ({report[1]})"]
    (kind, *detail), after = report
    problems = []
    if [pos for pos, label in enumerate(after) if label is None] != list(holes):
        problems.append("an empty slot moved or was filled")
    counts = Counter(label for label in after if label is not None)
    if any(count > 1 for count in counts.values()) or "stranger" in counts:
        problems.append("an item is in the list twice, or a stranger is")
    missing = set(range(len(keys))) - set(holes) - set(counts)
    if kind == "raised":
        if detail != ["SystemError", MESSAGE]:
            problems.append(f"raised {detail}, not SystemError({MESSAGE!r})")
        # Only a root already taken out of the list may be gone.
        if missing - {0} or (missing and MIN_TWIN[name] in ("heapify", "heappush")):
            problems.append(f"items {sorted(missing)} lost")
        # The item given is in the list once a push or an exchange of the
        # root has taken it, and not before.
        taken = MIN_TWIN[name] == "heappush" or 0 in missing
        if item is not None and counts.get("item", 0) != taken:
            problems.append("the item given is lost" if taken else "the item given is in the list")
    else:
        returned = detail[0]
        if MIN_TWIN[name] == "heappop":
            expected_missing = {returned}
        elif MIN_TWIN[name] == "heapreplace" or (
                MIN_TWIN[name] == "heappushpop" and returned != "item"):
            expected_missing = {0}
        else:
            expected_missing = set()
        if missing != expected_missing:
            problems.append(f"returned {returned!r} with items {sorted(missing)} gone")
        if item is not None and counts.get("item", 0) != (returned != "item"):
            problems.append("the item given is lost, or was returned and kept")
    return problems


def _describe(case, report, expected):
    name, keys, holes, item = case
    return (f"{name}(keys={keys}, empty={list(holes)}, item={item}): {report}; "
            f"model {expected}")


@pytest.fixture(scope="module")
def builds(generic):
    return {"native": _korvel, "generic": generic}


def table_failures(module, cases):
    reports = run_table(module, cases)
    failures = []
    for case, report in zip(cases, reports):
        expected = Model(*case).outcome()
        problems = rule_breaks(case, report)
        if not problems and tuple(report) != expected:
            problems = ["the model predicts otherwise"]
        if problems:
            failures.append(f"{'; '.join(problems)}: {_describe(case, report, expected)}")
    return failures


@pytest.mark.parametrize("name", FUNCTION_NAMES)
@pytest.mark.parametrize("build", ["native", "generic"])
def test_no_empty_slot_moves_and_no_item_moves_into_one(builds, build, name):
    cases = list(cases_of(name))
    failures = table_failures(builds[build], cases)
    assert not failures, f"{len(failures)} of {len(cases)} cases:\n" + "\n".join(failures[:10])


@pytest.mark.parametrize("name", FUNCTION_NAMES)
@pytest.mark.parametrize("build", ["native", "generic"])
def test_no_empty_slot_moves_in_large_lists(builds, build, name):
    cases = list(large_cases_of(name))
    failures = table_failures(builds[build], cases)
    assert not failures, f"{len(failures)} of {len(cases)} cases:\n" + "\n".join(
        failure[:600] for failure in failures[:5])


@pytest.mark.parametrize("name", FUNCTION_NAMES)
def test_the_table_holds_both_outcomes(name):
    # A model that refused everything, or nothing, would make the table
    # check half of what it claims: every function meets a hole in some
    # patterns and misses one in others (heapify: in a one-item list).
    outcomes = Counter(Model(*case).outcome()[0][0] for case in cases_of(name))
    assert outcomes["raised"] > 0 and outcomes["returned"] > 0, outcomes


def test_a_crash_is_one_failed_case_and_the_table_goes_on():
    # The table is only as good as its handling of a crash: a call that
    # kills its process must show as that case's failure, and the cases
    # after it must still run.
    class Crashing:
        @staticmethod
        def heapify(heap):
            if len(heap) == 2:
                # A signal that no handler (faulthandler's, a sanitizer's)
                # can turn into another way of dying.
                os.kill(os.getpid(), signal.SIGKILL)

    cases = [("heapify", list(range(n)), (0,), None) for n in (1, 2, 3)]
    reports = run_table(Crashing, cases)
    assert reports[1] == ("died", f"signal {int(signal.SIGKILL)}")
    assert rule_breaks(cases[1], reports[1]) == [f"the child died (signal {int(signal.SIGKILL)})"]
    assert reports[0] == (("returned", "None"), [None])
    assert reports[2] == (("returned", "None"), [None, 1, 2])
