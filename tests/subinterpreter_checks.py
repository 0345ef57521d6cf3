"""Checks that run inside a sub-interpreter, each against the Python twin.

tests/subinterpreters.py starts the interpreters and runs these there; they
import only the standard library, the module, its twin (heap_model.py) and
the harness, all of which an isolated interpreter can import. Every check
raises AssertionError at the first difference and otherwise returns how many
calls it compared, so that the caller can tell a check that ran from one
that did nothing.
"""
import random

import _korvel
import heap_model as model
import keyed_model
from harness import (FUNCTION_NAMES, HOSTILE_ACTIONS, TAKES_ITEM, World, at_call, perform,
                     twin_worlds)


def twin_call(native, twin, name, key, where):
    """One call in each world; both must agree on everything observable."""
    item_native = native.new_item(key) if name in TAKES_ITEM else None
    item_model = twin.new_item(key) if name in TAKES_ITEM else None
    outcome_native, _ = perform(_korvel, name, native.heap, item_native)
    outcome_model, _ = perform(model, name, twin.heap, item_model)
    assert outcome_native == outcome_model, (where, outcome_native, outcome_model)
    assert native.tags() == twin.tags(), where
    assert native.log == twin.log, where
    return outcome_native


def main_paths(seed):
    """Every function on lists of 0 to 20 items (one item, equal keys, the
    threshold sizes), then each hostile action at each of the first
    comparisons of every function."""
    rng = random.Random(seed)
    calls = 0
    for name in FUNCTION_NAMES:
        for size in list(range(21)) + [2500, 2501]:
            keys = [rng.randrange(1 + size // 2) for _ in range(size)]
            native, twin = twin_worlds(keys)
            for step in range(3):
                native.reset_round()
                twin.reset_round()
                twin_call(native, twin, name, rng.randrange(size + 1), (name, size, step))
                calls += 1
    for name in FUNCTION_NAMES:
        for action_name, action in sorted(HOSTILE_ACTIONS.items()):
            for k in (1, 2, 3):
                native, twin = twin_worlds([rng.randrange(9) for _ in range(9)])
                for world in (native, twin):
                    world.reset_round()
                    world.trap = at_call(k, action)
                twin_call(native, twin, name, rng.randrange(9), (name, action_name, k))
                calls += 1
    return calls


class NotAList:
    """Claims to be a list through __class__, which must not fool the check."""

    @property
    def __class__(self):
        return list


def _raised(call):
    try:
        call()
    except Exception as exc:  # the outcome under test
        return type(exc), str(exc)
    return None


def errors():
    """The module's own errors, each the twin's too, and the interpreter's
    argument errors, worded as in the main interpreter."""
    calls = 0
    for name in FUNCTION_NAMES:
        one = name not in TAKES_ITEM
        for heap in ((), None, NotAList(), {0: 1}, [], [1]):
            native_heap, twin_heap = (list(heap), list(heap)) if type(heap) is list else (heap, heap)
            native = _raised(lambda: getattr(_korvel, name)(native_heap, *([0] * (not one))))
            twin = _raised(lambda: getattr(model, name)(twin_heap, *([0] * (not one))))
            assert native == twin and native_heap == twin_heap, (name, heap, native, twin)
            if type(heap) is not list:
                assert native == (TypeError, "heap argument must be a list"), (name, native)
            calls += 1
        function = getattr(_korvel, name)
        kind, text = _raised(lambda: function(heap=[]))
        assert kind is TypeError and "keyword" in text, (name, text)
        if one:
            kind, text = _raised(lambda: function([], 1))
            assert kind is TypeError and "exactly one argument" in text, (name, text)
        else:
            assert _raised(lambda: function([])) == (
                TypeError, f"{name} expected 2 arguments, got 1")
        calls += 2
    for name in FUNCTION_NAMES:
        if "heapify" in name or name.startswith("heappush"):
            continue  # these accept an empty list
        args = ([],) if name not in TAKES_ITEM else ([], 1)
        assert _raised(lambda: getattr(_korvel, name)(*args)) == (
            IndexError, "index out of range"), name
        calls += 1
    return calls


# Item kinds of the mixed run: exact built-ins, which take the native order,
# and the harness's items, which compare in Python code and may be hostile.
def _int(rng):
    return rng.choice((rng.randrange(-50, 50), rng.randrange(-2 ** 70, 2 ** 70)))


def _float(rng):
    return rng.choice((rng.uniform(-1e3, 1e3), -0.0, 0.0, float("inf"), float("-inf")))


def _str(rng):
    return "".join(rng.choice("ab\u00e9\u4e00\U0001f600") for _ in range(rng.randrange(4)))


def _tuple(rng):
    return (rng.randrange(4), _str(rng))


PLAIN_KINDS = {"int": _int, "float": _float, "str": _str, "tuple": _tuple}
ITEM_KINDS = ("item", "hostile")
LARGEST = 64  # a list grows to about this size, then starts again


def _plain_step(rng, pair, name, make):
    native, twin = pair
    if len(native) > LARGEST:
        native[:] = twin[:] = []
    item = make(rng) if name in TAKES_ITEM else None
    outcome_native, result_native = perform(_korvel, name, native, item)
    outcome_model, result_model = perform(model, name, twin, item)
    assert outcome_native == outcome_model, (name, outcome_native, outcome_model)
    assert result_native is result_model, name
    assert len(native) == len(twin) and all(a is b for a, b in zip(native, twin)), name


def _item_step(rng, pair, name, hostile):
    native, twin = pair
    if len(native.heap) > LARGEST:
        native.dispose()
        twin.dispose()
    for world in pair:
        world.reset_round()
    if hostile:
        action = HOSTILE_ACTIONS[rng.choice(sorted(HOSTILE_ACTIONS))]
        k = rng.randrange(1, 4)
        for world in pair:
            world.trap = at_call(k, action)
    twin_call(native, twin, name, rng.randrange(100), name)


def mixed_run(seed, operations):
    """`operations` calls of random functions on random kinds of items, each
    kind in a list of its own beside the twin's; a hostile call arms one of
    the harness's actions at one of its first comparisons."""
    rng = random.Random(seed)
    plain = {kind: ([], []) for kind in PLAIN_KINDS}
    items = {kind: (World(), World()) for kind in ITEM_KINDS}
    kinds = list(PLAIN_KINDS) + list(ITEM_KINDS)
    for _ in range(operations):
        kind = rng.choice(kinds)
        # Pushes a little more often than anything else, so that lists grow.
        name = rng.choice(FUNCTION_NAMES + tuple(n for n in FUNCTION_NAMES if "push" in n))
        if kind in PLAIN_KINDS:
            _plain_step(rng, plain[kind], name, PLAIN_KINDS[kind])
        else:
            _item_step(rng, items[kind], name, kind == "hostile")
    for pair in items.values():
        for world in pair:
            world.dispose()
    return operations


def is_the_installed_module(path):
    """The interpreter imported the module from `path` and made its own
    module object; returns its function count."""
    assert _korvel.__file__ == path, (_korvel.__file__, path)
    names = [n for n in vars(_korvel) if callable(getattr(_korvel, n))
             and not isinstance(getattr(_korvel, n), type)]
    assert names == list(FUNCTION_NAMES), names
    return len(names)


def _outcome(call):
    try:
        return "ok", call()
    except Exception as exc:  # the outcome under test
        return type(exc), None


def keyed_heap_paths(seed, main_type_id):
    """KeyedHeap against its model inside: both kinds and orders, every
    operation, copies and pickles. The type must be this interpreter's own,
    not the main one's. Returns how many operations it compared."""
    import pickle

    assert id(_korvel.KeyedHeap) != main_type_id
    assert type(_korvel.KeyedHeap()) is _korvel.KeyedHeap
    rng = random.Random(seed)
    calls = 0
    for kind in (float, int):
        for reverse in (False, True):
            heap = _korvel.KeyedHeap(keys=kind, reverse=reverse)
            twin = keyed_model.KeyedHeapModel(keys=kind, reverse=reverse)
            for step in range(400):
                name = rng.choice(["push", "push", "pop", "peek", "pushpop", "replace"])
                arguments = ((rng.choice([rng.randrange(-3, 4), "bad"]), (step, "item"))
                             if name in ("push", "pushpop", "replace") else ())
                found = _outcome(lambda: getattr(heap, name)(*arguments))
                expected = _outcome(lambda: getattr(twin, name)(*arguments))
                assert found == expected, (name, arguments, found, expected)
                assert heap.copy().popall() == twin.pairs(), (name, arguments)
                calls += 1
            assert pickle.loads(pickle.dumps(heap)).popall() == twin.popall()
            calls += 1
    return calls


def keyed_handles_paths(seed, main_handle_type_id):
    """KeyedHeap(handles=True) against its model inside: pushes that give
    handles, updates, removes, reads and `in`, with handles whose entries
    have left. The handle type must be this interpreter's own. Returns how
    many operations it compared."""
    assert id(_korvel.KeyedHeap.Handle) != main_handle_type_id
    rng = random.Random(seed)
    calls = 0
    for kind in (float, int):
        heap = _korvel.KeyedHeap(keys=kind, handles=True)
        twin = keyed_model.KeyedHeapModel(keys=kind, handles=True)
        handles = []
        for step in range(400):
            name = rng.choice(["push", "push", "pop", "update", "remove", "__getitem__"])
            if name == "push":
                key = rng.randrange(-3, 4)
                handles.append((heap.push(key, step), twin.push(key, step)))
            elif name == "pop":
                assert _outcome(heap.pop) == _outcome(twin.pop)
            elif handles:
                handle, model_handle = rng.choice(handles)
                arguments = (rng.randrange(-3, 4),) if name == "update" else ()
                found = _outcome(lambda: getattr(heap, name)(handle, *arguments))
                expected = _outcome(lambda: getattr(twin, name)(model_handle, *arguments))
                assert found == expected, (name, found, expected)
                assert (handle in heap) == (model_handle in twin)
            assert heap.copy().popall() == twin.pairs(), name
            calls += 1
    return calls
