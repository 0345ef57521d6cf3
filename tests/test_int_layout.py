"""The int layout the native order reads, checked at import.

Where the interpreter says how it stores ints (3.14 and later), the module
asks once at import, and on a layout it was not built to read it orders
exact ints the generic way: through the interpreter's own int comparison.
No interpreter here has such a layout, so a copy of the module built with
KORVEL_FOREIGN_INT_LAYOUT=ON (tests/generic_build.py) takes any layout for
a foreign one; the installed module must keep the native order.

What tells the two ways apart is whether the interpreter's int comparison
runs at all. For the length of a call, int's rich comparison slot is
replaced by one that counts its calls and then does what the original does
(through int's own comparison methods, which keep the original function);
float's likewise, to show that only ints change their way.
"""
import ctypes
import operator

import pytest

import _korvel

pytestmark = pytest.mark.usefixtures("collector_off")


@pytest.fixture(scope="module")
def foreign(foreign_int_layout):
    return foreign_int_layout


# --- counting the interpreter's own comparisons of one type -------------------

POINTER = ctypes.sizeof(ctypes.c_void_p)


class _TypeHead(ctypes.Structure):
    """PyTypeObject from its start to tp_richcompare; unchanged from 3.8 on."""

    _fields_ = [
        # A build that traces references may have more header words: the
        # size of a bare object says how many.
        ("_tracing", ctypes.c_void_p * ((object.__basicsize__ - 2 * POINTER) // POINTER)),
        ("ob_refcnt", ctypes.c_ssize_t), ("ob_type", ctypes.c_void_p),
        ("ob_size", ctypes.c_ssize_t), ("tp_name", ctypes.c_char_p),
        ("tp_basicsize", ctypes.c_ssize_t), ("tp_itemsize", ctypes.c_ssize_t),
    ] + [(name, ctypes.c_void_p) for name in (
        "tp_dealloc", "tp_vectorcall_offset", "tp_getattr", "tp_setattr", "tp_as_async",
        "tp_repr", "tp_as_number", "tp_as_sequence", "tp_as_mapping", "tp_hash",
        "tp_call", "tp_str", "tp_getattro", "tp_setattro", "tp_as_buffer")] + [
        ("tp_flags", ctypes.c_ulong), ("tp_doc", ctypes.c_char_p),
        ("tp_traverse", ctypes.c_void_p), ("tp_clear", ctypes.c_void_p),
        ("tp_richcompare", ctypes.c_void_p),
    ]


RICHCOMPARE = ctypes.CFUNCTYPE(ctypes.py_object, ctypes.py_object, ctypes.py_object,
                               ctypes.c_int)
# Py_LT, Py_LE, Py_EQ, Py_NE, Py_GT, Py_GE
OPERATIONS = ("__lt__", "__le__", "__eq__", "__ne__", "__gt__", "__ge__")


def _type_head(cls):
    head = _TypeHead.from_address(id(cls))
    # Read back what Python says of the type, so that a header laid out
    # otherwise than assumed fails here instead of writing to a wrong field.
    assert (head.tp_name, head.tp_basicsize, head.tp_itemsize, head.tp_flags) == (
        cls.__name__.encode(), cls.__basicsize__, cls.__itemsize__, cls.__flags__)
    assert head.tp_doc.decode().endswith(cls.__doc__)  # less any signature
    return head


class ComparisonCount:
    """While active, counts the calls of `cls`'s rich comparison slot, which
    the interpreter's comparison of two exact instances goes through."""

    def __init__(self, cls):
        self.calls = 0
        self._head = _type_head(cls)
        methods = [getattr(cls, name) for name in OPERATIONS]

        def counting(a, b, op):
            self.calls += 1
            return methods[op](a, b)

        self._slot = RICHCOMPARE(counting)  # kept alive while installed

    def __enter__(self):
        self._original = self._head.tp_richcompare
        self._head.tp_richcompare = ctypes.cast(self._slot, ctypes.c_void_p).value
        return self

    def __exit__(self, *exc):
        self._head.tp_richcompare = self._original


def interpreter_comparisons(cls, action):
    """How many comparisons of two `cls` instances the interpreter made
    during `action()`, and what the action returned."""
    with ComparisonCount(cls) as count:
        result = action()
    return count.calls, result


def test_the_count_sees_the_interpreters_comparisons():
    # The measure's control: a plain less-than of two exact ints or floats is
    # counted once, and it still gives the true answer.
    assert interpreter_comparisons(int, lambda: operator.lt(3, 1)) == (1, False)
    assert interpreter_comparisons(float, lambda: operator.lt(1.5, 2.5)) == (1, True)
    assert interpreter_comparisons(int, lambda: operator.lt(1.5, 2.5)) == (0, True)


# --- the switch ---------------------------------------------------------------

class Key:
    """A key whose every less-than is counted: how many comparisons a call makes."""

    calls = 0

    def __init__(self, value):
        self.value = value

    def __lt__(self, other):
        Key.calls += 1
        return self.value < other.value


# Distinct keys, so that no two items compare equal: the heap's items even,
# the ones the calls bring in odd.
KEYS = [2 * ((i * 41) % 101) - 100 for i in range(64)]
NEWCOMERS = [2 * ((i * 17) % 23) - 21 for i in range(9)]

# name, the call on a list and newcomers (returning what the check compares).
# Nothing else in a call compares ints: range() does on some versions.
CALLS = [
    ("heapify", lambda m, h, new: (m.heapify(h), h)[1]),
    ("_heapify_max", lambda m, h, new: (m._heapify_max(h), h)[1]),
    ("heappush", lambda m, h, new: (m.heapify(h), [m.heappush(h, x) for x in new], h)[2]),
    ("heappop", lambda m, h, new: (m.heapify(h), [m.heappop(h) for _ in h[:]])[1]),
    ("_heappop_max",
     lambda m, h, new: (m._heapify_max(h), [m._heappop_max(h) for _ in h[:]])[1]),
    ("heapreplace",
     lambda m, h, new: (m.heapify(h), [m.heapreplace(h, x) for x in new], h)[1:]),
    ("_heapreplace_max",
     lambda m, h, new: (m._heapify_max(h), [m._heapreplace_max(h, x) for x in new], h)[1:]),
    ("heappushpop",
     lambda m, h, new: (m.heapify(h), [m.heappushpop(h, x) for x in new], h)[1:]),
    ("heapify_max", lambda m, h, new: (m.heapify_max(h), h)[1]),
    ("heappush_max",
     lambda m, h, new: (m.heapify_max(h), [m.heappush_max(h, x) for x in new], h)[2]),
    ("heappop_max",
     lambda m, h, new: (m.heapify_max(h), [m.heappop_max(h) for _ in h[:]])[1]),
    ("heapreplace_max",
     lambda m, h, new: (m.heapify_max(h), [m.heapreplace_max(h, x) for x in new], h)[1:]),
    ("heappushpop_max",
     lambda m, h, new: (m.heapify_max(h), [m.heappushpop_max(h, x) for x in new], h)[1:]),
]
CALL_IDS = [name for name, _ in CALLS]

# How items of each kind are made from a key (in the keys' order), which
# type's comparison is counted, and how many of its comparisons one less-than
# of two items takes: a tuple's asks first whether the leading items are
# equal, then which is less.
KINDS = {
    "int": (lambda k: k * 1000003, int, 1),
    "wide int": (lambda k: k << 70, int, 1),
    "(int, str) tuple": (lambda k: (k * 1000003, "x"), int, 2),
}


def _run(module, call, make):
    heap, newcomers = [make(k) for k in KEYS], [make(k) for k in NEWCOMERS]
    return lambda: call(module, heap, newcomers)


def _less_thans(call):
    Key.calls = 0
    _run(_korvel, call, Key)()
    return Key.calls


@pytest.mark.parametrize("kind", list(KINDS))
@pytest.mark.parametrize("name, call", CALLS, ids=CALL_IDS)
def test_foreign_layout_sends_exact_ints_through_the_interpreters_comparison(
        foreign, kind, name, call):
    make, counted, per_less_than = KINDS[kind]
    native_calls, native_result = interpreter_comparisons(counted, _run(_korvel, call, make))
    foreign_calls, foreign_result = interpreter_comparisons(counted, _run(foreign, call, make))
    assert foreign_result == native_result
    # The installed module reads the ints itself: the layout it found at
    # import is the one it was built for.
    assert native_calls == 0
    # The copy asks the interpreter for every less-than the call makes: as
    # many as the same call makes on keys whose less-than is counted.
    assert foreign_calls == per_less_than * _less_thans(call) > 0


@pytest.mark.parametrize("name, call", CALLS, ids=CALL_IDS)
def test_foreign_layout_keeps_the_native_order_for_other_items(foreign, name, call):
    def make(k):
        return k / 3
    calls, result = interpreter_comparisons(float, _run(foreign, call, make))
    assert calls == 0
    assert result == _run(_korvel, call, make)()


def test_foreign_layout_copy_has_the_same_namespace(foreign):
    assert list(vars(foreign)) == list(vars(_korvel))
    for name in CALL_IDS:
        ours, theirs = getattr(foreign, name), getattr(_korvel, name)
        assert (ours.__name__, ours.__doc__, ours.__text_signature__) == (
            theirs.__name__, theirs.__doc__, theirs.__text_signature__)
