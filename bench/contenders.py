"""The contenders: each turns a workload into a Plan, or declines it.

Every driving loop that can stay in C does (map over itertools.repeat,
drained by a zero-length deque), and the loops that cannot (the scheduler,
the guarded top-k replace) are the same Python loop for every contender, so
the differences between contenders are the costs of their own operations.
"""

import bisect
from itertools import repeat
from types import SimpleNamespace

from workloads import Plan

SLOW_CONTENDER_MAX_N = 10**4  # bisect + list.pop(0) is quadratic beyond this


class Contender:
    name = "?"
    python_level = True  # "Python-level" rivals the module has to beat
    verified = True  # its results are checked against the model
    max_n = None  # largest n for the sized workloads (None: no limit)

    def plan(self, workload, inputs):
        if self.max_n is not None and not workload.streaming and inputs.n > self.max_n:
            return None
        method = getattr(self, workload.name, None)
        if method is None and workload.streaming:
            how = "pushpop" if "pushpop" in workload.name else "replace"
            method = getattr(self, f"topk_{how}", None)
            return None if method is None else method(inputs, workload.k)
        return None if method is None else method(inputs)


def _copies(inputs, source):
    return lambda: [list(source) for _ in range(inputs.copies)]


def _first(state):
    return state[0]


class HeapFunctions(Contender):
    """Anything with the eight heap functions working on plain lists."""

    def __init__(self, name, fns, python_level, max_n=None):
        self.name = name
        self.fns = fns
        self.python_level = python_level
        self.max_n = max_n

    def push(self, inp):
        push, data, drain = self.fns.push, inp.data, inp.drain

        def run(heaps):
            for heap in heaps:
                drain(map(push, repeat(heap), data))

        return Plan(lambda: [[] for _ in range(inp.copies)], run, _first, _first)

    def _pop_all(self, inp, pop, source):
        n, drain = inp.n, inp.drain

        def run(heaps):
            for heap in heaps:
                drain(map(pop, repeat(heap, n)))

        return Plan(_copies(inp, source), run, _first)

    def pop(self, inp):
        return self._pop_all(inp, self.fns.pop, inp.min_heap)

    def pop_max(self, inp):
        return self._pop_all(inp, self.fns.pop_max, inp.max_heap)

    def _heapify(self, inp, heapify, source):
        def run(heaps):
            for heap in heaps:
                heapify(heap)

        return Plan(_copies(inp, source), run, _first, _first)

    def heapify_random(self, inp):
        return self._heapify(inp, self.fns.heapify, inp.data)

    def heapify_sorted(self, inp):
        return self._heapify(inp, self.fns.heapify, inp.ascending)

    def heapify_reversed(self, inp):
        return self._heapify(inp, self.fns.heapify, inp.descending)

    def heapify_max(self, inp):
        return self._heapify(inp, self.fns.heapify_max, inp.data)

    def heapsort(self, inp):
        heapify, pop, n = self.fns.heapify, self.fns.pop, inp.n

        def run(lists):
            for i, heap in enumerate(lists):
                heapify(heap)
                lists[i] = list(map(pop, repeat(heap, n)))

        return Plan(_copies(inp, inp.data), run, _first)

    def _replace_each(self, inp, replace, source):
        stream, drain = inp.stream, inp.drain

        def run(heaps):
            for heap in heaps:
                drain(map(replace, repeat(heap), stream))

        return Plan(_copies(inp, source), run, _first, _first)

    def replace(self, inp):
        return self._replace_each(inp, self.fns.replace, inp.min_heap)

    def replace_max(self, inp):
        return self._replace_each(inp, self.fns.replace_max, inp.max_heap)

    def scheduler(self, inp):
        pop, push = self.fns.pop, self.fns.push
        steps, advance = inp.steps, inp.item.advance

        def run(heaps):
            for heap in heaps:
                for step in steps:
                    push(heap, advance(pop(heap), step))

        return Plan(_copies(inp, inp.min_heap), run, _first, _first)

    def _topk_start(self, inp, k):
        start = list(inp.topk_start(k))
        self.fns.heapify(start)
        return _copies(inp, start)

    def topk_pushpop(self, inp, k):
        pushpop, rest, drain = self.fns.pushpop, inp.topk_rest(k), inp.drain

        def run(heaps):
            for heap in heaps:
                drain(map(pushpop, repeat(heap), rest))

        return Plan(self._topk_start(inp, k), run, _first, _first)

    def topk_replace(self, inp, k):
        replace, rest = self.fns.replace, inp.topk_rest(k)

        def run(heaps):
            for heap in heaps:
                for x in rest:
                    if heap[0] < x:
                        replace(heap, x)

        return Plan(self._topk_start(inp, k), run, _first, _first)


def korvel_functions(module):
    return SimpleNamespace(
        push=module.heappush, pop=module.heappop, heapify=module.heapify,
        replace=module.heapreplace, pushpop=module.heappushpop,
        pop_max=module._heappop_max, heapify_max=module._heapify_max,
        replace_max=module._heapreplace_max)


def floor_functions(module, pop_by_slice=False):
    return SimpleNamespace(
        push=module.push,
        pop=module.pop_by_slice if pop_by_slice else module.pop,
        heapify=module.heapify, replace=module.replace, pushpop=module.pushpop,
        pop_max=module.pop_max_by_slice if pop_by_slice else module.pop_max,
        heapify_max=module.heapify_max, replace_max=module.replace_max)


def pyheap_functions(module):
    return SimpleNamespace(
        push=module.heappush, pop=module.heappop, heapify=module.heapify,
        replace=module.heapreplace, pushpop=module.heappushpop,
        pop_max=module.heappop_max, heapify_max=module.heapify_max,
        replace_max=module.heapreplace_max)


class FloorBySlice(HeapFunctions):
    """The floor with the native module's way of dropping the last slot.

    Only the pops differ from the plain floor, so only they are run: the gap
    between the two isolates the list operation from the guards.
    """

    def plan(self, workload, inputs):
        if workload.name not in ("pop", "pop_max"):
            return None
        return super().plan(workload, inputs)


class SortedListQueue(Contender):
    """sortedcontainers.SortedList used as a priority queue."""

    name = "SortedList"

    def __init__(self, sorted_list_type, max_n=None):
        self.SortedList = sorted_list_type
        self.max_n = max_n

    def _empty(self, inp):
        return lambda: [self.SortedList() for _ in range(inp.copies)]

    def _filled(self, inp, source):
        return lambda: [self.SortedList(source) for _ in range(inp.copies)]

    def push(self, inp):
        data, drain = inp.data, inp.drain

        def run(queues):
            for queue in queues:
                drain(map(queue.add, data))

        return Plan(self._empty(inp), run, lambda s: list(s[0]))

    def _pop_all(self, inp, index):
        n, drain = inp.n, inp.drain

        def run(queues):
            for queue in queues:
                drain(map(queue.pop, repeat(index, n)))

        return Plan(self._filled(inp, inp.data), run, lambda s: list(s[0]))

    def pop(self, inp):
        return self._pop_all(inp, 0)

    def pop_max(self, inp):
        return self._pop_all(inp, -1)

    def _build(self, inp, source):
        SortedList = self.SortedList

        def run(lists):
            for i, items in enumerate(lists):
                lists[i] = SortedList(items)

        return Plan(_copies(inp, source), run, lambda s: list(s[0]))

    def heapify_random(self, inp):
        return self._build(inp, inp.data)

    def heapify_sorted(self, inp):
        return self._build(inp, inp.ascending)

    def heapify_reversed(self, inp):
        return self._build(inp, inp.descending)

    def heapify_max(self, inp):
        return self._build(inp, inp.data)

    def heapsort(self, inp):
        SortedList, n = self.SortedList, inp.n

        def run(lists):
            for i, items in enumerate(lists):
                queue = SortedList(items)
                lists[i] = list(map(queue.pop, repeat(0, n)))

        return Plan(_copies(inp, inp.data), run, _first)

    def _replace_each(self, inp, index):
        stream, drain = inp.stream, inp.drain

        def replace(queue, x):
            top = queue.pop(index)
            queue.add(x)
            return top

        def run(queues):
            for queue in queues:
                drain(map(replace, repeat(queue), stream))

        return Plan(self._filled(inp, inp.data), run, lambda s: list(s[0]))

    def replace(self, inp):
        return self._replace_each(inp, 0)

    def replace_max(self, inp):
        return self._replace_each(inp, -1)

    def scheduler(self, inp):
        steps, advance = inp.steps, inp.item.advance

        def run(queues):
            for queue in queues:
                for step in steps:
                    queue.add(advance(queue.pop(0), step))

        return Plan(self._filled(inp, inp.data), run, lambda s: list(s[0]))

    def topk_pushpop(self, inp, k):
        rest, drain = inp.topk_rest(k), inp.drain

        def pushpop(queue, x):
            if queue[0] < x:
                top = queue.pop(0)
                queue.add(x)
                return top
            return x

        def run(queues):
            for queue in queues:
                drain(map(pushpop, repeat(queue), rest))

        return Plan(self._filled(inp, inp.topk_start(k)), run, lambda s: list(s[0]))

    def topk_replace(self, inp, k):
        rest = inp.topk_rest(k)

        def run(queues):
            for queue in queues:
                for x in rest:
                    if queue[0] < x:
                        queue.pop(0)
                        queue.add(x)

        return Plan(self._filled(inp, inp.topk_start(k)), run, lambda s: list(s[0]))


class BisectQueue(Contender):
    """A list kept ascending with bisect.insort, popped with list.pop(0)."""

    name = "bisect"
    max_n = SLOW_CONTENDER_MAX_N

    def push(self, inp):
        data, drain, insort = inp.data, inp.drain, bisect.insort

        def run(lists):
            for items in lists:
                drain(map(insort, repeat(items), data))

        return Plan(lambda: [[] for _ in range(inp.copies)], run, _first)

    def _pop_all(self, inp, index):
        n, drain = inp.n, inp.drain

        def run(lists):
            for items in lists:
                drain(map(items.pop, repeat(index, n)))

        return Plan(_copies(inp, inp.ascending), run, _first)

    def pop(self, inp):
        return self._pop_all(inp, 0)

    def pop_max(self, inp):
        return self._pop_all(inp, -1)

    def _replace_each(self, inp, index):
        stream, drain, insort = inp.stream, inp.drain, bisect.insort

        def replace(items, x):
            top = items.pop(index)
            insort(items, x)
            return top

        def run(lists):
            for items in lists:
                drain(map(replace, repeat(items), stream))

        return Plan(_copies(inp, inp.ascending), run, _first)

    def replace(self, inp):
        return self._replace_each(inp, 0)

    def replace_max(self, inp):
        return self._replace_each(inp, -1)

    def scheduler(self, inp):
        steps, advance, insort = inp.steps, inp.item.advance, bisect.insort

        def run(lists):
            for items in lists:
                for step in steps:
                    insort(items, advance(items.pop(0), step))

        return Plan(_copies(inp, inp.ascending), run, _first)

    def _topk_start(self, inp, k):
        return _copies(inp, sorted(inp.topk_start(k)))

    def topk_pushpop(self, inp, k):
        rest, drain, insort = inp.topk_rest(k), inp.drain, bisect.insort

        def pushpop(items, x):
            if items[0] < x:
                top = items.pop(0)
                insort(items, x)
                return top
            return x

        def run(lists):
            for items in lists:
                drain(map(pushpop, repeat(items), rest))

        return Plan(self._topk_start(inp, k), run, _first)

    def topk_replace(self, inp, k):
        rest, insort = inp.topk_rest(k), bisect.insort

        def run(lists):
            for items in lists:
                for x in rest:
                    if items[0] < x:
                        items.pop(0)
                        insort(items, x)

        return Plan(self._topk_start(inp, k), run, _first)


class ListSort(Contender):
    """list.sort() where a sorted list answers the question: a sorted list is
    already a min-heap (a reverse-sorted one a max-heap), a sorted copy is a
    heapsort, and its last k items are a top-k."""

    name = "list.sort"

    def _sort(self, inp, source, reverse=False):
        def run(lists):
            for items in lists:
                items.sort(reverse=reverse)

        return Plan(_copies(inp, source), run, _first, _first)

    def heapify_random(self, inp):
        return self._sort(inp, inp.data)

    def heapify_sorted(self, inp):
        return self._sort(inp, inp.ascending)

    def heapify_reversed(self, inp):
        return self._sort(inp, inp.descending)

    def heapify_max(self, inp):
        return self._sort(inp, inp.data, reverse=True)

    def heapsort(self, inp):
        plan = self._sort(inp, inp.data)
        return Plan(plan.prepare, plan.run, _first)

    def _topk(self, inp, k):
        whole = list(inp.topk_start(k)) + list(inp.topk_rest(k))

        def run(lists):
            for items in lists:
                items.sort()
                del items[:-k]

        return Plan(_copies(inp, whole), run, _first, _first, yields_outputs=False)

    topk_pushpop = _topk
    topk_replace = _topk


# -- the limit --------------------------------------------------------------
#
# The least a heap operation on a list can cost is the interpreter's call of
# a C function that does the least the operation must do, plus a heap
# algorithm with nothing to guard: "calls" measures the first, "boxed" the
# second (bench/floor/limit.cpp), and the report adds the two up. The calls
# compute nothing and are not verified; boxed is checked against the model
# like the others, its ranks read back as the items they stand for.

LIMIT_WORKLOADS = ("push", "pop", "pop_max", "replace", "replace_max", "heapify_random",
                   "heapify_sorted", "heapify_reversed", "heapify_max", "heapsort",
                   "topk_pushpop_k10", "topk_pushpop_k1000")


class CallFloor(Contender):
    """The module's drivers, each calling the cheapest C function that can
    stand for the operation: list.pop for a pop, list.append for a push, a
    do-nothing function for the others."""

    name = "calls"
    python_level = False
    verified = False

    def __init__(self, limit_module):
        self.nothing, self.nothing_o = limit_module.nothing, limit_module.nothing_o

    def plan(self, workload, inputs):
        if workload.name not in LIMIT_WORKLOADS:
            return None
        return super().plan(workload, inputs)

    def _each(self, inp, fn, source, arguments):
        drain = inp.drain

        def run(lists):
            for items in lists:
                drain(map(fn, repeat(items), arguments))

        return Plan(_copies(inp, source), run, _first)

    def push(self, inp):
        return self._each(inp, list.append, (), inp.data)

    def _pop_all(self, inp, source):
        pop, n, drain = list.pop, inp.n, inp.drain

        def run(lists):
            for items in lists:
                drain(map(pop, repeat(items, n)))

        return Plan(_copies(inp, source), run, _first)

    def pop(self, inp):
        return self._pop_all(inp, inp.min_heap)

    def pop_max(self, inp):
        return self._pop_all(inp, inp.max_heap)

    def replace(self, inp):
        return self._each(inp, self.nothing, inp.min_heap, inp.stream)

    def replace_max(self, inp):
        return self._each(inp, self.nothing, inp.max_heap, inp.stream)

    def _heapify(self, inp, source):
        nothing_o = self.nothing_o

        def run(lists):
            for items in lists:
                nothing_o(items)

        return Plan(_copies(inp, source), run, _first)

    def heapify_random(self, inp):
        return self._heapify(inp, inp.data)

    heapify_max = heapify_random

    def heapify_sorted(self, inp):
        return self._heapify(inp, inp.ascending)

    def heapify_reversed(self, inp):
        return self._heapify(inp, inp.descending)

    def heapsort(self, inp):
        nothing_o, pop, n = self.nothing_o, list.pop, inp.n

        def run(lists):
            for i, items in enumerate(lists):
                nothing_o(items)
                lists[i] = list(map(pop, repeat(items, n)))

        return Plan(_copies(inp, inp.data), run, _first)

    def topk_pushpop(self, inp, k):
        return self._each(inp, self.nothing, inp.topk_start(k), inp.topk_rest(k))


def boxed_layout(heap_items, incoming, key):
    """(keys, places, heap_count) for the boxed heap: each item's rank by
    `key` (equal keys, equal ranks), and its box's place in the arena, in
    the order of the items' addresses, as the objects lie in memory."""
    every = list(heap_items) + list(incoming)
    keys = list(map(key, every))
    rank = {k: r for r, k in enumerate(sorted(set(keys)))}
    by_address = sorted(range(len(every)), key=lambda i: id(every[i]))
    places = [0] * len(every)
    for place, index in enumerate(by_address):
        places[index] = place
    return [rank[k] for k in keys], places, len(heap_items)


class BoxedHeap(Contender):
    """libstdc++'s heap algorithms over boxed int64 ranks of the items; one
    call runs the whole workload (bench/floor/limit.cpp)."""

    name = "boxed"
    python_level = False
    verified = False

    def __init__(self, limit_module):
        self.lib = limit_module

    def plan(self, workload, inputs):
        if workload.name not in LIMIT_WORKLOADS:
            return None
        return super().plan(workload, inputs)

    def _plan(self, inp, heap_items, incoming, run_one):
        lib, key = self.lib, inp.item.key
        layout = boxed_layout(heap_items, incoming, key)
        every = list(heap_items) + list(incoming)
        item_of = {r: item for r, item in zip(layout[0], every)}

        def prepare():
            return [lib.state(*layout) for _ in range(inp.copies)]

        def run(states):
            for state in states:
                run_one(state)

        def contents(states):
            return [item_of[r] for r in lib.keys(states[0])]

        def removed(states):
            return [item_of[r] for r in lib.removed(states[0])]

        return Plan(prepare, run, contents, contents, removed=removed)

    def push(self, inp):
        return self._plan(inp, (), inp.data, self.lib.push_all)

    def pop(self, inp):
        return self._plan(inp, inp.min_heap, (), self.lib.pop_all)

    def pop_max(self, inp):
        return self._plan(inp, inp.max_heap, (), self.lib.pop_max_all)

    def replace(self, inp):
        return self._plan(inp, inp.min_heap, inp.stream, self.lib.replace_all)

    def replace_max(self, inp):
        return self._plan(inp, inp.max_heap, inp.stream, self.lib.replace_max_all)

    def heapify_random(self, inp):
        return self._plan(inp, inp.data, (), self.lib.heapify)

    def heapify_sorted(self, inp):
        return self._plan(inp, inp.ascending, (), self.lib.heapify)

    def heapify_reversed(self, inp):
        return self._plan(inp, inp.descending, (), self.lib.heapify)

    def heapify_max(self, inp):
        return self._plan(inp, inp.data, (), self.lib.heapify_max)

    def heapsort(self, inp):
        plan = self._plan(inp, inp.data, (), self.lib.heapsort)
        return Plan(plan.prepare, plan.run, plan.removed, removed=plan.removed)

    def topk_pushpop(self, inp, k):
        start = list(inp.topk_start(k))
        inp.heapify(start)  # arranged by the module, as for the other contenders
        return self._plan(inp, start, inp.topk_rest(k), self.lib.pushpop_all)
