"""Objects that C code is still filling, reached from Python code.

A tuple built by tuple(iterable) (up to 3.13) has all its slots from the
length hint on and fills them while the iterator runs; so does zip's next
result while the previous one is held; the collector hands it out with its
empty slots (gc.get_referrers from inside __next__). A list that the
compiler fills with syntax-tree nodes has empty slots within its size while
a node's __setattr__ runs. The interpreter's own comparison refuses an
empty operand with SystemError; the module must do the same on the native
path as on the generic one, crash on neither, and move nothing it was
handed in that state.
"""
import ast
import gc
import sys

import pytest

import _korvel

MESSAGE = "bad argument to internal function"


def outcome(call):
    try:
        result = call()
    except Exception as error:  # the outcome under test
        return type(error), MESSAGE in str(error)
    return "returned", result


# --- a tuple with empty slots ---------------------------------------------

def wide():
    return int("1" + "0" * 30)  # a new object each time, found by gc.get_referrers


def _partial_of(first):
    """The tuples holding first whose slots after it are still empty."""
    return [t for t in gc.get_referrers(first)
            if type(t) is tuple and len(t) == 3 and len(gc.get_referents(t)) == 1]


def _feed(at_step, step, length=None, first=None):
    """An iterator of 1, 2, 3, ... (`first` in place of 1, when given) that
    calls at_step() when asked for item number `step`, ends after `length`
    items (never, when None) and gives `length` as its length hint."""
    class Feed:
        i = 0

        def __iter__(self):
            return self

        def __length_hint__(self):
            return length or 0

        def __next__(self):
            self.i += 1
            if self.i == step:
                at_step()
            if length is not None and self.i > length:
                raise StopIteration
            return first if self.i == 1 and first is not None else self.i

    return Feed()


def _fill_by_tuple(first, at_second):
    """tuple(iterable) with a length hint: the tuple gets its slots first,
    then the iterator fills them (up to 3.13; 3.14 collects the items
    elsewhere and makes the tuple at the end)."""
    tuple(_feed(at_second, 2, length=3, first=first))


def _fill_by_zip(first, at_second):
    """zip over three iterators whose previous result is still held: a new
    tuple is made and filled one iterator at a time."""
    held = []
    # The second result is asked for while the first is held by the list.
    for row in zip(iter([wide(), first]), _feed(at_second, 2), iter([0, 0])):
        held.append(row)


TUPLE_ROUTES = {"tuple(iterable)": _fill_by_tuple, "zip": _fill_by_zip}


def with_half_built_tuple(route, first, use):
    """Calls use(partial) while the route fills a 3-tuple: partial holds
    (first, <empty>, <empty>). Returns what use returned; skips, saying so,
    where this interpreter never hands that tuple out."""
    seen = {}

    def at_second():
        partial = _partial_of(first)
        if len(partial) == 1:
            seen["result"] = use(partial[0])
        else:
            seen["found"] = len(partial)

    TUPLE_ROUTES[route](first, at_second)
    if "result" not in seen:
        pytest.skip(f"{route} hands out no half-built tuple on Python "
                    f"{sys.version.split()[0]}: gc.get_referrers found "
                    f"{seen.get('found', 'no call')} candidate(s)")
    return seen["result"]


# Each call compares the half-built tuple with a tuple led by an item equal
# to its first, so that the walk reaches the empty slot; the list's contents
# afterwards are part of the outcome.
TUPLE_CALLS = {
    "heapify": lambda p, other: _call_and_list("heapify", [p, other]),
    "heappush": lambda p, other: _call_and_list("heappush", [p], other),
    "heappop": lambda p, other: _call_and_list("heappop", [other, p, other]),
    "heapreplace": lambda p, other: _call_and_list("heapreplace", [other, p, other], other),
    "heappushpop": lambda p, other: _call_and_list("heappushpop", [p], other),
    "_heapify_max": lambda p, other: _call_and_list("_heapify_max", [p, other]),
    "_heappop_max": lambda p, other: _call_and_list("_heappop_max", [other, p, other]),
    "_heapreplace_max":
        lambda p, other: _call_and_list("_heapreplace_max", [other, p, other], other),
}


def _call_and_list(name, heap, *item, module=None):
    module = module or _call_and_list.module
    found = outcome(lambda: getattr(module, name)(heap, *item))
    return found, [id(x) for x in heap]


@pytest.mark.parametrize("same", [True, False], ids=["same first item", "equal first item"])
@pytest.mark.parametrize("name", list(TUPLE_CALLS))
@pytest.mark.parametrize("route", list(TUPLE_ROUTES))
def test_half_built_tuple_raises_system_error_in_both_builds(generic, route, name, same):
    results = {}
    for label, module in (("native", _korvel), ("generic", generic)):
        _call_and_list.module = module
        first = wide()
        other = (first if same else wide(), 5)
        found, ids = with_half_built_tuple(route, first, lambda p: TUPLE_CALLS[name](p, other))
        # the list as positions of the objects the call was given
        results[label] = found, [{id(other): "other"}.get(i, "partial") for i in ids]
    assert results["native"][0] == (SystemError, True)
    assert results["native"] == results["generic"]


# --- a list with empty slots -----------------------------------------------

SIZE = 6

LIST_CALLS = {
    "heapify": lambda m, heap: m.heapify(heap),
    "heappush": lambda m, heap: m.heappush(heap, ITEM_GIVEN["heappush"]),
    "heappop": lambda m, heap: m.heappop(heap),
    "heapreplace": lambda m, heap: m.heapreplace(heap, ITEM_GIVEN["heapreplace"]),
    "heappushpop": lambda m, heap: m.heappushpop(heap, ITEM_GIVEN["heappushpop"]),
    "_heapify_max": lambda m, heap: m._heapify_max(heap),
    "_heappop_max": lambda m, heap: m._heappop_max(heap),
    "_heapreplace_max":
        lambda m, heap: m._heapreplace_max(heap, ITEM_GIVEN["_heapreplace_max"]),
}


BASE = wide()
# One object each, so that its references can be counted.
ITEM_GIVEN = {"heappush": -wide(), "heapreplace": -wide() - 1,
              "heappushpop": BASE * 2, "_heapreplace_max": BASE * 2 + 1}


def with_half_built_list(filled, use):
    """Calls use(heap) while the compiler fills the list of a list display's
    elements: heap has SIZE slots, the first `filled` holding new ints
    BASE + filled, BASE + filled - 1, ... (set here in place of the nodes),
    the rest empty.
    Returns what use returned and the list's items afterwards, empty slots
    left out."""
    seen = {}

    def watch(node, name, value):
        object.__setattr__(node, name, value)
        if "result" in seen:
            return
        for obj in gc.get_objects():
            if type(obj) is list and len(obj) == SIZE and len(gc.get_referents(obj)) == filled:
                for i in range(filled):  # only filled slots can be assigned
                    obj[i] = wide() + (filled - i)
                seen["result"] = use(obj)
                seen["after"] = list(gc.get_referents(obj))
                return

    source = "[" + ", ".join(["0"] * SIZE) + "]"
    ast.Constant.__setattr__ = watch
    try:
        compile(source, "<half-built list>", "eval", ast.PyCF_ONLY_AST)
    finally:
        del ast.Constant.__setattr__
    assert "result" in seen, "no list with empty slots was found"
    return seen["result"], seen["after"]


@pytest.mark.parametrize("filled", [0, 1, 2, 3, 5])
@pytest.mark.parametrize("name", list(LIST_CALLS))
def test_half_built_list_raises_system_error_in_both_builds(generic, name, filled):
    results = {}
    for label, module in (("native", _korvel), ("generic", generic)):
        results[label] = with_half_built_list(
            filled, lambda heap: outcome(lambda: LIST_CALLS[name](module, heap)))
    assert results["native"] == results["generic"]
    found, after = results["native"]
    if filled == 0:  # every call meets an empty slot first
        assert found == (SystemError, True)
    elif found[0] is SystemError:
        assert found[1], found
    if found[0] == "returned":  # it met no empty slot: nothing gained or lost
        given = [BASE + k for k in range(1, filled + 1)]
        given += [ITEM_GIVEN[name]] * (name in ITEM_GIVEN)
        if found[1] is not None:
            given.remove(found[1])
        assert sorted(after) == sorted(given)


# (function, filled slots): a pop whose last slot is empty, a replace whose
# root is.
REFUSED_BEFORE_MOVING = [("heappop", 1), ("_heappop_max", 1), ("heapreplace", 0),
                         ("_heapreplace_max", 0)]


@pytest.mark.parametrize("name, filled", REFUSED_BEFORE_MOVING)
def test_an_empty_slot_is_refused_before_anything_moves(name, filled):
    # The call fails with the items where they were, the new item (if any)
    # not taken in, and no reference gained or lost: the compiler goes on to
    # fill the empty slots as if nothing had happened.
    counts = {}

    def references(heap):
        held = gc.get_referents(heap) + [ITEM_GIVEN.get(name)]
        return {id(x): sys.getrefcount(x) for x in held}

    def use(heap):
        before = references(heap)
        found = outcome(lambda: LIST_CALLS[name](_korvel, heap))
        counts["changed"] = before != references(heap)
        return found

    found, after = with_half_built_list(filled, use)
    assert found == (SystemError, True)
    assert after == [BASE + k for k in range(filled, 0, -1)]
    assert not counts["changed"]


def _empty_by_tuple(at_empty):
    tuple(_feed(at_empty, 1, length=7))


def _empty_by_zip(at_empty):
    held = []
    # The second result is asked for while the first is held by the list.
    for row in zip(_feed(at_empty, 2), *[iter([0, 0]) for _ in range(6)]):
        held.append(row)


# The push compares the new item (left) with the list's one (right).
PUSH_BESIDE_EMPTY = {
    "left": lambda empty: _korvel.heappush([(1, 0)], empty),
    "right": lambda empty: _korvel.heappush([empty], (1, 0)),
}


@pytest.mark.parametrize("side", list(PUSH_BESIDE_EMPTY))
@pytest.mark.parametrize("route", ["tuple(iterable)", "zip"])
def test_an_empty_first_slot_is_refused_by_the_tuple_lead(route, side):
    # A 7-tuple that nothing has been put in yet, found among all objects:
    # its lead slot is empty, where the native order would read the leading
    # int of a (priority, ...) tuple, on either side of the comparison.
    seen = {}

    def at_empty():
        found = [t for t in gc.get_objects() if type(t) is tuple and len(t) == 7
                 and not gc.get_referents(t)]
        seen["found"] = len(found)
        if len(found) == 1:
            seen["outcome"] = outcome(lambda: PUSH_BESIDE_EMPTY[side](found[0]))

    {"tuple(iterable)": _empty_by_tuple, "zip": _empty_by_zip}[route](at_empty)
    if "outcome" not in seen:
        pytest.skip(f"{route} hands out no empty tuple on Python {sys.version.split()[0]}: "
                    f"gc.get_objects found {seen.get('found', 'no call')} candidate(s)")
    assert seen["outcome"] == (SystemError, True)
