"""The item types the benchmark orders, and how random inputs of each are made."""

import operator
import random
from dataclasses import dataclass
from typing import Any, Callable, List, Optional


class PyItem:
    """A user class whose ordering is a Python-level method."""

    __slots__ = ("key",)

    def __init__(self, key):
        self.key = key

    def __lt__(self, other):
        return self.key < other.key

    def __repr__(self):
        return f"PyItem({self.key!r})"


class CountedItem:
    """Like PyItem, but every call of __lt__ is counted in `CountedItem.calls`."""

    __slots__ = ("key",)
    calls = [0]

    def __init__(self, key):
        self.key = key

    def __lt__(self, other):
        CountedItem.calls[0] += 1
        return self.key < other.key

    def __repr__(self):
        return f"CountedItem({self.key!r})"


def _identity(item):
    return item


def _key_of(item):
    return item.key


@dataclass(frozen=True)
class ItemType:
    name: str
    label: str
    make: Callable[[random.Random, int], List[Any]]
    # Scheduler support: a later event from an earlier one and a step.
    make_steps: Optional[Callable[[random.Random, int], List[Any]]]
    advance: Optional[Callable[[Any, Any], Any]]
    # Largest n per mode; see SIZES below.
    sizes_full: tuple
    # Turns an item into something == can compare across equal-keyed objects.
    key: Callable[[Any], Any] = _identity


def _ints(rng, n):
    # Below 2**30 every value is a single-digit int object on 64-bit CPython.
    return [rng.getrandbits(30) for _ in range(n)]


def _int_steps(rng, n):
    return [rng.randrange(1, 1 << 20) for _ in range(n)]


def _floats(rng, n):
    return [rng.random() for _ in range(n)]


def _float_steps(rng, n):
    return [rng.random() for _ in range(n)]


def _pairs(rng, n):
    # (priority, sequence): priorities repeat at large n, the sequence number
    # breaks ties, as in a task queue.
    return [(rng.getrandbits(20), seq) for seq in range(n)]


def _pair_steps(rng, n):
    # Sequence numbers continue past any initial event's.
    return [(rng.randrange(1, 1 << 10), (1 << 40) + seq) for seq in range(n)]


def _advance_pair(event, step):
    return (event[0] + step[0], step[1])


def _ranked_pairs(low, step):
    # (priority, sequence) with 257 priorities, low + step * rank: the ranks,
    # and so every comparison and its outcome, are the same for any low and
    # step, so that two such item types differ only in the ints' magnitude.
    def make(rng, n):
        return [(low + step * rng.randrange(257), seq) for seq in range(n)]
    return make


def _strings(rng, n):
    return [format(rng.getrandbits(64), "016x") for _ in range(n)]


def _pyitems(rng, n):
    return [PyItem(rng.random()) for _ in range(n)]


def _advance_pyitem(event, step):
    return PyItem(event.key + step)


E2, E4, E6, E7 = 10**2, 10**4, 10**6, 10**7

INT = ItemType("int", "exact int", _ints, _int_steps, operator.add, (E2, E4, E6, E7))
FLOAT = ItemType("float", "float", _floats, _float_steps, operator.add, (E2, E4, E6, E7))
PAIR = ItemType("tuple", "(priority, seq) tuple", _pairs, _pair_steps, _advance_pair,
                (E2, E4, E6))
# The same tuples led by the interpreter's cached small ints (0 to 256) and
# by ints of one digit beyond them (1000 to about 10**9): from 3.14 the two
# kinds of int are told apart by a flag, which must not cost the first kind.
SMALL_LED = ItemType("tuple_small", "(0–256, seq) tuple", _ranked_pairs(0, 1), None, None,
                     (E2, E4))
WIDE_LED = ItemType("tuple_wide", "(1000–10^9, seq) tuple",
                    _ranked_pairs(1000, (10**9 - 1000) // 256), None, None, (E2, E4))
# Strings have no natural "later" event: no scheduler workload for them.
STRING = ItemType("str", "16-char str", _strings, None, None, (E2, E4, E6))
# A Python-level __lt__ costs far more than anything the heap code does, so
# 10**5 already shows where its time goes; 10**6 would take many minutes.
PYCLASS = ItemType("pyclass", "class with Python __lt__", _pyitems, _float_steps,
                   _advance_pyitem, (E2, E4, 10**5), key=_key_of)

ITEM_TYPES = (INT, FLOAT, PAIR, STRING, PYCLASS, SMALL_LED, WIDE_LED)
QUICK_SIZES = (E2, 10**3)


def counted(keys):
    """CountedItem twins of plain keys (ints or floats)."""
    return [CountedItem(k) for k in keys]
