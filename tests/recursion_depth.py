"""Where the interpreter's comparison runs out of recursion budget, and the
module's calls made right there.

The interpreter's rich comparison enters one level of recursion before it
asks the operands, and raises RecursionError ("... in comparison") when none
is left. Which counter that level comes from depends on the interpreter:
up to 3.11 the one that Python frames spend too and sys.setrecursionlimit
sets; from 3.12 a fixed budget of C recursion, which Python-to-Python calls
no longer spend but each entry into the evaluation loop from C code does.
A native answer enters no level at all.

`at_comparison_limit(action)` descends, one level of both counters at a
time, to the first depth where a generic comparison made inside a call of
the module fails that way, and runs `action` there, where the call itself
still succeeds. It runs in a fresh thread (a fresh budget, and a stack
large enough for the deepest budget) with the Python limit raised far above
the C one from 3.12 on, so that the counter measured is the comparison's.

Run as a script, it prints the table in docs/design.md for this
interpreter: `python tests/recursion_depth.py [--module PATH]`.
"""
import sys
import threading

import _korvel

# The C budget is 10000 levels on 3.13; a level through map() and the
# evaluation loop takes a few hundred bytes of C stack, several kilobytes
# under AddressSanitizer.
STACK_BYTES = 512 * 1024 * 1024
PYTHON_LIMIT_FROM_312 = 1_000_000
MARK = "in comparison"


class IntSub(int):
    """An int subclass with nothing of its own: its pairs take the
    interpreter's comparison."""

    __slots__ = ()


# Each function, called on a small heap built from `make` (an item type),
# makes at least one comparison.
def _calls(module):
    return {
        "heappush": lambda make: module.heappush([make(1), make(3)], make(0)),
        "heappop": lambda make: module.heappop([make(1), make(2), make(3)]),
        "heapreplace": lambda make: module.heapreplace([make(1), make(2), make(3)], make(5)),
        "heappushpop": lambda make: module.heappushpop([make(1), make(2)], make(5)),
        "heapify": lambda make: module.heapify([make(3), make(1), make(2)]),
        "_heappop_max": lambda make: module._heappop_max([make(3), make(2), make(1)]),
        "_heapreplace_max": lambda make: module._heapreplace_max(
            [make(3), make(2), make(1)], make(0)),
        "_heapify_max": lambda make: module._heapify_max([make(1), make(3), make(2)]),
    }


CALLS = _calls(_korvel)
FUNCTIONS = tuple(CALLS)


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


class _Limit:
    """The Python recursion limit raised from 3.12 on, for the C budget to
    be the one that runs out."""

    def __enter__(self):
        self.previous = sys.getrecursionlimit()
        if sys.version_info >= (3, 12):
            sys.setrecursionlimit(PYTHON_LIMIT_FROM_312)

    def __exit__(self, *exc):
        sys.setrecursionlimit(self.previous)


def _comparison_refused(probe):
    try:
        probe()
    except RecursionError as error:
        if MARK in str(error):
            return True
        raise AssertionError(
            f"the probe's call itself was refused ({error}), before its comparison: "
            "the descent skipped the depth it looks for") from None
    return False


def _descend(probe, action, depth, found):
    # Called through map(): one Python frame entered from C per level, which
    # spends one level of whichever counter the interpreter keeps.
    if _comparison_refused(probe):
        found["depth"] = depth
        return action()
    return next(map(_descend, (probe,), (action,), (depth + 1,), (found,)))


def at_comparison_limit(action, probe=None):
    """Returns (depth, action's result): the result of action() run at the
    first depth, counted from a fresh thread, where `probe` (by default a
    heapify of two int-subclass items) raises RecursionError in comparison."""
    probe = probe or (lambda: _korvel.heapify([IntSub(2), IntSub(1)]))

    def body():
        found = {}
        result = _descend(probe, action, 0, found)
        return found["depth"], result

    with _Limit():
        return in_thread(body)


def first_refusal(call):
    """The depth from a fresh thread at which call() first raises
    RecursionError, with its message."""

    def descend(depth):
        try:
            call()
        except RecursionError as error:
            return depth, str(error)
        return next(map(descend, (depth + 1,)))

    with _Limit():
        return in_thread(lambda: descend(0))


def python_frames_spend_comparison_budget():
    """Whether plain Python recursion (no C in between) at the default limit
    ends in the probe's comparison being refused, rather than in a frame."""

    def descend():
        try:
            _korvel.heapify([IntSub(2), IntSub(1)])
        except RecursionError as error:
            return MARK in str(error)
        try:
            return descend()
        except RecursionError:
            return False  # the frame limit came first

    return in_thread(descend)


def table(modules):
    """Rows of (function, {column: depth}) for the markdown table."""
    columns = {}
    for label, module in modules:
        calls = _calls(module)
        for item_label, make in (("int", int), ("int subclass", IntSub)):
            columns[f"{label}, {item_label}"] = {
                name: first_refusal(lambda c=call: c(make)) for name, call in calls.items()}
    return columns


def main(argv):
    import argparse
    import importlib.util

    parser = argparse.ArgumentParser()
    parser.add_argument("--generic", help="path of a build with KORVEL_GENERIC_COMPARE=ON")
    args = parser.parse_args(argv)
    modules = [("native", _korvel)]
    if args.generic:
        spec = importlib.util.spec_from_file_location("_korvel", args.generic)
        generic = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(generic)
        sys.modules["_korvel"] = _korvel
        modules.append(("generic", generic))
    print(f"Python {sys.version.split()[0]}: plain Python recursion spends the comparison's "
          f"budget: {python_frames_spend_comparison_budget()}; Python limit "
          f"{sys.getrecursionlimit()}")
    columns = table(modules)
    names = list(columns)
    print("| function | " + " | ".join(names) + " |")
    print("|---" * (len(names) + 1) + "|")
    for function in FUNCTIONS:
        cells = []
        for name in names:
            depth, message = columns[name][function]
            cells.append(f"{depth} ({message.split(' while ')[-1].split(' in ')[-1]})")
        print(f"| {function} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main(sys.argv[1:])
