// Everything that reads or writes the entries as a whole: the in-order
// drain, pickling (its state and the state's return) and copies.
#include <cstring>

#include "core/ownership.h"
#include "keyed/handles.h"
#include "keyed/heap_object.h"

namespace korvel {
namespace {

// Fresh (None, None) tuples, made ahead so that no object is allocated (and
// no collection starts) once the entries are being read. None stands in the
// slots so that Python code reaching a tuple through the collector before it
// is filled sees a whole one.
class TupleStock {
public:
    TupleStock() = default;
    TupleStock(const TupleStock &) = delete;
    TupleStock &operator=(const TupleStock &) = delete;
    ~TupleStock() {
        for (Py_ssize_t i = used_; i < count_; ++i) {
            Py_DECREF(tuples_[i]);
        }
        PyMem_Free(tuples_);
    }

    // At least `wanted` tuples in stock. False with MemoryError set.
    bool fill_to(Py_ssize_t wanted) {
        if (wanted > capacity_ && !grow(wanted)) {
            return false;
        }
        while (count_ < wanted) {
            PyObject *tuple = PyTuple_Pack(2, Py_None, Py_None);
            if (tuple == nullptr) {
                return false;
            }
            tuples_[count_++] = tuple;
        }
        return true;
    }

    PyObject *at(Py_ssize_t i) const { return tuples_[i]; }

    // Hands the first `n` tuples on; the stock drops only the rest.
    void give_away(Py_ssize_t n) { used_ = n; }

private:
    bool grow(Py_ssize_t wanted) {
        if (static_cast<std::size_t>(wanted) > PY_SSIZE_T_MAX / sizeof(PyObject *)) {
            PyErr_NoMemory();
            return false;
        }
        void *block = PyMem_Realloc(tuples_, static_cast<std::size_t>(wanted) * sizeof(PyObject *));
        if (block == nullptr) {
            PyErr_NoMemory();
            return false;
        }
        tuples_ = static_cast<PyObject **>(block);
        capacity_ = wanted;
        return true;
    }

    PyObject **tuples_ = nullptr;
    Py_ssize_t count_ = 0;
    Py_ssize_t capacity_ = 0;
    Py_ssize_t used_ = 0;
};

void set_slot(PyObject *tuple, Py_ssize_t slot, PyObject *value) {
    PyObject *placeholder = PyTuple_GET_ITEM(tuple, slot);
    PyTuple_SET_ITEM(tuple, slot, value);
    Py_DECREF(placeholder);  // None, held elsewhere: frees nothing
}

// A list of `heap`'s pairs in pop order. With `take`, the heap gives its
// item references to the pairs and is left empty; otherwise it keeps its
// entries (sorted ascending, which is a heap of the same entries). On
// failure (NULL, MemoryError) the heap holds the same entries as before.
PyObject *pairs_in_order(KeyedHeapObject *heap, bool take) {
    TupleStock stock;
    PyObject *list = nullptr;
    for (;;) {  // until no collection ran between the count and the list
        const Py_ssize_t wanted = heap->array.size;
        if (!stock.fill_to(wanted)) {
            return nullptr;
        }
        list = PyList_New(wanted);
        if (list == nullptr) {
            return nullptr;
        }
        if (heap->array.size == wanted) {
            break;
        }
        Py_DECREF(list);
    }
    EntryArray &array = heap->array;
    sort_heap_ascending(array.entries, array.size);
    if (heap->handles != nullptr) {
        record_places(heap->handles, array);
    }
    for (Py_ssize_t i = 0; i < array.size; ++i) {
        const Entry &entry = array.entries[i];
        PyObject *key = word_to_key(heap->codec, entry.key, negative_zero_of(entry.order));
        if (key == nullptr) {
            Py_DECREF(list);  // its slots are still empty; the stock frees the tuples
            return nullptr;
        }
        set_slot(stock.at(i), 0, key);
    }
    for (Py_ssize_t i = 0; i < array.size; ++i) {
        PyObject *item = array.entries[i].item;
        set_slot(stock.at(i), 1, take ? item : new_reference(item));
        PyList_SET_ITEM(list, i, stock.at(i));
    }
    stock.give_away(array.size);
    if (take) {
        EntryArray taken = detach(array);
        heap->next_push = 0;
        if (heap->handles != nullptr) {
            forget_all_ids(heap->handles);
        }
        PyMem_Free(taken.entries);  // its references now belong to the pairs
    }
    return list;
}

PyObject *key_type_object(KeyCodec codec) {
    return reinterpret_cast<PyObject *>(codec.kind == KeyKind::kFloat ? &PyFloat_Type
                                                                      : &PyLong_Type);
}

}  // namespace

PyObject *keyed_popall(PyObject *self, PyObject *) {
    return pairs_in_order(as_heap(self), true);
}

PyObject *keyed_copy(PyObject *self, PyObject *) {
    PyTypeObject *type = Py_TYPE(self);
    PyObject *copy = type->tp_alloc(type, 0);
    if (copy == nullptr) {
        return nullptr;
    }
    KeyedHeapObject *source = as_heap(self);
    KeyedHeapObject *target = as_heap(copy);
    // The copy's handle table has a token of its own: the source's handles
    // name none of the copy's entries.
    if (source->handles != nullptr && (target->handles = new_handle_table(type)) == nullptr) {
        Py_DECREF(copy);
        return nullptr;
    }
    target->codec = source->codec;
    target->next_push = source->next_push;
    const Py_ssize_t size = source->array.size;
    if (!set_capacity(target->array, size) ||
        (source->handles != nullptr && !copy_ids(target->handles, source->handles))) {
        Py_DECREF(copy);
        return nullptr;
    }
    if (size > 0) {
        std::memcpy(target->array.entries, source->array.entries,
                    static_cast<std::size_t>(size) * sizeof(Entry));
    }
    for (Py_ssize_t slot = 0; slot < size; ++slot) {
        Py_INCREF(target->array.entries[slot].item);
    }
    target->array.size = size;
    return copy;
}

// (type, (), (keys, reverse, pairs in pop order)): unpickling makes an empty
// heap and hands it the state, so that an item that refers back to its heap
// is restored like any other cycle.
PyObject *keyed_reduce(PyObject *self, PyObject *) {
    KeyedHeapObject *heap = as_heap(self);
    PyObject *pairs = pairs_in_order(heap, false);
    if (pairs == nullptr) {
        return nullptr;
    }
    Owned pairs_owned = Owned::steal(pairs);
    PyObject *reverse = heap->codec.reverse ? Py_True : Py_False;
    // A heap with handles says so in a fourth item; the handles themselves
    // are not kept (they name entries of this heap only).
    const char *format = heap->handles != nullptr ? "(O()(OOOO))" : "(O()(OOO))";
    return Py_BuildValue(format, reinterpret_cast<PyObject *>(Py_TYPE(self)),
                         key_type_object(heap->codec), reverse, pairs, Py_True);
}

namespace {

// False with TypeError unless `state` is (keys, reverse, pairs) or
// (keys, reverse, pairs, handles); `*with_handles` is the last, or false.
bool check_state(PyObject *state, KeyCodec *codec, bool *with_handles) {
    const Py_ssize_t length = PyTuple_Check(state) ? PyTuple_GET_SIZE(state) : 0;
    if (length != 3 && length != 4) {
        PyErr_SetString(PyExc_TypeError,
                        "KeyedHeap state must be a (keys, reverse, pairs[, handles]) tuple");
        return false;
    }
    PyObject *keys = PyTuple_GET_ITEM(state, 0);
    PyObject *reverse = PyTuple_GET_ITEM(state, 1);
    PyObject *handles = length == 4 ? PyTuple_GET_ITEM(state, 3) : Py_False;
    if (keys == reinterpret_cast<PyObject *>(&PyFloat_Type)) {
        codec->kind = KeyKind::kFloat;
    } else if (keys == reinterpret_cast<PyObject *>(&PyLong_Type)) {
        codec->kind = KeyKind::kInt;
    } else {
        PyErr_SetString(PyExc_ValueError, "KeyedHeap keys must be float or int");
        return false;
    }
    if (!PyBool_Check(reverse) || !PyBool_Check(handles)) {
        PyErr_SetString(PyExc_TypeError, "KeyedHeap state's reverse and handles must be bools");
        return false;
    }
    codec->reverse = reverse == Py_True;
    *with_handles = handles == Py_True;
    return true;
}

}  // namespace

// A heap with handles keeps them (its old handles go stale); one without
// gets them when the state asks.
PyObject *keyed_setstate(PyObject *self, PyObject *state) {
    KeyCodec codec;
    bool with_handles;
    if (!check_state(state, &codec, &with_handles)) {
        return nullptr;
    }
    KeyedHeapObject *heap = as_heap(self);
    HandleTable *fresh = nullptr;
    if (with_handles && heap->handles == nullptr &&
        (fresh = new_handle_table(Py_TYPE(self))) == nullptr) {
        return nullptr;
    }
    Hold state_hold(state);  // reading the pairs may run Python code
    EntryArray built = kEmptyEntryArray;
    if (read_pairs(codec, PyTuple_GET_ITEM(state, 2), &built) < 0) {
        if (fresh != nullptr) {
            free_handle_table(fresh);
        }
        return nullptr;
    }
    if (fresh != nullptr && heap->handles != nullptr) {  // given one meanwhile
        free_handle_table(fresh);
        fresh = nullptr;
    }
    HandleTable *table = fresh != nullptr ? fresh : heap->handles;
    if (table != nullptr && !give_ids(table, built)) {
        release(built);
        if (fresh != nullptr) {
            free_handle_table(fresh);
        }
        return nullptr;
    }
    EntryArray old = detach(heap->array);
    heap->array = built;
    heap->handles = table;
    heap->codec = codec;
    heap->next_push = static_cast<std::uint64_t>(built.size);
    release(old);
    Py_RETURN_NONE;
}

}  // namespace korvel
