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

The second half of the file is the harness for those side-by-side runs:
instrumented items, the "world" each side runs in, and the actions that
hostile comparisons take.

Argument-count errors are the interpreter's business and are not imitated:
the model's functions simply take their fixed parameters.
"""

import random
import weakref

EAGER_PARENTS_THRESHOLD = 2500

_get = list.__getitem__
_set = list.__setitem__
_size = list.__len__
_append = list.append
_delete = list.__delitem__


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


FUNCTION_NAMES = (
    "heappush",
    "heappushpop",
    "heappop",
    "heapreplace",
    "heapify",
    "_heappop_max",
    "_heapify_max",
    "_heapreplace_max",
)
TAKES_ITEM = frozenset({"heappush", "heappushpop", "heapreplace", "_heapreplace_max"})


# --- twin runs: instrumented items and the worlds they live in --------------
#
# A twin run builds two worlds with the same items (same keys, same tags, same
# behaviours), runs one operation with the native module in one world and
# with the model in the other, and compares everything observable: result,
# exception, arrangement and the log of comparisons. Items know only their own
# world; every hostile action goes through the base list type, so that it also
# works on list subclasses whose overrides must stay untouched.

class Boom(Exception):
    """Raised by hostile comparisons; the message names the call."""


class World:
    """One side of a twin run."""

    def __init__(self, list_type=list):
        self.list_type = list_type
        self.heap = list_type()
        self.log = []  # (tag, tag) per less-than call; other events as tuples
        self.calls = 0
        self.trap = None  # trap(world, a, b) -> None or an answer; every call
        self.on_finalize = None  # hook(world, tag) run by finalizing items
        self.next_tag = 0
        self.added = []  # tags that hostile code put into the list
        self.removed = []  # tags that hostile code took out of it
        self.registry = {}  # tag -> weak reference, for every item made

    def new_item(self, key, kind=None):
        kind = Item if kind is None else kind
        tag = self.next_tag
        self.next_tag += 1
        made = kind(key, tag, self)
        self.registry[tag] = weakref.ref(made)
        return made

    def fill(self, keys, kind=None):
        for key in keys:
            _append(self.heap, self.new_item(key, kind))

    def tags(self):
        return [tag_of(x) for x in _get(self.heap, slice(None))]

    def reset_round(self):
        self.log = []
        self.calls = 0
        self.trap = None
        self.added = []
        self.removed = []


class Item:
    """Compares by key; logs each less-than call it answers, operands in order."""

    __slots__ = ("key", "tag", "world", "__weakref__")

    def __init__(self, key, tag, world):
        self.key = key
        self.tag = tag
        self.world = world

    def __lt__(self, other):
        world = self.world
        world.calls += 1
        world.log.append((self.tag, other.tag))
        answer = self.key < other.key
        if world.trap is not None:
            override = world.trap(world, self, other)
            if override is not None:
                answer = override
        return answer

    def __repr__(self):
        return f"Item({self.key!r}, tag={self.tag})"


class Finalizing(Item):
    """An item whose finalizer logs its death and may run the world's hook."""

    __slots__ = ()

    def __del__(self):
        world = self.world
        world.log.append(("finalized", self.tag))
        if world.on_finalize is not None:
            world.on_finalize(world, self.tag)


def tag_of(obj):
    return obj.tag if isinstance(obj, Item) else ("not an item", repr(obj))


def random_keys(n, bound, seed):
    rng = random.Random(seed)
    return [rng.randrange(bound) for _ in range(n)]


def twin_worlds(keys, kind=None, list_type=list, model_list_type=None):
    """A native and a model world holding the same items in the same order."""
    native = World(list_type)
    model = World(list_type if model_list_type is None else model_list_type)
    native.fill(keys, kind)
    model.fill(keys, kind)
    return native, model


def perform(impl, name, heap, item=None):
    """Runs one function; returns (outcome, result). Outcomes compare equal
    when the same item came back or the same exception was raised."""
    function = getattr(impl, name)
    try:
        if name in TAKES_ITEM:
            result = function(heap, item)
        else:
            result = function(heap)
    except Exception as exc:  # every failure is an outcome to compare
        return ("raised", type(exc), str(exc)), None
    return ("returned", None if result is None else tag_of(result)), result


# --- hostile actions a comparison can take ----------------------------------
# Each takes (world, a, b): the world and the two operands of the comparison.


def fresh_key(world):
    return 1000 + world.next_tag


def append_new(world, a=None, b=None):
    made = world.new_item(fresh_key(world))
    world.added.append(made.tag)
    _append(world.heap, made)


def pop_at(world, pos):
    if _size(world.heap) > pos >= 0:
        world.removed.append(tag_of(_get(world.heap, pos)))
        list.pop(world.heap, pos)


def pop_end(world, a=None, b=None):
    pop_at(world, _size(world.heap) - 1)


def pop_middle(world, a=None, b=None):
    pop_at(world, _size(world.heap) // 2)


def pop_first(world, a=None, b=None):
    pop_at(world, 0)


def clear(world, a=None, b=None):
    world.removed.extend(world.tags())
    list.clear(world.heap)


def replace_middle(world, a=None, b=None):
    if _size(world.heap):
        pos = _size(world.heap) // 2
        world.removed.append(tag_of(_get(world.heap, pos)))
        made = world.new_item(fresh_key(world), type(_get(world.heap, pos)))
        world.added.append(made.tag)
        _set(world.heap, pos, made)


def reverse(world, a=None, b=None):
    list.reverse(world.heap)


def remove_operand(world, a, b):
    """Takes the comparison's own first operand out of the list."""
    for pos in range(_size(world.heap)):
        if _get(world.heap, pos) is a:
            pop_at(world, pos)
            return


def swap_in_for_operand(world, a, b):
    """Puts a new item in the first operand's slot: same size, one item gone."""
    for pos in range(_size(world.heap)):
        if _get(world.heap, pos) is a:
            world.removed.append(a.tag)
            made = world.new_item(fresh_key(world))
            world.added.append(made.tag)
            _set(world.heap, pos, made)
            return


def append_many(world, a=None, b=None):
    """Grows the list far enough that its item array has to move."""
    for _ in range(64):
        append_new(world)


def clear_and_refill(world, a=None, b=None):
    """Same size, all new items, and a freshly allocated item array."""
    size = _size(world.heap)
    clear(world)
    for _ in range(size):
        append_new(world)


def pop_then_append(world, a=None, b=None):
    pop_first(world)
    append_new(world)


def raise_boom(world, a=None, b=None):
    raise Boom(f"comparison {world.calls}")


def then_raise(action):
    def act(world, a, b):
        action(world, a, b)
        raise_boom(world)

    act.__name__ = f"{action.__name__}_then_raise"
    return act


HOSTILE_ACTIONS = {
    action.__name__: action
    for action in (
        raise_boom,
        append_new,
        pop_end,
        pop_middle,
        pop_first,
        clear,
        replace_middle,
        reverse,
        remove_operand,
        swap_in_for_operand,
        pop_then_append,
        append_many,
        clear_and_refill,
        then_raise(append_new),
        then_raise(clear),
        then_raise(pop_middle),
    )
}


def at_call(k, action, answer=None):
    """A trap that runs `action` inside the k-th comparison of a round and
    then lets that comparison answer `answer` (or its own answer if None)."""

    def trap(world, a, b):
        if world.calls == k:
            action(world, a, b)
            return answer
        return None

    return trap
