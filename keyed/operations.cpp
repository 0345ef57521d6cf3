// Push, pop, peek, push-pop, replace and clear.
//
// Each follows the same sequence: convert the key (which may run Python
// code), make every object and every byte the call needs (a tuple can start
// the collector, and with it any finalizer), and only then read the entries
// and change them, with nothing foreign running until they are whole.
#include "core/ownership.h"
#include "keyed/handles.h"
#include "keyed/heap_object.h"

namespace korvel {

void fail_empty(const char *operation) {
    PyErr_Format(PyExc_IndexError, "%s from an empty KeyedHeap", operation);
}

bool check_arguments(const char *name, Py_ssize_t nargs, Py_ssize_t expected) {
    if (nargs == expected) {
        return true;
    }
    PyErr_Format(PyExc_TypeError, "%s() takes exactly %zd arguments (%zd given)", name,
                 expected, nargs);
    return false;
}

namespace {

// The next pop or replace hands the root's item to its caller, who will
// touch it (at the least, to release it); in a large heap it is mostly not
// in the cache, and its load can run while the caller works on this result.
// Drains of 10^6 entries took 0.69 of their time with it. Always inlined:
// GCC finds a function that only prefetches free of effects and drops the
// calls to it.
KORVEL_ALWAYS_INLINE void prefetch_next_result(const EntryArray &array) {
    if (array.size > 0) {
        KORVEL_PREFETCH(array.entries[0].item);
    }
}

bool exact_number(PyObject *key) { return PyFloat_CheckExact(key) || PyLong_CheckExact(key); }

// Numbers the entries 0, 1, ... in heap order: sorted ascending, an entry
// keeps its place among equal keys, and the sorted array is a heap.
void renumber(KeyedHeapObject *heap) {
    EntryArray &array = heap->array;
    sort_heap_ascending(array.entries, array.size);
    for (Py_ssize_t slot = 0; slot < array.size; ++slot) {
        Entry &entry = array.entries[slot];
        entry.order = order_word(static_cast<std::uint64_t>(slot), negative_zero_of(entry.order));
    }
    heap->next_push = static_cast<std::uint64_t>(array.size);
}

}  // namespace

std::uint64_t take_order_word(KeyedHeapObject *heap, std::uint64_t negative_zero) {
    if (heap->next_push >= kPushNumberLimit) {
        renumber(heap);
    }
    return order_word(heap->next_push++, negative_zero);
}

int convert_key(KeyedHeapObject *heap, PyObject *key, PyObject *item, KeyWord *out) {
    if (exact_number(key)) {
        return key_to_word(heap->codec, key, out);
    }
    // __index__ or __float__ may drop the caller's last references.
    Hold key_hold(key);
    Hold item_hold(item);
    return key_to_word(heap->codec, key, out);
}

bool fill_pair(KeyCodec codec, PyObject *pair, const Entry &entry, bool take_item) {
    PyObject *key = word_to_key(codec, entry.key, negative_zero_of(entry.order));
    if (key == nullptr) {
        return false;
    }
    PyTuple_SET_ITEM(pair, 0, key);
    PyTuple_SET_ITEM(pair, 1, take_item ? entry.item : new_reference(entry.item));
    return true;
}

void clear_entries(KeyedHeapObject *heap) {
    EntryArray taken = detach(heap->array);
    heap->next_push = 0;
    if (heap->handles != nullptr) {  // stale before any finalizer can look
        forget_all_ids(heap->handles);
    }
    release(taken);
}

PyObject *keyed_push(PyObject *self, PyObject *const *args, Py_ssize_t nargs) {
    if (!check_arguments("push", nargs, 2)) {
        return nullptr;
    }
    KeyedHeapObject *heap = as_heap(self);
    if (KORVEL_UNLIKELY(heap->handles != nullptr)) {
        return tracked_push(heap, args[0], args[1]);
    }
    KeyWord key;
    if (convert_key(heap, args[0], args[1], &key) < 0 || !make_room(heap->array, 1)) {
        return nullptr;
    }
    const Entry added = {key.word, take_order_word(heap, key.negative_zero),
                         new_reference(args[1])};
    sift_up(heap->array.entries, heap->array.size, added);
    ++heap->array.size;
    Py_RETURN_NONE;
}

// Fast-call rather than no-arguments: 3.11 and 3.12 specialise a call site
// for a bound fast-call method and not for a no-arguments one (3.13 and
// later only to their general call of a C function), and a search calls
// pop once per node. The argument count is checked here, in the
// interpreter's own wording.
PyObject *keyed_pop(PyObject *self, PyObject *const *, Py_ssize_t nargs) {
    if (nargs != 0) {
        PyErr_Format(PyExc_TypeError, "KeyedHeap.pop() takes no arguments (%zd given)", nargs);
        return nullptr;
    }
    KeyedHeapObject *heap = as_heap(self);
    if (heap->array.size == 0) {
        fail_empty("pop");
        return nullptr;
    }
    PyObject *pair = PyTuple_New(2);
    if (pair == nullptr) {
        return nullptr;
    }
    EntryArray &array = heap->array;
    if (array.size == 0) {  // a finalizer run by the collector emptied it
        Py_DECREF(pair);
        fail_empty("pop");
        return nullptr;
    }
    if (!fill_pair(heap->codec, pair, array.entries[0], true)) {
        Py_DECREF(pair);
        return nullptr;
    }
    if (KORVEL_UNLIKELY(heap->handles != nullptr)) {
        take_out_tracked(heap, 0);
    } else {
        remove_root(array.entries, array.size);
        --array.size;
        shrink_if_sparse(array);
    }
    prefetch_next_result(array);
    return pair;
}

PyObject *keyed_peek(PyObject *self, PyObject *) {
    KeyedHeapObject *heap = as_heap(self);
    if (heap->array.size == 0) {
        fail_empty("peek");
        return nullptr;
    }
    PyObject *pair = PyTuple_New(2);
    if (pair == nullptr) {
        return nullptr;
    }
    if (heap->array.size == 0) {
        Py_DECREF(pair);
        fail_empty("peek");
        return nullptr;
    }
    if (!fill_pair(heap->codec, pair, heap->array.entries[0], false)) {
        Py_DECREF(pair);
        return nullptr;
    }
    return pair;
}

namespace {

// What push-pop and replace do before they read the entries: the argument
// count, the key's conversion (which may run Python code) and the result
// pair (which may start the collector). Returns the pair, its slots still
// empty, or NULL with an exception set; the heap is unchanged either way.
PyObject *prepare_exchange(const char *name, KeyedHeapObject *heap, PyObject *const *args,
                           Py_ssize_t nargs, KeyWord *key) {
    if (!check_arguments(name, nargs, 2) || convert_key(heap, args[0], args[1], key) < 0) {
        return nullptr;
    }
    return PyTuple_New(2);
}

// Hands the root of a non-empty heap over to `pair` and puts (key, item) in
// its place. A renumbering at the push limit sorts the entries; the root,
// the least, stays in slot 0, which the new entry overwrites. Returns the
// pair, or NULL with MemoryError, the pair released and the heap unchanged.
PyObject *exchange_root(KeyedHeapObject *heap, PyObject *pair, KeyWord key, PyObject *item) {
    EntryArray &array = heap->array;
    if (!fill_pair(heap->codec, pair, array.entries[0], true)) {
        Py_DECREF(pair);
        return nullptr;
    }
    if (KORVEL_UNLIKELY(heap->handles != nullptr)) {
        replace_tracked_root(heap, key, item);
    } else {
        const Entry added = {key.word, take_order_word(heap, key.negative_zero),
                             new_reference(item)};
        sift_down(array.entries, array.size, 0, added);
    }
    prefetch_next_result(array);
    return pair;
}

}  // namespace

PyObject *keyed_pushpop(PyObject *self, PyObject *const *args, Py_ssize_t nargs) {
    KeyedHeapObject *heap = as_heap(self);
    KeyWord key;
    PyObject *pair = prepare_exchange("pushpop", heap, args, nargs, &key);
    if (pair == nullptr) {
        return nullptr;
    }
    // The pushed entry's push number would be above every other: it goes
    // first only with a key strictly before the root's.
    const EntryArray &array = heap->array;
    if (array.size == 0 || key.word < array.entries[0].key) {
        const Entry pushed = {key.word, order_word(0, key.negative_zero), args[1]};
        if (!fill_pair(heap->codec, pair, pushed, false)) {
            Py_DECREF(pair);
            return nullptr;
        }
        return pair;
    }
    return exchange_root(heap, pair, key, args[1]);
}

PyObject *keyed_replace(PyObject *self, PyObject *const *args, Py_ssize_t nargs) {
    KeyedHeapObject *heap = as_heap(self);
    if (nargs == 2 && heap->array.size == 0) {
        fail_empty("replace");
        return nullptr;
    }
    KeyWord key;
    PyObject *pair = prepare_exchange("replace", heap, args, nargs, &key);
    if (pair == nullptr) {
        return nullptr;
    }
    if (heap->array.size == 0) {  // emptied by the key's conversion or a finalizer
        Py_DECREF(pair);
        fail_empty("replace");
        return nullptr;
    }
    return exchange_root(heap, pair, key, args[1]);
}

PyObject *keyed_clear(PyObject *self, PyObject *) {
    clear_entries(as_heap(self));
    Py_RETURN_NONE;
}

}  // namespace korvel
