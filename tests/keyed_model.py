"""A plain-Python model of `_korvel.KeyedHeap`, the oracle of its tests.

The model keeps its entries as one sorted list of (order key, push number,
key, item): the first entry is the next one out. It converts keys by the
same rules as the native type, with the same exception types (messages are
checked by the behaviour tests, not here), and takes the same decisions on
empty heaps. It knows nothing about arrays, walks or references; it is what
the type must look like from Python.

With handles=True, push returns a model handle, a fresh object that names
its entry for as long as the entry is in this model; copies give their
entries fresh handles, so the original's name nothing there.
"""
import math
import operator

INT_KEY_LIMIT = 2 ** 63


def _as_int(key):
    # The value of an int (a subclass's own, never through its methods).
    return int.__index__(key)


def _int_as_float(value):
    try:
        converted = float(value)
    except OverflowError:
        raise OverflowError("int too large to convert to float") from None
    if int(converted) != value:
        raise ValueError("int key has no exact float value")
    return converted


def _float_value(value):
    if math.isnan(value):
        raise ValueError("a KeyedHeap key cannot be NaN")
    return value


def convert_key(kind, key):
    """The key as the heap stores it: a float or an int of the heap's kind."""
    if kind is float:
        if isinstance(key, float):
            return _float_value(float.__float__(key))
        if isinstance(key, int):
            return _int_as_float(_as_int(key))
        if hasattr(type(key), "__float__") and not isinstance(key, complex):
            return _float_value(float(key))
        if hasattr(type(key), "__index__"):
            return _int_as_float(operator.index(key))
        raise TypeError("a KeyedHeap with float keys takes a float or an int as key, "
                        f"not {type(key).__name__}")
    if isinstance(key, int):
        value = _as_int(key)
    elif isinstance(key, float) or not hasattr(type(key), "__index__"):
        raise TypeError(f"a KeyedHeap with int keys takes an int as key, not {type(key).__name__}")
    else:
        value = operator.index(key)
    if not -INT_KEY_LIMIT <= value < INT_KEY_LIMIT:
        raise OverflowError("int key does not fit in 64 bits")
    return value


class ModelHandle:
    __slots__ = ()


class KeyedHeapModel:
    def __init__(self, iterable=(), *, keys=float, reverse=False, handles=False):
        if keys is not float and keys is not int:
            raise ValueError("KeyedHeap keys must be float or int")
        self.keys = keys
        self.reverse = bool(reverse)
        self.handles = bool(handles)
        self._entries = []
        self._pushes = 0
        self._latest = {}  # handle: (order key, push number) of its latest entry, in or out
        pending = []
        for pair in iterable:
            if not isinstance(pair, tuple):
                raise TypeError("KeyedHeap takes (key, item) tuples")
            if len(pair) != 2:
                raise ValueError("a (key, item) pair has 2 items")
            key, item = pair
            pending.append((convert_key(keys, key), item))
        for number, (key, item) in enumerate(pending):
            self._entries.append((self._order_key(key), number, key, item, ModelHandle()))
        self._entries.sort(key=lambda entry: entry[:2])  # never compares keys with items
        self._pushes = len(pending)

    def _order_key(self, key):
        return -key if self.reverse else key

    def _insert(self, key, item, handle=None):
        if handle is None:
            handle = ModelHandle()
        entry = (self._order_key(key), self._pushes, key, item, handle)
        self._latest[handle] = entry[:2]
        self._pushes += 1
        self._entries.insert(self._position(entry), entry)
        return handle

    def _position(self, entry):
        # bisect on (order key, push number) only: keys and items are not compared.
        low, high = 0, len(self._entries)
        while low < high:
            middle = (low + high) // 2
            if self._entries[middle][:2] < entry[:2]:
                low = middle + 1
            else:
                high = middle
        return low

    def __len__(self):
        return len(self._entries)

    def __bool__(self):
        return bool(self._entries)

    def _first(self, operation):
        if not self._entries:
            raise IndexError(f"{operation} from an empty KeyedHeap")
        return self._entries[0]

    def push(self, key, item):
        handle = self._insert(convert_key(self.keys, key), item)
        return handle if self.handles else None

    def pop(self):
        self._first("pop")
        _, _, key, item, _ = self._entries.pop(0)
        return key, item

    def peek(self):
        _, _, key, item, _ = self._first("peek")
        return key, item

    def _index_of(self, handle):
        place = self._latest.get(handle)
        if place is not None:
            index = self._position(place)
            if index < len(self._entries) and self._entries[index][4] is handle:
                return index
        raise KeyError("no entry of this heap has that handle")

    def update(self, handle, key):
        key = convert_key(self.keys, key)  # before the handle is looked at
        _, _, _, item, _ = self._entries.pop(self._index_of(handle))
        self._insert(key, item, handle)  # ties by the time of the update

    def remove(self, handle):
        _, _, key, item, _ = self._entries.pop(self._index_of(handle))
        return key, item

    def __getitem__(self, handle):
        _, _, key, item, _ = self._entries[self._index_of(handle)]
        return key, item

    def __contains__(self, handle):
        try:
            self._index_of(handle)
        except KeyError:
            return False
        return True

    def pushpop(self, key, item):
        key = convert_key(self.keys, key)
        if not self._entries or self._order_key(key) < self._entries[0][0]:
            return key, item
        result = self.pop()
        self._insert(key, item)
        return result

    def replace(self, key, item):
        self._first("replace")
        key = convert_key(self.keys, key)
        result = self.pop()
        self._insert(key, item)
        return result

    def popall(self):
        drained = [(key, item) for _, _, key, item, _ in self._entries]
        self._entries = []
        return drained

    def clear(self):
        self._entries = []

    def copy(self):
        twin = KeyedHeapModel(keys=self.keys, reverse=self.reverse, handles=self.handles)
        twin._entries = [entry[:4] + (ModelHandle(),) for entry in self._entries]
        twin._pushes = self._pushes
        return twin

    def pairs(self):
        """The entries in pop order, leaving them in place."""
        return [(key, item) for _, _, key, item, _ in self._entries]
