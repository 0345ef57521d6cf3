"""The native less-than for exact built-in items against the generic path.

The installed module compares a pair of exact ints, floats or strs, or of
tuples of those, without the interpreter's rich comparison; a copy of the
same sources built with KORVEL_GENERIC_COMPARE=ON (tests/generic_build.py)
sends every comparison through the generic guarded path. Fed the same
objects, the two must end with the same objects in the same slots, return
the same objects, raise the same exceptions, and make the same calls of any
Python-level comparison method along the way. Pairs that the native path
must hand on (subclasses, bool, mixed types, items with a Python __lt__,
tuples holding any of those) are here as well: their recorded calls show
that they still reach their own methods.
"""
import ctypes
import math
import random
import sys
import warnings
from collections import namedtuple

import pytest

import _korvel
import harness

pytestmark = pytest.mark.usefixtures("collector_off")


# --- items whose comparison methods record their calls ----------------------

CALLS = []  # (operator, id of left operand, id of right operand)


def _recording(base):
    """A subclass of `base` whose <, > and == record themselves, then defer
    to `base`; > is there because the interpreter asks a right operand of a
    subclass type for its reflected method first."""

    def lt(self, other):
        CALLS.append(("<", id(self), id(other)))
        return base.__lt__(self, other)

    def gt(self, other):
        CALLS.append((">", id(self), id(other)))
        return base.__gt__(self, other)

    def eq(self, other):
        CALLS.append(("==", id(self), id(other)))
        return base.__eq__(self, other)

    body = {"__slots__": (), "__lt__": lt, "__gt__": gt, "__eq__": eq,
            "__hash__": base.__hash__}
    return type(f"Recording{base.__name__.title()}", (base,), body)


# RKeyed: the suite's item with a Python-level __lt__ (harness.Keyed), recording
# like the others.
RInt, RFloat, RStr, RTuple, RKeyed = map(_recording, (int, float, str, tuple, harness.Keyed))
Pair = namedtuple("Pair", "priority seq")


def fresh_int(value):
    # Distinct objects of equal value, even where the interpreter would
    # share one (small ints) or fold constants.
    return int(str(value)) if not -5 <= value <= 256 else value


def fresh_str(text):
    return "".join(list(text)) if len(text) > 1 else text


# --- running a script in both builds ----------------------------------------

ONE_ARGUMENT = {"heappop", "heapify", "_heappop_max", "_heapify_max", "heappop_max",
                "heapify_max"}
HEAPIFYING = {"heapify", "_heapify_max"}


def observe(module, items, start, steps):
    """Runs `steps` (name, argument index or None) on a list of the first
    `start` of `items`, where an argument index picks from `items`; returns
    every result, exception, recorded call, and the list after each heapify
    and at the end, each object written as where it first occurs in `items`
    (an index, then indices into tuples for the objects inside them)."""
    pool = {}

    def enter(obj, where):
        if id(obj) not in pool:
            pool[id(obj)] = where
            if isinstance(obj, tuple):
                for inner, member in enumerate(obj):
                    enter(member, where + (inner,))

    for index, item in enumerate(items):
        enter(item, (index,))

    def label(obj):
        return pool.get(id(obj), ("foreign", repr(obj)))

    def calls():
        seen = [(op, pool.get(a, "unknown"), pool.get(b, "unknown")) for op, a, b in CALLS]
        del CALLS[:]
        return seen

    heap = list(items[:start])
    seen = []
    del CALLS[:]
    for name, arg in steps:
        function = getattr(module, name)
        try:
            result = function(heap) if name in ONE_ARGUMENT else function(heap, items[arg])
        except Exception as exc:  # an exception is an outcome like any other
            seen.append((name, "raised", type(exc).__name__, str(exc)))
        else:
            seen.append((name, "returned", None if result is None else label(result)))
        seen.append(("calls", calls()))
        if name in HEAPIFYING:
            seen.append(("list", [label(x) for x in heap]))
    seen.append(("final list", [label(x) for x in heap]))
    return seen


def assert_same(generic, items, start, steps, context, native=_korvel):
    native_run = observe(native, items, start, steps)
    generic_run = observe(generic, items, start, steps)
    for step, (native_seen, generic_seen) in enumerate(zip(native_run, generic_run)):
        assert native_seen == generic_seen, f"{context}, observation {step}"
    assert len(native_run) == len(generic_run)
    return native_run


def scripts(n):
    """The call sequences every table case runs, as (items the list starts
    with, steps): each function on a list of the case's items, with the
    items themselves fed back in."""
    order = list(range(n))
    back = order[::-1]
    return {
        "push, then pop all":
            (0, [("heappush", i) for i in order] + [("heappop", None)] * (n + 1)),
        "heapify, pop all": (n, [("heapify", None)] + [("heappop", None)] * n),
        "heapify, replace each":
            (n, [("heapify", None)] + [("heapreplace", i) for i in back]),
        "heapify, push-pop each":
            (n, [("heapify", None)] + [("heappushpop", i) for i in back]),
        "max heapify, replace each, pop all":
            (n, [("_heapify_max", None)] + [("_heapreplace_max", i) for i in order]
             + [("_heappop_max", None)] * (n + 1)),
    }


# --- the table ----------------------------------------------------------------

def _ints():
    values = [0, 1, -1, 7, -7, 255, 257, -257]
    for bits in (30, 31, 62, 63, 64, 65, 100, 1000):
        edge = 1 << bits
        values += [edge - 1, edge, edge + 1, -edge + 1, -edge, -edge - 1]
    # a second, distinct object of every value: equal items must keep
    # their relative places alike in both builds
    return [fresh_int(v) for v in values] + [fresh_int(v) for v in values[::3]]


_NAN, _OTHER_NAN = float("nan"), float("nan")


def _floats():
    return [-0.0, 0.0, -0.0, 0.0, math.inf, -math.inf, _NAN, _OTHER_NAN, _NAN, 1.5, -1.5,
            5e-324, -5e-324, sys.float_info.max, -sys.float_info.max, 0.1, float("0.1"),
            1.0, float("1"), 2.0**53, 2.0**53 + 2]


def _strings():
    texts = ["", "a", "ab", "abc", "b", "\x00", "\x7f", "\x80", "\xe9", "\xff", "a\xe9",
             "\u0100", "\u20ac", "\u20aca", "\ufffd", "\uffff", "\ud800", "\udfff",
             "\U00010000", "\U0001f600", "a\U0001f600", "\U0010ffff", "\xff\U00010000",
             "abc\u20ac", "abc\xe9", "\u20ac\xe9"]
    return [fresh_str(t) for t in texts] + [fresh_str(t) for t in texts[::4]]


def _tuples():
    shared = RKeyed(5)
    return [
        (), (), (1,), (1, 2), (1, 2, 3), (1, 2, 3), (1, 2, 2), (0, 9), (1, 0),
        (2.5, "a"), (2.5, "b"), (2.5,), ("x", 1), ("x", 1, ()), ("x",),
        (_NAN, 1), (_NAN, 0), (_OTHER_NAN, 2),
        (-0.0, 2), (0.0, 1), (0.0, 2, 1), (-0.0,),
        ((1, 2), "a"), ((1, 2), "b"), ((1, (2, "z")), 0), ((1, (2, "y")), 0), ((),),
        (1 << 70, 1), (1 << 70, 0), ((1 << 70) + 1,),
        (3, shared), (3, shared),  # the same object in both: equal, no call
    ]


def _tuples_led_by_one_nan():
    # One NaN object is equal to itself in a tuple, so the second items
    # decide; distinct NaN objects are not, and nothing after them counts.
    return [(_NAN, k) for k in (2, 1, 3, 0, 1)] + [(_OTHER_NAN, 0), (float("nan"), -1)]


def _tuples_led_by_signed_zeros():
    return [(z, k) for z, k in ((0.0, 2), (-0.0, 1), (0.0, 0), (-0.0, 3), (0.0, 1), (-0.0, 0))]


def _tuples_with_foreign_tail():
    # An equal prefix of exact items, then items that must be asked
    # themselves: the recorded calls must come in the same order.
    return [(1, "a", RKeyed(k)) for k in (3, 1, 2, 1)] + [
        (1, "a", RInt(4)), (1, "a", RInt(0)), (1, RKeyed(0)), (1, RKeyed(9)),
        (0.5, (2, RKeyed(7))), (0.5, (2, RKeyed(6))), (0.5, (2, RStr("q")))]


def _tuples_then_uncomparable():
    # Equal prefixes, then a pair with no order: both builds must raise the
    # same TypeError and leave the list alike.
    return [(1, 2, None), (1, 2, None), (0, "a"), (1, 2, 3), (1, 2, "x"), (1, 2)]


def _subclasses():
    return [RInt(5), RInt(2), 3, RInt(3), 1 << 40, RInt(1 << 40), RInt(-(1 << 70)),
            RFloat(0.5), 0.25, RFloat(-0.0), RFloat(math.nan), 1.0, RInt(1)]


def _strings_and_subclass():
    return [RStr("b"), "a", RStr("a"), "\u20ac", RStr("\U0001f600"), "c", RStr("")]


def _tuple_subclasses():
    return [RTuple((1, 2)), (1, 2), RTuple((0,)), (0, 1), RTuple(()), Pair(1, 2),
            Pair(0, 5), (1, 3), RTuple((1, 2, 3)), Pair(1, 1)]


def _namedtuples():
    return [Pair(p, s) for p, s in [(3, 0), (1, 1), (1, 0), (2, 2), (1, 1), (0, 9)]]


def _bools_and_ints():
    return [True, False, 1, 0, True, False, 2, -1, True, 0, 1 << 64, False]


def _mixed_numbers():
    return [1, 1.0, 2**53, 2.0**53, 2**53 + 1, 2.0**53 + 2, -0.0, 0, True, False,
            10**400, -(10**400), math.inf, -math.inf, _NAN, 0.5, 1 << 30, float(1 << 30),
            (1 << 63) - 1, float(1 << 63), -5, -5.0]


def _python_level():
    return [RKeyed(k) for k in (4, 2, 7, 2, 9, 0, 4, 1, 8)]


CASES = {
    "ints across the compact and word boundaries": _ints,
    "floats: signed zeros, infinities, NaN objects": _floats,
    "strs of every storage width": _strings,
    "tuples: prefixes, NaN, signed zeros, nesting": _tuples,
    "tuples led by one NaN object": _tuples_led_by_one_nan,
    "tuples led by -0.0 and 0.0": _tuples_led_by_signed_zeros,
    "tuples with Python-level items after an equal prefix": _tuples_with_foreign_tail,
    "tuples reaching an unordered pair": _tuples_then_uncomparable,
    "int and float subclasses among exact items": _subclasses,
    "str subclass among exact strs": _strings_and_subclass,
    "tuple subclasses and namedtuples among tuples": _tuple_subclasses,
    "namedtuples": _namedtuples,
    "bools among ints": _bools_and_ints,
    "ints and floats mixed": _mixed_numbers,
    "class with a Python-level __lt__": _python_level,
}

# A table row must reach the path it is about: these rows must record calls
# in at least one script, the others need not.
MUST_RECORD = {
    "tuples with Python-level items after an equal prefix",
    "int and float subclasses among exact items",
    "str subclass among exact strs",
    "tuple subclasses and namedtuples among tuples",
    "class with a Python-level __lt__",
}


# The copy built for a foreign int layout answers ints the generic way and
# everything else natively, so its table is the same.
@pytest.mark.parametrize("copy", ["installed", "foreign int layout"])
@pytest.mark.parametrize("case", list(CASES))
def test_table_cases_match_the_generic_build(generic, foreign_int_layout, case, copy):
    native = _korvel if copy == "installed" else foreign_int_layout
    items = CASES[case]()
    recorded = 0
    for script, (start, steps) in scripts(len(items)).items():
        observed = assert_same(generic, items, start, steps, f"{case}; {script}", native)
        recorded += sum(len(seen[1]) for seen in observed if seen[0] == "calls")
    if case in MUST_RECORD:
        assert recorded > 0, "no Python-level comparison method was called"


@pytest.mark.parametrize("base", [object, int], ids=["plain class", "int subclass"])
def test_lt_assigned_after_the_heap_is_built_is_called(generic, base):
    # The method is installed on the class after heapify; the pops that
    # follow must call the new one in both builds.
    outcomes = []
    for module in (_korvel, generic):
        if base is int:
            Late = type("Late", (int,), {"__slots__": ()})
            heap = [Late(k) for k in (5, 3, 8, 1, 9, 2, 7)]
            keyed = int
        else:
            Late = type("Late", (), {"__slots__": ("key",),
                                     "__init__": lambda self, k: setattr(self, "key", k),
                                     "__lt__": lambda self, other: self.key < other.key})
            heap = [Late(k) for k in (5, 3, 8, 1, 9, 2, 7)]
            keyed = (lambda x: x.key)
        module.heapify(heap)
        calls = []

        def reversed_lt(self, other, calls=calls, keyed=keyed):
            calls.append((keyed(self), keyed(other)))
            return keyed(other) < keyed(self)

        Late.__lt__ = reversed_lt
        popped = [keyed(module.heappop(heap)) for _ in range(4)]
        outcomes.append((popped, [keyed(x) for x in heap], calls))
    assert outcomes[0] == outcomes[1]
    assert outcomes[0][2], "the method assigned late was never called"


LEGACY_STRINGS = sys.version_info < (3, 12)


def _not_ready(text):
    """A str made the pre-3.12 legacy way: its characters sit in the wide
    buffer only, and it is not ready until something asks for it."""
    api = ctypes.pythonapi
    api.PyUnicode_FromUnicode.restype = ctypes.py_object
    api.PyUnicode_FromUnicode.argtypes = [ctypes.c_void_p, ctypes.c_ssize_t]
    api.PyUnicode_AsUnicode.restype = ctypes.c_void_p
    api.PyUnicode_AsUnicode.argtypes = [ctypes.py_object]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)  # 3.10 and 3.11 warn
        made = api.PyUnicode_FromUnicode(None, len(text))
    buffer = ctypes.create_unicode_buffer(text, len(text))
    ctypes.memmove(api.PyUnicode_AsUnicode(made), buffer, ctypes.sizeof(buffer))
    return made


# PyASCIIObject.state up to 3.11: an unsigned int of bitfields declared in
# this order, the rest of the word unused (and not always zero). Where a
# bitfield lands in its word is the platform ABI's choice, not C's: GCC
# fills the word from the least significant bit on little-endian targets
# (x86, aarch64) and from the most significant bit on big-endian ones
# (s390x), so "ready" is 0x80 on the first and 0x01000000 on the second.
STATE_FIELDS = (("interned", 2), ("kind", 3), ("compact", 1), ("ascii", 1), ("ready", 1))
STATE_WORD_BITS = 8 * ctypes.sizeof(ctypes.c_uint)


def state_masks(byteorder=sys.byteorder):
    """Each state field's mask in the word, on a machine of `byteorder`."""
    masks, used = {}, 0
    for name, width in STATE_FIELDS:
        shift = used if byteorder == "little" else STATE_WORD_BITS - used - width
        masks[name] = ((1 << width) - 1) << shift
        used += width
    return masks


def state_word(text):
    # The state follows the object header, the length and the hash.
    return ctypes.c_uint.from_address(id(text) + 2 * ctypes.sizeof(ctypes.c_void_p)
                                      + 2 * ctypes.sizeof(ctypes.c_ssize_t)).value


def _fields(word, masks):
    return {name: (word & mask) // (mask & -mask) for name, mask in masks.items()}


# Strings made at run time, neither interned nor shared, whose fields every
# build up to 3.11 agrees on: compact, ready, of the narrowest kind that
# holds their widest character, and flagged ascii if that is below 128.
KNOWN_STATES = [("ab", 1, 1), ("a\xe9", 1, 0), ("a\u20ac", 2, 0), ("a\U0001f600", 4, 0)]


def string_state(text):
    """The state fields of `text`, read through masks that have first been
    shown to read the strings above right: wrong masks fail here, loudly,
    rather than reading other bits and making a precondition vacuous."""
    assert LEGACY_STRINGS, "the state word read here is that of 3.8 to 3.11"
    masks = state_masks()
    for chars, kind, ascii in KNOWN_STATES:
        known = fresh_str(chars)
        read = _fields(state_word(known), masks)
        assert read == {"interned": 0, "kind": kind, "compact": 1, "ascii": ascii, "ready": 1}, (
            f"the state word {state_word(known):#010x} of the compact {chars!r} reads as {read} "
            f"through the masks {dict((name, hex(mask)) for name, mask in masks.items())}, "
            f"chosen for a {sys.byteorder}-endian machine")
    return _fields(state_word(text), masks)


def _is_ready(text):
    return string_state(text)["ready"] == 1


@pytest.mark.skipif(not LEGACY_STRINGS, reason="3.12 has no strings that are not ready")
def test_strings_that_are_not_ready_compare_alike(generic):
    # (no empty one: the empty str is a shared object that is always ready)
    texts = ["b", "a\xe9", "\u20ac", "a", "\U0001f600x", "ab", "a\xe9", "\U0010ffff"]
    runs = []
    for module in (_korvel, generic):
        # fresh objects per build: the first comparison makes a string ready
        items = [_not_ready(t) for t in texts] + [fresh_str(t) for t in texts] + [""]
        assert not any(map(_is_ready, items[:len(texts)])), "the strings were made ready"
        runs.append(observe(module, items, *scripts(len(items))["heapify, pop all"]))
    assert runs[0] == runs[1]


# --- random differential driver -----------------------------------------------

_ALPHABET = ["", "a", "b", "\xe9", "\xff", "\u0100", "\u20ac", "\U0001f600", "\ud800"]


def _random_int(rng):
    bits = rng.choice((4, 29, 30, 31, 62, 63, 64, 70, 200))
    return fresh_int(rng.randrange(-(1 << bits), 1 << bits))


def _random_float(rng):
    pick = rng.random()
    if pick < 0.1:
        return rng.choice((-0.0, 0.0, math.inf, -math.inf, _NAN, float("nan")))
    return float(rng.randrange(-8, 8)) if pick < 0.5 else rng.uniform(-1e3, 1e3)


def _random_str(rng):
    return "".join(rng.choice(_ALPHABET) for _ in range(rng.randrange(4)))


def _random_tuple(rng, depth=0):
    # Few distinct values per position, so that prefixes are often equal
    # and the walk goes deep.
    kinds = [lambda: fresh_int(rng.randrange(3)), lambda: rng.choice((0.5, -0.0, 0.0, _NAN)),
             lambda: rng.choice(("", "a", "\u20ac"))]
    if depth < 2:
        kinds.append(lambda: _random_tuple(rng, depth + 1))
    return tuple(rng.choice(kinds)() for _ in range(rng.randrange(4)))


def _random_mixed_number(rng):
    return rng.choice((_random_int, _random_float, lambda r: r.random() < 0.5,
                       lambda r: RInt(r.randrange(-3, 3)), lambda r: RFloat(r.random())))(rng)


def _random_tuple_with_foreign(rng):
    head = (rng.randrange(2), rng.choice(("", "a")))
    tail = rng.choice((lambda: RKeyed(rng.randrange(3)), lambda: RInt(rng.randrange(3)),
                       lambda: rng.randrange(3)))
    return head + (tail(),) if rng.random() < 0.7 else head


KINDS = {
    "int": _random_int,
    "float": _random_float,
    "str": _random_str,
    "tuple": _random_tuple,
    "mixed numbers": _random_mixed_number,
    "tuple, foreign tail": _random_tuple_with_foreign,
}

FUNCTIONS = ["heappush", "heappop", "heappushpop", "heapreplace", "heapify",
             "_heappop_max", "_heapify_max", "_heapreplace_max",
             "heappush_max", "heappushpop_max", "heappop_max", "heapreplace_max", "heapify_max"]
WEIGHTS = [6, 6, 4, 4, 1, 2, 1, 2, 3, 2, 2, 1, 1]


def random_steps(rng, pool_size, start_size, count):
    steps = [("heapify", None) if rng.random() < 0.5 else ("_heapify_max", None)]
    for _ in range(count):
        name = rng.choices(FUNCTIONS, WEIGHTS)[0]
        steps.append((name, None if name in ONE_ARGUMENT else
                      rng.randrange(start_size, pool_size)))
    return steps


@pytest.mark.parametrize("kind", list(KINDS))
def test_random_runs_match_the_generic_build(generic, kind):
    make = KINDS[kind]
    rng = random.Random(f"equivalence/{kind}")
    for run in range(12):
        size = rng.choice((0, 1, 2, 5, 17, 40, 100))
        # the list's items, then those fed in: new ones, and some objects
        # that are in the list already
        pool = [make(rng) for _ in range(size + 30)]
        pool += rng.sample(pool[:size], min(10, size))
        steps = random_steps(rng, len(pool), size, 60)
        assert_same(generic, pool, size, steps, f"{kind}, run {run}")


@pytest.mark.parametrize("size", [2499, 2500, 2501, 2502, 5000, 16385])
@pytest.mark.parametrize("kind", ["int", "float", "str", "tuple"])
def test_large_lists_around_the_eager_threshold(generic, kind, size):
    rng = random.Random(f"large/{kind}/{size}")
    make = KINDS[kind]
    pool = [make(rng) for _ in range(size + 200)]
    steps = [("heapify", None)] + random_steps(rng, len(pool), size, 150)[1:] + \
        [("_heapify_max", None)] + random_steps(rng, len(pool), size, 50)[1:]
    assert_same(generic, pool, size, steps, f"{kind}, n={size}")
