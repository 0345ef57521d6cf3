"""KeyedHeap's behaviour, held to the model in keyed_model.py.

Keys, order, ties, every operation and its errors; copies and pickles;
Python code that comes back into the heap from a key's conversion, an
item's finalizer or the collector; the references the heap holds; the
memory its entries take.
"""
import copy
import decimal
import fractions
import gc
import itertools
import math
import pickle
import random
import struct
import sys
import tracemalloc
import weakref

import pytest

import _korvel
from harness import references_of, young_collections_every
from keyed_model import KeyedHeapModel, convert_key

KeyedHeap = _korvel.KeyedHeap
KINDS = [(float, False), (float, True), (int, False), (int, True)]
KIND_IDS = ["float", "float-reverse", "int", "int-reverse"]


class Item:
    """A plain item, told apart by identity; weakly referable."""

    def __init__(self, tag):
        self.tag = tag

    def __repr__(self):
        return f"Item({self.tag!r})"


def same_pair(found, expected):
    """Equal keys of the same type and sign, the very same item."""
    (key, item), (model_key, model_item) = found, expected
    return (type(key) is type(model_key) and repr(key) == repr(model_key)
            and item is model_item)


def assert_same_pairs(found, expected):
    assert len(found) == len(expected)
    for pair, model_pair in zip(found, expected):
        assert same_pair(pair, model_pair), (pair, model_pair)


def contents(heap):
    """The heap's pairs in pop order, read from a copy."""
    return heap.copy().popall()


# --- keys -----------------------------------------------------------------------

class FloatWithOwnFloat(float):
    def __float__(self):  # never asked: a float's value is read directly
        raise AssertionError("__float__ called")


class IntWithOwnIndex(int):
    def __index__(self):  # never asked: an int's value is read directly
        raise AssertionError("__index__ called")


class Indexable:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class Floatable:
    def __init__(self, value):
        self.value = value

    def __float__(self):
        return self.value


# (kind, key, the stored key or the exception type, a fragment of its message)
KEY_CASES = [
    (float, 1.5, 1.5, None),
    (float, 3, 3.0, None),
    (float, True, 1.0, None),
    (float, -0.0, -0.0, None),
    (float, math.inf, math.inf, None),
    (float, -math.inf, -math.inf, None),
    (float, 2 ** 53, 2.0 ** 53, None),
    (float, -2 ** 63, -2.0 ** 63, None),
    (float, 2 ** 64, 2.0 ** 64, None),
    (float, 2 ** 1023, 2.0 ** 1023, None),
    (float, 2 ** 53 + 2, 2.0 ** 53 + 2, None),
    (float, -(2 ** 62 + 2 ** 10), -(2.0 ** 62 + 2 ** 10), None),
    (float, 2 ** 53 + 1, ValueError, "no exact float value"),
    (float, -(2 ** 53 + 1), ValueError, "no exact float value"),
    (float, 2 ** 62 + 1, ValueError, "no exact float value"),
    (float, 2 ** 63 - 1, ValueError, "no exact float value"),
    (float, 2 ** 64 + 1, ValueError, "no exact float value"),
    (float, 2 ** 1024, OverflowError, "too large"),
    (float, math.nan, ValueError, "NaN"),
    (float, "1", TypeError, "not str"),
    (float, None, TypeError, "not NoneType"),
    (float, 1j, TypeError, "not complex"),
    (float, FloatWithOwnFloat(2.5), 2.5, None),
    (float, IntWithOwnIndex(7), 7.0, None),
    (float, Floatable(0.25), 0.25, None),
    (float, Floatable(math.nan), ValueError, "NaN"),
    (float, Indexable(9), 9.0, None),
    (float, fractions.Fraction(1, 4), 0.25, None),
    (float, decimal.Decimal("2.5"), 2.5, None),
    (int, 5, 5, None),
    (int, True, 1, None),
    (int, False, 0, None),
    (int, -2 ** 63, -2 ** 63, None),
    (int, 2 ** 63 - 1, 2 ** 63 - 1, None),
    (int, 2 ** 63, OverflowError, "64 bits"),
    (int, -2 ** 63 - 1, OverflowError, "64 bits"),
    (int, 1.0, TypeError, "not float"),
    (int, FloatWithOwnFloat(1.0), TypeError, "not FloatWithOwnFloat"),
    (int, "1", TypeError, "not str"),
    (int, IntWithOwnIndex(-4), -4, None),
    (int, Indexable(12), 12, None),
    (int, Indexable(2 ** 70), OverflowError, "64 bits"),
    (int, Floatable(1.0), TypeError, "not Floatable"),
]


@pytest.mark.parametrize("kind, key, expected, message", KEY_CASES)
def test_keys_convert_as_the_model_does(kind, key, expected, message):
    for reverse in (False, True):
        heap = KeyedHeap([(0, "zero")], keys=kind, reverse=reverse)
        before = contents(heap)
        item = Item("x")
        held = references_of([item])
        if isinstance(expected, type) and issubclass(expected, Exception):
            with pytest.raises(expected, match=message):
                convert_key(kind, key)
            for call in (lambda: heap.push(key, item), lambda: heap.pushpop(key, item),
                         lambda: heap.replace(key, item), lambda: KeyedHeap([(key, item)], keys=kind)):
                with pytest.raises(expected, match=message):
                    call()
            assert_same_pairs(contents(heap), before)
            assert references_of([item]) == held  # no reference kept
            continue
        assert repr(convert_key(kind, key)) == repr(expected)
        heap.push(key, item)
        found = [pair for pair in heap.popall() if pair[1] is item]
        assert len(found) == 1 and type(found[0][0]) is kind
        assert repr(found[0][0]) == repr(expected)


def test_the_two_zeros_are_one_key_and_each_keeps_its_sign():
    heap = KeyedHeap()
    for i, zero in enumerate([0.0, -0.0, 0.0, -0.0]):
        heap.push(zero, i)
    heap.push(-1e-300, "below")
    drained = heap.popall()
    assert [item for _, item in drained] == ["below", 0, 1, 2, 3]
    assert [math.copysign(1, key) for key, _ in drained[1:]] == [1, -1, 1, -1]


def test_keys_and_reverse_are_read_only_attributes():
    heap = KeyedHeap(keys=int, reverse=True)
    assert (heap.keys, heap.reverse) == (int, True)
    assert (KeyedHeap().keys, KeyedHeap().reverse) == (float, False)
    with pytest.raises(AttributeError):
        heap.keys = float


@pytest.mark.parametrize("arguments, error, message", [
    ({"keys": str}, ValueError, "float or int"),
    ({"keys": "float"}, ValueError, "float or int"),
    ({"iterable": 5}, TypeError, "not iterable"),
    ({"iterable": [1]}, TypeError, "not int"),
    ({"iterable": [[1, "a"]]}, TypeError, "not list"),
    ({"iterable": [(1, "a", "b")]}, ValueError, "not 3"),
    ({"iterable": [(1, "a"), ("b", "b")]}, TypeError, "not str"),
])
def test_construction_refuses_what_it_cannot_hold(arguments, error, message):
    with pytest.raises(error, match=message):
        KeyedHeap(**arguments)


def test_construction_takes_the_iterable_in_push_order_and_frees_on_failure():
    items = [Item(i) for i in range(6)]
    pairs = [(i % 3, item) for i, item in enumerate(items)]
    for make in (list, iter, tuple, lambda p: dict(p).items(), lambda p: (x for x in p)):
        expected = KeyedHeapModel(make(pairs)).pairs()
        assert_same_pairs(KeyedHeap(make(pairs)).popall(), expected)
    watched = [weakref.ref(item) for item in items]
    with pytest.raises(TypeError):
        KeyedHeap(pairs + [("bad", None)])
    del items, pairs, expected
    assert all(ref() is None for ref in watched)
    with pytest.raises(TypeError):
        KeyedHeap([], float)  # keys is keyword-only


# --- order and operations ---------------------------------------------------------

def random_key(rng, kind):
    if kind is int:
        return rng.choice([rng.randrange(-4, 5), rng.randrange(-2 ** 63, 2 ** 63)])
    return rng.choice([rng.randrange(-4, 5) / 2, rng.uniform(-1e6, 1e6), -0.0, 0.0, math.inf])


def run_against_model(rng, kind, reverse, size, steps):
    start = [(random_key(rng, kind), Item(i)) for i in range(size)]
    heap, model = KeyedHeap(start, keys=kind, reverse=reverse), KeyedHeapModel(
        start, keys=kind, reverse=reverse)
    for step in range(steps):
        operation = rng.choice(["push", "push", "pop", "pushpop", "replace", "peek"])
        item = Item(("step", step))
        arguments = (random_key(rng, kind), item) if operation in (
            "push", "pushpop", "replace") else ()
        try:
            expected = getattr(model, operation)(*arguments)
        except IndexError:
            with pytest.raises(IndexError):
                getattr(heap, operation)(*arguments)
            continue
        found = getattr(heap, operation)(*arguments)
        if expected is None:
            assert found is None
        else:
            assert same_pair(found, expected), (operation, found, expected)
        assert len(heap) == len(model)
    assert_same_pairs(heap.popall(), model.popall())
    assert len(heap) == 0 and not heap


@pytest.mark.parametrize("kind, reverse", KINDS, ids=KIND_IDS)
# Sizes on both sides of the walk's two switches (4,096 and 131,072 entries).
@pytest.mark.parametrize("size, steps", [(0, 300), (5, 300), (100, 2000), (4090, 3000),
                                         (20000, 3000), (131070, 1500)])
def test_every_operation_matches_the_model(kind, reverse, size, steps, rng):
    run_against_model(rng, kind, reverse, size, steps)


def test_equal_keys_come_out_first_in_first_out_whatever_the_operation():
    heap = KeyedHeap([(1, "a"), (1, "b")])
    assert heap.pushpop(1, "c") == (1.0, "a")  # equal to the root: goes in behind it
    assert heap.replace(1, "d") == (1.0, "b")
    heap.push(1, "e")
    assert heap.pushpop(0.5, "f") == (0.5, "f")  # strictly before the root
    assert [item for _, item in heap.popall()] == ["c", "d", "e"]
    many = KeyedHeap((7, i) for i in range(5000))
    for i in range(5000, 10000):
        many.push(7, i)
        assert many.pop() == (7.0, i - 5000)
    assert [item for _, item in many.popall()] == list(range(5000, 10000))


@pytest.mark.parametrize("operation", ["pop", "peek", "replace"])
def test_an_empty_heap_refuses_with_index_error(operation):
    heap = KeyedHeap(keys=int)
    arguments = (1, "x") if operation == "replace" else ()
    with pytest.raises(IndexError, match=f"^{operation} from an empty KeyedHeap$"):
        getattr(heap, operation)(*arguments)
    # An empty heap refuses replace before looking at the key.
    if operation == "replace":
        with pytest.raises(IndexError):
            heap.replace("not a key", "x")
    assert len(heap) == 0
    assert heap.pushpop(3, "x") == (3, "x") and len(heap) == 0


@pytest.mark.parametrize("name, count", [("push", 2), ("pushpop", 2), ("replace", 2)])
def test_argument_counts(name, count):
    heap = KeyedHeap([(1, "a")])
    for wrong in (0, 1, 3):
        with pytest.raises(TypeError, match=f"{name}\\(\\) takes exactly {count} arguments"):
            getattr(heap, name)(*range(wrong))
    for name_without in ("pop", "peek", "popall", "clear", "copy"):
        with pytest.raises(TypeError):
            getattr(heap, name_without)(1)
    assert len(heap) == 1


def test_pop_counts_its_own_arguments():
    # pop takes the fast-call convention, so the count is the module's check,
    # not the interpreter's: any argument, positional or keyword, is refused
    # before an entry leaves.
    heap = KeyedHeap([(1, "a")], handles=True)
    for arguments, keywords, message in [((1,), {}, "takes no arguments \\(1 given\\)"),
                                         ((1, 2), {}, "takes no arguments \\(2 given\\)"),
                                         ((), {"x": 1}, "takes no keyword arguments")]:
        # Before 3.10 the interpreter's own message names pop() alone.
        with pytest.raises(TypeError, match=f"pop\\(\\) {message}$"):
            heap.pop(*arguments, **keywords)
    assert len(heap) == 1 and heap.pop() == (1, "a")


def test_len_bool_clear_and_popall():
    heap = KeyedHeap([(2, "b"), (1, "a")], keys=int)
    assert (len(heap), bool(heap)) == (2, True)
    assert heap.popall() == [(1, "a"), (2, "b")]
    assert (len(heap), bool(heap), heap.popall()) == (0, False, [])
    heap.push(5, "c")
    assert heap.clear() is None and len(heap) == 0
    heap.push(5, "d")
    assert heap.peek() == (5, "d") and len(heap) == 1


def test_repr_shows_the_kind_the_size_and_the_first_entry():
    assert repr(KeyedHeap()) == "<KeyedHeap keys=float, empty>"
    heap = KeyedHeap([(3, "c"), (1, "a")], keys=int, reverse=True)
    assert repr(heap) == "<KeyedHeap keys=int, reverse=True, 2 entries, first (3, 'c')>"
    heap.pop()
    assert repr(heap) == "<KeyedHeap keys=int, reverse=True, 1 entry, first (1, 'a')>"
    heap.push(9, heap)
    assert repr(heap) == ("<KeyedHeap keys=int, reverse=True, 2 entries, first "
                          "(9, <KeyedHeap keys=int, reverse=True, ...>)>")
    heap.clear()


def test_the_type_is_final_and_its_module_is_korvel():
    assert KeyedHeap.__module__ == "_korvel"
    with pytest.raises(TypeError):
        type("Sub", (KeyedHeap,), {})


# --- copies and pickles ------------------------------------------------------------

def tied_heap(kind, reverse):
    heap = KeyedHeap(keys=kind, reverse=reverse)
    for i in range(40):
        heap.push(i % 4, ("item", i))
    for _ in range(10):
        heap.pop()
    heap.push(-0.0 if kind is float else 0, "zero")
    return heap


@pytest.mark.parametrize("kind, reverse", KINDS, ids=KIND_IDS)
def test_copies_and_pickles_keep_keys_ties_and_order(kind, reverse):
    heap = tied_heap(kind, reverse)
    expected = contents(heap)
    copies = [heap.copy(), copy.copy(heap), copy.deepcopy(heap)]
    copies += [pickle.loads(pickle.dumps(heap, protocol))
               for protocol in range(pickle.HIGHEST_PROTOCOL + 1)]
    for twin in copies:
        assert type(twin) is KeyedHeap and twin is not heap
        assert (twin.keys, twin.reverse) == (kind, reverse)
        # New pushes of an existing key go behind the old entries in both.
        twin.push(2, "late")
        found = twin.popall()
        assert [(repr(k), i) for k, i in found if i != "late"] == [
            (repr(k), i) for k, i in expected]
        late = [i for i, (_, item) in enumerate(found) if item == "late"][0]
        assert [item for _, item in found[:late]][-1:] != ["late"]
        assert all(repr(k) != repr(found[late][0]) for k, _ in found[late + 1:])
    assert_same_pairs(contents(heap), expected)  # the original untouched
    shallow = heap.copy()
    assert all(a[1] is b[1] for a, b in zip(shallow.popall(), contents(heap)))


def test_pickles_and_deep_copies_of_a_heap_that_holds_itself():
    heap = KeyedHeap([(1, "a")], keys=int)
    heap.push(2, heap)
    for twin in (copy.deepcopy(heap), pickle.loads(pickle.dumps(heap))):
        assert twin.popall() == [(1, "a"), (2, twin)]
    heap.clear()


def test_setstate_refuses_a_state_it_cannot_read():
    heap = KeyedHeap([(1, "a")])
    for state in (None, (), (float, False), (str, False, []), (float, 1, []),
                  (int, False, [(1.5, "x")])):
        with pytest.raises((TypeError, ValueError)):
            heap.__setstate__(state)
    assert heap.popall() == [(1.0, "a")]


# --- Python code that comes back into the heap -------------------------------------

class Reentering:
    """An item whose finalizer runs an action on its heap."""

    def __init__(self, heap, action, log):
        self.heap, self.action, self.log = heap, action, log

    def __del__(self):
        self.log.append(self.action(self.heap))


FINALIZER_ACTIONS = {
    "push": lambda heap: heap.push(0, "pushed"),
    "pop": lambda heap: heap.pop() if heap else None,
    "clear": lambda heap: heap.clear(),
    "popall": lambda heap: heap.popall(),
    "inspect": lambda heap: (len(heap), repr(heap), contents(heap)),
}

# How each operation drops entries: all the ways a heap releases an item.
DROPS = {
    "clear": lambda heap: heap.clear(),
    "setstate": lambda heap: heap.__setstate__((float, False, [(5, "new")])),
    "del": lambda heap: None,
}


@pytest.mark.parametrize("action", FINALIZER_ACTIONS)
@pytest.mark.parametrize("drop", DROPS)
def test_finalizers_of_dropped_items_see_a_whole_heap(action, drop):
    keeper = KeyedHeap()  # the finalizers' heap, while the dropped one dies
    log = []
    heap = KeyedHeap([(i, "plain") for i in range(5)])
    target = keeper if drop == "del" else heap
    for i in range(20):
        heap.push(i % 3, Reentering(target, FINALIZER_ACTIONS[action], log))
    DROPS[drop](heap)
    if drop == "del":
        del heap
        heap = keeper
    assert len(log) == 20
    # Whatever the finalizers did, the heap is a heap of whole entries.
    drained = heap.popall()
    assert [key for key, _ in drained] == sorted(key for key, _ in drained)
    assert all(type(key) is float for key, _ in drained)


class Mutating:
    """A key whose conversion runs an action on the heap first."""

    def __init__(self, value, heap, action):
        self.value, self.heap, self.action = value, heap, action

    def __index__(self):
        self.action(self.heap)
        return self.value

    def __float__(self):
        self.action(self.heap)
        return float(self.value)


CONVERSION_ACTIONS = {
    "push": lambda heap: heap.push(1, "from inside"),
    "pop": lambda heap: heap.pop() if heap else None,
    "clear": lambda heap: heap.clear(),
    "fill": lambda heap: [heap.push(k, "fill") for k in range(50)],
}


@pytest.mark.parametrize("kind", [float, int])
@pytest.mark.parametrize("action", CONVERSION_ACTIONS)
@pytest.mark.parametrize("operation", ["push", "pushpop", "replace"])
def test_keys_that_run_code_are_converted_before_the_heap_is_touched(kind, action, operation):
    start = [(k, Item(k)) for k in (4, 2, 6, 2)]
    heap = KeyedHeap(start, keys=kind)
    model = KeyedHeapModel(start, keys=kind)
    item = Item("new")
    key = Mutating(3, heap, CONVERSION_ACTIONS[action])
    # The model runs the same action, then the operation with the plain key.
    CONVERSION_ACTIONS[action](model)
    try:
        expected = getattr(model, operation)(3, item)
    except IndexError:
        with pytest.raises(IndexError):
            getattr(heap, operation)(key, item)
    else:
        found = getattr(heap, operation)(key, item)
        assert found is None if expected is None else same_pair(found, expected)
    assert_same_pairs(heap.popall(), model.popall())


def test_keys_that_run_code_while_the_heap_is_being_built():
    built = []

    class Sneaky:
        def __index__(self):
            built.append(len(gc.get_referrers(self)))
            return 1

    heap = KeyedHeap([(Sneaky(), "a"), (0, "b"), (Sneaky(), "c")], keys=int)
    assert heap.popall() == [(0, "b"), (1, "a"), (1, "c")]
    assert len(built) == 2


class ChangesTheList:
    """An int key whose conversion changes the list being read."""

    def __init__(self, change):
        self.change = change

    def __index__(self):
        self.change()
        return 1


LIST_CHANGES = {
    "clear": lambda pairs: pairs.clear(),
    "grow past its size": lambda pairs: pairs.extend((5, Item(("more", i))) for i in range(40)),
    "reverse": lambda pairs: pairs.reverse(),
    "replace the next pair": lambda pairs: pairs.__setitem__(2, (9, Item("replaced"))),
}


@pytest.mark.parametrize("change", LIST_CHANGES)
def test_a_list_changed_by_a_key_while_it_is_read(change):
    # A list is read in place, not through its iterator; the pairs taken
    # must still be the ones the iterator would take (their size and slots
    # read afresh), and the pair being converted, which the change may drop,
    # must stay alive.
    def pairs_and_tags():
        pairs = [(0, Item("a")), None, (2, Item("c")), (3, Item("d"))]
        pairs[1] = (ChangesTheList(lambda: LIST_CHANGES[change](pairs)), Item("b"))
        return pairs

    def tags(heap):
        return [(key, item.tag) for key, item in heap.popall()]

    assert tags(KeyedHeap(pairs_and_tags(), keys=int)) == tags(
        KeyedHeap(iter(pairs_and_tags()), keys=int))


@pytest.mark.parametrize("steal", ["one", "all"])
def test_collector_finalizers_during_pops_lose_and_duplicate_nothing(steal):
    # Garbage cycles whose finalizers take entries out of the heap. Up to
    # 3.11 a young collection starts inside whichever allocation passes the
    # threshold, and the pops' kept pairs are about half of the allocations
    # here: a pop must then take the heap as the finalizer left it (emptied,
    # when it drains it).
    heap = KeyedHeap()
    stolen = []

    class Cycle:
        def __init__(self):
            self.me = self

        def __del__(self):
            if steal == "all":
                stolen.extend(heap.popall())
            elif heap:
                stolen.append(heap.pop())

    items = [Item(i) for i in range(3000)]
    popped = []
    with young_collections_every(50):
        pending = iter(items)
        for round_ in range(300):
            for item in itertools.islice(pending, 10):
                heap.push(len(popped) % 7, item)
            for _ in range(7):
                Cycle()
            for position in range(12):
                if position == 1 and round_ % 25 == 0:
                    gc.collect(0)  # one collection with entries in, whatever the thresholds did
                try:
                    popped.append(heap.pop())
                except IndexError:
                    break
    gc.collect()
    out = popped + stolen + heap.popall()
    assert sorted(id(item) for _, item in out) == sorted(map(id, items))
    assert len(stolen) > 0 and len(popped) > 0


def test_the_collector_frees_a_heap_that_an_item_refers_back_to():
    heap = KeyedHeap()
    item = Item("cycle")
    item.heap = heap
    heap.push(1, item)
    watched = weakref.ref(item)
    del heap, item
    gc.collect()
    assert watched() is None
    assert gc.is_tracked(KeyedHeap())


# --- references and memory ---------------------------------------------------------

@pytest.mark.parametrize("kind", [float, int])
def test_references_held_and_given_back(kind):
    items = [Item(i) for i in range(8)]
    heap = KeyedHeap([(i % 3, x) for i, x in enumerate(items[:4])], keys=kind)
    heap.push(9, items[4])
    assert references_of(items) == [1] * 5 + [0] * 3  # the heap's one each
    peeked = heap.peek()
    popped = heap.pop()
    # The two pairs; the heap's reference went to pop's.
    assert references_of(items) == [2] + [1] * 4 + [0] * 3
    del peeked, popped
    assert heap.pushpop(-1, items[5]) == (kind(-1), items[5])
    assert references_of(items) == [0] + [1] * 4 + [0] * 3
    heap.replace(7, items[6])
    with pytest.raises(TypeError):
        heap.push("bad", items[7])
    assert references_of(items) == [0, 1, 1, 0, 1, 0, 1, 0]
    drained = heap.popall()
    assert references_of(items) == [0, 1, 1, 0, 1, 0, 1, 0]  # now the pairs'
    del drained
    copies = [heap.copy() for _ in range(2)]
    heap.push(0, items[0])
    copies[0].__setstate__((float, False, [(0, items[0])]))
    assert references_of(items) == [2] + [0] * 7
    del copies, heap
    assert references_of(items) == [0] * 8


# (entries before the push that grows the array, the divisor of its spare
# room): an eighth, and a thirty-second once 2**16 entries are needed.
GROWTH_STEPS = [(1000, 8), (2 ** 16 - 2, 8), (2 ** 16 - 1, 32), (300_000, 32)]


@pytest.mark.parametrize("size, divisor", GROWTH_STEPS)
def test_a_full_array_grows_by_its_step(size, divisor):
    entry = KeyedHeap([(0, None)]).__sizeof__() - KeyedHeap().__sizeof__()
    heap = KeyedHeap([(0.0, None)] * size)  # built to its exact length
    empty = KeyedHeap().__sizeof__()
    heap.push(0, None)
    capacity = (heap.__sizeof__() - empty) // entry
    needed = size + 1
    assert capacity == needed + needed // divisor + 6


def test_the_entry_array_is_traced_and_takes_one_entry_a_key():
    # 24 bytes an entry on 64-bit machines (key, order, item pointer); 20 on
    # i386, where 8-byte words in a struct are aligned to 4.
    entry = struct.calcsize("QQP") if struct.calcsize("P") == 8 else 20
    assert KeyedHeap([(0, None)]).__sizeof__() - KeyedHeap().__sizeof__() == entry
    n = 100_000
    pairs = [(float(i), None) for i in range(n)]
    tracemalloc.start()
    try:
        before = tracemalloc.get_traced_memory()[0]
        heap = KeyedHeap(pairs)  # a list's length is known: no spare room
        built = tracemalloc.get_traced_memory()[0] - before
        for i in range(n):
            heap.push(i, None)
        pushed = tracemalloc.get_traced_memory()[0] - before
    finally:
        tracemalloc.stop()
    assert entry * n <= built <= entry * n + 512
    assert 2 * entry * n <= pushed <= 2 * entry * n * 9 // 8 + 1024
    assert sys.getsizeof(heap) >= 2 * entry * n
    for _ in range(2 * n - 10):
        heap.pop()
    assert sys.getsizeof(heap) < entry * 1000  # given back as it drained
