"""Does any call allocate memory beyond the list's own growth?

Each operation runs under tracemalloc on a list built beforehand from items
built beforehand, and its traced peak above what was live just before is set
against a control that runs the same driving loop (the same map, repeat and
deque objects) around a call that allocates nothing: `bool(heap)` for the
one-argument functions, `heap is item` for the two-argument ones. Pushing
grows the list, so its control is `list.append` of the same items onto an
equal list: a push that allocates only what the list's growth needs shows
exactly the same peak.

tracemalloc sees the interpreter's allocators (PyMem_*, PyObject_*), which
are the only ones the interpreter's list and object code use; a direct
malloc or operator new in a native module would be invisible to it, so the
module's imported symbols are listed too (`nm -D --undefined-only`).
"""

import operator
import shutil
import subprocess
import tracemalloc
from collections import deque
from dataclasses import dataclass
from itertools import repeat


def _drain(iterator):
    deque(iterator, maxlen=0)


def _reset_peak():
    reset = getattr(tracemalloc, "reset_peak", None)  # 3.9 and later
    if reset is not None:
        reset()


def traced_peak(setup, action, attempts=3):
    """Bytes at the traced peak of action(state) beyond those live before it.

    The least of a few attempts: a one-time allocation (a cache filled on
    first use, a free list still empty) shows in one attempt only, while an
    allocation the call makes shows in all of them.
    """
    return min(_traced_peak_once(setup, action) for _ in range(attempts))


def _traced_peak_once(setup, action):
    tracemalloc.start()
    try:
        state = setup()
        before, _ = tracemalloc.get_traced_memory()
        _reset_peak()
        action(state)
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    return max(peak - before, 0)


@dataclass
class AllocationCheck:
    item: str
    operation: str
    contender: str
    extra_bytes: int  # beyond the control
    control: str
    control_bytes: int


def _one_arg(fn):
    return lambda heap: _drain(map(fn, repeat(heap, len(heap))))


def _two_arg(fn, stream):
    return lambda heap: _drain(map(fn, repeat(heap), stream))


def _single(fn):
    return lambda heap: fn(heap)


def operations(fns, stream):
    """(name, source heap form, action, control name, control action)."""
    one_control = ("bool(heap)", _one_arg(bool))
    two_control = ("heap is item", _two_arg(operator.is_, stream))
    single_control = ("bool(heap)", _single(bool))
    return [
        ("heapify", "random", _single(fns.heapify), *single_control),
        ("_heapify_max", "random", _single(fns.heapify_max), *single_control),
        ("heappop all", "min", _one_arg(fns.pop), *one_control),
        ("_heappop_max all", "max", _one_arg(fns.pop_max), *one_control),
        ("heapreplace x n", "min", _two_arg(fns.replace, stream), *two_control),
        ("_heapreplace_max x n", "max", _two_arg(fns.replace_max, stream), *two_control),
        ("heappushpop x n", "min", _two_arg(fns.pushpop, stream), *two_control),
        ("heappush x n", "empty", _two_arg(fns.push, stream),
         "list.append", _two_arg(list.append, stream)),
    ]


def check_item_type(item, n, seed, contenders, arrange):
    """AllocationChecks for every operation and contender on one item type."""
    import random

    rng = random.Random(f"{seed}/alloc/{item.name}")
    data, stream = item.make(rng, n), item.make(rng, n)
    sources = {"random": data, "empty": [],
               "min": _arranged(data, arrange.heapify),
               "max": _arranged(data, arrange.heapify_max)}
    results = []
    for contender, fns in contenders:
        for name, source, action, control_name, control in operations(fns, stream):
            def setup():
                return list(sources[source])

            measured = traced_peak(setup, action)
            baseline = traced_peak(setup, control)
            results.append(AllocationCheck(item.name, name, contender, measured - baseline,
                                           control_name, baseline))
    return results


def _arranged(data, arrange):
    heap = list(data)
    arrange(heap)
    return heap


def imported_symbols(shared_object):
    """Every symbol the shared object takes from outside, or None without nm."""
    nm = shutil.which("nm")
    if nm is None:
        return None
    listing = subprocess.run([nm, "-D", "--undefined-only", shared_object],
                             stdout=subprocess.PIPE, text=True, check=True).stdout
    return sorted(line.split()[-1] for line in listing.splitlines() if line.strip())
