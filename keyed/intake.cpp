// Reading (key, item) pairs for construction and for unpickling: the pairs
// become entries numbered in their order, then one linear build.
#include "core/ownership.h"
#include "keyed/heap_object.h"

namespace korvel {
namespace {

bool unpack_pair(PyObject *pair, PyObject **key, PyObject **item) {
    if (PyTuple_Check(pair) && PyTuple_GET_SIZE(pair) == 2) {
        *key = PyTuple_GET_ITEM(pair, 0);
        *item = PyTuple_GET_ITEM(pair, 1);
        return true;
    }
    if (PyTuple_Check(pair)) {
        PyErr_Format(PyExc_ValueError, "a (key, item) pair has 2 items, not %zd",
                     PyTuple_GET_SIZE(pair));
    } else {
        PyErr_Format(PyExc_TypeError, "KeyedHeap takes (key, item) tuples, not %.200s",
                     Py_TYPE(pair)->tp_name);
    }
    return false;
}

// Appends `pair` (kept alive by the caller) as the next entry in push order.
// Returns false with an exception set, `out` as it was.
bool append_pair(KeyCodec codec, PyObject *pair, EntryArray *out) {
    PyObject *key;
    PyObject *item;
    KeyWord word;
    if (!unpack_pair(pair, &key, &item) || key_to_word(codec, key, &word) < 0 ||
        !make_room(*out, 1)) {
        return false;
    }
    const std::uint64_t number = static_cast<std::uint64_t>(out->size);
    out->entries[out->size] = {word.word, order_word(number, word.negative_zero),
                               new_reference(item)};
    ++out->size;
    return true;
}

Py_ssize_t sequence_size(PyObject *sequence) {
    return PyList_CheckExact(sequence) ? PyList_GET_SIZE(sequence) : PyTuple_GET_SIZE(sequence);
}

PyObject *sequence_item(PyObject *sequence, Py_ssize_t i) {
    return PyList_CheckExact(sequence) ? PyList_GET_ITEM(sequence, i)
                                       : PyTuple_GET_ITEM(sequence, i);
}

// An exact list or tuple read in place: one block of its exact size, no
// iterator. A key's conversion may run Python code that changes the list,
// so its size and items are read afresh for every pair, and the pair is
// held while its key converts.
bool read_sequence(KeyCodec codec, PyObject *sequence, EntryArray *out) {
    if (!set_capacity(*out, sequence_size(sequence))) {
        return false;
    }
    map_pages_ahead(*out);
    for (Py_ssize_t i = 0; i < sequence_size(sequence); ++i) {
        PyObject *pair = sequence_item(sequence, i);
        Hold pair_hold(pair);
        if (!append_pair(codec, pair, out)) {
            return false;
        }
    }
    return true;
}

bool read_iterable(KeyCodec codec, PyObject *iterable, EntryArray *out) {
    PyObject *iterator = PyObject_GetIter(iterable);
    if (iterator == nullptr) {
        return false;
    }
    Owned iterator_owned = Owned::steal(iterator);
    const Py_ssize_t hint = PyObject_LengthHint(iterable, 0);
    if (hint < 0) {
        return false;
    }
    if (hint > 0 && !set_capacity(*out, hint < kMaxEntries ? hint : kMaxEntries)) {
        PyErr_Clear();  // a hint is only a hint: grow as the pairs come
    }
    PyObject *pair;
    while ((pair = PyIter_Next(iterator)) != nullptr) {
        Owned pair_owned = Owned::steal(pair);
        if (!append_pair(codec, pair, out)) {
            return false;
        }
    }
    return !PyErr_Occurred();
}

}  // namespace

int read_pairs(KeyCodec codec, PyObject *iterable, EntryArray *out) {
    const bool read = PyList_CheckExact(iterable) || PyTuple_CheckExact(iterable)
                          ? read_sequence(codec, iterable, out)
                          : read_iterable(codec, iterable, out);
    if (!read) {
        release(detach(*out));
        return -1;
    }
    build_heap(out->entries, out->size);
    return 0;
}


}  // namespace korvel
