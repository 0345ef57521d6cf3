"""KeyedHeap(handles=True): handles from push, and update, remove, reading
and `in` through them, held to the model in keyed_model.py.

Random runs at sizes on both sides of the walks' switches; every way an
entry leaves its heap, and handles from other heaps; ties by the time of an
update; Python code (key conversions, finalizers, the collector) that comes
back into the heap during an operation through a handle; the references a
handle holds (none to its item or its heap).
"""
import copy
import gc
import itertools
import pickle
import sys
import weakref

import pytest

import _korvel
from harness import references_of, young_collections_every
from keyed_model import KeyedHeapModel
from test_keyed_heap import KIND_IDS, KINDS, Item, same_pair

KeyedHeap = _korvel.KeyedHeap
Handle = KeyedHeap.Handle
STALE = "the handle's entry has left the KeyedHeap (popped, removed or cleared)"
FOREIGN = "the handle belongs to another KeyedHeap"


def assert_refused(heap, handle, message):
    """Every operation through the handle raises KeyError(message)."""
    for call in (lambda: heap.update(handle, 1), lambda: heap.remove(handle),
                 lambda: heap[handle]):
        with pytest.raises(KeyError) as raised:
            call()
        assert raised.value.args == (message,)
    assert handle not in heap


# --- against the model, at every size -------------------------------------------

def random_key(rng, kind):
    if kind is int:
        return rng.choice([rng.randrange(-4, 5), rng.randrange(-2 ** 63, 2 ** 63)])
    return rng.choice([rng.randrange(-4, 5) / 2, rng.uniform(-1e6, 1e6), -0.0, 0.0])


class Run:
    """A heap with handles and its model, driven side by side."""

    def __init__(self, rng, kind, reverse):
        self.rng, self.kind = rng, kind
        self.heap = KeyedHeap(keys=kind, reverse=reverse, handles=True)
        self.model = KeyedHeapModel(keys=kind, reverse=reverse, handles=True)
        self.handles = []  # (heap's, model's), whatever became of the entries

    def push(self, tag):
        key, item = random_key(self.rng, self.kind), Item(tag)
        self.handles.append((self.heap.push(key, item), self.model.push(key, item)))

    def through_a_handle(self, operation):
        handle, model_handle = self.rng.choice(self.handles[-50:])
        arguments = (random_key(self.rng, self.kind),) if operation == "update" else ()
        model_call = getattr(self.model, operation)
        try:
            expected = model_call(model_handle, *arguments)
        except KeyError:
            with pytest.raises(KeyError):
                getattr(self.heap, operation)(handle, *arguments)
            assert handle not in self.heap
            return
        assert handle in self.heap
        found = getattr(self.heap, operation)(handle, *arguments)
        assert found is None if expected is None else same_pair(found, expected)

    def step(self, tag):
        operation = self.rng.choice(["push", "push", "pop", "update", "update", "remove",
                                     "__getitem__", "replace"])
        if operation == "push" or not self.handles:
            self.push(tag)
        elif operation in ("pop", "replace"):
            arguments = (random_key(self.rng, self.kind), Item(tag)) \
                if operation == "replace" else ()
            if not self.model:
                return
            expected = getattr(self.model, operation)(*arguments)
            assert same_pair(getattr(self.heap, operation)(*arguments), expected)
        else:
            self.through_a_handle(operation)
        assert len(self.heap) == len(self.model)


@pytest.mark.parametrize("kind, reverse", KINDS, ids=KIND_IDS)
# Sizes on both sides of the walk's two switches (4,096 and 131,072 entries).
@pytest.mark.parametrize("size, steps", [(0, 400), (100, 3000), (4090, 3000),
                                         (20000, 3000), (131070, 1500)])
def test_handles_match_the_model_at_every_size(kind, reverse, size, steps, rng):
    run = Run(rng, kind, reverse)
    for i in range(size):
        run.push(i)
    for step in range(steps):
        run.step(("step", step))
    drained = run.heap.popall()
    expected = run.model.popall()
    assert len(drained) == len(expected)
    assert all(map(same_pair, drained, expected))
    assert not any(handle in run.heap for handle, _ in run.handles)


# --- stale and foreign handles ---------------------------------------------------

LEAVINGS = {
    "pop": lambda heap, handle: heap.pop(),
    "remove": lambda heap, handle: heap.remove(handle),
    "replace": lambda heap, handle: heap.replace(5, "in its place"),
    "pushpop": lambda heap, handle: heap.pushpop(5, "in its place"),
    "clear": lambda heap, handle: heap.clear(),
    "popall": lambda heap, handle: heap.popall(),
    "setstate": lambda heap, handle: heap.__setstate__((float, False, [(0, "new")], True)),
}


@pytest.mark.parametrize("leaving", LEAVINGS)
def test_a_handle_whose_entry_left_is_refused_and_never_names_a_newer_entry(leaving):
    heap = KeyedHeap(handles=True)
    first = heap.push(0, "first")
    kept = heap.push(1, "kept")
    LEAVINGS[leaving](heap, first)
    assert_refused(heap, first, STALE)
    # New entries reuse the freed places and ids: the old handle stays stale.
    newer = [heap.push(-1, ("newer", i)) for i in range(4)]
    assert_refused(heap, first, STALE)
    assert all(handle in heap for handle in newer)
    assert heap[newer[0]] == (-1.0, ("newer", 0))
    assert (kept in heap) == (leaving not in ("clear", "popall", "setstate"))


def test_an_id_reused_many_times_keeps_every_old_handle_stale():
    heap = KeyedHeap(keys=int, handles=True)
    old = []
    for round_ in range(200):
        handle = heap.push(round_, round_)
        assert heap[handle] == (round_, round_)
        old.append(handle)
        heap.pop()
    assert {repr(handle) for handle in old} == {"<KeyedHeap handle 0>"}  # one id throughout
    assert not any(handle in heap for handle in old)


def foreign_handles():
    other = KeyedHeap([(1, "there")], handles=True)
    return other, other.push(0, "elsewhere")


FOREIGNERS = {
    "another heap": lambda heap, handle: (heap, foreign_handles()[1]),
    "a heap without handles": lambda heap, handle: (KeyedHeap([(0, "x")]), handle),
    "the copy": lambda heap, handle: (heap.copy(), handle),
    "copy.copy": lambda heap, handle: (copy.copy(heap), handle),
    "deepcopy": lambda heap, handle: (copy.deepcopy(heap), handle),
    "the unpickled heap": lambda heap, handle: (pickle.loads(pickle.dumps(heap)), handle),
}


@pytest.mark.parametrize("foreigner", FOREIGNERS)
def test_a_handle_from_another_heap_is_refused(foreigner):
    heap = KeyedHeap([(3, "built")], handles=True)
    handle = heap.push(0, "mine")
    target, stranger = FOREIGNERS[foreigner](heap, handle)
    assert len(target) >= 1
    assert_refused(target, stranger, FOREIGN)
    assert heap[handle] == (0.0, "mine")  # still good where it came from


def test_copies_and_pickles_keep_handles_on_for_their_own_pushes():
    heap = KeyedHeap([(2, "a"), (1, "b")], keys=int, reverse=True, handles=True)
    heap.push(2, "c")
    for twin in (heap.copy(), copy.deepcopy(heap), pickle.loads(pickle.dumps(heap))):
        assert (twin.keys, twin.reverse, twin.handles) == (int, True, True)
        own = twin.push(5, "own")
        twin.update(own, 0)
        assert [item for _, item in twin.popall()] == ["a", "c", "b", "own"]
    assert not KeyedHeap().handles and not KeyedHeap().copy().handles
    assert heap.__reduce__()[2][3] is True
    assert len(KeyedHeap().__reduce__()[2]) == 3


def test_setstate_with_handles_gives_a_heap_handles():
    heap = KeyedHeap()
    assert heap.push(1, "x") is None
    heap.__setstate__((float, False, [(2, "y")], True))
    assert heap.handles and isinstance(heap.push(0, "z"), Handle)
    # A heap with handles keeps them whatever the state says.
    heap.__setstate__((float, False, [(2, "y")]))
    assert heap.handles
    with pytest.raises(TypeError, match="reverse and handles must be bools"):
        heap.__setstate__((float, False, [], 1))
    with pytest.raises(TypeError, match=r"\(keys, reverse, pairs\[, handles\]\)"):
        heap.__setstate__((float, False, [], True, None))


# --- arguments and types ---------------------------------------------------------

@pytest.mark.parametrize("call", [
    lambda heap: heap.update("not a handle", 1),
    lambda heap: heap.remove(0),
    lambda heap: heap[0],
    lambda heap: heap["item"],
    lambda heap: "item" in heap,
    lambda heap: None in heap,
], ids=["update", "remove", "read-int", "read-str", "in-str", "in-None"])
@pytest.mark.parametrize("handles", [True, False])
def test_what_is_not_a_handle_is_a_type_error(call, handles):
    heap = KeyedHeap([(1, "item")], handles=handles)
    with pytest.raises(TypeError, match="a KeyedHeap handle \\(from push\\) is expected"):
        call(heap)
    assert len(heap) == 1


def test_argument_counts_and_handles_made_only_by_push():
    heap = KeyedHeap(handles=True)
    handle = heap.push(1, "x")
    for arguments in [(), (handle,), (handle, 1, 2)]:
        with pytest.raises(TypeError, match=r"update\(\) takes exactly 2 arguments"):
            heap.update(*arguments)
    with pytest.raises(TypeError, match="come from push"):
        Handle()
    with pytest.raises(TypeError):
        class Sub(Handle):
            pass
    assert repr(handle) == "<KeyedHeap handle 0>"
    assert handle == handle and handle != heap.push(1, "y")
    assert {handle: 1}[handle] == 1  # hashable by identity
    with pytest.raises(TypeError):
        pickle.dumps(handle)


@pytest.mark.parametrize("kind", [float, int])
def test_a_bad_key_leaves_the_entry_where_it_was(kind):
    heap = KeyedHeap([(1, "a")], keys=kind, handles=True)
    handle = heap.push(2, "b")
    for key, error in [("1", TypeError), (2 ** 1024 if kind is float else 2 ** 64, OverflowError),
                       (float("nan") if kind is float else 1.5,
                        ValueError if kind is float else TypeError)]:
        with pytest.raises(error):
            heap.update(handle, key)
    assert heap[handle] == (kind(2), "b")
    assert heap.popall() == [(kind(1), "a"), (kind(2), "b")]


# --- order --------------------------------------------------------------------------

def test_ties_come_out_by_the_time_of_the_update():
    heap = KeyedHeap(handles=True)
    a, b, c = (heap.push(key, tag) for key, tag in [(1, "a"), (2, "b"), (1, "c")])
    heap.update(a, 1)  # the same key: behind c now
    heap.update(b, 1)  # last of the three
    assert [item for _, item in heap.popall()] == ["c", "a", "b"]


@pytest.mark.parametrize("kind, reverse", KINDS, ids=KIND_IDS)
def test_update_moves_up_and_down_and_keeps_the_sign_of_zero(kind, reverse):
    heap = KeyedHeap([(k, k) for k in range(50)], keys=kind, reverse=reverse, handles=True)
    handles = {k: heap.push(k + 0.5 if kind is float else k, ("pushed", k))
               for k in range(0, 50, 7)}
    first, last = (60, -10) if reverse else (-10, 60)
    heap.update(handles[21], first)
    heap.update(handles[0], last)
    assert heap.peek() == (kind(first), ("pushed", 21))
    if kind is float:
        heap.update(handles[7], -0.0)
        assert repr(heap[handles[7]][0]) == "-0.0"
    drained = heap.popall()
    assert drained[-1] == (kind(last), ("pushed", 0))
    keys = [key for key, _ in drained]
    assert keys == sorted(keys, reverse=reverse)


# --- Python code that comes back into the heap -----------------------------------

class Mutating:
    """A key whose conversion runs an action on the heap first."""

    def __init__(self, value, action):
        self.value, self.action = value, action

    def __index__(self):
        self.action()
        return self.value

    def __float__(self):
        self.action()
        return float(self.value)


@pytest.mark.parametrize("kind", [float, int])
@pytest.mark.parametrize("action, outcome", [
    ("remove it", STALE), ("clear", STALE), ("pop others", None), ("push many", None),
    ("update it", None),
])
def test_a_key_conversion_that_changes_the_heap_runs_before_the_handle_is_checked(
        kind, action, outcome):
    heap = KeyedHeap([(k, k) for k in range(5)], keys=kind, handles=True)
    handle = heap.push(9, "moved")
    actions = {
        "remove it": lambda: heap.remove(handle),
        "clear": heap.clear,
        "pop others": lambda: [heap.pop() for _ in range(5)],
        "push many": lambda: [heap.push(k, "more") for k in range(100)],
        "update it": lambda: heap.update(handle, 50),
    }
    key = Mutating(-1, actions[action])
    if outcome is None:
        heap.update(handle, key)
        assert heap.peek() == (kind(-1), "moved")
    else:
        with pytest.raises(KeyError) as raised:
            heap.update(handle, key)
        assert raised.value.args == (outcome,)
    keys = [k for k, _ in heap.popall()]
    assert keys == sorted(keys)


class Cycle:
    """Garbage whose finalizer takes out entries through their handles (the
    newest three), or every entry."""

    def __init__(self, heap, handles, taken, steal):
        self.me, self.heap, self.handles, self.taken = self, heap, handles, taken
        self.steal = steal

    def __del__(self):
        if self.steal == "all":
            self.taken.extend(self.heap.popall())
            return
        for handle in self.handles[-3:]:
            if handle in self.heap:
                self.taken.append(self.heap.remove(handle))


@pytest.mark.parametrize("steal", ["newest", "all"])
@pytest.mark.parametrize("operation", ["remove", "read", "update", "pop"])
def test_collector_finalizers_during_handle_operations_lose_nothing(operation, steal):
    # Up to 3.11 young collections start inside the allocations of removes,
    # reads and pops (their pairs, kept, so that the tuples' free list runs
    # dry); the finalizers take entries out, the very entry that the
    # interrupted call was about to read among them.
    heap = KeyedHeap(handles=True)
    items = [Item(i) for i in range(3000)]
    handles, taken, out, read = [], [], [], []
    with young_collections_every(30):
        pending = iter(items)
        for round_ in range(300):
            handles += [heap.push(round_ % 5, item) for item in itertools.islice(pending, 10)]
            for _ in range(5):
                Cycle(heap, handles, taken, steal)
            for position, handle in enumerate(handles[-12:]):
                if position == 1 and round_ % 25 == 0:
                    # A collection here, whatever the thresholds did: the
                    # newest entries are still in, so a finalizer always has
                    # something to take.
                    gc.collect(0)
                try:
                    if operation == "remove":
                        out.append(heap.remove(handle))
                    elif operation == "read":
                        read.append(heap[handle])
                    elif operation == "update":
                        heap.update(handle, -round_)
                    elif heap:
                        out.append(heap.pop())
                except (KeyError, IndexError):  # the entry, or all, taken meanwhile
                    pass
    gc.collect()
    everything = out + taken + heap.popall()
    assert sorted(id(item) for _, item in everything) == sorted(map(id, items))
    assert taken
    assert not any(handle in heap for handle in handles)
    # What a read gave is what was pushed under that handle.
    assert {id(item) for _, item in read} <= set(map(id, items))


# --- references -------------------------------------------------------------------

def test_a_handle_keeps_neither_its_item_nor_its_heap_alive():
    heap = KeyedHeap(handles=True)
    items = [Item("watched")]
    watched = weakref.ref(items[0])
    heap_references = sys.getrefcount(heap)
    handle = heap.push(1, items[0])
    assert sys.getrefcount(heap) == heap_references
    assert references_of(items) == [1]  # the heap's
    del items
    heap.pop()
    assert watched() is None and handle not in heap
    # A handle outlives its heap, which still goes at once.
    other = KeyedHeap(handles=True)
    kept = other.push(1, Item("in a dropped heap"))
    del other
    gc.collect()
    assert repr(kept) == "<KeyedHeap handle 0>"


@pytest.mark.parametrize("kind", [float, int])
def test_references_through_handles(kind):
    items = [Item(i) for i in range(6)]
    heap = KeyedHeap(keys=kind, handles=True)
    handles = [heap.push(i % 3, item) for i, item in enumerate(items[:5])]
    assert references_of(items) == [1] * 5 + [0]
    read = heap[handles[1]]
    assert references_of(items) == [1, 2, 1, 1, 1, 0]
    del read
    removed = heap.remove(handles[2])
    assert references_of(items) == [1, 1, 1, 1, 1, 0]  # the heap's, now the pair's
    del removed
    heap.update(handles[3], -5)
    heap.replace(7, items[5])  # takes out items[3], the root
    assert references_of(items) == [1, 1, 0, 0, 1, 1]
    with pytest.raises(KeyError):
        heap.remove(handles[3])
    assert references_of(items) == [1, 1, 0, 0, 1, 1]
    del heap
    assert references_of(items) == [0] * 6


def test_the_collector_frees_items_that_hold_their_handles_and_heap():
    heap = KeyedHeap(handles=True)
    item = Item("cycle")
    item.heap, item.handle = heap, heap.push(1, item)
    watched = weakref.ref(item)
    del heap, item
    gc.collect()
    assert watched() is None


def test_an_untracked_heap_keeps_its_entry_size():
    untracked = KeyedHeap([(0, None)]).__sizeof__() - KeyedHeap().__sizeof__()
    tracked = KeyedHeap([(0, None)], handles=True)
    assert tracked.__sizeof__() - KeyedHeap(handles=True).__sizeof__() == untracked
