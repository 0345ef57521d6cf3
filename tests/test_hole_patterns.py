"""Every function against every pattern of empty slots in small lists,
and against a few in a large one.

test_empty_slots.py reaches lists with empty slots the way Python code can:
through the compiler, while it fills one. Those routes give a few shapes
only (the empty slots at the end). Here ctypes empties slots directly, so
that every non-empty set of positions of every list of 1 to 9 items is
tried, with every function, in every copy of the module (see BUILDS), on
a heap whose walks go left and on one whose walks go right; and single
empty slots in a list large enough for heapify's other order of sifts and
the walk's other way of picking a child.

A second table makes the comparisons themselves take slots away: items
whose Python-level less-than, at the k-th comparison of a call, empties a
slot of the list or reverses it (moving the empty slots it already has),
for every k the call reaches, in the same copies. Those comparisons keep the
list's length, so the size check after them passes; the slots the call is
about to move must be looked at again.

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
import heap_model
from harness import FUNCTION_NAMES, TAKES_ITEM

MAX_FUNCTIONS = frozenset(name for name in FUNCTION_NAMES if name.endswith("_max"))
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


def base_of(name):
    """The min-heap function whose steps `name` takes: "_heappop_max" pops."""
    name = name.lstrip("_")
    return name[:-len("_max")] if name.endswith("_max") else name


def _item_for(name, n):
    """The item a function takes: for a push, one that climbs to the root;
    for the replaces and push-pops, one that sinks to a leaf (a push-pop's
    must also come after the root, or nothing moves). None for a function
    that takes no item."""
    if name not in TAKES_ITEM:
        return None
    key = -1 if base_of(name) == "heappush" else n + 10
    return -key if name in MAX_FUNCTIONS else key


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


def _size_during(name, n):
    """The list's length while the call compares: a push has appended, a pop
    has taken out the last slot."""
    return n + {"heappush": 1, "heappop": -1}.get(base_of(name), 0)


def comparisons_made(name, keys, holes, item):
    """How many comparisons the call makes when none of them acts: the
    model's count."""
    model = Model(name, keys, holes, item, (0, ("reverse",)))  # k = 0 never comes
    model.outcome()
    return model.script.count


def mid_walk_cases_of(name):
    """At every comparison k of a call in turn, one action: every slot
    emptied in turn, in a list with none empty; or the list reversed, in one
    with no empty slot, with one, or with its last slots empty (as the
    compiler leaves a list it is filling)."""
    for arrangement in ARRANGEMENTS:
        for n in SIZES:
            keys = _keys_for(name, arrangement, n)
            item = _item_for(name, n)
            starts = [()] + [(pos,) for pos in range(n)] + [
                tuple(range(first, n)) for first in range(n - 1)]
            for holes in starts:
                for k in range(1, comparisons_made(name, keys, holes, item) + 1):
                    yield name, keys, holes, item, (k, ("reverse",))
            for k in range(1, comparisons_made(name, keys, (), item) + 1):
                for pos in range(_size_during(name, n)):
                    yield name, keys, (), item, (k, ("empty", pos))


# --- the model ---------------------------------------------------------------

class Refused(Exception):
    """The model met an empty slot."""


class Script:
    """What the comparisons of one call do: at the k-th (counted from 1) one
    `action`, once, before it answers: ("empty", p) takes the item out of
    slot p and leaves the slot empty (nothing, if the list is shorter);
    ("reverse",) reverses the list, empty slots and all. The same script
    runs in the module's call and in the model's, each with its own way of
    emptying a slot (`side`). Records the empty slots that the action left,
    and the label of the item it took out."""

    def __init__(self, k, action):
        self.k, self.action = k, action
        self.count = 0
        self.holes_after = None
        self.taken = None

    def compared(self, heap, side):
        self.count += 1
        if self.count != self.k:
            return
        kind, *where = self.action
        if kind == "reverse":
            list.reverse(heap)
        elif where[0] < len(heap):
            self.taken = side.empty(heap, where[0])
        self.holes_after = side.holes(heap)


class Label:
    """What the model's list holds in place of an item: the item's label (its
    original position, or "item" for the item given) and key. A script, when
    given, runs in every comparison (see Script)."""

    __slots__ = ("label", "key", "script", "heap")

    def __init__(self, label, key, script=None):
        self.label, self.key, self.script = label, key, script
        self.heap = None

    def __lt__(self, other):
        if self.script is not None:
            self.script.compared(self.heap, ModelSlots)
        return self.key < other.key


class ModelSlots:
    """Empty slots in the model's list."""

    @staticmethod
    def empty(heap, pos):
        taken = list.__getitem__(heap, pos)
        list.__setitem__(heap, pos, heap_model.EMPTY)
        return None if taken is heap_model.EMPTY else taken.label

    @staticmethod
    def holes(heap):
        return [pos for pos, x in enumerate(heap) if x is heap_model.EMPTY]


class Model:
    """The module's steps, as the Python twin (heap_model.py) takes them, over
    a list of labels with heap_model.EMPTY in the empty slots: the twin
    refuses every comparison with an empty slot and every move of one
    before it happens, as the module must."""

    def __init__(self, name, keys, holes, item, script_steps=None):
        self.name = name
        self.script = script = None if script_steps is None else Script(*script_steps)
        self.item = None if item is None else Label("item", item, script)
        self.heap = [heap_model.EMPTY if pos in holes else Label(pos, key, script)
                     for pos, key in enumerate(keys)]
        for label in self.heap + [self.item]:
            if isinstance(label, Label):
                label.heap = self.heap

    @property
    def slots(self):
        return [None if x is heap_model.EMPTY else x.label for x in self.heap]

    def run(self):
        """Returns what the call returns, a label; raises Refused."""
        function = getattr(heap_model, self.name)
        args = (self.heap,) if self.item is None else (self.heap, self.item)
        try:
            result = function(*args)
        except SystemError:
            raise Refused from None
        return "None" if result is None else result.label

    def outcome(self):
        """As run_case reports it: (what the call did, the slots after), and
        with a script what its action left (empty slots, label taken)."""
        try:
            found = ("returned", self.run())
        except Refused:
            found = ("raised", "SystemError", MESSAGE)
        if self.script is None:
            return found, self.slots
        return found, self.slots, (self.script.holes_after, self.script.taken)


# --- a call in a child ------------------------------------------------------------

POINTER = ctypes.sizeof(ctypes.c_void_p)
# A list object ends with its item array's address and its capacity.
ITEMS_OFFSET = list.__basicsize__ - 2 * POINTER


def raw_slots(heap):
    """The list's slots as addresses, None for an empty one; no item is read."""
    array = ctypes.c_void_p.from_address(id(heap) + ITEMS_OFFSET).value
    return (ctypes.c_void_p * len(heap)).from_address(array)


class Scripted:
    """An item of the module's call that runs its script in every
    less-than: so every comparison of two of them takes the guarded rich
    comparison, in either build."""

    __slots__ = ("key", "script", "heap")

    def __init__(self, key, script):
        self.key, self.script, self.heap = key, script, None

    def __lt__(self, other):
        self.script.compared(self.heap, NativeSlots)
        return self.key < other.key


class NativeSlots:
    """Empty slots in a real list, made and found with ctypes. Emptying one
    leaves the item's reference to the process's exit (see run_case)."""

    label_of = {}  # id -> label, of the case that runs now

    @staticmethod
    def empty(heap, pos):
        slots = raw_slots(heap)
        taken, slots[pos] = slots[pos], None
        return None if taken is None else NativeSlots.label_of.get(taken, "stranger")

    @staticmethod
    def holes(heap):
        return [pos for pos, address in enumerate(raw_slots(heap)) if address is None]


def run_case(module, name, keys, holes, item, script_steps=None, *, keep):
    """Makes the list, empties the slots `holes`, makes the call and reports
    what it did, as the model does. With a script's (k, action), the items
    are Scripted ones that run it; otherwise the keys themselves. The list and its items
    go into `keep`: the emptied slots' references are left to the process's
    exit, no item is freed whatever the call releases (so an address seen
    afterwards is still its item's), and a list that a faulty call left in
    disorder is never deallocated."""
    script = None if script_steps is None else Script(*script_steps)

    def make(key):
        return key if script is None or key is None else Scripted(key, script)
    objects = {label: make(key) for label, key in dict(enumerate(keys), item=item).items()}
    label_of = NativeSlots.label_of = {id(obj): label for label, obj in objects.items()}
    heap = [objects[pos] for pos in range(len(keys))]
    for obj in objects.values():
        if isinstance(obj, Scripted):
            obj.heap = heap
    keep.append((heap, objects))
    slots = raw_slots(heap)
    for pos in holes:
        slots[pos] = None
    given = objects["item"]
    args = (heap,) if given is None else (heap, given)
    try:
        result = getattr(module, name)(*args)
    except Exception as error:  # the outcome under test
        found = ("raised", type(error).__name__, str(error))
    else:
        found = ("returned", "None" if result is None else label_of.get(id(result), "stranger"))
    after = [None if address is None else label_of.get(address, "stranger")
             for address in raw_slots(heap)]
    if script is None:
        return found, after
    return found, after, (script.holes_after, script.taken)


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
    base = base_of(name)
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
        if missing - {0} or (missing and base in ("heapify", "heappush")):
            problems.append(f"items {sorted(missing)} lost")
        # The item given is in the list once a push or an exchange of the
        # root has taken it, and not before.
        taken = base == "heappush" or 0 in missing
        if item is not None and counts.get("item", 0) != taken:
            problems.append("the item given is lost" if taken else "the item given is in the list")
    else:
        returned = detail[0]
        if base == "heappop":
            expected_missing = {returned}
        elif base == "heapreplace" or (base == "heappushpop" and returned != "item"):
            expected_missing = {0}
        else:
            expected_missing = set()
        if missing != expected_missing:
            problems.append(f"returned {returned!r} with items {sorted(missing)} gone")
        if item is not None and counts.get("item", 0) != (returned != "item"):
            problems.append("the item given is lost, or was returned and kept")
    return problems


def mid_walk_rule_breaks(case, report):
    """What the report of a scripted case shows wrong, by the rules: the
    empty slots stay where the comparison's action left them, whatever the
    call does after it, and no item is in the list twice."""
    if report[0] == "died":
        return [f"the child died ({report[1]})"]
    (kind, *detail), after, (holes_after, _) = report
    problems = []
    if holes_after is None:
        problems.append("the action never ran")
    elif [pos for pos, label in enumerate(after) if label is None] != holes_after:
        problems.append(f"an empty slot moved or was filled after the action left {holes_after}")
    counts = Counter(label for label in after if label is not None)
    if any(count > 1 for count in counts.values()) or "stranger" in counts:
        problems.append("an item is in the list twice, or a stranger is")
    # The actions keep the length: the only failure left is the refusal.
    if kind == "raised" and detail != ["SystemError", MESSAGE]:
        problems.append(f"raised {detail}, not SystemError({MESSAGE!r})")
    return problems


def _describe(case, report, expected):
    name, keys, holes, item, *script_steps = case
    script = f", at comparison {script_steps[0][0]}: {script_steps[0][1]}" if script_steps else ""
    return (f"{name}(keys={keys}, empty={list(holes)}, item={item}{script}): {report}; "
            f"model {expected}")


# The native build, the generic one, and the copy built for a foreign int
# layout, whose functions are the module's second table (every routine
# compiled again for ints on the generic path): the refusals must not hang
# on which int order a routine was compiled for.
BUILDS = ["native", "generic", "foreign int layout"]


@pytest.fixture(scope="module")
def builds(generic, foreign_int_layout):
    return {"native": _korvel, "generic": generic, "foreign int layout": foreign_int_layout}


def table_failures(module, cases):
    reports = run_table(module, cases)
    failures = []
    for case, report in zip(cases, reports):
        expected = Model(*case).outcome()
        problems = (rule_breaks if len(case) == 4 else mid_walk_rule_breaks)(case, report)
        if not problems and tuple(report) != expected:
            problems = ["the model predicts otherwise"]
        if problems:
            failures.append(f"{'; '.join(problems)}: {_describe(case, report, expected)}")
    return failures


@pytest.mark.parametrize("name", FUNCTION_NAMES)
@pytest.mark.parametrize("build", BUILDS)
def test_no_empty_slot_moves_and_no_item_moves_into_one(builds, build, name):
    cases = list(cases_of(name))
    failures = table_failures(builds[build], cases)
    assert not failures, f"{len(failures)} of {len(cases)} cases:\n" + "\n".join(failures[:10])


@pytest.mark.parametrize("name", FUNCTION_NAMES)
@pytest.mark.parametrize("build", BUILDS)
def test_no_empty_slot_moves_in_large_lists(builds, build, name):
    cases = list(large_cases_of(name))
    failures = table_failures(builds[build], cases)
    assert not failures, f"{len(failures)} of {len(cases)} cases:\n" + "\n".join(
        failure[:600] for failure in failures[:5])


@pytest.mark.parametrize("name", FUNCTION_NAMES)
@pytest.mark.parametrize("build", BUILDS)
def test_no_empty_slot_moves_when_a_comparison_takes_slots_away(builds, build, name):
    cases = list(mid_walk_cases_of(name))
    failures = table_failures(builds[build], cases)
    assert not failures, f"{len(failures)} of {len(cases)} cases:\n" + "\n".join(failures[:10])


TABLES = {"hole patterns": cases_of, "mid-walk": mid_walk_cases_of}


@pytest.mark.parametrize("table", list(TABLES))
@pytest.mark.parametrize("name", FUNCTION_NAMES)
def test_the_table_holds_both_outcomes(name, table):
    # A model that refused everything, or nothing, would make the table
    # check half of what it claims: every function meets a hole in some
    # patterns and misses one in others (heapify: in a one-item list), and
    # some comparison's action puts one in the way of every function's walk.
    outcomes = Counter(Model(*case).outcome()[0][0] for case in TABLES[table](name))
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
