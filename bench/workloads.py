"""What is measured: the workloads, the inputs they get, and what they must produce.

A workload is run by a contender (contenders.py) as a Plan: `prepare` builds
fresh untimed state (one copy of the input per batch member), `run` does the
timed work, `contents` reads back what the first copy holds afterwards. When
the harness verifies a plan it runs it once with a collecting `drain`, and
compares the collected outputs and the final contents with `expected`, which
simulates the same priority-queue semantics with a plain sorted list.
"""

import bisect
import math
import random
from collections import deque
from dataclasses import dataclass, field
from typing import Any, Callable, List, Optional

TOPK_STREAM_FULL = 10**6
TOPK_STREAM_QUICK = 10**4
TOPK_SIZES = (10, 1000)


@dataclass(frozen=True)
class Workload:
    name: str
    title: str
    unit: str  # what one operation is, for "ns per <unit>"
    form: Optional[str]  # heap form the final list must have: "min", "max" or None
    streaming: bool = False  # fixed-length stream through a k-item heap
    k: int = 0

    def reference(self, n):
        """What to set beside the measured comparisons per operation.

        Heapify is linear: its count per item is the total divided by n. Every
        other operation walks one root-to-leaf path of the heap it works on.
        """
        if self.name.startswith("heapify"):
            return ("total / n", 1.0)
        if self.streaming:
            return ("log2 k", math.log2(self.k))
        return ("log2 n", math.log2(max(n, 2)))


SIZED = (
    Workload("push", "push n items into an empty list", "push", "min"),
    Workload("pop", "pop all n items of a heap", "pop", None),
    Workload("heapify_random", "heapify a random list", "item", "min"),
    Workload("heapify_sorted", "heapify a sorted list", "item", "min"),
    Workload("heapify_reversed", "heapify a reverse-sorted list", "item", "min"),
    Workload("heapsort", "heapify, then pop all into a list", "item", None),
    Workload("replace", "n heapreplace calls on an n-item heap", "replace", "min"),
    Workload("pop_max", "_heappop_max all n items", "pop", None),
    Workload("heapify_max", "_heapify_max a random list", "item", "max"),
    Workload("replace_max", "n _heapreplace_max calls on an n-item heap", "replace", "max"),
    Workload("scheduler", "n steps: pop the earliest event, push a later one", "step", "min"),
)

STREAMING = tuple(
    Workload(f"topk_{how}_k{k}", f"top-{k} of a stream with {fn}", "item", "min", True, k)
    for how, fn in (("pushpop", "heappushpop"), ("replace", "h[0] < x and heapreplace"))
    for k in TOPK_SIZES
)

WORKLOADS = SIZED + STREAMING
BY_NAME = {w.name: w for w in WORKLOADS}


def discard(iterator):
    deque(iterator, maxlen=0)


class Collector:
    """A drain that keeps what it is given, for verification runs."""

    def __init__(self):
        self.outputs = []

    def __call__(self, iterator):
        self.outputs.extend(iterator)


@dataclass
class Inputs:
    """Everything a workload needs for one (item type, n), made on demand."""

    item: Any
    n: int
    seed: int
    copies: int = 1
    drain: Callable = discard
    heapify: Optional[Callable] = None  # builds the pre-arranged heaps
    heapify_max: Optional[Callable] = None
    _cache: dict = field(default_factory=dict)

    def _memo(self, name, make):
        if name not in self._cache:
            self._cache[name] = make()
        return self._cache[name]

    def _random(self, salt, count):
        return self.item.make(random.Random(f"{self.seed}/{salt}/{self.n}"), count)

    @property
    def data(self) -> List[Any]:
        return self._memo("data", lambda: self._random("data", self.n))

    @property
    def ascending(self):
        return self._memo("ascending", lambda: sorted(self.data))

    @property
    def descending(self):
        return self._memo("descending", lambda: self.ascending[::-1])

    @property
    def stream(self):
        """Items fed to replace workloads, or the stream of a top-k workload."""
        return self._memo("stream", lambda: self._random("stream", self.n))

    @property
    def steps(self):
        rng = random.Random(f"{self.seed}/steps/{self.n}")
        return self._memo("steps", lambda: self.item.make_steps(rng, self.n))

    @property
    def min_heap(self):
        return self._memo("min_heap", lambda: self._arranged(self.heapify))

    @property
    def max_heap(self):
        return self._memo("max_heap", lambda: self._arranged(self.heapify_max))

    def _arranged(self, arrange):
        heap = list(self.data)
        arrange(heap)
        return heap

    def topk_start(self, k):
        """The first k items of the stream, which the top-k heap starts with."""
        return self.stream[:k]

    def topk_rest(self, k):
        return self._memo(f"rest{k}", lambda: self.stream[k:])

    def with_drain(self, drain, copies=1):
        twin = Inputs(self.item, self.n, self.seed, copies, drain, self.heapify,
                      self.heapify_max, self._cache)
        return twin


@dataclass
class Plan:
    prepare: Callable[[], Any]
    run: Callable[[Any], None]
    contents: Callable[[Any], List[Any]]  # the first copy's items afterwards
    form_of: Optional[Callable[[Any], List[Any]]] = None  # list to check heap form on
    yields_outputs: bool = True  # False: the plan answers without per-item results
    # What the first copy removed, for a plan that hands nothing to its drain.
    removed: Optional[Callable[[Any], List[Any]]] = None


@dataclass
class Expected:
    outputs: Optional[List[Any]]  # None: outputs are not compared
    contents: List[Any]  # sorted
    ordered: bool = False  # the contents must come out in exactly this order


def _sorted_model_replace(start, stream, take_last):
    model = sorted(start)
    outputs = []
    for x in stream:
        outputs.append(model.pop() if take_last else model.pop(0))
        bisect.insort(model, x)
    return outputs, model


def _sorted_model_topk(start, stream):
    model = sorted(start)
    outputs = []
    for x in stream:
        if model[0] < x:
            outputs.append(model.pop(0))
            bisect.insort(model, x)
        else:
            outputs.append(x)
    return outputs, model


def _sorted_model_scheduler(start, steps, advance):
    model = sorted(start)
    for step in steps:
        bisect.insort(model, advance(model.pop(0), step))
    return model


def expected(workload, inputs):
    """What any correct priority queue produces for this workload."""
    name = workload.name
    if workload.streaming:
        k = workload.k
        outputs, final = _sorted_model_topk(inputs.topk_start(k), inputs.topk_rest(k))
        return Expected(outputs if "pushpop" in name else None, final)
    if name in ("push", "heapify_random", "heapify_sorted", "heapify_reversed", "heapify_max"):
        return Expected(None, inputs.ascending)
    if name == "pop":
        return Expected(inputs.ascending, [])
    if name == "pop_max":
        return Expected(inputs.descending, [])
    if name == "heapsort":
        return Expected(None, inputs.ascending, ordered=True)
    if name in ("replace", "replace_max"):
        outputs, final = _sorted_model_replace(inputs.data, inputs.stream, name == "replace_max")
        return Expected(outputs, final)
    if name == "scheduler":
        return Expected(None, _sorted_model_scheduler(inputs.data, inputs.steps,
                                                      inputs.item.advance))
    raise KeyError(name)


def is_heap(items, form):
    """Is the list in min-heap (or max-heap) form, using only less-than?"""
    for child in range(1, len(items)):
        parent = items[(child - 1) >> 1]
        if form == "min" and items[child] < parent:
            return False
        if form == "max" and parent < items[child]:
            return False
    return True


def operations(workload, n):
    """How many operations one copy of the workload performs."""
    if workload.streaming:
        return n - workload.k
    return n


def applies(workload, item):
    return workload.name != "scheduler" or item.advance is not None
