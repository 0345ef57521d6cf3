"""Out-of-memory at every allocation of every KeyedHeap operation.

As in test_allocation_failures.py, `_testcapi.set_nomemory(k, k + 1)` fails
the k-th allocation of a call, for k = 0, 1, ... until the call gets
through at eight points in a row (a failure the heap absorbs lets one
through early). Heaps are built from lists, so that their entry arrays are exactly
full and a push must grow them; int keys are large, so that every key given
back is a new object. Each time the call must succeed, matching the model,
or raise MemoryError with the heap holding the same pairs in the same order
as before; and once everything is dropped, no item may survive.
"""
import gc
import weakref

import pytest

import _korvel
from keyed_model import KeyedHeapModel

_testcapi = pytest.importorskip("_testcapi")
if not hasattr(_testcapi, "set_nomemory"):
    pytest.skip("this interpreter's _testcapi cannot fail allocations",
                allow_module_level=True)

pytestmark = pytest.mark.usefixtures("collector_off")

KeyedHeap = _korvel.KeyedHeap
# An entry's bytes in the array (24 on 64-bit machines, 20 on i386), read
# from a heap of one entry built from a list, which has no spare room.
ENTRY_BYTES = KeyedHeap([(0, None)]).__sizeof__() - KeyedHeap().__sizeof__()


class Item:
    __slots__ = ("tag", "__weakref__")

    def __init__(self, tag):
        self.tag = tag


def start_keys(kind, size):
    base = 2 ** 40 if kind is int else 0.5
    return [base * ((i * 7) % 5 + 1) for i in range(size)]  # ties among five keys


def new_key(kind):
    return 3 * 2 ** 40 if kind is int else 1.5


OPERATIONS = {
    "construct": lambda heap, pairs, kind, item: KeyedHeap(pairs, keys=kind),
    "push": lambda heap, pairs, kind, item: heap.push(new_key(kind), item),
    "pop": lambda heap, pairs, kind, item: heap.pop(),
    "peek": lambda heap, pairs, kind, item: heap.peek(),
    "pushpop": lambda heap, pairs, kind, item: heap.pushpop(new_key(kind), item),
    "replace": lambda heap, pairs, kind, item: heap.replace(new_key(kind), item),
    "popall": lambda heap, pairs, kind, item: heap.popall(),
    "copy": lambda heap, pairs, kind, item: heap.copy(),
    "reduce": lambda heap, pairs, kind, item: heap.__reduce__(),
    "setstate": lambda heap, pairs, kind, item: heap.__setstate__((kind, False, pairs)),
    "repr": lambda heap, pairs, kind, item: repr(heap),
}


def pairs_of(heap):
    return [(repr(key), item) for key, item in heap.copy().popall()]


def same_pairs(found, expected):
    return len(found) == len(expected) and all(
        a[0] == b[0] and a[1] is b[1] for a, b in zip(found, expected))


def model_pairs(pairs):
    return [(repr(key), item) for key, item in pairs]


def check_success(name, kind, heap, model, item, result, before):
    if name in ("push", "pop", "peek", "pushpop", "replace", "popall"):
        arguments = (new_key(kind), item) if name in ("push", "pushpop", "replace") else ()
        expected = getattr(model, name)(*arguments)
        if expected is None:
            assert result is None
        elif name == "popall":
            assert same_pairs(model_pairs(result), model_pairs(expected))
        else:
            assert same_pairs(model_pairs([result]), model_pairs([expected]))
    if name in ("construct", "copy"):
        assert same_pairs(pairs_of(result), before)
    assert same_pairs(pairs_of(heap), model_pairs(model.pairs()))


def attempt(name, kind, size, k):
    items = [Item(i) for i in range(size)]
    pairs = list(zip(start_keys(kind, size), items))
    heap = KeyedHeap(pairs, keys=kind)
    assert heap.__sizeof__() == KeyedHeap().__sizeof__() + size * ENTRY_BYTES  # exactly full
    model = KeyedHeapModel(pairs, keys=kind)
    item = Item("new")
    watched = [weakref.ref(x) for x in items + [item]]
    before = pairs_of(heap)
    result = None
    _testcapi.set_nomemory(k, k + 1)
    try:
        result = OPERATIONS[name](heap, pairs, kind, item)
        outcome = "ok"
    except MemoryError:
        outcome = "MemoryError"
    finally:
        _testcapi.remove_mem_hooks()
    if outcome == "ok":
        check_success(name, kind, heap, model, item, result, before)
    else:
        assert result is None
        assert same_pairs(pairs_of(heap), before), f"k={k}: {name} changed the heap"
    del heap, pairs, model, item, items, result, before
    if name == "repr":
        # The interpreter's own guard against recursive reprs keeps what it
        # was guarding when taking it off its list fails: repr([[(1.5, x)]])
        # keeps x alive at the same kind of point, with no KeyedHeap at all.
        return outcome
    alive = [ref() for ref in watched if ref() is not None]
    assert not alive, f"k={k}: {outcome}, still referenced: {alive}"
    return outcome


CASES = [(name, kind, size) for name in OPERATIONS for kind in (float, int)
         for size in (0, 1, 2, 9, 31) if size or name in ("construct", "push", "popall",
                                                             "copy", "reduce", "setstate",
                                                             "repr", "pushpop")]


@pytest.mark.parametrize("name, kind, size", CASES,
                         ids=[f"{n}-{k.__name__}-{s}" for n, k, s in CASES])
def test_every_allocation_of_an_operation_may_fail(name, kind, size):
    attempt(name, kind, size, 10 ** 6)  # once undisturbed: first-use caches
    # An allocation whose failure the heap may absorb (the room a length
    # hint asks for) lets the call through; the points after it are tried
    # too, until eight in a row get through.
    failures = streak = 0
    for k in range(5000):
        if attempt(name, kind, size, k) == "ok":
            streak += 1
            if streak == 8:
                break
        else:
            failures += 1
            streak = 0
    else:
        raise AssertionError(f"{name} still failing after 5000 points")
    if name == "push" or (name in ("construct", "popall", "copy", "setstate") and size):
        assert failures >= 1, f"{name} on {size} never failed"
    gc.collect()
