"""Calls made where the interpreter's comparison has just run out of
recursion budget.

The interpreter's rich comparison enters one level of recursion before it
asks the operands, and raises RecursionError ("... in comparison") when none
is left. Up to 3.11 that level comes from the counter that Python frames
spend too, the one sys.setrecursionlimit sets; from 3.12 from a fixed budget
of C recursion, which Python-to-Python calls no longer spend; from 3.14
the thread's C stack, counted in bytes. A native answer enters no level
at all.

To reach the exact depth on every interpreter, `at_depth(k, action)` runs
action() inside k nested tuple comparisons: each spends exactly one level of
the comparison's own budget, whichever it is. `comparison_limit(probe)`
finds the least k at which probe(), a call of the module whose comparison
takes the interpreter's path, is refused in its comparison; there the call
itself still succeeds, having one level less to start with.

Everything runs in a fresh thread: a budget not yet spent by the caller, and
a stack large enough for the deepest one (10000 levels on 3.13).

Run as a script, it prints the table in docs/design.md for this
interpreter: `python tests/recursion_depth.py [--generic PATH]`.
"""
import sys
import threading

import _korvel

STACK_BYTES = 256 * 1024 * 1024  # several kilobytes a level under AddressSanitizer
if sys.version_info >= (3, 14):
    # The budget is the thread's C stack itself, counted in bytes, and the
    # refusal reads "Stack overflow (used N kB) in comparison": 8 MB held
    # more than SEARCH_CEILING levels of the chain (measured on 3.14.8), so
    # the thread gets 1 MB, refused within reach whatever a level costs.
    STACK_BYTES = 1024 * 1024
MARK = "in comparison"
SEARCH_CEILING = 1 << 16  # beyond every interpreter's budget


def mixed(value):
    """Odd values as floats, even ones as ints: a pair of these takes the
    interpreter's comparison, which spends exactly the one level that a
    comparison of two exact ints or floats would."""
    return float(value) if value % 2 else value


# (function, heap, item or None): each call makes at least one comparison.
# With `mixed` items the first comparison of every call is of an int with a
# float; the two push-pops make the comparison that answers "not less" and
# the one that answers "less".
HEAP_CALLS = {
    "heappush": ("heappush", [1, 3], 0),
    "heappop": ("heappop", [1, 2, 3], None),
    "heapreplace": ("heapreplace", [1, 2, 3], 5),
    "heappushpop, item smaller": ("heappushpop", [1, 2], 0),
    "heappushpop, item larger": ("heappushpop", [1, 2], 4),
    "heapify": ("heapify", [3, 1, 2], None),
    "_heappop_max": ("_heappop_max", [3, 2, 1], None),
    "_heapreplace_max": ("_heapreplace_max", [3, 2, 1], 0),
    "_heapify_max": ("_heapify_max", [1, 3, 2], None),
}


def heap_call(module, case, make):
    """The call of `case` on items made by `make`, made beforehand: the call
    made at depth is the module's function alone (calling a type or a
    function there would spend a level of its own on some interpreters).
    Returns a function giving (result, the list afterwards)."""
    name, values, item = HEAP_CALLS[case]
    function = getattr(module, name)
    heap = [make(v) for v in values]
    if item is None:
        def call():
            copy = heap[:]
            return function(copy), copy
    else:
        item = make(item)

        def call():
            copy = heap[:]
            return function(copy, item), copy
    return call


def in_thread(body):
    """Runs body() in a new thread with a large stack; returns its result
    or raises its exception."""
    outcome = {}

    def run():
        try:
            outcome["result"] = body()
        except BaseException as error:  # handed back to the caller
            outcome["error"] = error

    previous = threading.stack_size(STACK_BYTES)
    try:
        thread = threading.Thread(target=run)
        thread.start()
    finally:
        threading.stack_size(previous)
    thread.join()
    if "error" in outcome:
        raise outcome["error"]
    return outcome["result"]


class _Trigger:
    """Runs its action when compared for equality, at the bottom of a chain
    of tuple comparisons; keeps what happened."""

    __hash__ = None

    def __init__(self, action):
        self.action = action
        self.outcome = None

    def __eq__(self, other):
        try:
            self.outcome = ("returned", self.action())
        except RecursionError as error:
            # Its text is read later: str() spends a level of its own.
            self.outcome = ("RecursionError", error)
        return True


def _nest(item, k):
    for _ in range(k):
        item = (item,)
    return item


def at_depth(k, action):
    """action()'s outcome, ("returned", result) or ("RecursionError",
    message), run below k nested comparisons; ("chain refused", message)
    when k levels are more than there are. Call it within in_thread."""
    trigger = _Trigger(action)
    try:
        assert _nest(trigger, k) == _nest(_Trigger(None), k)
    except RecursionError as error:  # the chain itself did not reach the action
        return ("chain refused", str(error))
    kind, detail = trigger.outcome
    return (kind, str(detail)) if kind == "RecursionError" else (kind, detail)


def _refused_in_comparison(outcome):
    return outcome[0] == "RecursionError" and MARK in outcome[1]


def comparison_limit(probe, *others):
    """The least k at which at_depth(k, probe) is refused in comparison, and
    the outcomes of at_depth(k, other) for each of `others`, run from the
    same frame as the probe (up to 3.11 a frame more would be a level
    less). Call it within in_thread."""
    low, high = 0, SEARCH_CEILING
    while low < high:
        middle = (low + high) // 2
        if at_depth(middle, probe)[0] != "returned":
            high = middle
        else:
            low = middle + 1
    outcome = at_depth(low, probe)
    # One level more than the probe had just before: its call was made and
    # its comparison refused, not the call itself.
    assert _refused_in_comparison(outcome), outcome
    assert at_depth(low - 1, probe)[0] == "returned"
    outcomes = []
    for other in others:  # a loop, not a comprehension: no frame of its own
        outcomes.append(at_depth(low, other))
    return low, outcomes


def python_frames_spend_the_budget():
    """Whether the comparison's budget shrinks as plain Python frames are
    entered (no C code between them)."""

    def nested(levels):
        return nested(levels - 1) if levels else comparison_limit(
            heap_call(_korvel, "heapify", mixed))[0]

    return in_thread(lambda: nested(0) - nested(20)) == 20


def main(argv):
    import argparse

    import generic_build  # beside this script

    parser = argparse.ArgumentParser()
    parser.add_argument("--generic", help="path of a build with KORVEL_GENERIC_COMPARE=ON")
    args = parser.parse_args(argv)
    generic = None
    if args.generic:
        generic = generic_build.load(args.generic)

    print(f"Python {sys.version.split()[0]}; Python frames spend the comparison's budget: "
          f"{python_frames_spend_the_budget()}; sys.getrecursionlimit() = "
          f"{sys.getrecursionlimit()}")
    print("| call | levels left for the comparison | native, exact ints, there"
          + (" | generic build, exact ints, there | levels at which the generic"
             " build's own call on exact ints is refused | native there" if generic else "")
          + " |")
    print("|---|---|---" + ("|---|---|---" if generic else "") + "|")
    for case in HEAP_CALLS:
        def row(case=case):
            others = [heap_call(_korvel, case, int)]
            if generic:
                others.append(heap_call(generic, case, int))
            k, outcomes = comparison_limit(heap_call(_korvel, case, mixed), *others)
            cells = [str(k)] + [outcome[0] for outcome in outcomes]
            if generic:
                # The test's depth where the budget is in bytes: two paths to
                # the same comparison differ by a few of them.
                own, (native_there,) = comparison_limit(others[1], others[0])
                cells += [str(own), native_there[0]]
            return cells
        print(f"| {case} | " + " | ".join(in_thread(row)) + " |")


if __name__ == "__main__":
    main(sys.argv[1:])
