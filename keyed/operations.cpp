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

// Puts (key, item) in place of the root, whose item reference the caller
// has taken.
void replace_root(KeyedHeapObject *heap, const KeyWord &key, PyObject *item) {
    if (KORVEL_UNLIKELY(heap->handles != nullptr)) {
        replace_tracked_root(heap, key, item);
        return;
    }
    // Renumbering at the push limit sorts the entries; the root, the least,
    // stays in slot 0, which the new entry overwrites.
    const Entry added = {key.word, take_order_word(heap, key.negative_zero), new_reference(item)};
    sift_down(heap->array.entries, heap->array.size, 0, added);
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

PyObject *keyed_pop(PyObject *self, PyObject *) {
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
        return pair;
    }
    remove_root(array.entries, array.size);
    --array.size;
    shrink_if_sparse(array);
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

PyObject *keyed_pushpop(PyObject *self, PyObject *const *args, Py_ssize_t nargs) {
    if (!check_arguments("pushpop", nargs, 2)) {
        return nullptr;
    }
    KeyedHeapObject *heap = as_heap(self);
    PyObject *item = args[1];
    KeyWord key;
    if (convert_key(heap, args[0], item, &key) < 0) {
        return nullptr;
    }
    PyObject *pair = PyTuple_New(2);
    if (pair == nullptr) {
        return nullptr;
    }
    EntryArray &array = heap->array;
    // The pushed entry's push number would be above every other: it goes
    // first only with a key strictly before the root's.
    if (array.size == 0 || key.word < array.entries[0].key) {
        const Entry pushed = {key.word, order_word(0, key.negative_zero), item};
        if (!fill_pair(heap->codec, pair, pushed, false)) {
            Py_DECREF(pair);
            return nullptr;
        }
        return pair;
    }
    if (!fill_pair(heap->codec, pair, array.entries[0], true)) {
        Py_DECREF(pair);
        return nullptr;
    }
    replace_root(heap, key, item);
    return pair;
}

PyObject *keyed_replace(PyObject *self, PyObject *const *args, Py_ssize_t nargs) {
    if (!check_arguments("replace", nargs, 2)) {
        return nullptr;
    }
    KeyedHeapObject *heap = as_heap(self);
    if (heap->array.size == 0) {
        fail_empty("replace");
        return nullptr;
    }
    PyObject *item = args[1];
    KeyWord key;
    if (convert_key(heap, args[0], item, &key) < 0) {
        return nullptr;
    }
    PyObject *pair = PyTuple_New(2);
    if (pair == nullptr) {
        return nullptr;
    }
    EntryArray &array = heap->array;
    if (array.size == 0) {  // emptied by the key's conversion or a finalizer
        Py_DECREF(pair);
        fail_empty("replace");
        return nullptr;
    }
    if (!fill_pair(heap->codec, pair, array.entries[0], true)) {
        Py_DECREF(pair);
        return nullptr;
    }
    replace_root(heap, key, item);
    return pair;
}

PyObject *keyed_clear(PyObject *self, PyObject *) {
    clear_entries(as_heap(self));
    Py_RETURN_NONE;
}

}  // namespace korvel
