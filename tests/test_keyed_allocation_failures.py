"""Out-of-memory at every allocation of every KeyedHeap operation.

As in test_allocation_failures.py, `_testcapi.set_nomemory(k, k + 1)` fails
the k-th allocation of a call, for k = 0, 1, ... until the call gets
through at eight points in a row (a failure the heap absorbs lets one
through early). Heaps are built from lists, so that their entry arrays are exactly
full and a push must grow them; int keys are large, so that every key given
back is a new object. Each time the call must succeed, matching the model,
or raise MemoryError with the heap holding the same pairs in the same order
as before; and once everything is dropped, no item may survive. Heaps with
handles are filled by pushes instead (which give the handles), and run the
operations through a handle besides.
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
    "construct": lambda heap, pairs, kind, item, handle: KeyedHeap(
        pairs, keys=kind, handles=heap.handles),
    "push": lambda heap, pairs, kind, item, handle: heap.push(new_key(kind), item),
    "pop": lambda heap, pairs, kind, item, handle: heap.pop(),
    "peek": lambda heap, pairs, kind, item, handle: heap.peek(),
    "pushpop": lambda heap, pairs, kind, item, handle: heap.pushpop(new_key(kind), item),
    "replace": lambda heap, pairs, kind, item, handle: heap.replace(new_key(kind), item),
    "popall": lambda heap, pairs, kind, item, handle: heap.popall(),
    "copy": lambda heap, pairs, kind, item, handle: heap.copy(),
    "reduce": lambda heap, pairs, kind, item, handle: heap.__reduce__(),
    "setstate": lambda heap, pairs, kind, item, handle: heap.__setstate__(
        (kind, False, pairs, heap.handles)),
    "repr": lambda heap, pairs, kind, item, handle: repr(heap),
}
# Only on a heap with handles; the handle names the middle entry.
HANDLE_OPERATIONS = {
    "update": lambda heap, pairs, kind, item, handle: heap.update(handle, new_key(kind)),
    "remove": lambda heap, pairs, kind, item, handle: heap.remove(handle),
    "read": lambda heap, pairs, kind, item, handle: heap[handle],
}
MODEL_CALLS = {
    "update": lambda model, handle, kind: model.update(handle, new_key(kind)),
    "remove": lambda model, handle, kind: model.remove(handle),
    "read": lambda model, handle, kind: model[handle],
}


def pairs_of(heap):
    return [(repr(key), item) for key, item in heap.copy().popall()]


def same_pairs(found, expected):
    return len(found) == len(expected) and all(
        a[0] == b[0] and a[1] is b[1] for a, b in zip(found, expected))


def model_pairs(pairs):
    return [(repr(key), item) for key, item in pairs]


def check_success(name, kind, heap, model, item, result, before, model_handle):
    if name in ("push", "pop", "peek", "pushpop", "replace", "popall"):
        arguments = (new_key(kind), item) if name in ("push", "pushpop", "replace") else ()
        expected = getattr(model, name)(*arguments)
        if expected is None or name == "push":
            assert (result is None) == (expected is None)
        elif name == "popall":
            assert same_pairs(model_pairs(result), model_pairs(expected))
        else:
            assert same_pairs(model_pairs([result]), model_pairs([expected]))
    if name in MODEL_CALLS:
        expected = MODEL_CALLS[name](model, model_handle, kind)
        if expected is not None:
            assert same_pairs(model_pairs([result]), model_pairs([expected]))
    if name in ("construct", "copy"):
        assert same_pairs(pairs_of(result), before)
    assert same_pairs(pairs_of(heap), model_pairs(model.pairs()))


def filled(pairs, kind, handles):
    """The heap, its model and the handles of both (None without handles)."""
    if not handles:
        heap = KeyedHeap(pairs, keys=kind)
        assert heap.__sizeof__() == KeyedHeap().__sizeof__() + len(pairs) * ENTRY_BYTES
        return heap, KeyedHeapModel(pairs, keys=kind), None, None
    heap = KeyedHeap(keys=kind, handles=True)
    model = KeyedHeapModel(keys=kind, handles=True)
    return heap, model, [heap.push(*pair) for pair in pairs], [model.push(*pair) for pair in pairs]


def attempt(name, kind, size, k, handles=False):
    items = [Item(i) for i in range(size)]
    pairs = list(zip(start_keys(kind, size), items))
    heap, model, heap_handles, model_handles = filled(pairs, kind, handles)
    handle = heap_handles[size // 2] if heap_handles else None
    model_handle = model_handles[size // 2] if model_handles else None
    item = Item("new")
    watched = [weakref.ref(x) for x in items + [item]]
    before = pairs_of(heap)
    result = None
    operation = OPERATIONS.get(name) or HANDLE_OPERATIONS[name]
    _testcapi.set_nomemory(k, k + 1)
    try:
        result = operation(heap, pairs, kind, item, handle)
        outcome = "ok"
    except MemoryError:
        outcome = "MemoryError"
    finally:
        _testcapi.remove_mem_hooks()
    if outcome == "ok":
        check_success(name, kind, heap, model, item, result, before, model_handle)
    else:
        assert result is None
        assert same_pairs(pairs_of(heap), before), f"k={k}: {name} changed the heap"
        if handle is not None:
            assert handle in heap and heap[handle] == model[model_handle]
    del heap, pairs, model, item, items, result, before, heap_handles, handle
    if name == "repr":
        # The interpreter's own guard against recursive reprs keeps what it
        # was guarding when taking it off its list fails: repr([[(1.5, x)]])
        # keeps x alive at the same kind of point, with no KeyedHeap at all.
        return outcome
    alive = [ref() for ref in watched if ref() is not None]
    assert not alive, f"k={k}: {outcome}, still referenced: {alive}"
    return outcome


CASES = [(name, kind, size, False) for name in OPERATIONS for kind in (float, int)
         for size in (0, 1, 2, 9, 31) if size or name in ("construct", "push", "popall",
                                                             "copy", "reduce", "setstate",
                                                             "repr", "pushpop")]
CASES += [(name, kind, size, True) for name in list(OPERATIONS) + list(HANDLE_OPERATIONS)
          for kind in (float, int) for size in (1, 9, 31)]
CASES += [(name, float, 0, True) for name in ("construct", "push", "copy", "setstate")]


@pytest.mark.parametrize("name, kind, size, handles", CASES,
                         ids=[f"{n}-{k.__name__}-{s}" + ("-handles" if h else "")
                              for n, k, s, h in CASES])
def test_every_allocation_of_an_operation_may_fail(name, kind, size, handles):
    attempt(name, kind, size, 10 ** 6, handles)  # once undisturbed: first-use caches
    # An allocation whose failure the heap may absorb (the room a length
    # hint asks for) lets the call through; the points after it are tried
    # too, until eight in a row get through.
    failures = streak = 0
    for k in range(5000):
        if attempt(name, kind, size, k, handles) == "ok":
            streak += 1
            if streak == 8:
                break
        else:
            failures += 1
            streak = 0
    else:
        raise AssertionError(f"{name} still failing after 5000 points")
    # Allocations that cannot be absorbed: the array's growth, the drained
    # pairs, the copy's object and array. (__setstate__'s one allocation of
    # its own is room it can do without; on 3.14 every point of it got
    # through, the interpreter failing none of its own there.) With handles,
    # construction and copies make the new heap's token, whatever the size.
    if name == "push" or (name in ("construct", "popall", "copy") and size) \
            or (handles and name in ("construct", "copy")):
        assert failures >= 1, f"{name} on {size} never failed"
    gc.collect()
