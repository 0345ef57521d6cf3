// The keyed heap's limit: the least a heap of (key, item) entries with native
// keys can cost when driven from Python. Its types, FloatLimit and IntLimit,
// answer the keyed heap's calls (push(key, item), pop(), replace(key, item),
// len, construction from pairs) with nothing but the interpreter's call of
// the method, the key's conversion, libstdc++'s std::push_heap/std::pop_heap/
// std::make_heap over 24-byte entries (key, tie order, item pointer), and the
// (key, item) tuple a pop must hand back. No comparison can fail, so nothing
// is guarded; no check beyond the conversion's own is made. Benchmark only.
//
// The entries are allocated with PyMem_Realloc, doubling, so that
// tracemalloc sees them as it sees the keyed heap's.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <algorithm>
#include <cstdint>

namespace {

template <class Key>
struct Entry {
    Key key;
    std::uint64_t order;  // push count: equal keys leave first in, first out
    PyObject *item;       // owned
};
static_assert(sizeof(Entry<double>) == 24, "key, tie order, item pointer");
static_assert(sizeof(Entry<long long>) == 24, "key, tie order, item pointer");

// std's heaps put the greatest first: "less" here means "leaves later".
template <class Key>
struct LeavesLater {
    bool operator()(const Entry<Key> &a, const Entry<Key> &b) const {
        return a.key > b.key || (a.key == b.key && a.order > b.order);
    }
};

bool convert(PyObject *object, double *key) {
    *key = PyFloat_AsDouble(object);
    return !(*key == -1.0 && PyErr_Occurred());
}

bool convert(PyObject *object, long long *key) {
    *key = PyLong_AsLongLong(object);
    return !(*key == -1 && PyErr_Occurred());
}

PyObject *boxed(double key) { return PyFloat_FromDouble(key); }
PyObject *boxed(long long key) { return PyLong_FromLongLong(key); }

template <class Key>
struct Limit {
    PyObject_HEAD
    Entry<Key> *entries;
    Py_ssize_t size;
    Py_ssize_t capacity;
    std::uint64_t pushes;
};

template <class Key>
bool reserve_one(Limit<Key> *self) {
    if (self->size < self->capacity) {
        return true;
    }
    const Py_ssize_t capacity = self->capacity ? 2 * self->capacity : 16;
    void *grown = PyMem_Realloc(self->entries,
                                static_cast<size_t>(capacity) * sizeof(Entry<Key>));
    if (grown == nullptr) {
        PyErr_NoMemory();
        return false;
    }
    self->entries = static_cast<Entry<Key> *>(grown);
    self->capacity = capacity;
    return true;
}

// Appends an entry (taking a new reference to the item) without sifting.
template <class Key>
bool append(Limit<Key> *self, PyObject *key_object, PyObject *item) {
    Key key;
    if (!convert(key_object, &key) || !reserve_one(self)) {
        return false;
    }
    Py_INCREF(item);
    self->entries[self->size++] = Entry<Key>{key, self->pushes++, item};
    return true;
}

// The popped entry's (key, item); steals the entry's reference to the item.
template <class Key>
PyObject *pair_of(const Entry<Key> &entry) {
    PyObject *key = boxed(entry.key);
    if (key == nullptr) {
        Py_DECREF(entry.item);
        return nullptr;
    }
    PyObject *pair = PyTuple_New(2);
    if (pair == nullptr) {
        Py_DECREF(key);
        Py_DECREF(entry.item);
        return nullptr;
    }
    PyTuple_SET_ITEM(pair, 0, key);
    PyTuple_SET_ITEM(pair, 1, entry.item);
    return pair;
}

template <class Key>
PyObject *push(PyObject *object, PyObject *const *args, Py_ssize_t nargs) {
    auto *self = reinterpret_cast<Limit<Key> *>(object);
    if (nargs != 2) {
        PyErr_SetString(PyExc_TypeError, "push(key, item)");
        return nullptr;
    }
    if (!append(self, args[0], args[1])) {
        return nullptr;
    }
    std::push_heap(self->entries, self->entries + self->size, LeavesLater<Key>());
    Py_RETURN_NONE;
}

template <class Key>
PyObject *pop(PyObject *object, PyObject *) {
    auto *self = reinterpret_cast<Limit<Key> *>(object);
    if (self->size == 0) {
        PyErr_SetString(PyExc_IndexError, "pop from an empty heap");
        return nullptr;
    }
    std::pop_heap(self->entries, self->entries + self->size, LeavesLater<Key>());
    self->size -= 1;
    return pair_of(self->entries[self->size]);
}

// The new entry goes to the slot past the end and std::pop_heap over one
// slot more sifts it in from the root, while the old root lands in that slot.
template <class Key>
PyObject *replace(PyObject *object, PyObject *const *args, Py_ssize_t nargs) {
    auto *self = reinterpret_cast<Limit<Key> *>(object);
    if (nargs != 2) {
        PyErr_SetString(PyExc_TypeError, "replace(key, item)");
        return nullptr;
    }
    if (self->size == 0) {
        PyErr_SetString(PyExc_IndexError, "replace on an empty heap");
        return nullptr;
    }
    if (!append(self, args[0], args[1])) {
        return nullptr;
    }
    std::pop_heap(self->entries, self->entries + self->size, LeavesLater<Key>());
    self->size -= 1;
    return pair_of(self->entries[self->size]);
}

template <class Key>
Py_ssize_t length(PyObject *object) {
    return reinterpret_cast<Limit<Key> *>(object)->size;
}

template <class Key>
void dealloc(PyObject *object) {
    auto *self = reinterpret_cast<Limit<Key> *>(object);
    for (Py_ssize_t i = 0; i < self->size; ++i) {
        Py_DECREF(self->entries[i].item);
    }
    PyMem_Free(self->entries);
    PyTypeObject *type = Py_TYPE(object);
    type->tp_free(object);
    Py_DECREF(type);  // a heap type: each instance holds a reference to it
}

// Limit(pairs=()): the pairs appended in their order, then std::make_heap.
template <class Key>
bool fill(Limit<Key> *self, PyObject *pairs) {
    PyObject *iterator = PyObject_GetIter(pairs);
    if (iterator == nullptr) {
        return false;
    }
    PyObject *pair;
    while ((pair = PyIter_Next(iterator)) != nullptr) {
        const bool ok = PyTuple_Check(pair) && PyTuple_GET_SIZE(pair) == 2 &&
                        append(self, PyTuple_GET_ITEM(pair, 0), PyTuple_GET_ITEM(pair, 1));
        Py_DECREF(pair);
        if (!ok) {
            if (!PyErr_Occurred()) {
                PyErr_SetString(PyExc_TypeError, "pairs must be (key, item) tuples");
            }
            Py_DECREF(iterator);
            return false;
        }
    }
    Py_DECREF(iterator);
    if (PyErr_Occurred()) {
        return false;
    }
    std::make_heap(self->entries, self->entries + self->size, LeavesLater<Key>());
    return true;
}

template <class Key>
PyObject *make(PyTypeObject *type, PyObject *args, PyObject *kwargs) {
    PyObject *pairs = nullptr;
    if (kwargs != nullptr && PyDict_GET_SIZE(kwargs) != 0) {
        PyErr_SetString(PyExc_TypeError, "no keyword arguments");
        return nullptr;
    }
    if (!PyArg_UnpackTuple(args, type->tp_name, 0, 1, &pairs)) {
        return nullptr;
    }
    PyObject *object = type->tp_alloc(type, 0);
    if (object == nullptr) {
        return nullptr;
    }
    auto *self = reinterpret_cast<Limit<Key> *>(object);
    self->entries = nullptr;
    self->size = self->capacity = 0;
    self->pushes = 0;
    if (pairs != nullptr && !fill(self, pairs)) {
        Py_DECREF(object);
        return nullptr;
    }
    return object;
}

// The casts through void(*)(void) keep -Wcast-function-type quiet.
template <class F>
PyCFunction as_cfunction(F f) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(f));
}

template <class Key>
PyMethodDef methods[] = {
    {"push", as_cfunction(push<Key>), METH_FASTCALL, "push(key, item)"},
    {"pop", pop<Key>, METH_NOARGS, "pop() -> (key, item)"},
    {"replace", as_cfunction(replace<Key>), METH_FASTCALL, "replace(key, item) -> (key, item)"},
    {nullptr, nullptr, 0, nullptr},
};

template <class Key>
PyType_Slot slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void *>(dealloc<Key>)},
    {Py_tp_new, reinterpret_cast<void *>(make<Key>)},
    {Py_tp_methods, methods<Key>},
    {Py_sq_length, reinterpret_cast<void *>(length<Key>)},
    {Py_tp_doc, const_cast<char *>("A keyed heap with nothing guarded (benchmark only).")},
    {0, nullptr},
};

template <class Key>
PyType_Spec type_spec_named(const char *name) {
    return {name, sizeof(Limit<Key>), 0, Py_TPFLAGS_DEFAULT, slots<Key>};
}

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "_keyed_limit",
    "The least a keyed heap can cost: native keys, 24-byte entries, std heaps "
    "(benchmark only).",
    -1, nullptr, nullptr, nullptr, nullptr, nullptr,
};

bool add_type(PyObject *module, PyType_Spec type_spec, const char *name) {
    PyObject *type = PyType_FromSpec(&type_spec);
    if (type == nullptr) {
        return false;
    }
    if (PyModule_AddObject(module, name, type) < 0) {
        Py_DECREF(type);
        return false;
    }
    return true;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) PyObject *PyInit__keyed_limit() {
    PyObject *module = PyModule_Create(&module_def);
    if (module != nullptr && (!add_type(module, type_spec_named<double>("_keyed_limit.FloatLimit"), "FloatLimit") ||
                              !add_type(module, type_spec_named<long long>("_keyed_limit.IntLimit"), "IntLimit"))) {
        Py_CLEAR(module);
    }
    return module;
}
