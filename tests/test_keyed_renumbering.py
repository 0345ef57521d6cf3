"""KeyedHeap at its push-number limit, where the entries are numbered afresh
in heap order. From Python the renumbering cannot be seen: a heap must go on
matching its model (keyed_model.py, which has no limit) through any number
of them, ties in push order, every handle naming its own entry.

The installed module renumbers after 2^63 push numbers (2^31 with handles),
which no test can wait for; these tests run the copy built with
KORVEL_SMALL_PUSH_LIMITS (conftest.py), which renumbers after 64. Long
random runs of every operation, ties everywhere, both key kinds and orders,
with and without handles, at sizes below the limit (a renumbering every few
dozen operations, of heaps of no entry or one among them) and above it (one
at nearly every operation; a heap with handles, which holds fewer entries
than the limit, at its largest); after every step the pairs in pop order, the
entry of every live handle and the refusal of stale and foreign ones.
"""
import copy
import pickle
import sys

import pytest

import _korvel
from keyed_model import KeyedHeapModel
from test_keyed_handles import FOREIGN, STALE
from test_keyed_heap import KIND_IDS, KINDS, Item
from test_keyed_stateful import outcome, same

LIMIT = 64  # KORVEL_SMALL_PUSH_LIMIT in CMakeLists.txt

# Mostly a handful of keys, so that most entries tie with others.
TIED_KEYS = {float: [-1.0, -0.0, 0.0, 0.5, 2.0, float("inf")],
             int: [-1, 0, 1, 2, 2 ** 63 - 1, -2 ** 63]}


def random_key(rng, kind):
    if rng.random() < 0.85:
        return rng.choice(TIED_KEYS[kind])
    return rng.uniform(-1e6, 1e6) if kind is float else rng.randrange(-2 ** 63, 2 ** 63)


def unpickled(korvel, heap):
    # Pickle finds a type by its name, _korvel.KeyedHeap, which must give
    # the copy's type while the copy's heap is pickled and loaded.
    installed = sys.modules["_korvel"]
    sys.modules["_korvel"] = korvel
    try:
        return pickle.loads(pickle.dumps(heap))
    finally:
        sys.modules["_korvel"] = installed


# Operations that keep a heap's size about where it is, and those that empty
# or copy it, rarer; a heap without handles has no operation through one.
STEADY = {False: ["peek", "pushpop", "replace"],
          True: ["peek", "pushpop", "replace", "update", "update", "read"]}
SHRINKING = {False: ["pop"], True: ["pop", "remove"]}
EMPTYING = ["popall", "clear"]
COPIES = ["copy", "copy.copy", "deepcopy", "pickle"]


class Run:
    """A heap of the small-limits copy and its model, driven side by side
    towards a size, with the handles given out: those whose entries are in,
    and a sample of those refused (entries that left, or handles of a heap
    the run has left for a copy) with the message that refuses them."""

    def __init__(self, korvel, rng, options, target):
        # A heap with handles holds fewer entries than the limit: there it
        # stays at its largest, renumbering at nearly every push number.
        if options["handles"]:
            target = min(target, LIMIT - 1)
        self.korvel, self.rng, self.options, self.target = korvel, rng, options, target
        self.kind, self.handles = options["keys"], options["handles"]
        self.made = 0
        start = rng.randrange(min(target, LIMIT - 1) + 1)  # from LIMIT pairs handles are refused
        pairs = [(self.key(), self.item()) for _ in range(start)]
        self.heap = korvel.KeyedHeap(pairs, **options)
        self.model = KeyedHeapModel(pairs, **options)
        self.live = []     # (heap's handle, model's handle)
        self.refused = []  # (heap's handle, KeyError message)
        # The push number the heap takes next, as its design gives it (the
        # entries numbered afresh from 0 at the limit), counted only to tell
        # that a run reaches the limit as often as it means to.
        self.next_number = start
        self.renumberings = 0

    def key(self):
        return random_key(self.rng, self.kind)

    def item(self):
        self.made += 1
        return Item(self.made)

    def take_number(self):
        if self.next_number >= LIMIT:
            self.renumberings += 1
            self.next_number = len(self.model)
        self.next_number += 1

    def both(self, name, *arguments):
        found = outcome(lambda: getattr(self.heap, name)(*arguments))
        expected = outcome(lambda: getattr(self.model, name)(*arguments))
        assert found[0] == expected[0], (name, arguments, found, expected)
        assert same(found[1], expected[1]), (name, arguments, found, expected)
        return expected[1]

    def push(self):
        key, item = self.key(), self.item()
        self.take_number()
        found, expected = self.heap.push(key, item), self.model.push(key, item)
        if self.handles:
            self.live.append((found, expected))
        else:
            assert found is None

    def pop(self):
        self.both("pop")

    def peek(self):
        self.both("peek")

    def pushpop(self):
        item = self.item()
        if self.both("pushpop", self.key(), item)[1] is not item:
            self.take_number()

    def replace(self):
        if self.model:
            self.take_number()
        self.both("replace", self.key(), self.item())

    def popall(self):
        self.both("popall")
        self.next_number = 0

    def clear(self):
        self.heap.clear()
        self.model.clear()
        self.next_number = 0

    def through_a_handle(self, name):
        if self.refused and (not self.live or self.rng.random() < 0.2):
            handle, message = self.rng.choice(self.refused)
            call = getattr(self.heap, name)
            with pytest.raises(KeyError) as raised:
                call(handle, self.key()) if name == "update" else call(handle)
            assert raised.value.args == (message,)
        elif self.live:
            handle, model_handle = self.rng.choice(self.live)
            arguments = (self.key(),) if name == "update" else ()
            if name == "update":
                self.take_number()
            expected = getattr(self.model, name)(model_handle, *arguments)
            assert same(getattr(self.heap, name)(handle, *arguments), expected)

    def update(self):
        self.through_a_handle("update")

    def remove(self):
        self.through_a_handle("remove")

    def read(self):
        self.through_a_handle("__getitem__")

    def take_a_copy(self, how):
        """Checks a copy made `how`, then goes on with the copy or the
        original, at random."""
        items = {id(item): item for _, item in self.model.pairs()}
        makers = {"copy": lambda heap: heap.copy(), "copy.copy": copy.copy,
                  "deepcopy": lambda heap: copy.deepcopy(heap, dict(items)),
                  "pickle": lambda heap: unpickled(self.korvel, heap)}
        twin = makers[how](self.heap)
        if how == "pickle":  # new items: the same tags under the same keys
            assert [(repr(key), item.tag) for key, item in twin.copy().popall()] == \
                [(repr(key), item.tag) for key, item in self.model.pairs()]
            model_twin = KeyedHeapModel(twin.copy().popall(), **self.options)
        else:
            model_twin = self.model.copy()
            assert same(twin.copy().popall(), model_twin.pairs())
        if self.rng.random() < 0.5:
            return
        self.refused = [(handle, FOREIGN) for handle, _ in self.refused]
        self.retire([handle for handle, _ in self.live], FOREIGN)
        self.live = []
        self.heap, self.model = twin, model_twin
        if how != "copy" and how != "copy.copy":  # rebuilt: numbered from 0
            self.next_number = len(self.model)

    def retire(self, handles, message):
        # Keeps the first refused handles and the latest: the first stay
        # while their ids are given out again and again.
        self.refused += [(handle, message) for handle in handles]
        del self.refused[8:-24]

    def step(self):
        # Rare emptyings and copies, which number the entries afresh too, so
        # that most runs of numbers between them reach the limit.
        draw = self.rng.random()
        if draw < 0.003:
            getattr(self, self.rng.choice(EMPTYING))()
        elif draw < 0.015:
            self.take_a_copy(self.rng.choice(COPIES))
        elif draw < 0.45:
            if len(self.model) < self.target:
                self.push()
            else:
                getattr(self, self.rng.choice(SHRINKING[self.handles]))()
        else:
            getattr(self, self.rng.choice(STEADY[self.handles]))()
        left = [handle for handle, model_handle in self.live if model_handle not in self.model]
        self.live = [pair for pair in self.live if pair[1] in self.model]
        self.retire(left, STALE)

    def check(self):
        assert len(self.heap) == len(self.model)
        assert same(self.heap.copy().popall(), self.model.pairs())
        for handle, model_handle in self.live:
            assert handle in self.heap
            assert same(self.heap[handle], self.model[model_handle])
        for handle, message in self.refused:
            assert handle not in self.heap
            with pytest.raises(KeyError) as raised:
                self.heap[handle]
            assert raised.value.args == (message,)


# The size a run keeps its heap at, and its steps: none or one entry when
# it renumbers (a lone entry is one about to be replaced); a few; below the
# limit; above it, where nearly every push number taken renumbers.
TARGETS = {"empty-or-one": (1, 6000), "few": (3, 4000), "below": (40, 2000),
           "above": (100, 1000)}


@pytest.mark.parametrize("handles", [False, True], ids=["plain", "handles"])
@pytest.mark.parametrize("kind, reverse", KINDS, ids=KIND_IDS)
@pytest.mark.parametrize("target, steps", TARGETS.values(), ids=TARGETS.keys())
def test_renumbering_is_invisible(small_push_limits, kind, reverse, handles, target, steps, rng):
    run = Run(small_push_limits, rng, {"keys": kind, "reverse": reverse, "handles": handles},
              target)
    for _ in range(steps):
        run.step()
        run.check()
    assert run.renumberings >= 10


def test_a_heap_with_handles_holds_fewer_entries_than_the_limit(small_push_limits):
    """The limit the copy was built with, and the installed module's, told
    apart where they show: how many entries a heap with handles holds, built
    or pushed. At the limit a renumbering would give a push number that the
    order word has no room for."""
    pairs = [(0.0, Item(i)) for i in range(LIMIT)]
    KeyedHeap = small_push_limits.KeyedHeap
    assert same(KeyedHeap(pairs[:-1], handles=True).popall(), pairs[:-1])
    with pytest.raises(MemoryError, match=f"at most {LIMIT - 1} entries"):
        KeyedHeap(pairs, handles=True)
    heap = KeyedHeap(handles=True)
    handles = [heap.push(key, item) for key, item in pairs[:-1]]
    item = Item(LIMIT)
    count = sys.getrefcount(item)
    with pytest.raises(MemoryError, match=f"at most {LIMIT - 1} entries"):
        heap.push(0.0, item)
    assert sys.getrefcount(item) == count
    assert same(heap.copy().popall(), pairs[:-1])
    assert all(heap[handle] == pair for handle, pair in zip(handles, pairs))
    heap.update(handles[0], 1.0)  # takes a push number at the fullest
    assert same(heap.popall(), pairs[1:-1] + [(1.0, pairs[0][1])])
    assert same(KeyedHeap(pairs * 2).popall(), pairs * 2)  # without handles, any number
    assert len(_korvel.KeyedHeap(pairs, handles=True)) == LIMIT

    # A refused state leaves the heap and its handles as they were.
    heap = KeyedHeap(handles=True)
    handle = heap.push(1, "kept")
    for state in [(float, False, pairs, True), (float, False, pairs)]:
        with pytest.raises(MemoryError):
            heap.__setstate__(state)
        assert heap[handle] == (1.0, "kept") and len(heap) == 1
