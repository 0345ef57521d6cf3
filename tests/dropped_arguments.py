"""Scenarios of callers that drop the arguments of a running call.

Imported by test_hostile_callers.py, and run as a script by it
(`python dropped_arguments.py SCENARIO`) in a child interpreter; kept apart
from the test file so that the child needs nothing but _korvel and the
standard library (harness.py, beside it, uses nothing else).
"""
import functools
import gc
import sys
import weakref

import _korvel
from harness import is_heap

KEYS = [7, 3, 9, 1, 8, 2, 6, 4, 10, 5, 11, 0]


class Events:
    """What happened, in order; shared by the items and the list."""

    def __init__(self):
        self.log = []
        self.comparisons = 0
        self.hostile = None  # run once, at the chosen comparison
        self.drop_at = 1


class Key:
    __slots__ = ("key", "events", "__weakref__")

    def __init__(self, key, events):
        self.key = key
        self.events = events

    def __lt__(self, other):
        self._counted()
        return self.key < other.key

    def _counted(self):
        events = self.events
        events.comparisons += 1
        if events.comparisons == events.drop_at and events.hostile is not None:
            hostile, events.hostile = events.hostile, None
            hostile()


class IntsBelow(Key):
    """A Key the ints compare with: an int on the left of `<` finds it here."""

    __slots__ = ()

    def __gt__(self, other):
        self._counted()
        return self.key > other


def key_of(x):
    return x.key if isinstance(x, Key) else x


class WatchedList(list):
    """Leaves a snapshot of its items in the log when it dies."""

    def __init__(self, items, events):
        super().__init__(items)
        self.events = events

    def __del__(self):
        self.events.log.append(("list died", self.events.comparisons,
                                [key_of(x) for x in self]))


def heap_of(keys, events, order="min"):
    items = [Key(k, events) for k in keys]
    keys_sorted = sorted(keys, reverse=(order == "max"))
    by_key = {}
    for item in items:
        by_key.setdefault(item.key, []).append(item)
    # A sorted list is a heap in either direction.
    return WatchedList([by_key[k].pop() for k in keys_sorted], events)


# name: (function, how the list starts, key of the item passed in or None,
#        heap order afterwards, what the result's key must be)
CASES = {
    "heappush": ("heappush", "min", -1, "min", None),
    "heappop": ("heappop", "min", None, "min", min(KEYS)),
    "heapreplace": ("heapreplace", "min", 99, "min", min(KEYS)),
    "heappushpop": ("heappushpop", "min", 99, "min", min(KEYS)),
    "heapify": ("heapify", "reversed", None, "min", None),
    "_heappop_max": ("_heappop_max", "max", None, "max", max(KEYS)),
    "_heapreplace_max": ("_heapreplace_max", "max", -1, "max", max(KEYS)),
    "_heapify_max": ("_heapify_max", "ascending", None, "max", None),
    "heappush_max": ("heappush_max", "max", 99, "max", None),
    "heappushpop_max": ("heappushpop_max", "max", -1, "max", max(KEYS)),
    "heappop_max": ("heappop_max", "max", None, "max", max(KEYS)),
    "heapreplace_max": ("heapreplace_max", "max", -1, "max", max(KEYS)),
    "heapify_max": ("heapify_max", "ascending", None, "max", None),
}


def build(start, events):
    if start == "reversed":
        return WatchedList([Key(k, events) for k in sorted(KEYS, reverse=True)], events)
    if start == "ascending":
        return WatchedList([Key(k, events) for k in sorted(KEYS)], events)
    return heap_of(KEYS, events, start)


def drop_list(case, drop_at=1):
    """The partial holds the only reference to the list (and to the item)."""
    name, start, item_key, order, result_key = CASES[case]
    events = Events()
    events.drop_at = drop_at
    heap = build(start, events)
    args = (heap,) if item_key is None else (heap, Key(item_key, events))
    call = functools.partial(getattr(_korvel, name), *args)
    del heap, args
    events.hostile = lambda: call.__setstate__((len, ((),), {}, None))
    result = call()
    assert events.hostile is None, "the hostile comparison never ran"
    result_key_seen = None if result is None else result.key
    del result
    (died,) = [e for e in events.log if e[0] == "list died"]
    _, comparisons_then, final = died
    # The list outlived every comparison the call made on it.
    assert comparisons_then == events.comparisons
    expected = sorted(KEYS + ([] if item_key is None else [item_key]))
    if result_key is not None:
        expected.remove(result_key)
    assert sorted(final) == expected
    assert is_heap(final, order)
    assert result_key_seen == result_key
    if name in ("heappush", "heappush_max"):
        assert final[0] == item_key


def drop_pushpop_item(name="heappushpop", order="min", item_key=99):
    """Only the partial refers to push-pop's item, compared before it is
    stored: dropping it during that comparison must not free it."""
    events = Events()
    heap = heap_of(KEYS, events, order)
    item = Key(item_key, events)
    weakref.finalize(item, events.log.append, ("item died", events.comparisons))
    call = functools.partial(getattr(_korvel, name), heap, item)
    del item
    events.hostile = lambda: call.__setstate__((len, ((),), {}, None))
    result = call()
    assert events.hostile is None
    root_key = min(KEYS) if order == "min" else max(KEYS)
    assert result.key == root_key
    del result
    assert [e[0] for e in events.log] == []  # the item now belongs to the list
    assert item_key in [x.key for x in heap]
    assert is_heap([x.key for x in heap], order)
    heap_keys = sorted(x.key for x in heap)
    expected = sorted(KEYS + [item_key])
    expected.remove(root_key)
    assert heap_keys == expected
    del heap
    gc.collect()
    assert [e[0] for e in events.log] == ["list died", "item died"]


def drop_list_after_native_comparisons():
    """heappush's comparisons between plain ints run no Python code; only
    the middle one, against the Key, does, and the list must outlive it and
    the comparison after it however the call came to hold the list."""
    events = Events()
    ints = [0, 5] + list(range(7, 16))
    heap = WatchedList(ints[:2] + [IntsBelow(6, events)] + ints[2:], events)
    call = functools.partial(_korvel.heappush, heap, 1)
    del heap
    events.hostile = lambda: call.__setstate__((len, ((),), {}, None))
    result = call()
    assert events.hostile is None, "the Key was never compared"
    assert result is None
    (died,) = [e for e in events.log if e[0] == "list died"]
    _, comparisons_then, final = died
    assert comparisons_then == events.comparisons == 1
    # 1 rose past 9 (slot 12 to 5), then past the Key (to slot 2), and
    # stopped below 0; a list that died during the Key's comparison would
    # show the state before the second swap.
    assert (final[2], final[5], final[12]) == (1, 6, 9)
    assert sorted(final) == sorted(ints + [1, 6])
    assert is_heap(final, "min")


SCENARIOS = {
    **{f"{case}: list dropped at the first comparison":
       functools.partial(drop_list, case) for case in CASES},
    # heappushpop's first comparison comes before the sift; the second is
    # the sift's own.
    "heappushpop: list dropped in the sift":
        functools.partial(drop_list, "heappushpop", drop_at=2),
    "heappushpop_max: list dropped in the sift":
        functools.partial(drop_list, "heappushpop_max", drop_at=2),
    "heappushpop: item dropped at its comparison": drop_pushpop_item,
    "heappushpop_max: item dropped at its comparison":
        functools.partial(drop_pushpop_item, "heappushpop_max", "max", -1),
    "heappush: list dropped at its one comparison that runs Python code":
        drop_list_after_native_comparisons,
}


if __name__ == "__main__":
    SCENARIOS[sys.argv[1]]()
