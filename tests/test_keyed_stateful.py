"""Hypothesis drives KeyedHeap and its model (keyed_model.py) through the
same operations: every method, both key kinds, both orders, with and
without handles, narrow keys so that ties abound, and keys the heap must
refuse. Handles go to update, remove, reading and `in` whether their
entries are still in, have left, or belong to another heap (one from a heap
made aside, or the original's after a copy replaced it). After every step
the two hold the same pairs in the same order; each item is the very object
pushed, held once by the heap, and nothing else survives: no handle keeps
an item alive."""
import copy
import math
import pickle
import weakref

import hypothesis.strategies as st
from hypothesis import settings
from hypothesis.stateful import RuleBasedStateMachine, initialize, invariant, precondition, rule

import _korvel
from harness import references_of
from keyed_model import KeyedHeapModel, ModelHandle

# Mostly a handful of values, so that equal keys are common; then the edges.
tied = st.sampled_from([-1, 0, 1, 2, -0.0, 0.0, 0.5, True, False])
edges = st.sampled_from([math.inf, -math.inf, 2 ** 53, 2 ** 53 + 1, 2 ** 63 - 1, -2 ** 63,
                         2 ** 63, 2 ** 64, 2 ** 1024, 1e308, -5e-324, math.nan, "1", None, 1.5])
keys = st.one_of(tied, tied, tied, edges, st.integers(), st.floats())


class Item:
    __slots__ = ("tag", "__weakref__")

    def __init__(self, tag):
        self.tag = tag

    def __repr__(self):
        return f"Item({self.tag})"


def outcome(call):
    try:
        return "ok", call()
    except (TypeError, ValueError, OverflowError, IndexError, KeyError) as error:
        return type(error), None


def same(found, expected):
    if isinstance(expected, list):
        return len(found) == len(expected) and all(map(same, found, expected))
    if isinstance(expected, tuple):
        (key, item), (model_key, model_item) = found, expected
        return type(key) is type(model_key) and repr(key) == repr(model_key) and \
            item is model_item
    return found is expected


class KeyedHeaps(RuleBasedStateMachine):
    def __init__(self):
        super().__init__()
        self.heap = _korvel.KeyedHeap()
        self.model = KeyedHeapModel()
        self.made = 0
        self.watched = []
        # (heap's handle, model's handle) of every push so far, whatever
        # became of the entries since.
        self.handles = []
        aside = _korvel.KeyedHeap(handles=True)
        self.handles.append((aside.push(0, "aside"), ModelHandle()))

    def new_item(self):
        self.made += 1
        item = Item(self.made)
        self.watched.append(weakref.ref(item))
        return item

    def both(self, name, *arguments):
        found = outcome(lambda: getattr(self.heap, name)(*arguments))
        expected = outcome(lambda: getattr(self.model, name)(*arguments))
        assert found[0] == expected[0], (name, arguments, found, expected)
        assert same(found[1], expected[1]), (name, arguments, found, expected)

    @initialize(kind=st.sampled_from([float, int]), reverse=st.booleans(),
                handles=st.booleans(), start=st.lists(keys, max_size=30))
    def build(self, kind, reverse, handles, start):
        pairs = [(key, self.new_item()) for key in start]
        options = {"keys": kind, "reverse": reverse, "handles": handles}
        found = outcome(lambda: _korvel.KeyedHeap(pairs, **options))
        expected = outcome(lambda: KeyedHeapModel(pairs, **options))
        assert found[0] == expected[0]
        if found[0] == "ok":
            self.heap, self.model = found[1], expected[1]
        else:
            self.heap = _korvel.KeyedHeap(**options)
            self.model = KeyedHeapModel(**options)

    @rule(key=keys)
    def push(self, key):
        self.push_one(key)

    @rule(pushed=st.lists(keys, min_size=2, max_size=8))
    def push_several(self, pushed):
        for key in pushed:
            self.push_one(key)

    def push_one(self, key):
        item = self.new_item()
        found = outcome(lambda: self.heap.push(key, item))
        expected = outcome(lambda: self.model.push(key, item))
        assert found[0] == expected[0], (key, found, expected)
        if expected[1] is None:
            assert found[1] is None
        else:
            assert type(found[1]) is _korvel.KeyedHeap.Handle
            self.handles.append((found[1], expected[1]))

    def draw_handle(self, data):
        # Mostly one whose entry is in (clear, popall and copies leave few),
        # otherwise any, counted from the newest.
        live = [pair for pair in self.handles if pair[1] in self.model]
        if live and data.draw(st.booleans()):
            return data.draw(st.sampled_from(live))
        back = data.draw(st.integers(min_value=1, max_value=len(self.handles)))
        return self.handles[-back]

    @precondition(lambda self: self.handles)
    @rule(data=st.data(), key=keys)
    def update(self, data, key):
        handle, model_handle = self.draw_handle(data)
        found = outcome(lambda: self.heap.update(handle, key))
        expected = outcome(lambda: self.model.update(model_handle, key))
        assert found == expected, (key, found, expected)

    @precondition(lambda self: self.handles)
    @rule(data=st.data(), how=st.sampled_from(["remove", "read", "in"]))
    def through_a_handle(self, data, how):
        handle, model_handle = self.draw_handle(data)
        if how == "in":
            assert (handle in self.heap) == (model_handle in self.model)
            return
        name = "remove" if how == "remove" else "__getitem__"
        found = outcome(lambda: getattr(self.heap, name)(handle))
        expected = outcome(lambda: getattr(self.model, name)(model_handle))
        assert found[0] == expected[0], (how, found, expected)
        assert same(found[1], expected[1]), (how, found, expected)

    @rule()
    def pop(self):
        self.both("pop")

    @rule()
    def peek(self):
        self.both("peek")

    @rule(key=keys)
    def pushpop(self, key):
        self.both("pushpop", key, self.new_item())

    @rule(key=keys)
    def replace(self, key):
        self.both("replace", key, self.new_item())

    @rule()
    def popall(self):
        self.both("popall")

    @rule()
    def clear(self):
        self.heap.clear()
        self.model.clear()

    @rule(how=st.sampled_from(["copy", "copy.copy", "deepcopy", "pickle"]))
    def take_a_copy(self, how):
        # The copy replaces the original; a shallow one keeps the items.
        if how == "copy":
            twin = self.heap.copy()
        elif how == "copy.copy":
            twin = copy.copy(self.heap)
        elif how == "deepcopy":
            twin = copy.deepcopy(self.heap, {id(item): item for _, item in self.model.pairs()})
        else:
            twin = pickle.loads(pickle.dumps(self.heap))
            # Unpickled items are new objects: the model takes them over.
            self.model = KeyedHeapModel(twin.copy().popall(), keys=self.model.keys,
                                        reverse=self.model.reverse, handles=self.model.handles)
        if how != "pickle":
            self.model = self.model.copy()  # the original's handles name nothing in it
        assert (twin.keys, twin.reverse, twin.handles) == \
            (self.model.keys, self.model.reverse, self.model.handles)
        self.heap = twin

    @invariant()
    def same_pairs_in_the_same_order(self):
        assert len(self.heap) == len(self.model)
        assert bool(self.heap) == bool(self.model)
        assert same(self.heap.copy().popall(), self.model.pairs())

    @invariant()
    def each_item_held_once_and_nothing_else_alive(self):
        held = [item for _, item in self.model.pairs()]
        # The heap's reference and the model's, one each, per entry held.
        counts = references_of(held)
        assert all(n == 2 * sum(x is y for y in held) for n, x in zip(counts, held))
        live = {id(ref()) for ref in self.watched if ref() is not None}
        assert live <= {id(item) for item in held} | {id(None)}


KeyedHeaps.TestCase.settings = settings(max_examples=1000, stateful_step_count=40,
                                        deadline=None)
test_keyed_heap_against_its_model = KeyedHeaps.TestCase
