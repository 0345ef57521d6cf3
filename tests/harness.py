"""Instrumented items, the worlds they live in, and what hostile comparisons do.

Every test that needs to see or steer the module's comparisons uses these
items: the functional tests, the side-by-side runs against the Python twin
(heap_model.py) and the reference-leak loops (leakcheck/refleak_loops.py),
which run without pytest and so this module needs nothing but the standard
library.

A world is one list with the items made for it. Each item compares by key
and logs every less-than call it answers as the pair of tags, operands in
order; the world's trap, when set, runs inside every comparison and may
change the list, raise, or override the answer. Tags rather than the items
themselves go into the log, so that the log keeps no item alive.

A twin run builds two worlds with the same items (same keys, same tags, same
behaviours), runs one operation with the native module in one world and
with the model in the other, and compares everything observable: result,
exception, arrangement and the log of comparisons. Items know only their own
world; every hostile action goes through the base list type, so that it also
works on list subclasses whose overrides must stay untouched.
"""
import contextlib
import gc
import random
import sys
import weakref
from collections import Counter

_get = list.__getitem__
_set = list.__setitem__
_size = list.__len__
_append = list.append

# In the module's table order: the first eight, then the public max-heap set.
FUNCTION_NAMES = (
    "heappush",
    "heappushpop",
    "heappop",
    "heapreplace",
    "heapify",
    "_heappop_max",
    "_heapify_max",
    "_heapreplace_max",
    "heappush_max",
    "heappushpop_max",
    "heappop_max",
    "heapreplace_max",
    "heapify_max",
)
TAKES_ITEM = frozenset({"heappush", "heappushpop", "heapreplace", "_heapreplace_max",
                        "heappush_max", "heappushpop_max", "heapreplace_max"})


class Boom(Exception):
    """Raised by comparisons on purpose; hostile actions name the call."""


class World:
    """One list, the items made for it, and what its comparisons do."""

    def __init__(self, list_type=list):
        self.list_type = list_type
        self.heap = list_type()
        self.log = []  # (tag, tag) per less-than call; other events as tuples
        self.calls = 0
        self.trap = None  # trap(world, a, b) -> None or an answer; every call
        self.on_finalize = None  # hook(world, tag) run by finalizing items
        self.on_reflected = None  # hook(world, item, other) answering a reflected call
        self.next_tag = 0
        self.added = []  # tags that hostile code put into the list
        self.removed = []  # tags that hostile code took out of it
        self.registry = {}  # tag -> weak reference, for every item made

    @classmethod
    def of(cls, keys, kind=None, list_type=list):
        world = cls(list_type)
        world.fill(keys, kind)
        return world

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

    def items(self):
        return _get(self.heap, slice(None))

    def tags(self):
        return [tag_of(x) for x in self.items()]

    def keys(self):
        return [x.key for x in self.items()]

    def reset_round(self):
        self.log = []
        self.calls = 0
        self.trap = None
        self.added = []
        self.removed = []

    def dispose(self):
        """Disarms every hook and empties the list, breaking the cycle
        between the list and its items so that plain reference counting
        frees them all."""
        self.trap = self.on_finalize = self.on_reflected = None
        list.clear(self.heap)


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


class Reflecting(Finalizing):
    """Also answers the reflected form of a less-than: when an item's __lt__
    answers NotImplemented, the interpreter goes on to the other operand's
    __gt__, with the first operand as the argument. The module never asks
    for __gt__ itself; it only keeps both operands alive until it is over."""

    __slots__ = ()

    def __gt__(self, other):
        world = self.world
        world.log.append(("reflected", self.tag))
        if world.on_reflected is None:
            return NotImplemented
        return world.on_reflected(world, self, other)


class LessOnly(Item):
    """Refuses every comparison but less-than, and hashing: a module that
    asked for anything else would fail loudly rather than be answered by
    the interpreter's fallbacks (a declined greater-than, for one, is
    answered by the other operand's less-than)."""

    __slots__ = ()

    def _refuse(self, other):
        raise AssertionError("a comparison other than less-than was requested")

    __gt__ = __le__ = __ge__ = __eq__ = __ne__ = _refuse
    __hash__ = None


class Keyed:
    """An item ordered by key through a Python-level __lt__, with no world
    and no log: every comparison of two of them goes through the
    interpreter, which is all a test of the guarded path needs. Equal keys
    compare equal, so that tuples holding them go on to their next member
    as they would for equal built-in keys."""

    __slots__ = ("key",)

    def __init__(self, key):
        self.key = key

    def __lt__(self, other):
        return self.key < other.key

    def __eq__(self, other):
        return self.key == other.key

    __hash__ = object.__hash__

    def __repr__(self):
        return f"{type(self).__name__}({self.key!r})"


def tag_of(obj):
    return obj.tag if isinstance(obj, Item) else ("not an item", repr(obj))


def random_keys(n, bound, seed):
    rng = random.Random(seed)
    return [rng.randrange(bound) for _ in range(n)]


def twin_worlds(keys, kind=None, list_type=list, model_list_type=None):
    """A native and a model world holding the same items in the same order."""
    native = World.of(keys, kind, list_type)
    model = World.of(keys, kind, list_type if model_list_type is None else model_list_type)
    return native, model


def call(impl, name, heap, item=None):
    function = getattr(impl, name)
    return function(heap, item) if name in TAKES_ITEM else function(heap)


def perform(impl, name, heap, item=None):
    """Runs one function; returns (outcome, result). Outcomes compare equal
    when the same item came back or the same exception was raised."""
    try:
        result = call(impl, name, heap, item)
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


def insert_first(world, a=None, b=None):
    """A new smallest item in front: every item moves one slot on."""
    made = world.new_item(-1 - world.next_tag)
    world.added.append(made.tag)
    list.insert(world.heap, 0, made)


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
        insert_first,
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


# --- the two orders ------------------------------------------------------------
# The max-heap functions take the min-heap's steps with the operands of every
# comparison exchanged. Over negated keys they therefore take the same path
# as the min-heap functions, each compared pair reversed, so one table of
# cases written for a min-heap serves both orders. "_max" is the max-heap
# order under the underscore names, which stay beside the public ones.

HEAP_FUNCTIONS = {  # order: its heapify, pop and replace
    "min": ("heapify", "heappop", "heapreplace"),
    "max": ("heapify_max", "heappop_max", "heapreplace_max"),
    "_max": ("_heapify_max", "_heappop_max", "_heapreplace_max"),
}
PUSH_FUNCTIONS = {  # order: its push and push-pop (no underscore names)
    "min": ("heappush", "heappushpop"),
    "max": ("heappush_max", "heappushpop_max"),
}


def heap_functions(impl, order):
    """`impl`'s heapify, pop and replace for `order`."""
    return tuple(getattr(impl, name) for name in HEAP_FUNCTIONS[order])


def push_functions(impl, order):
    """`impl`'s push and push-pop for `order`."""
    return tuple(getattr(impl, name) for name in PUSH_FUNCTIONS[order])


def descending(order):
    """Whether `order` keeps its largest item first."""
    return order != "min"


def min_twin(name):
    """The min-heap function whose steps the function `name` takes (its own
    name for a min-heap function): heappop for _heappop_max and heappop_max."""
    return name.lstrip("_").replace("_max", "")


def keys_for(order, keys):
    """Keys laid out for a min-heap, as the same shape for `order`."""
    return list(keys) if order == "min" else [-k for k in keys]


def pairs_for(order, pairs):
    """Compared pairs (left operand first) of a min-heap case, as `order`
    compares them on the keys of keys_for."""
    return list(pairs) if order == "min" else [(b, a) for a, b in pairs]


# --- what the tests check after a call -----------------------------------------


def identities(items):
    return Counter(id(x) for x in items)


def is_heap(items, order="min", key=lambda x: x):
    """No item belongs above its parent: in a min-heap none is less than its
    parent, in a max-heap none is greater."""
    keys = [key(x) for x in items]
    if order == "min":
        return all(not keys[i] < keys[(i - 1) // 2] for i in range(1, len(keys)))
    return all(not keys[(i - 1) // 2] < keys[i] for i in range(1, len(keys)))


def by_key(x):
    return x.key


POINTER = sys.getsizeof([None]) - sys.getsizeof([])


def capacity(heap):
    """Slots in the list's item array, used or not."""
    return (sys.getsizeof(heap) - sys.getsizeof([])) // POINTER


def exactly_full(items):
    """A list whose item array has no slot to spare."""
    heap = list(items)[:]  # a slice copy allocates exactly its length
    assert capacity(heap) == len(heap)
    return heap


def references_of(objs):
    """For each object of `objs`, how many references it has besides the one
    `objs` holds: 0 for an object nothing else refers to.

    What sys.getrefcount reports depends on how the measuring code holds the
    object as well as on the interpreter (3.14 reads a loop variable without
    a reference of its own, unless a closure captures it), so every count is
    taken by the one loop below and set against a control held the same way:
    an object in a list of its own, read by that loop, in the same run.
    """
    control = _reported_counts([object()])[0]
    return [n - control for n in _reported_counts(objs)]


@contextlib.contextmanager
def young_collections_every(allocations):
    """A young collection after about every `allocations` container
    allocations, older ones hardly ever, starting from nothing to collect;
    the thresholds are put back afterwards."""
    thresholds = gc.get_threshold()
    gc.collect()
    gc.set_threshold(allocations, 1000, 1000)
    try:
        yield
    finally:
        gc.set_threshold(*thresholds)


def _reported_counts(objs):
    return [sys.getrefcount(x) for x in objs]


def check_references(world, held=()):
    """Each item in the list has the list's reference and no other (besides
    those the caller holds in `held`, which this empties); every other item
    of the world has been freed."""
    held = held if isinstance(held, list) else list(held)
    snapshot = world.items()
    # One reference from the heap, one per caller hold.
    expected = [1 + sum(h is x for h in held) for x in snapshot]
    assert references_of(snapshot) == expected, [x.tag for x in snapshot]
    in_list = {x.tag for x in snapshot}
    del snapshot
    held.clear()
    alive = {tag for tag, ref in world.registry.items() if ref() is not None}
    assert alive == in_list, f"leaked {alive - in_list}, freed early {in_list - alive}"


# --- a list whose own methods must never run -------------------------------------

OVERRIDDEN = ("append", "pop", "insert", "extend", "remove", "clear", "index",
              "count", "reverse", "sort", "copy", "__len__", "__getitem__",
              "__setitem__", "__delitem__", "__iter__", "__reversed__",
              "__contains__", "__iadd__", "__bool__")


def _override(method):
    def refuse(self, *args, **kwargs):
        Overriding.called.append(method)
        raise AssertionError(f"the override of {method} was called")

    refuse.__name__ = method
    return refuse


class Overriding(list):
    """A list whose every method of its own is a trap; `called` names the
    ones that ran. Only the base list's methods may touch it."""

    called = []


for _method in OVERRIDDEN:
    setattr(Overriding, _method, _override(_method))
