"""A less-than that declines to answer sends the interpreter to the other
operand's reflected greater-than, with the first operand as its argument.

Here the root's less-than has taken the root out of the list before it
declines: the push-pop's comparison must keep the root alive until the
reflected call is over, whatever the root's own list did.
"""
import weakref

import pytest

import _korvel


class Leaving:
    """Clears its list in its less-than, then answers NotImplemented."""

    __slots__ = ("heap", "__weakref__")

    def __lt__(self, other):
        heap, self.heap = self.heap, None
        heap.clear()
        return NotImplemented


class Reflecting:
    """Answers the reflected comparison and notes whether its argument,
    which it never touches, was still alive."""

    def __init__(self, answer, root_ref, log):
        self.answer = answer
        self.root_ref = root_ref
        self.log = log

    def __gt__(self, other):
        self.log.append(self.root_ref() is not None)
        return self.answer


@pytest.mark.parametrize("root_is_less, outcome", [(True, IndexError), (False, "item")])
def test_pushpop_root_outlives_the_reflected_comparison(root_is_less, outcome):
    heap = [Leaving()]
    heap[0].heap = heap
    root = weakref.ref(heap[0])
    log = []
    item = Reflecting(root_is_less, root, log)
    if outcome is IndexError:
        with pytest.raises(IndexError, match="^index out of range$"):
            _korvel.heappushpop(heap, item)
    else:
        assert _korvel.heappushpop(heap, item) is item
    assert log == [True]
    assert heap == [] and root() is None
