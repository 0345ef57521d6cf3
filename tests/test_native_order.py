"""Pairs that the module orders itself, without the interpreter's comparison.

Two exact ints of any size, two floats, two strings, or two tuples walked
through such items are ordered natively; everything else goes to the
interpreter. Either way the answer must be Python's own `a < b`, bit for bit,
including its TypeError. Each pair is put to the two comparisons the module
makes: the push-pop's root against the new item, and a sift's item against
its parent.
"""
import ctypes
import math
import sys

import pytest

import _korvel
from test_native_equivalence import _is_ready, _not_ready, string_state

NAN = float("nan")
OTHER_NAN = float("nan")


class BackwardsInt(int):
    """An int subclass with its own, reversed, less-than."""

    def __lt__(self, other):
        return int(other) < int(self)


class BackwardsTuple(tuple):
    def __lt__(self, other):
        return tuple(other) < tuple(self)


# Zeros that are not the interpreter's cached 0: before 3.11 some
# operations make a zero of their own, one of them with no digit at all.
FRESH_ZEROS = [int.from_bytes(b"\0\0", "big"), (2 ** 100) % (2 ** 50)]


def distinct(x):
    # A float or big int equal to x but another object.
    return type(x)(repr(x)) if isinstance(x, float) else x + 0


PAIRS = {
    "ints": [(1, 2), (3, 3), (-5, 3), (-5, -7), (0, -1), (0, 1), (-1, 0)]
            + [(zero, k) for zero in FRESH_ZEROS for k in (-1, 0, 1)],
    "ints at the digit boundary": [(2 ** 30 - 1, 2 ** 30), (2 ** 31, 2 ** 30 + 5),
                                   (-(2 ** 30), 5), (-(2 ** 31), -(2 ** 30) - 5),
                                   (2 ** 62, 2 ** 61 + 7), (2 ** 100, -(2 ** 100))],
    # From 3.14 the interpreter's cached ints (-5 to 256) carry a flag in the
    # word that also holds the digit count and sign: pairs across the
    # cache's edges, one of each kind, and tuples led by them.
    "cached small ints": [(255, 256), (256, 257), (0, 256), (1, 256), (7, 2 ** 30 - 1),
                          (256, 2 ** 30), (-5, -6), (-5, 256), (-1, 1), (0, 257),
                          ((256, 1), (257, 0)), ((5, 1), (5, 0)), ((0, 1), (1, 0)),
                          ((256, 0), (1000, 0)), ((-5, 0), (3, 0)), ((1, 2), (257, 2))],
    "floats": [(1.5, 2.5), (2.5, distinct(2.5)), (-0.0, 0.0), (math.inf, 1e308),
               (-math.inf, -1e308), (5e-324, 0.0)],
    "NaN": [(NAN, 1.0), (NAN, NAN), (NAN, OTHER_NAN), (NAN, math.inf)],
    "one-byte strings": [("a", "b"), ("ab", "a"), ("", "a"), ("abc", "".join(["ab", "c"])),
                         ("\xe9", "e"), ("a\x00", "a"), ("a\x00b", "a\x00"),
                         # Eight characters and more: the first eight decide
                         # at once, or the rest do.
                         ("abcdefgh1", "abcdefgh0"), ("abcdefghij", "abcdefgi"),
                         ("abcdefgh", "abcdefgh\x00"), ("abcdefgh", "bbcdefga"),
                         ("abcdefg\xe9", "abcdefgz"), ("abcdefgh\xe9", "abcdefghz"),
                         ("abcdefgh\x00b", "abcdefgh\x00a"),
                         # The first eight agree and the shorter is the
                         # greater: neither the heads nor the lengths decide.
                         ("aaaaaaaab", "aaaaaaaaaa"), ("abcdefgh\x01", "abcdefgh\x00\x00"),
                         # Eight and more against fewer: NULs past the end
                         # of the shorter string are still characters.
                         ("ab\x00\x00\x00\x00\x00\x00", "ab"),
                         ("ab\x00\x00\x00\x00\x00\x00x", "ab\x00"),
                         ("abcdefghij", "abcdefg"),
                         # Equal, and distinct objects: seven characters fit
                         # one word with the terminator, eight do not.
                         ("abcdefg", "".join(["abcdef", "g"])),
                         ("abcdefgh", "".join(["abcdefg", "h"]))],
    "wider strings": [("\u20aca", "\u20acb"), ("\u20ac", "\u20aca"), ("\u20ac", "\xe9"),
                      ("\U0001f600", "\u20ac"), ("\U0001f600a", "\U0001f600"),
                      ("\U0001f600b", "\U0001f600a"), ("a\u20ac", "a\U0001f600"),
                      ("\U0001f600", "a"), ("a", "\U0001f600"), ("\u20ac", "a"),
                      # A NUL where the shorter string ends, so that only the
                      # lengths can tell them apart.
                      ("\u20ac\x00x", "\u20ac"), ("\u20ac\x00", "\u20ac"),
                      ("\U0001f600\x00x", "\U0001f600")],
    # Read as C strings, each pair would be equal: the order is decided
    # after an embedded NUL, or by a NUL where a narrower string ends.
    "strings past a NUL": [("a\x00b", "a\x00c"), ("\x00b", "\x00a"),
                           ("\u20ac\x00b", "\u20ac\x00c"),
                           ("\U0001f600\x00b", "\U0001f600\x00c"),
                           ("a\x00b\u20ac", "a\x00c"), ("a\x00c\U0001f600", "a\x00b\u20ac"),
                           ("a\x00\u20ac", "a"), ("a\x00\U0001f600", "a"),
                           ("\u20ac\x00\U0001f600", "\u20ac"), ("a\x00", "a"),
                           ("a\x00\u20ac", "a\x00"), ("\x00\u20ac", "")],
    # Equal items that are distinct objects: the walk must look past them.
    "tuples": [((1, 2), (1, 3)), ((1,), (1, 2)), ((1, 2), tuple([1, 2])), ((3, 1), (3, 0)),
               ((1000, 0), (int("1000"), 1)), (("ab", 0), ("".join(["a", "b"]), 1)),
               (("a", 1), ("a", 2)), ((1.5, "x"), (1.5, "w")), ((), (0,)),
               ((2 ** 40, 1), (2 ** 40, 2)), (((1, 2), 3), ((1, 2), 4)),
               # Lead ints that differ decide alone, whatever follows.
               ((3, "write"), (1, "read")), ((1, "z"), (2, "a")), ((0, 9.5), (7, -1.0)),
               ((2 ** 30 - 1, 0), (2 ** 30 - 2, 1)), ((5,), (4, 0)), ((1, 2), (1000, 0)),
               ((-1, 0), (1, 0)), ((2 ** 40, 0), (1, 1))],
    "tuples with NaN": [((NAN, 1), (NAN, 2)), ((NAN, 1), (OTHER_NAN, 2))],
    "mixed types": [(1, 1.5), (2.5, 2), (0, 5e-324), (1, True), (True, False),
                    ((1, "a"), (1.0, "b")), ((1, [1]), (1, [2])), (1, "a"), ("a", 1),
                    ((1, "a"), (1, 2)), (1.5, "a"), ((1,), [1])],
    "subclasses with their own less-than": [
        (BackwardsInt(1), BackwardsInt(2)), (BackwardsTuple((1,)), BackwardsTuple((2,))),
        # A tuple led by such an int: the lead pair is not two exact ints.
        ((BackwardsInt(1), 0), (2, 0)), ((BackwardsInt(1), 0), (BackwardsInt(2), 0))],
}
CASES = [(group, a, b) for group, pairs in PAIRS.items()
         for x, y in pairs for a, b in ((x, y), (y, x))]
IDS = [f"{group}: {a!r} < {b!r}" for group, a, b in CASES]


def python_less(a, b):
    try:
        return a < b
    except TypeError:
        return TypeError


# The installed module, and the copy built for a foreign int layout, which
# orders ints through the interpreter and everything else natively: the
# answers must be Python's in both.
COPIES = ["installed", "foreign int layout"]


@pytest.fixture
def module(request, foreign_int_layout):
    return _korvel if request.param == "installed" else foreign_int_layout


@pytest.mark.parametrize("module", COPIES, indirect=True)
@pytest.mark.parametrize("group, a, b", CASES, ids=IDS)
def test_root_against_pushed_item(module, group, a, b):
    heap = [a]
    expected = python_less(a, b)
    if expected is TypeError:
        with pytest.raises(TypeError):
            module.heappushpop(heap, b)
        assert heap[0] is a
        return
    result = module.heappushpop(heap, b)
    # The root comes out only when it is less than the item.
    assert (result is a and heap[0] is b) if expected else (result is b and heap[0] is a)


@pytest.mark.parametrize("module", COPIES, indirect=True)
@pytest.mark.parametrize("group, a, b", CASES, ids=IDS)
def test_sifted_item_against_its_parent(module, group, a, b):
    # heapify([b, a]) walks b down to the leaf, then lets it climb back over
    # a if b < a.
    heap = [b, a]
    expected = python_less(b, a)
    if expected is TypeError:
        with pytest.raises(TypeError):
            module.heapify(heap)
        return
    assert module.heapify(heap) is None
    assert (heap[0] is b and heap[1] is a) if expected else (heap[0] is a and heap[1] is b)


STRING_CASES = [(a, b) for group, a, b in CASES if isinstance(a, str) and isinstance(b, str)
                and a and b]  # the empty str is shared and always ready


@pytest.mark.skipif(sys.version_info >= (3, 12), reason="3.12 has no strings that are not ready")
@pytest.mark.parametrize("not_ready", ["first", "second", "both"])
@pytest.mark.parametrize("a, b", STRING_CASES, ids=[f"{a!r} < {b!r}" for a, b in STRING_CASES])
def test_strings_not_yet_ready_on_either_side(a, b, not_ready):
    # A legacy string made ready by the comparison, the first operand or the
    # second: in the push-pop the root is the first, in the sift the item.
    expected = a < b
    for arrange in ("push-pop", "sift"):
        x = _not_ready(a) if not_ready in ("first", "both") else a + ""
        y = _not_ready(b) if not_ready in ("second", "both") else b + ""
        assert not_ready == "second" or not _is_ready(x)
        assert not_ready == "first" or not _is_ready(y)
        if arrange == "push-pop":
            heap = [x]
            result = _korvel.heappushpop(heap, y)
            assert (result is x) == expected, arrange
        else:  # x walks down to the leaf, then climbs back over y if x < y
            heap = [x, y]
            _korvel.heapify(heap)
            assert (heap[0] is x) == expected, arrange


def _made_ready(text):
    """A legacy str as it is after something readied it: its characters in
    a buffer of their own, apart from the object, which is not compact."""
    made = _not_ready(text)
    ctypes.pythonapi._PyUnicode_Ready.argtypes = [ctypes.py_object]
    assert ctypes.pythonapi._PyUnicode_Ready(made) == 0
    widest = max(map(ord, text))
    expected = {"interned": 0, "kind": 1 if widest < 0x100 else 2 if widest < 0x10000 else 4,
                "compact": 0, "ascii": int(widest < 0x80), "ready": 1}
    read = string_state(made)
    assert read == expected, f"{text!r} made ready reads as {read}, not as a ready legacy string"
    return made


@pytest.mark.skipif(sys.version_info >= (3, 12), reason="3.12 has no legacy strings")
@pytest.mark.parametrize("a, b", STRING_CASES, ids=[f"{a!r} < {b!r}" for a, b in STRING_CASES])
def test_legacy_strings_already_made_ready(a, b):
    # Ready and canonical, so ordered natively, but not compact: the
    # characters are not where a compact string keeps them, ASCII or not.
    expected = a < b
    for legacy in ("first", "second", "both"):
        x = _made_ready(a) if legacy in ("first", "both") else a + ""
        y = _made_ready(b) if legacy in ("second", "both") else b + ""
        assert (x, y) == (a, b)
        heap = [x]
        assert (_korvel.heappushpop(heap, y) is x) == expected, legacy
        heap = [x, y]
        _korvel.heapify(heap)
        assert (heap[0] is x) == expected, legacy
