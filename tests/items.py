"""Instrumented items shared by the functional tests.

`Recorded` items compare by key and write every less-than call they answer
into a shared log, so a test can see exactly which pairs the module
compared, in which order and with which operand first.
"""
from collections import Counter


class Boom(Exception):
    """Raised by a comparison on purpose."""


class Recorded:
    __slots__ = ("key", "tag", "log", "__weakref__")

    def __init__(self, key, log, tag=None):
        self.key = key
        self.tag = tag
        self.log = log

    def __lt__(self, other):
        self.log.append((self, other))
        return self.key < other.key

    def __repr__(self):
        return f"R({self.key!r}{'' if self.tag is None else ',' + str(self.tag)})"


def recorded(keys, log):
    return [Recorded(k, log, tag=i) for i, k in enumerate(keys)]


class Comparing:
    """Item whose less-than runs `hook(self, other, call_number)` first.

    The hook may change the list under the module's feet, raise, or both;
    its return value, when not None, replaces the comparison's answer.
    """

    __slots__ = ("key", "hook", "calls", "__weakref__")

    def __init__(self, key, hook, calls):
        self.key = key
        self.hook = hook
        self.calls = calls  # a one-element list shared by a whole heap

    def __lt__(self, other):
        self.calls[0] += 1
        answer = self.hook(self, other, self.calls[0])
        if answer is not None:
            return answer
        return self.key < other.key

    def __repr__(self):
        return f"C({self.key!r})"


def comparing(keys, hook):
    calls = [0]
    return [Comparing(k, hook, calls) for k in keys], calls


def identities(items):
    return Counter(id(x) for x in items)


def is_min_heap(h, key=lambda x: x):
    return all(not key(h[i]) < key(h[(i - 1) // 2]) for i in range(1, len(h)))


def is_max_heap(h, key=lambda x: x):
    return all(not key(h[(i - 1) // 2]) < key(h[i]) for i in range(1, len(h)))
