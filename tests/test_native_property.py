"""Items of one built-in type, drawn by Hypothesis: every function must
order them exactly as `<` does.

The module orders exact ints, floats, strings and tuples of them itself;
the Python model (heap_model.py) asks `<` for every comparison, the same
comparisons in the same order. Run on the same items, the two must give
the same result (by identity) or the same exception, and leave the same
list (by identity). The families reach each native path: one-digit,
multi-digit and wide ints; floats with NaN, infinities and both zeros;
strings of every storage width, short and past eight characters, over small
alphabets so that prefixes agree and NULs sit where lengths differ; flat,
lead-int and nested tuples. Each list also holds equal copies (distinct
objects) of some of its items.
"""
import math

import hypothesis.strategies as st
import pytest
from hypothesis import HealthCheck, given, settings

import _korvel
import heap_model as model
from harness import FUNCTION_NAMES, TAKES_ITEM

EXAMPLES = 60  # per family: the suite's time grows by a few seconds

INTS = st.one_of(st.integers(-3, 3), st.integers(-(2 ** 30), 2 ** 30),
                 st.integers(-(2 ** 64), 2 ** 64), st.integers(-(2 ** 200), 2 ** 200))
FLOATS = st.one_of(st.floats(),
                   st.sampled_from([math.nan, -0.0, 0.0, math.inf, -math.inf, 5e-324, 1.0]))
ALPHABETS = ["ab\x00", "a\xe9\xff\x00", "a\u20ac\u0100\x00", "a\U0001f600\U0010ffff\x00",
             "ab\xe9\u20ac\U0001f600"]
# Stems that make many pairs agree in their first eight characters, or end
# where the other has a NUL.
STEMS = ["", "ab", "aaaaaaaa", "abcdefg", "ab\x00\x00\x00\x00\x00\x00", "\xe9aaaaaaa"]
STEMMED = st.builds(lambda stem, tail: stem + tail, st.sampled_from(STEMS),
                    st.text(st.sampled_from("ab\x00"), max_size=4))
STRS = st.one_of([st.text(st.sampled_from(alphabet), max_size=12) for alphabet in ALPHABETS]
                 + [st.text(st.characters(max_codepoint=127), max_size=12),
                    st.text(max_size=12)])
SMALL_STRS = st.text(st.sampled_from("ab\x00\u20ac"), max_size=10)

FAMILIES = {
    "int": INTS,
    "float": FLOATS,
    "str": STRS,
    "str from shared stems": STEMMED,
    "tuple of ints": st.lists(INTS, max_size=4).map(tuple),
    "tuple of floats": st.lists(FLOATS, max_size=3).map(tuple),
    "tuple of strs": st.lists(SMALL_STRS, max_size=3).map(tuple),
    "priority tuple": st.tuples(st.integers(0, 5) | st.integers(0, 2 ** 40), SMALL_STRS),
    "nested tuple": st.recursive(st.integers(-2, 2) | st.integers(2 ** 62, 2 ** 62 + 2),
                                 lambda inner: st.lists(inner, max_size=3).map(tuple),
                                 max_leaves=6).map(lambda x: x if type(x) is tuple else (x,)),
}


def copy_of(x):
    """An equal object of the same type, new wherever the interpreter does
    not share one (small ints, one-character strings, the empty tuple)."""
    if type(x) is tuple:
        return tuple(copy_of(item) for item in x)
    if type(x) is str:
        return "".join(list(x))
    return type(x)(repr(x)) if type(x) is float else int(str(x))


def outcome(module, name, heap, item):
    args = (heap, item) if name in TAKES_ITEM else (heap,)
    try:
        result = ("returned", id(getattr(module, name)(*args)))
    except Exception as error:  # the outcome under test
        result = (type(error), str(error))
    return result, [id(x) for x in heap]


@pytest.mark.parametrize("family", list(FAMILIES))
@settings(max_examples=EXAMPLES, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(data=st.data())
def test_every_function_orders_one_family_as_less_than_does(family, data):
    items = data.draw(st.lists(FAMILIES[family], max_size=9), label="items")
    items += [copy_of(x) for x in items[:3]]
    data.draw(st.randoms(use_true_random=False), label="order").shuffle(items)
    item = data.draw(FAMILIES[family], label="item")
    for name in FUNCTION_NAMES:
        native = outcome(_korvel, name, list(items), item)
        modelled = outcome(model, name, list(items), item)
        assert native == modelled, name
