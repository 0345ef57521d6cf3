"""The keyed heap's contenders: each turns a keyed workload into a Plan.

A contender is a priority queue of (key, item) entries driven the way its
users would drive it: the fastest loop that stays in C where the operation
is one call (map over the inputs, drained by a zero-length deque), and one
Python loop of the same shape for every contender where a step takes two
calls (the steady queue's pop, then push). Every plan works on its own
freshly made keys and items, so no contender finds another's objects warm
in the cache; every plan also keeps its items referenced outside the queue,
as a program's items mostly are, so that no pop frees one.

Contenders:
- KeyedHeap: the module's type.
- tuples: the module's list functions on (key, count, item) tuples, the
  count (itertools.count) keeping equal keys first in, first out, as users
  write it.
- iheap: PyPI's native indexed heap of float priorities. It holds no Python
  object, so it is measured on the keys alone, without the list of items a
  user would keep beside it: the stricter baseline. iheap+items is the same
  heap with that list, as its users drive it.
- limit: bench/floor/keyed_limit.cpp, the interpreter's call of the method
  plus std's heap algorithms over 24-byte entries, nothing guarded.
- radix-heap: PyPI's radix heap, on its own monotone workload only (a key
  pushed is never below the last key popped), beside the keyed heap and the
  limit on the same workload.
"""

import bisect
from array import array
from collections import deque
from itertools import count, repeat
from operator import itemgetter

from workloads import Plan

KEY_KINDS = ("float", "int")


def discard(iterator):
    deque(iterator, maxlen=0)


class KeyedInputs:
    """The keys and items of one (key kind, n), and a drain for outputs.

    Keys are kept in an array and items as their numbers, so that every
    call of `keys()`/`items()` makes new objects: each contender gets its
    own copy, allocated in push order as a user's would be."""

    def __init__(self, kind, n, rng, copies=1, drain=discard):
        self.kind, self.n, self.copies, self.drain = kind, n, copies, drain
        if kind == "float":
            self._keys = array("d", (rng.random() for _ in range(2 * n)))
        else:
            # Unique ints below 2**30: one-digit ints, the case the list
            # functions order natively and fastest.
            self._keys = array("q", rng.sample(range(2**30), 2 * n))
        self._items = rng.sample(range(2**62), 2 * n)
        # The monotone workload's delays: a key pushed is the popped key
        # plus a delay, never less.
        if kind == "float":
            self._delays = array("d", (rng.expovariate(1.0) for _ in range(n)))
        else:
            self._delays = array("q", (rng.randrange(1, 2**20) for _ in range(n)))

    def with_drain(self, drain, copies=None):
        copy = object.__new__(KeyedInputs)
        copy.__dict__.update(self.__dict__)
        copy.drain = drain
        if copies is not None:
            copy.copies = copies
        return copy

    def keys(self, part=0):
        """Fresh key objects: the first n (the heap's), or the next n (the stream's)."""
        return list(self._keys[part * self.n:(part + 1) * self.n])

    def items(self, part=0):
        """Fresh 16-character str items, one per key."""
        return [f"{x:016x}" for x in self._items[part * self.n:(part + 1) * self.n]]

    def delays(self):
        return list(self._delays)

    def key_type(self):
        return float if self.kind == "float" else int


# -- the model ----------------------------------------------------------------


def model_order(pairs):
    """(key, item) pairs in the order a first-in-first-out keyed heap gives them."""
    return [pair for _, pair in sorted(enumerate(pairs), key=lambda e: (e[1][0], e[0]))]


def model_steady(start, stream):
    """The entries left after popping the least and pushing each stream pair."""
    order = count()
    model = sorted((key, next(order), item) for key, item in start)
    for key, item in stream:
        model.pop(0)
        bisect.insort(model, (key, next(order), item))
    return [(key, item) for key, _, item in model]


def model_replace(start, stream):
    """What replace hands back for each stream pair, and the entries left."""
    order = count()
    model = sorted((key, next(order), item) for key, item in start)
    outputs = []
    for key, item in stream:
        old = model.pop(0)
        outputs.append((old[0], old[2]))
        bisect.insort(model, (key, next(order), item))
    return outputs, [(key, item) for key, _, item in model]


def model_monotone(start, delays):
    order = count()
    model = sorted((key, next(order), item) for key, item in start)
    for delay in delays:
        key, _, item = model.pop(0)
        bisect.insort(model, (key + delay, next(order), item))
    return [(key, item) for key, _, item in model]


# -- contenders -------------------------------------------------------------


class KeyedContender:
    """A queue type with push(key, item), pop() -> (key, item),
    replace(key, item) and construction from pairs: the module's KeyedHeap
    and the limit have this shape."""

    holds_items = True
    has_replace = True
    workloads = ("fill", "drain", "steady", "replace", "build", "monotone")

    def __init__(self, name, make_for_kind):
        self.name = name
        self.make_for_kind = make_for_kind  # kind -> callable(pairs=()) -> queue

    def _maker(self, inp):
        return self.make_for_kind(inp.kind)

    def _pairs(self, inp, part=0):
        return list(zip(inp.keys(part), inp.items(part)))

    def contents(self, queue):
        """Drains a copy's queue in order (after the run, untimed)."""
        pop = type(queue).pop
        return [pop(queue) for _ in range(len(queue))]

    def fill(self, inp):
        make, drain = self._maker(inp), inp.drain

        def prepare():
            return [(make(), inp.keys(), inp.items()) for _ in range(inp.copies)]

        def run(state):
            for queue, keys, items in state:
                drain(map(queue.push, keys, items))

        return Plan(prepare, run, lambda s: self.contents(s[0][0]))

    def build(self, inp):
        make = self._maker(inp)

        # The pairs stay referenced until the sample ends, so that their
        # deallocation is not timed.
        def prepare():
            return [[self._pairs(inp), None] for _ in range(inp.copies)]

        def run(state):
            for slot in state:
                slot[1] = make(slot[0])

        return Plan(prepare, run, lambda s: self.contents(s[0][1]))

    def _filled(self, inp, extra=lambda: ()):
        make = self._maker(inp)

        def prepare():
            state = []
            for _ in range(inp.copies):
                items = inp.items()
                state.append((make(list(zip(inp.keys(), items))), items) + tuple(extra()))
            return state

        return prepare

    def drain(self, inp):
        n, drain = inp.n, inp.drain

        def run(state):
            for queue, _ in state:
                drain(map(type(queue).pop, repeat(queue, n)))

        return Plan(self._filled(inp), run, lambda s: self.contents(s[0][0]))

    def steady(self, inp):
        def run(state):
            for queue, _, keys, items in state:
                pop, push = queue.pop, queue.push
                for key, item in zip(keys, items):
                    pop()
                    push(key, item)

        return Plan(self._filled(inp, lambda: (inp.keys(1), inp.items(1))), run,
                    lambda s: self.contents(s[0][0]))

    def replace(self, inp):
        drain = inp.drain

        def run(state):
            for queue, _, keys, items in state:
                drain(map(queue.replace, keys, items))

        return Plan(self._filled(inp, lambda: (inp.keys(1), inp.items(1))), run,
                    lambda s: self.contents(s[0][0]))

    def monotone(self, inp):
        def run(state):
            for queue, _, delays in state:
                pop, push = queue.pop, queue.push
                for delay in delays:
                    key, item = pop()
                    push(key + delay, item)

        return Plan(self._filled(inp, lambda: (inp.delays(),)), run,
                    lambda s: self.contents(s[0][0]))


class TupleFunctions:
    """The module's list functions on (key, count, item) tuples."""

    name = "tuples"
    holds_items = True
    has_replace = True
    workloads = ("fill", "drain", "steady", "replace", "build", "monotone")

    def __init__(self, module):
        self.m = module

    @staticmethod
    def pairs(entries):
        return [(key, item) for key, _, item in entries]

    @staticmethod
    def contents(heap, pop):
        return [(key, item) for key, _, item in (pop(heap) for _ in range(len(heap)))]

    def _contents(self, state):
        return self.contents(list(state[0][0]), self.m.heappop)

    def _entries(self, inp, part=0):
        return list(zip(inp.keys(part), count(), inp.items(part)))

    def fill(self, inp):
        push, drain = self.m.heappush, inp.drain

        def prepare():
            return [([], inp.keys(), inp.items()) for _ in range(inp.copies)]

        def run(state):
            for heap, keys, items in state:
                drain(map(push, repeat(heap), zip(keys, count(), items)))

        return Plan(prepare, run, self._contents)

    def build(self, inp):
        heapify = self.m.heapify

        def prepare():
            return [(self._entries(inp),) for _ in range(inp.copies)]

        def run(state):
            for (heap,) in state:
                heapify(heap)

        return Plan(prepare, run, self._contents)

    def _filled(self, inp, extra=lambda: ()):
        heapify = self.m.heapify

        def prepare():
            state = []
            for _ in range(inp.copies):
                items = inp.items()
                heap = list(zip(inp.keys(), count(), items))
                heapify(heap)
                state.append((heap, items) + tuple(extra()))
            return state

        return prepare

    def drain(self, inp):
        pop, n, drain = self.m.heappop, inp.n, inp.drain

        def run(state):
            for heap, _ in state:
                drain(map(pop, repeat(heap, n)))

        plan = Plan(self._filled(inp), run, self._contents)
        plan.pairs = self.pairs
        return plan

    def steady(self, inp):
        pop, push, n = self.m.heappop, self.m.heappush, inp.n

        def run(state):
            for heap, _, keys, items in state:
                tie = count(n)
                for key, item in zip(keys, items):
                    pop(heap)
                    push(heap, (key, next(tie), item))

        return Plan(self._filled(inp, lambda: (inp.keys(1), inp.items(1))), run,
                    self._contents)

    def replace(self, inp):
        replace, n, drain = self.m.heapreplace, inp.n, inp.drain

        def run(state):
            for heap, _, keys, items in state:
                drain(map(replace, repeat(heap), zip(keys, count(n), items)))

        plan = Plan(self._filled(inp, lambda: (inp.keys(1), inp.items(1))), run,
                    self._contents)
        plan.pairs = self.pairs
        return plan

    def monotone(self, inp):
        pop, push, n = self.m.heappop, self.m.heappush, inp.n

        def run(state):
            for heap, _, delays in state:
                tie = count(n)
                for delay in delays:
                    key, _, item = pop(heap)
                    push(heap, (key + delay, next(tie), item))

        return Plan(self._filled(inp, lambda: (inp.delays(),)), run, self._contents)


class IHeap:
    """PyPI's iheap.IndexedHeap: float priorities, no items held."""

    name = "iheap"
    holds_items = False
    has_replace = False
    workloads = ("fill", "drain", "steady", "build")

    def __init__(self, indexed_heap_type):
        self.IndexedHeap = indexed_heap_type

    def contents(self, heap):
        return [heap.pop()[1] for _ in range(len(heap))]

    def fill(self, inp):
        IndexedHeap, drain = self.IndexedHeap, inp.drain

        def prepare():
            return [(IndexedHeap(), inp.keys()) for _ in range(inp.copies)]

        def run(state):
            for heap, keys in state:
                drain(map(heap.push, keys))

        return Plan(prepare, run, lambda s: self.contents(s[0][0]))

    def build(self, inp):
        IndexedHeap = self.IndexedHeap

        def prepare():
            return [[IndexedHeap(), inp.keys()] for _ in range(inp.copies)]

        def run(state):
            for heap, keys in state:
                heap.push_many(keys)

        return Plan(prepare, run, lambda s: self.contents(s[0][0]))

    def _filled(self, inp, extra=lambda: ()):
        IndexedHeap = self.IndexedHeap

        def prepare():
            state = []
            for _ in range(inp.copies):
                heap = IndexedHeap()
                heap.push_many(inp.keys())
                state.append((heap,) + tuple(extra()))
            return state

        return prepare

    def drain(self, inp):
        n, drain, pop = inp.n, inp.drain, self.IndexedHeap.pop

        def run(state):
            for (heap,) in state:
                drain(map(pop, repeat(heap, n)))

        plan = Plan(self._filled(inp), run, lambda s: self.contents(s[0][0]))
        plan.pairs = lambda outputs: [priority for _, priority in outputs]
        return plan

    def steady(self, inp):
        def run(state):
            for heap, keys in state:
                pop, push = heap.pop, heap.push
                for key in keys:
                    pop()
                    push(key)

        return Plan(self._filled(inp, lambda: (inp.keys(1),)), run,
                    lambda s: self.contents(s[0][0]))


class IHeapWithItems(IHeap):
    """iheap.IndexedHeap with the list from handle to item that a user keeps
    beside it: a pop's handle looked up in the list (in C, through map), a
    push's handle given its item. A fresh heap's handles count up from 0,
    so after a fill the items in push order are that list already, and its
    fill is the bare one's (not timed twice)."""

    name = "iheap+items"
    holds_items = True
    workloads = ("drain", "steady")

    def contents(self, state):
        heap, items = state[0], state[1]
        return [(priority, items[handle]) for handle, priority in
                (heap.pop() for _ in range(len(heap)))]

    def _filled(self, inp, extra=lambda: ()):
        IndexedHeap = self.IndexedHeap

        def prepare():
            state = []
            for _ in range(inp.copies):
                heap, items = IndexedHeap(), inp.items()
                if heap.push_many(inp.keys()) != list(range(inp.n)):
                    raise AssertionError("iheap: a fresh heap's handles are not 0, 1, ...")
                state.append((heap, items) + tuple(extra()))
            return state

        return prepare

    def drain(self, inp):
        n, drain, pop = inp.n, inp.drain, self.IndexedHeap.pop

        def run(state):
            for heap, items in state:
                drain(map(items.__getitem__, map(itemgetter(0), map(pop, repeat(heap, n)))))

        plan = Plan(self._filled(inp), run, lambda s: self.contents(s[0]))
        plan.outputs_are_items = True
        return plan

    def steady(self, inp):
        def run(state):
            for heap, items, keys, new_items in state:
                pop, push = heap.pop, heap.push
                for key, item in zip(keys, new_items):
                    items[pop()[0]]
                    items[push(key)] = item

        return Plan(self._filled(inp, lambda: (inp.keys(1), inp.items(1))), run,
                    lambda s: self.contents(s[0]))


class RadixHeap:
    """PyPI's radix_heap on the monotone workload alone. It promises no order
    among equal keys, which the int workload's sums make."""

    name = "radix-heap"
    holds_items = True
    first_in_first_out = False
    has_replace = False
    workloads = ("monotone",)

    def __init__(self, module):
        self.m = module

    def _type(self, inp):
        return self.m.RadixMinHeap if inp.kind == "float" else self.m.RadixMinHeapInt

    def contents(self, heap):
        return [heap.pop_with_key() for _ in range(len(heap))]

    def monotone(self, inp):
        kind = self._type(inp)

        def prepare():
            state = []
            for _ in range(inp.copies):
                heap, items = kind(), inp.items()
                for key, item in zip(inp.keys(), items):
                    heap.push(key, item)
                state.append((heap, items, inp.delays()))
            return state

        def run(state):
            for heap, _, delays in state:
                pop, push = heap.pop_with_key, heap.push
                for delay in delays:
                    key, item = pop()
                    push(key + delay, item)

        return Plan(prepare, run, lambda s: self.contents(s[0][0]))


def expected(workload, inp):
    """(outputs or None, final contents in order) for a verified run."""
    start = list(zip(inp.keys(), inp.items()))
    stream = list(zip(inp.keys(1), inp.items(1)))
    if workload in ("fill", "build"):
        return None, model_order(start)
    if workload == "drain":
        return model_order(start), []
    if workload == "steady":
        return None, model_steady(start, stream)
    if workload == "replace":
        return model_replace(start, stream)
    if workload == "monotone":
        return None, model_monotone(start, inp.delays())
    raise ValueError(workload)


def only_keys(pairs):
    return [float(key) for key, _ in pairs]


class WrongResult(AssertionError):
    pass


def verify(contender, workload, inp):
    """Runs the plan once on one copy, collecting what it drains, and checks
    outputs and final contents against the model (keys only for a contender
    that holds no items)."""
    collected = []
    plan = getattr(contender, workload)(inp.with_drain(collected.extend, copies=1))
    state = plan.prepare()
    plan.run(state)
    want_outputs, want_contents = expected(workload, inp)
    got_contents = plan.contents(state)
    convert = getattr(plan, "pairs", None)
    got_outputs = convert(collected) if convert else collected
    where = f"{contender.name} on {workload} ({inp.kind} keys, n={inp.n})"
    if getattr(plan, "outputs_are_items", False):
        want_outputs = [item for _, item in want_outputs]
    if not contender.holds_items:
        want_contents = only_keys(want_contents)
        want_outputs = None if want_outputs is None else only_keys(want_outputs)
        got_contents = list(map(float, got_contents))
    if want_outputs is not None and list(got_outputs) != want_outputs:
        raise WrongResult(f"{where}: wrong outputs")
    if not getattr(contender, "first_in_first_out", True):
        # Which of two equal keys leaves first decides which item gets the
        # next delay: only the keys in order and the items as a whole are
        # the model's.
        if sorted(item for _, item in got_contents) != sorted(item for _, item in want_contents):
            raise WrongResult(f"{where}: items lost or added")
        got_contents, want_contents = only_keys(got_contents), only_keys(want_contents)
    if list(got_contents) != want_contents:
        raise WrongResult(f"{where}: wrong final contents")


# -- memory ---------------------------------------------------------------------


def traced_bytes_per_entry(contender, kind, n, rng_keys, items):
    """Bytes that tracemalloc sees a queue of n entries hold beside its items,
    filled by pushes with keys made on the way (as a user computes them).

    None for a contender whose memory the interpreter does not allocate."""
    import tracemalloc

    keys = array("d" if kind == "float" else "q", rng_keys)
    tracemalloc.start()
    try:
        before = tracemalloc.get_traced_memory()[0]
        queue = contender.memory_fill(kind, keys, items)
        after = tracemalloc.get_traced_memory()[0]
    finally:
        tracemalloc.stop()
    del queue
    return (after - before) / n


def keyed_memory_fill(contender):
    def fill(kind, keys, items):
        queue = contender.make_for_kind(kind)()
        discard(map(queue.push, keys, items))
        return queue

    return fill


def tuple_memory_fill(module):
    def fill(kind, keys, items):
        heap = []
        discard(map(module.heappush, repeat(heap), zip(keys, count(), items)))
        return heap

    return fill

