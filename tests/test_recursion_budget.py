"""A native answer spends none of the recursion budget that the
interpreter's comparison spends (tests/recursion_depth.py says which budget
that is on each interpreter).

For every function, the depth is found at which the same call on an int and
a float is refused in its comparison; made there on exact ints, floats,
strs or tuples of those, the call must still give what it gives anywhere
else. A build that asked the interpreter's comparison again for any native
answer, "not less" included, is refused there; the generic build shows it.
"""
import json
import os
import subprocess
import sys

import pytest

import _korvel
import recursion_depth
from harness import FUNCTION_NAMES, TAKES_ITEM
from recursion_depth import HEAP_CALLS, at_depth, comparison_limit, heap_call, in_thread, mixed

STACK_IN_BYTES = sys.version_info >= (3, 14)

FAMILIES = {
    "int": int,
    "wide int": lambda v: (v - 5) << 70,
    "float": float,
    "str": lambda v: "".join(["\u0101", chr(0x61 + v)]),
    "tuple": lambda v: (v // 2, "k", float(v)),
}


@pytest.mark.parametrize("family", list(FAMILIES))
@pytest.mark.parametrize("case", list(HEAP_CALLS))
def test_native_answers_work_where_the_interpreter_refuses_to_compare(generic, case, family):
    make = FAMILIES[family]
    expected = heap_call(_korvel, case, make)()
    native = heap_call(_korvel, case, make)
    generic_call = heap_call(generic, case, make)
    # From 3.14 the budget is in bytes of C stack, and two paths to the same
    # comparison differ by a few: the depth is the one that refuses the
    # generic build's own call.
    probe = generic_call if STACK_IN_BYTES else heap_call(_korvel, case, mixed)
    k, (native_there, generic_there) = in_thread(
        lambda: comparison_limit(probe, native, generic_call))
    assert native_there == ("returned", expected), f"at {k} levels"
    # The same items compared by the interpreter are refused at that depth:
    # the depth is the one that tells the two apart.
    assert generic_there[0] == "RecursionError"
    assert recursion_depth.MARK in generic_there[1]


# Run in a child: a budget miscounted by native answers ends in a fatal
# error or a crash, which the child's exit status shows.
NATIVE_WORK_NEAR_THE_BUDGET = r"""
import os
import subprocess
import sys
import _korvel

def deepest(n=0):
    try:
        return deepest(n + 1)
    except RecursionError:
        return n

def down(levels, then):
    return then() if levels == 0 else down(levels - 1, then)

FAMILIES = [lambda i: (i % 1000, "x"), lambda i: (i % 7, i), int, float, str]

def native_answers():
    # Tens of thousands of comparisons, every one answered natively.
    for make in FAMILIES:
        heap = [make(i) for i in range(4000, 0, -1)]
        _korvel.heapify(heap)
        for i in range(4000):
            _korvel.heappushpop(heap, make(i))
            _korvel.heappush(heap, make(i))
            _korvel.heappop(heap)
        _korvel._heapify_max(heap)
    return deepest()

def nested(depth):
    item = ()
    for _ in range(depth):
        item = (item,)
    return item

budget = deepest()
below = budget - 20
reached = below + down(below, native_answers)
# A C-level recursion far past any budget: refused, not overflowing the stack.
try:
    nested(200000) < nested(200000)
    refused = False
except RecursionError:
    refused = True
print(budget, reached, refused)
"""


def test_native_answers_near_the_budget_leave_it_as_it_was():
    done = subprocess.run([sys.executable, "-c", NATIVE_WORK_NEAR_THE_BUDGET],
                          env=dict(os.environ, PYTHONPATH=os.path.dirname(_korvel.__file__)),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)
    assert done.returncode == 0, done.stderr[-2000:]
    budget, reached, refused = done.stdout.split()
    # The frames between the two measurements differ by a few levels.
    assert abs(int(reached) - int(budget)) <= 5, (budget, reached)
    assert refused == "True"


# argv: the module's file, the function's name, whether it takes an item,
# and whether to call it at all (the control runs the same frames without).
# At every depth from a little below the recursion limit to past it, the
# deepest frame calls the function on tuples that only a whole tuple walk
# orders (their first items are equal), then finds how much deeper Python
# code can still go. A native comparison that left the thread's recursion
# state otherwise than it found it (a level not given back, or the thread
# left marked as overflowed after a refusal at the limit, so that the next
# frames pass the limit unchecked) shows in those depths, or as the
# interpreter's fatal error.
AT_EVERY_DEPTH = r"""
import importlib.util, json, sys

found = importlib.util.spec_from_file_location("_korvel", sys.argv[1])
module = importlib.util.module_from_spec(found)
found.loader.exec_module(module)
function = getattr(module, sys.argv[2])
takes_item, calls = sys.argv[3] == "1", sys.argv[4] == "1"
TEMPLATE = [(0, "k%02d" % i) for i in (5, 9, 2, 7, 1, 8, 3, 6, 4, 0)]
ITEM = (0, "k50")

def deepest(n=0):
    try:
        return deepest(n + 1)
    except RecursionError:
        return n

def down(levels, then):
    return then() if levels == 0 else down(levels - 1, then)

def work_then_probe():
    # Made in this frame, the deepest of the descent: no frame of its own,
    # so that at the limit it is the module's comparison that meets it.
    heap = TEMPLATE[:]
    if calls:
        if takes_item:
            function(heap, ITEM)
        else:
            function(heap)
    return deepest()

budget = deepest()
rows = []
for levels in range(budget - 40, budget + 5):
    try:
        rows.append([levels, down(levels, work_then_probe)])
    except RecursionError:
        rows.append([levels, None])
print(json.dumps(rows))
"""


@pytest.fixture(scope="module")
def native_copies(foreign_int_layout):
    return {"native": _korvel.__file__, "foreign int layout": foreign_int_layout.__file__}


@pytest.mark.parametrize("name", FUNCTION_NAMES)
@pytest.mark.parametrize("copy", ["native", "foreign int layout"])
def test_native_tuple_comparisons_at_the_limit_leave_the_recursion_state_as_found(
        native_copies, copy, name):
    def run(calls):
        done = subprocess.run(
            [sys.executable, "-c", AT_EVERY_DEPTH, native_copies[copy], name,
             "1" if name in TAKES_ITEM else "0", "1" if calls else "0"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True,
            timeout=120)
        # A fatal error's first line says what happened; its traceback follows.
        assert done.returncode == 0, (calls, done.returncode, done.stderr[:200])
        return json.loads(done.stdout)

    with_calls, without = run(True), run(False)
    # The depths reached from every depth are those of the same frames
    # without the call, and the descent reached the limit at least once
    # (a depth with no room for the last frame).
    assert with_calls == without
    assert any(reached is None for _, reached in with_calls)
    assert sum(reached is not None for _, reached in with_calls) >= 30
