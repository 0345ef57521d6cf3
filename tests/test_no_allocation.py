"""No call allocates memory of its own: a call that leaves the list's item
array as it is (every heapify, replace and push-pop; a pop that keeps the
array, a push into spare room) allocates nothing at all, not even for a
moment.

tracemalloc sees every allocation of the interpreter's allocators, which is
where anything the module or the interpreter code it calls could allocate
comes from. Each case runs many calls on a list and items built beforehand
and compares the traced peak above what was live before with that of a
control: the same loop calling a builtin that allocates nothing. The least
of a few attempts is taken, so that a cache the interpreter fills on first
use cannot pass for an allocation of the call. An object taken from one of
the interpreter's free lists (small tuples, floats, lists) never reaches the
allocator and so is not seen; any other allocation is, a transient one too.
"""
import operator
import re
import shutil
import subprocess
import sys
import tracemalloc
from collections import deque
from itertools import repeat

import pytest

import _korvel

N = 1000
CALLS = 200  # pops leave N - CALLS items, more than half the array: no shrink
ATTEMPTS = 3  # a cache filled on first use shows in one attempt, a call's allocation in all


class IntSub(int):
    """An int subclass: its pairs take the guarded rich comparison."""

    __slots__ = ()


ITEMS = {
    "int": lambda i: (i * 7919) % 100003,
    "wide int": lambda i: (1 << 70) + (i * 7919) % 100003,
    "float": lambda i: ((i * 7919) % 100003) / 7.0,
    "str": lambda i: format((i * 7919) % 100003, "016x"),
    "tuple": lambda i: ((i * 7919) % 1009, i),
    "int subclass": lambda i: IntSub((i * 7919) % 100003),
}


def with_room(items, room):
    """A list of `items` whose array has room for `room` more."""
    heap = list(items) + [None] * room
    del heap[len(items):]
    return heap


def arranged(items, heapify):
    heap = list(items)
    heapify(heap)
    return heap


def drive(fn, *arguments):
    # map, repeat and a zero-length deque: a loop that allocates the same few
    # objects whatever it calls, and keeps none of the answers.
    deque(map(fn, *arguments), maxlen=0)


def each_pop(fn):
    return lambda heap, stream: drive(fn, repeat(heap, CALLS))


def each_item(fn):
    return lambda heap, stream: drive(fn, repeat(heap), stream)


def once(fn):
    return lambda heap, stream: fn(heap)


# (name, how the list is made from the items, the calls, the control's calls)
OPERATIONS = [
    ("heapify", list, once(_korvel.heapify), once(bool)),
    ("_heapify_max", list, once(_korvel._heapify_max), once(bool)),
    ("heappop", lambda items: arranged(items, _korvel.heapify), each_pop(_korvel.heappop),
     each_pop(bool)),
    ("_heappop_max", lambda items: arranged(items, _korvel._heapify_max),
     each_pop(_korvel._heappop_max), each_pop(bool)),
    ("heapreplace", lambda items: arranged(items, _korvel.heapify),
     each_item(_korvel.heapreplace), each_item(operator.is_)),
    ("_heapreplace_max", lambda items: arranged(items, _korvel._heapify_max),
     each_item(_korvel._heapreplace_max), each_item(operator.is_)),
    ("heappushpop", lambda items: arranged(items, _korvel.heapify),
     each_item(_korvel.heappushpop), each_item(operator.is_)),
    ("heappush", lambda items: with_room(arranged(items, _korvel.heapify), CALLS),
     each_item(_korvel.heappush), each_item(operator.is_)),
    ("heapify_max", list, once(_korvel.heapify_max), once(bool)),
    ("heappop_max", lambda items: arranged(items, _korvel.heapify_max),
     each_pop(_korvel.heappop_max), each_pop(bool)),
    ("heapreplace_max", lambda items: arranged(items, _korvel.heapify_max),
     each_item(_korvel.heapreplace_max), each_item(operator.is_)),
    ("heappushpop_max", lambda items: arranged(items, _korvel.heapify_max),
     each_item(_korvel.heappushpop_max), each_item(operator.is_)),
    ("heappush_max", lambda items: with_room(arranged(items, _korvel.heapify_max), CALLS),
     each_item(_korvel.heappush_max), each_item(operator.is_)),
]


def traced_peak(make_list, calls, stream):
    """Bytes at the traced peak of calls(list, stream) above what was live
    before them: the least of a few attempts."""
    peaks = []
    for _ in range(ATTEMPTS):
        heap = make_list()
        tracemalloc.start()
        try:
            before, _ = tracemalloc.get_traced_memory()
            if hasattr(tracemalloc, "reset_peak"):  # 3.9 and later
                tracemalloc.reset_peak()
            calls(heap, stream)
            _, peak = tracemalloc.get_traced_memory()
        finally:
            tracemalloc.stop()
        peaks.append(peak - before)
    return min(peaks)


@pytest.mark.parametrize("item", ITEMS)
@pytest.mark.parametrize("name, make, calls, control", OPERATIONS,
                         ids=[operation[0] for operation in OPERATIONS])
def test_a_call_that_keeps_the_array_allocates_nothing(item, name, make, calls, control):
    # Every item lives in `items` throughout: nothing a call removes is freed.
    items = [ITEMS[item](i) for i in range(N)]
    stream = [ITEMS[item](N + i) for i in range(CALLS)]

    def make_list():
        return make(items)

    measured = traced_peak(make_list, calls, stream)
    baseline = traced_peak(make_list, control, stream)
    assert measured <= baseline, f"{name} on {item}: {measured - baseline} bytes beyond the control"
    # The case is what it says: the calls kept the list's item array.
    heap = make_list()
    size = sys.getsizeof(heap)
    calls(heap, stream)
    assert sys.getsizeof(heap) == size


# Memory that bypasses the interpreter's allocators would be invisible to
# tracemalloc: the module must take no allocator from the C library or the
# C++ runtime (the interpreter's own are seen above).
FOREIGN_ALLOCATORS = re.compile(
    r"^(malloc|calloc|realloc|reallocarray|free|posix_memalign|aligned_alloc|memalign|valloc"
    r"|pvalloc|mmap|mmap64|sbrk|brk|strdup|strndup|_Zn[wa].*|_Zd[la].*)(@.*)?$")


def test_the_module_takes_no_allocator_outside_the_interpreter():
    if shutil.which("nm") is None:
        pytest.skip("nm is not installed")
    listing = subprocess.run(["nm", "-D", "--undefined-only", _korvel.__file__], check=True,
                             capture_output=True, text=True).stdout
    imported = [line.split()[-1] for line in listing.splitlines() if line.strip()]
    assert imported, "nm listed no imported symbol at all"
    assert [name for name in imported if FOREIGN_ALLOCATORS.match(name)] == []
