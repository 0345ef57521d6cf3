// The KeyedHeap type: construction, the collector's hooks, deallocation,
// len, repr, the attributes, and the type made for each module.
#include "core/ownership.h"
#include "keyed/handles.h"
#include "keyed/heap_object.h"
#include "keyed/keyed_docs.h"
#include "keyed/keyed_heap.h"

namespace korvel {
namespace {

// Read by the walks as one pointer type; stored by the method table under
// the generic one.
#define KORVEL_KEYED_FAST(f) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f))

bool codec_from_arguments(PyObject *keys, int reverse, KeyCodec *codec) {
    codec->reverse = reverse != 0;
    if (keys == nullptr || keys == reinterpret_cast<PyObject *>(&PyFloat_Type)) {
        codec->kind = KeyKind::kFloat;
        return true;
    }
    if (keys == reinterpret_cast<PyObject *>(&PyLong_Type)) {
        codec->kind = KeyKind::kInt;
        return true;
    }
    PyErr_SetString(PyExc_ValueError, "KeyedHeap keys must be float or int");
    return false;
}

// A handle table for `heap` (still empty) whose entries will be `built`.
// The allocation of its token may start the collector: the heap is not yet
// reachable, and its entries are not yet its own.
bool attach_handles(KeyedHeapObject *heap, PyTypeObject *type, EntryArray &built) {
    HandleTable *table = new_handle_table(type);
    if (table == nullptr) {
        return false;
    }
    if (!give_ids(table, built)) {
        free_handle_table(table);
        return false;
    }
    heap->handles = table;
    return true;
}

// The pairs are read before the heap exists, so Python code run by the
// iteration or by a key's conversion can never see it half made.
PyObject *keyed_new(PyTypeObject *type, PyObject *args, PyObject *kwargs) {
    static const char *keywords[] = {"iterable", "keys", "reverse", "handles", nullptr};
    PyObject *iterable = nullptr;
    PyObject *keys = nullptr;
    int reverse = 0;
    int handles = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O$Opp:KeyedHeap",
                                     const_cast<char **>(keywords), &iterable, &keys, &reverse,
                                     &handles)) {
        return nullptr;
    }
    KeyCodec codec;
    if (!codec_from_arguments(keys, reverse, &codec)) {
        return nullptr;
    }
    EntryArray built = kEmptyEntryArray;
    if (iterable != nullptr) {
        Hold iterable_hold(iterable);
        if (read_pairs(codec, iterable, &built) < 0) {
            return nullptr;
        }
    }
    PyObject *self = type->tp_alloc(type, 0);
    if (self == nullptr) {
        release(built);
        return nullptr;
    }
    KeyedHeapObject *heap = as_heap(self);
    if (handles != 0 && !attach_handles(heap, type, built)) {
        release(built);
        Py_DECREF(self);
        return nullptr;
    }
    heap->array = built;
    heap->codec = codec;
    heap->next_push = static_cast<std::uint64_t>(built.size);
    return self;
}

int keyed_traverse(PyObject *self, visitproc visit, void *arg) {
    const EntryArray &array = as_heap(self)->array;
    for (Py_ssize_t slot = 0; slot < array.size; ++slot) {
        Py_VISIT(array.entries[slot].item);
    }
#if PY_VERSION_HEX >= 0x03090000
    Py_VISIT(Py_TYPE(self));  // instances of heap types own their type from 3.9
#endif
    const HandleTable *table = as_heap(self)->handles;
    if (table != nullptr) {
        Py_VISIT(table->handle_type);
    }
    return 0;
}

int keyed_clear_slot(PyObject *self) {
    clear_entries(as_heap(self));
    return 0;
}

// Through the trashcan, as containers are: heaps inside heaps inside heaps
// are freed without one C frame per level. Some interpreters' trashcan
// macros cast in the old style.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
#endif
void keyed_dealloc(PyObject *self) {
    PyTypeObject *type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    Py_TRASHCAN_BEGIN(self, keyed_dealloc)
    KeyedHeapObject *heap = as_heap(self);
    clear_entries(heap);
    if (heap->handles != nullptr) {
        free_handle_table(heap->handles);
    }
    type->tp_free(self);
    Py_DECREF(type);
    Py_TRASHCAN_END
}
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

Py_ssize_t keyed_length(PyObject *self) { return as_heap(self)->array.size; }

const char *key_kind_name(KeyCodec codec) {
    return codec.kind == KeyKind::kFloat ? "float" : "int";
}

// <KeyedHeap keys=float, 3 entries, first (1.0, 'read')>
PyObject *keyed_repr(PyObject *self) {
    KeyedHeapObject *heap = as_heap(self);
    const char *order = heap->codec.reverse ? ", reverse=True" : "";
    const char *kind = key_kind_name(heap->codec);
    if (heap->array.size == 0) {
        return PyUnicode_FromFormat("<KeyedHeap keys=%s%s, empty>", kind, order);
    }
    const int entered = Py_ReprEnter(self);
    if (entered != 0) {
        return entered > 0 ? PyUnicode_FromFormat("<KeyedHeap keys=%s%s, ...>", kind, order)
                           : nullptr;
    }
    PyObject *result = nullptr;
    PyObject *first = keyed_peek(self, nullptr);  // may run the collector
    if (first != nullptr) {
        // The root's repr may run code that changes the heap; the size is
        // the one that goes with the root shown.
        const Py_ssize_t size = heap->array.size;
        result = PyUnicode_FromFormat("<KeyedHeap keys=%s%s, %zd entr%s, first %R>", kind, order,
                                      size, size == 1 ? "y" : "ies", first);
        Py_DECREF(first);
    } else if (PyErr_ExceptionMatches(PyExc_IndexError)) {  // emptied meanwhile
        PyErr_Clear();
        result = PyUnicode_FromFormat("<KeyedHeap keys=%s%s, empty>", kind, order);
    }
    Py_ReprLeave(self);
    return result;
}

// The object and its entry array, spare room included (sys.getsizeof).
PyObject *keyed_sizeof(PyObject *self, PyObject *) {
    const std::size_t entries = static_cast<std::size_t>(as_heap(self)->array.capacity);
    return PyLong_FromSize_t(static_cast<std::size_t>(Py_TYPE(self)->tp_basicsize) +
                             entries * sizeof(Entry));
}

PyObject *keyed_get_keys(PyObject *self, void *) {
    const KeyCodec codec = as_heap(self)->codec;
    return new_reference(reinterpret_cast<PyObject *>(codec.kind == KeyKind::kFloat
                                                           ? &PyFloat_Type
                                                           : &PyLong_Type));
}

PyObject *keyed_get_reverse(PyObject *self, void *) {
    return PyBool_FromLong(as_heap(self)->codec.reverse);
}

PyObject *keyed_get_handles(PyObject *self, void *) {
    return PyBool_FromLong(as_heap(self)->handles != nullptr);
}

PyMethodDef keyed_methods[] = {
    {"push", KORVEL_KEYED_FAST(keyed_push), METH_FASTCALL, kPushDoc},
    {"pop", KORVEL_KEYED_FAST(keyed_pop), METH_FASTCALL, kPopDoc},
    {"peek", keyed_peek, METH_NOARGS, kPeekDoc},
    {"pushpop", KORVEL_KEYED_FAST(keyed_pushpop), METH_FASTCALL, kPushpopDoc},
    {"replace", KORVEL_KEYED_FAST(keyed_replace), METH_FASTCALL, kReplaceDoc},
    {"update", KORVEL_KEYED_FAST(keyed_update), METH_FASTCALL, kUpdateDoc},
    {"remove", keyed_remove, METH_O, kRemoveDoc},
    {"popall", keyed_popall, METH_NOARGS, kPopallDoc},
    {"clear", keyed_clear, METH_NOARGS, kClearDoc},
    {"copy", keyed_copy, METH_NOARGS, kCopyDoc},
    {"__copy__", keyed_copy, METH_NOARGS, kCopyDoc},
    {"__reduce__", keyed_reduce, METH_NOARGS, kReduceDoc},
    {"__setstate__", keyed_setstate, METH_O, kSetstateDoc},
    {"__sizeof__", keyed_sizeof, METH_NOARGS, kSizeofDoc},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef keyed_getset[] = {
    {const_cast<char *>("keys"), keyed_get_keys, nullptr, kKeysDoc, nullptr},
    {const_cast<char *>("reverse"), keyed_get_reverse, nullptr, kReverseDoc, nullptr},
    {const_cast<char *>("handles"), keyed_get_handles, nullptr, kHandlesDoc, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

#undef KORVEL_KEYED_FAST

PyType_Slot keyed_slots[] = {
    {Py_tp_doc, const_cast<char *>(kKeyedHeapDoc)},
    {Py_tp_new, reinterpret_cast<void *>(keyed_new)},
    {Py_tp_dealloc, reinterpret_cast<void *>(keyed_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void *>(keyed_traverse)},
    {Py_tp_clear, reinterpret_cast<void *>(keyed_clear_slot)},
    {Py_tp_repr, reinterpret_cast<void *>(keyed_repr)},
    {Py_tp_methods, keyed_methods},
    {Py_tp_getset, keyed_getset},
    {Py_sq_length, reinterpret_cast<void *>(keyed_length)},
    {Py_sq_contains, reinterpret_cast<void *>(keyed_contains)},
    {Py_mp_subscript, reinterpret_cast<void *>(keyed_subscript)},
    {0, nullptr},
};

PyType_Spec keyed_type_description = {
    "_korvel.KeyedHeap",
    static_cast<int>(sizeof(KeyedHeapObject)),
    0,
    static_cast<unsigned int>(Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | kImmutableType),
    keyed_slots,
};

}  // namespace

PyObject *new_module_type(PyObject *module, PyType_Spec *description) {
#if PY_VERSION_HEX >= 0x03090000
    PyObject *type = PyType_FromModuleAndSpec(module, description, nullptr);
#else
    static_cast<void>(module);
    PyObject *type = PyType_FromSpec(description);
#endif
    // 3.12.1 returns NULL with no exception when one of its allocations
    // fails; the import must still fail with MemoryError.
    if (type == nullptr && !PyErr_Occurred()) {
        PyErr_NoMemory();
    }
    return type;
}

int add_keyed_heap_type(PyObject *module) {
    PyObject *type = new_module_type(module, &keyed_type_description);
    if (type == nullptr) {
        return -1;
    }
    if (add_handle_type(module, type) < 0) {
        Py_DECREF(type);
        return -1;
    }
    // PyModule_AddObject steals the reference only when it succeeds.
    if (PyModule_AddObject(module, "KeyedHeap", type) < 0) {
        Py_DECREF(type);
        return -1;
    }
    return 0;
}

}  // namespace korvel
