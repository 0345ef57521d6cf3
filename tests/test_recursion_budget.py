"""A native answer spends none of the recursion budget that the
interpreter's comparison spends (tests/recursion_depth.py says which budget
that is on each interpreter).

For every function, the depth is found at which the same call on an int and
a float is refused in its comparison; made there on exact ints, floats,
strs or tuples of those, the call must still give what it gives anywhere
else. A build that asked the interpreter's comparison again for any native
answer, "not less" included, is refused there; the generic build shows it.
"""
import pytest

import _korvel
import recursion_depth
from recursion_depth import HEAP_CALLS, at_depth, comparison_limit, heap_call, in_thread, mixed

FAMILIES = {
    "int": int,
    "wide int": lambda v: (v - 5) << 70,
    "float": float,
    "str": lambda v: "".join(["\u0101", chr(0x61 + v)]),
    "tuple": lambda v: (v // 2, "k", float(v)),
}


@pytest.mark.parametrize("family", list(FAMILIES))
@pytest.mark.parametrize("case", list(HEAP_CALLS))
def test_native_answers_work_where_the_interpreter_refuses_to_compare(generic, case, family):
    make = FAMILIES[family]
    expected = heap_call(_korvel, case, make)()
    native = heap_call(_korvel, case, make)
    generic_call = heap_call(generic, case, make)
    k, (native_there, generic_there) = in_thread(
        lambda: comparison_limit(heap_call(_korvel, case, mixed), native, generic_call))
    assert native_there == ("returned", expected), f"at {k} levels"
    # The same items compared by the interpreter are refused at that depth:
    # the depth is the one that tells the two apart.
    assert generic_there[0] == "RecursionError"
    assert recursion_depth.MARK in generic_there[1]
