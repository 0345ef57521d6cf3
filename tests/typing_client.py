"""Client code for the type checker, never run: test_typing.py has mypy check
it against the installed stubs with --strict, which warns about unused
ignores.

The first part is code that must pass as it stands. The second states the
types that must be inferred, with assert_type. The third holds mistakes
that must be rejected: each carries `# type: ignore[code]` with the error
code mypy must give for it, so a line that stops being an error (or fails
for another reason) fails the check.
"""
from typing import List, Tuple, Type

from typing_extensions import assert_type

import _korvel
from _korvel import (
    _heapify_max,
    _heappop_max,
    _heapreplace_max,
    heapify,
    heapify_max,
    heappop,
    heappop_max,
    heappush,
    heappush_max,
    heappushpop,
    heappushpop_max,
    heapreplace,
    heapreplace_max,
)

# --- code that must pass -------------------------------------------------------


def k_smallest(values: List[int], k: int) -> List[int]:
    heap = list(values)
    heapify(heap)
    return [heappop(heap) for _ in range(min(k, len(heap)))]


def running_top(values: List[float], size: int) -> List[float]:
    heap: List[float] = []
    for value in values:
        if len(heap) < size:
            heappush(heap, value)
        else:
            heappushpop(heap, value)
    return heap


def drain_largest_first(words: List[str]) -> List[str]:
    heap = list(words)
    _heapify_max(heap)
    out: List[str] = []
    while heap:
        out.append(_heappop_max(heap))
    return out


def k_smallest_of_a_stream(values: List[int], k: int) -> List[int]:
    kept: List[int] = []
    for value in values:
        if len(kept) < k:
            heappush_max(kept, value)
        elif kept and value < kept[0]:
            heapreplace_max(kept, value)
    out = [heappop_max(kept) for _ in range(len(kept))]
    heapify_max(out)
    return out


def swap_roots(tasks: List[Tuple[int, str]], task: Tuple[int, str]) -> Tuple[int, str]:
    if not tasks:
        return task
    heapreplace(tasks, task)
    return _heapreplace_max(tasks, task)


class Job:
    def __init__(self, priority: int) -> None:
        self.priority = priority

    def __lt__(self, other: "Job") -> bool:
        return self.priority < other.priority


def next_job(jobs: List[Job]) -> Job:
    return heappop(jobs)


class JobList(List[Job]):
    pass


def next_from_subclass(jobs: JobList) -> Job:
    return heappop(jobs)


ABOUT: str = _korvel.__about__

def shortest_first(edges: List[Tuple[float, str]]) -> List[str]:
    queue = _korvel.KeyedHeap(edges)
    queue.push(0, "start")
    order: List[str] = []
    while queue:
        _, node = queue.pop()
        order.append(node)
    return order


def latest_first(jobs: List[Tuple[int, bytes]]) -> List[Tuple[int, bytes]]:
    queue = _korvel.KeyedHeap(jobs, keys=int, reverse=True)
    return queue.popall()


# --- types that must be inferred --------------------------------------------------
# The stubs are generic: the item type flows from the list to the result
# instead of decaying to Any, which assert_type would not accept.

ints: List[int] = [3, 1, 2]
strs: List[str] = ["b", "a"]
floats: List[float] = [1.5]
pairs: List[Tuple[int, str]] = [(2, "b")]
objects: List[object] = []

assert_type(heappop(ints), int)
assert_type(heappushpop(strs, "x"), str)
assert_type(heapreplace(pairs, (1, "a")), Tuple[int, str])
assert_type(_heappop_max(floats), float)
assert_type(_heapreplace_max(ints, 3), int)
assert_type(_korvel.__about__, str)
assert_type(heappush(ints, 1), None)
assert_type(heapify(ints), None)
assert_type(_heapify_max(ints), None)
assert_type(heappushpop_max(strs, "x"), str)
assert_type(heappop_max(pairs), Tuple[int, str])
assert_type(heapreplace_max(floats, 2.5), float)
assert_type(heappush_max(ints, 1), None)
assert_type(heapify_max(ints), None)

float_queue = _korvel.KeyedHeap([(1.5, "a")])
int_queue = _korvel.KeyedHeap([(1, b"a")], keys=int)
assert_type(float_queue, _korvel.KeyedHeap[float, str])
assert_type(int_queue, _korvel.KeyedHeap[int, bytes])
assert_type(float_queue.pop(), Tuple[float, str])
assert_type(int_queue.pushpop(2, b"b"), Tuple[int, bytes])
assert_type(int_queue.popall(), List[Tuple[int, bytes]])
assert_type(float_queue.copy(), _korvel.KeyedHeap[float, str])
assert_type(float_queue.push(2, "b"), None)
assert_type(int_queue.keys, Type[int])

tracked = _korvel.KeyedHeap([(1, "a")], handles=True)
assert_type(tracked, _korvel.KeyedHeap[float, str, _korvel.KeyedHeap.Handle])
handle = tracked.push(2, "b")
assert_type(handle, _korvel.KeyedHeap.Handle)
assert_type(tracked.update(handle, 0.5), None)
assert_type(tracked[handle], Tuple[float, str])
assert_type(tracked.remove(handle), Tuple[float, str])
assert_type(handle in tracked, bool)
assert_type(tracked.pushpop(0, "c"), Tuple[float, str])

# --- mistakes that must be rejected, each with its error code ------------------------

x: str = heappop(ints)  # type: ignore[assignment]
# A list is invariant in its item type, so a foreign item leaves no type to
# solve the item variable with; mypy says so under its "misc" code.
heappush(ints, "x")  # type: ignore[misc]
heapreplace(ints, 1.5)  # type: ignore[misc]
heapify((3, 1, 2))  # type: ignore[arg-type]
heappush(objects, object())  # type: ignore[type-var]
y: bytes = _heappop_max(ints)  # type: ignore[assignment]
z: bytes = heappop_max(ints)  # type: ignore[assignment]
heappush_max(ints, "x")  # type: ignore[misc]
heappushpop_max(ints)  # type: ignore[call-arg]
heapify_max((3, 1, 2))  # type: ignore[arg-type]
heappop(ints, 0)  # type: ignore[call-arg]
heappushpop(ints)  # type: ignore[call-arg]
heappush(ints, item=1)  # type: ignore[call-arg]
n: int = _korvel.__about__  # type: ignore[assignment]
_korvel.heappeek(ints)  # type: ignore[attr-defined]
float_queue.push("1", "x")  # type: ignore[arg-type]
int_queue.push(1, "not bytes")  # type: ignore[arg-type]
int_queue.push(1.5, b"x")  # type: ignore[arg-type]
w: str = int_queue.pop()[0]  # type: ignore[assignment]
float_queue.push(key=1, item="x")  # type: ignore[call-arg]
# Only a heap made with handles=True gives handles and takes them in update.
float_queue.update(handle, 1.0)  # type: ignore[misc]
tracked.update(handle, "1")  # type: ignore[arg-type]
tracked.remove(1)  # type: ignore[arg-type]
