"""A plain-Python twin of the eight `_korvel` functions, used as the oracle.

It takes the same steps as the native code, in the same order: the same
comparisons between the same slots with the same operand first, the same
checks after each comparison, the same moments at which references to items
are dropped (so that an item's finalizer runs at the same point), and the
same exceptions with the same messages. Tests run the module and this model
side by side and demand identical results, arrangements and comparison logs.

The list is touched only through the base `list` type's own methods, called
explicitly, so that a list subclass's overrides are never reached. Being
Python, the model allocates frames between comparisons, and the cyclic
garbage collector could run finalizers there at moments the native code
never would: the tests keep the collector disabled while twins run.

The items, worlds and hostile actions that such runs use are in harness.py.

Argument-count errors are the interpreter's business and are not imitated:
the model's functions simply take their fixed parameters.

An empty slot (of a list that C code is still filling, which Python code
cannot make) is `EMPTY` here: the model refuses it where the native code
does, with the same SystemError, before it compares or moves one. A list
without `EMPTY` never meets those checks.
"""

EAGER_PARENTS_THRESHOLD = 2500

_get = list.__getitem__
_set = list.__setitem__
_size = list.__len__
_append = list.append
_delete = list.__delitem__


class _Empty:
    """The stand-in for an empty slot; any comparison with it is a fault of
    the model, since every one is refused first."""

    def __repr__(self):
        return "EMPTY"

    def __lt__(self, other):
        raise AssertionError("an empty slot was compared")

    __gt__ = __lt__


EMPTY = _Empty()


def _refuse_empty(heap, *positions):
    """The native refusal of an empty slot that a step would compare or
    move: the interpreter's own error for an empty operand."""
    for pos in positions:
        if _get(heap, pos) is EMPTY:
            raise SystemError("bad argument to internal function")


def _require_list(heap):
    # The native check looks at the object's real type; isinstance() would
    # also believe an object whose __class__ attribute claims to be a list.
    if not issubclass(type(heap), list):
        raise TypeError("heap argument must be a list")


def _index_out_of_range():
    return IndexError("index out of range")


def _size_changed():
    return RuntimeError("list changed size during iteration")


def _guarded_less(heap, first, second, expected_size):
    """Is the item in slot `first` less than the one in slot `second`?"""
    _refuse_empty(heap, first, second)
    a = _get(heap, first)
    b = _get(heap, second)
    try:
        # `if` asks for the answer's truth value exactly as the native
        # comparison does, and drops the answer object right after.
        if a < b:
            answer = True
        else:
            answer = False
    finally:
        # Dropping the two references may free an item the comparison took
        # out of the list; whatever its finalizer does happens before the
        # size check below, as natively. A raising comparison leaves through
        # here too, so the traceback keeps no item alive.
        del a, b
    if _size(heap) != expected_size:
        raise _size_changed()
    return answer


def _swap(heap, i, j):
    # Natively only a swap after a comparison that ran Python code looks
    # again (no other leaves a way to empty a slot since the last look); the
    # model looks every time, to the same effect.
    _refuse_empty(heap, i, j)
    held = _get(heap, i)
    _set(heap, i, _get(heap, j))
    _set(heap, j, held)


# "Does the item in slot x belong above the item in slot y?" The min-heap asks
# x < y, the max-heap y < x: only the operand order differs.
def _min_order(heap, x, y, expected_size):
    return _guarded_less(heap, x, y, expected_size)


def _max_order(heap, x, y, expected_size):
    return _guarded_less(heap, y, x, expected_size)


def _sift_rootward(heap, startpos, pos, belongs_above):
    size = _size(heap)
    if pos >= size:
        raise _index_out_of_range()
    while pos > startpos:
        parentpos = (pos - 1) >> 1
        if not belongs_above(heap, pos, parentpos, size):
            break
        _swap(heap, parentpos, pos)
        pos = parentpos


def _siftup(heap, pos, belongs_above):
    endpos = _size(heap)
    startpos = pos
    if pos >= endpos:
        raise _index_out_of_range()
    # The carried item travels without being compared: looked at first.
    _refuse_empty(heap, pos)
    limit = endpos >> 1
    while pos < limit:
        childpos = 2 * pos + 1
        if childpos + 1 < endpos:
            if not belongs_above(heap, childpos, childpos + 1, endpos):
                childpos += 1
        _swap(heap, childpos, pos)
        pos = childpos
    _sift_rootward(heap, startpos, pos, belongs_above)


def sift_rootward(heap, startpos, pos):
    _sift_rootward(heap, startpos, pos, _min_order)


def sift_rootward_max(heap, startpos, pos):
    _sift_rootward(heap, startpos, pos, _max_order)


def siftup(heap, pos):
    _siftup(heap, pos, _min_order)


def siftup_max(heap, pos):
    _siftup(heap, pos, _max_order)


# --- construction -----------------------------------------------------------


def plain_order(n):
    """Positions to sift, plain reverse pass: every parent, last one first."""
    return range((n >> 1) - 1, -1, -1)


def _chain(i):
    j = i
    while True:
        yield j
        if j % 2 == 0:
            return
        j >>= 1


def eager_order(n):
    """Positions to sift, parent-eager: a parent right after its left child."""
    m = n >> 1
    leftmost = _largest_power_of_two_up_to(m + 1) - 1
    mhalf = m >> 1
    for i in range(leftmost - 1, mhalf - 1, -1):
        yield from _chain(i)
    for i in range(m - 1, leftmost - 1, -1):
        yield from _chain(i)


def _largest_power_of_two_up_to(x):
    return 1 << (x.bit_length() - 1)


def heapify_in_order(heap, sift, order):
    """Sifts the positions that `order(n)` yields; stops at the first failure."""
    _require_list(heap)
    n = _size(heap)
    # A generator stops yielding as soon as a sift raises, just as the native
    # loops return at once.
    for pos in order(n):
        sift(heap, pos)


def _heapify_internal(heap, sift):
    _require_list(heap)
    order = eager_order if _size(heap) > EAGER_PARENTS_THRESHOLD else plain_order
    heapify_in_order(heap, sift, order)


# --- the eight functions ----------------------------------------------------


def _pop_root(heap, sift):
    _require_list(heap)
    n = _size(heap)
    if n == 0:
        raise _index_out_of_range()
    _refuse_empty(heap, n - 1, 0)  # before the last slot goes
    last = _get(heap, n - 1)
    _delete(heap, slice(n - 1, n))
    if n - 1 == 0:
        return last
    result = _get(heap, 0)
    _set(heap, 0, last)
    del last  # the list's reference is the only one the item needs now
    try:
        sift(heap, 0)
    except BaseException:
        result = None  # released before the failure reaches the caller
        raise
    return result


def _replace_root(heap, item, sift):
    _require_list(heap)
    if _size(heap) == 0:
        raise _index_out_of_range()
    _refuse_empty(heap, 0)
    result = _get(heap, 0)
    _set(heap, 0, item)
    try:
        sift(heap, 0)
    except BaseException:
        result = None
        raise
    return result


def heappush(heap, item):
    _require_list(heap)
    _append(heap, item)
    sift_rootward(heap, 0, _size(heap) - 1)


def heappop(heap):
    return _pop_root(heap, siftup)


def heapreplace(heap, item):
    return _replace_root(heap, item, siftup)


def heappushpop(heap, item):
    _require_list(heap)
    if _size(heap) == 0:
        return item
    _refuse_empty(heap, 0)
    top = _get(heap, 0)
    try:
        if top < item:
            top_is_less = True
        else:
            top_is_less = False
    finally:
        del top
    if not top_is_less:
        return item
    # The comparison may have changed the list in any way; only an empty list
    # is an error, anything else is used as it now stands.
    if _size(heap) == 0:
        raise _index_out_of_range()
    return _replace_root(heap, item, siftup)


def heapify(heap):
    _heapify_internal(heap, siftup)


def _heappop_max(heap):
    return _pop_root(heap, siftup_max)


def _heapify_max(heap):
    _heapify_internal(heap, siftup_max)


def _heapreplace_max(heap, item):
    return _replace_root(heap, item, siftup_max)
