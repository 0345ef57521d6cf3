"""A binary heap on plain lists, written the way a user would write it by hand.

It is the benchmark's pure-Python contender: the same algorithm as the native
module (the carried item walks down to a leaf, one comparison per level
between the two children, then climbs back while it is less than its parent),
so both make exactly the same less-than calls on the same items. Nothing is
guarded: a comparison that changes the list simply gets what it deserves.

The carried item is held in a local while its path is shifted ("a hole"),
which costs the same comparisons as swapping slot by slot and is what a
careful Python programmer writes.
"""

__all__ = [
    "heappush",
    "heappop",
    "heapify",
    "heapreplace",
    "heappushpop",
    "heappop_max",
    "heapify_max",
    "heapreplace_max",
]


def _climb(heap, top, pos):
    """Moves heap[pos] toward `top` while it is less than its parent."""
    item = heap[pos]
    while pos > top:
        parent_pos = (pos - 1) >> 1
        parent = heap[parent_pos]
        if not item < parent:
            break
        heap[pos] = parent
        pos = parent_pos
    heap[pos] = item


def _descend(heap, pos):
    """Sinks heap[pos] to a leaf along the smaller children, then lets it climb."""
    end = len(heap)
    top = pos
    item = heap[pos]
    child = 2 * pos + 1
    while child < end:
        right = child + 1
        # Equal children send the walk to the right, as in the native module.
        if right < end and not heap[child] < heap[right]:
            child = right
        heap[pos] = heap[child]
        pos = child
        child = 2 * pos + 1
    heap[pos] = item
    _climb(heap, top, pos)


def _climb_max(heap, top, pos):
    item = heap[pos]
    while pos > top:
        parent_pos = (pos - 1) >> 1
        parent = heap[parent_pos]
        if not parent < item:
            break
        heap[pos] = parent
        pos = parent_pos
    heap[pos] = item


def _descend_max(heap, pos):
    end = len(heap)
    top = pos
    item = heap[pos]
    child = 2 * pos + 1
    while child < end:
        right = child + 1
        if right < end and not heap[right] < heap[child]:
            child = right
        heap[pos] = heap[child]
        pos = child
        child = 2 * pos + 1
    heap[pos] = item
    _climb_max(heap, top, pos)


def heappush(heap, item):
    heap.append(item)
    _climb(heap, 0, len(heap) - 1)


def heappop(heap):
    last = heap.pop()
    if not heap:
        return last
    root = heap[0]
    heap[0] = last
    _descend(heap, 0)
    return root


def heapify(heap):
    for pos in range(len(heap) // 2 - 1, -1, -1):
        _descend(heap, pos)


def heapreplace(heap, item):
    root = heap[0]
    heap[0] = item
    _descend(heap, 0)
    return root


def heappushpop(heap, item):
    if heap and heap[0] < item:
        root = heap[0]
        heap[0] = item
        _descend(heap, 0)
        return root
    return item


def heappop_max(heap):
    last = heap.pop()
    if not heap:
        return last
    root = heap[0]
    heap[0] = last
    _descend_max(heap, 0)
    return root


def heapify_max(heap):
    for pos in range(len(heap) // 2 - 1, -1, -1):
        _descend_max(heap, pos)


def heapreplace_max(heap, item):
    root = heap[0]
    heap[0] = item
    _descend_max(heap, 0)
    return root
