// The benchmark's native floor: the C++ standard library's heap algorithms run
// straight over a list's item array, with a comparator that does nothing but
// call the items' less-than.
//
// It is what the native module would cost with every guard taken away: no
// references held across a comparison, no size re-check, no list check, no
// error path beyond what keeps a well-behaved benchmark from crashing. A
// comparison that raises is treated as "not less" and its exception is
// reported when the call returns. Never use it on lists whose items can
// change the list while being compared; it exists only to be measured.
//
// libstdc++'s sift walks the hole to a leaf choosing the right child unless
// the left one is less, then moves the carried item back up while it is less
// than its parent: the same less-than calls, in the same operand order, as
// the native module, so comparison counts can be set side by side.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <algorithm>

namespace {

#if PY_VERSION_HEX < 0x03090000
inline void set_size(PyObject *list, Py_ssize_t size) { Py_SIZE(list) = size; }
#else
inline void set_size(PyObject *list, Py_ssize_t size) { Py_SET_SIZE(list, size); }
#endif

inline PyObject *new_ref(PyObject *object) {
    Py_INCREF(object);
    return object;
}

inline PyObject **items_of(PyObject *list) {
    return reinterpret_cast<PyListObject *>(list)->ob_item;
}

inline bool less(PyObject *a, PyObject *b) {
    return PyObject_RichCompareBool(a, b, Py_LT) > 0;
}

// std heaps put the greatest element (by the comparator) at the front, so a
// min-heap needs the comparator reversed.
struct MinFirst {
    bool operator()(PyObject *a, PyObject *b) const { return less(b, a); }
};
struct MaxFirst {
    bool operator()(PyObject *a, PyObject *b) const { return less(a, b); }
};

PyObject *finish(PyObject *result) {
    if (PyErr_Occurred()) {
        Py_XDECREF(result);
        return nullptr;
    }
    return result;
}

PyObject *none() { return finish(new_ref(Py_None)); }

bool reject_empty(Py_ssize_t n) {
    if (n == 0) {
        PyErr_SetString(PyExc_IndexError, "pop from an empty heap");
        return true;
    }
    return false;
}

// One spare slot past the end, so that the root can be exchanged through
// std::pop_heap without changing the list's length.
bool reserve_one(PyObject *list) {
    const Py_ssize_t n = PyList_GET_SIZE(list);
    if (reinterpret_cast<PyListObject *>(list)->allocated > n) {
        return true;
    }
    if (PyList_Append(list, Py_None) < 0) {
        return false;
    }
    set_size(list, n);
    Py_DECREF(Py_None);
    return true;
}

template <class Order>
PyObject *push(PyObject *list, PyObject *item) {
    if (PyList_Append(list, item) < 0) {
        return nullptr;
    }
    PyObject **items = items_of(list);
    std::push_heap(items, items + PyList_GET_SIZE(list), Order());
    return none();
}

// The root is moved to the last slot by std::pop_heap; the slot is then
// simply dropped from the count, its reference passing to the caller.
template <class Order>
PyObject *pop(PyObject *list) {
    const Py_ssize_t n = PyList_GET_SIZE(list);
    if (reject_empty(n)) {
        return nullptr;
    }
    PyObject **items = items_of(list);
    std::pop_heap(items, items + n, Order());
    set_size(list, n - 1);
    return finish(items[n - 1]);
}

// As pop, but the last slot is removed with PyList_SetSlice, as the module
// did before it lowered the size itself (it still calls it when the item
// array must shrink), so the difference from pop is the cost of that call.
template <class Order>
PyObject *pop_by_slice(PyObject *list) {
    const Py_ssize_t n = PyList_GET_SIZE(list);
    if (reject_empty(n)) {
        return nullptr;
    }
    PyObject **items = items_of(list);
    std::pop_heap(items, items + n, Order());
    PyObject *result = new_ref(items[n - 1]);
    if (PyList_SetSlice(list, n - 1, n, nullptr) < 0) {
        Py_DECREF(result);
        return nullptr;
    }
    return finish(result);
}

// Put the new item in the spare slot past the end and let std::pop_heap over
// n + 1 slots sift it in from the root: the comparisons are exactly those of
// sifting it down from the root of the n-item heap, and the old root lands in
// the spare slot, from where it is returned.
template <class Order>
PyObject *replace(PyObject *list, PyObject *item) {
    const Py_ssize_t n = PyList_GET_SIZE(list);
    if (reject_empty(n) || !reserve_one(list)) {
        return nullptr;
    }
    PyObject **items = items_of(list);
    items[n] = new_ref(item);
    std::pop_heap(items, items + n + 1, Order());
    return finish(items[n]);
}

PyObject *pushpop(PyObject *list, PyObject *item) {
    if (PyList_GET_SIZE(list) == 0 || !less(items_of(list)[0], item)) {
        return finish(new_ref(item));
    }
    return replace<MinFirst>(list, item);
}

template <class Order>
PyObject *heapify(PyObject *list) {
    PyObject **items = items_of(list);
    std::make_heap(items, items + PyList_GET_SIZE(list), Order());
    return none();
}

bool two_arguments(Py_ssize_t nargs) {
    if (nargs != 2) {
        PyErr_SetString(PyExc_TypeError, "expected (heap, item)");
        return false;
    }
    return true;
}

PyObject *py_push(PyObject *, PyObject *const *args, Py_ssize_t nargs) {
    return two_arguments(nargs) ? push<MinFirst>(args[0], args[1]) : nullptr;
}
PyObject *py_pop(PyObject *, PyObject *list) { return pop<MinFirst>(list); }
PyObject *py_pop_by_slice(PyObject *, PyObject *list) {
    return pop_by_slice<MinFirst>(list);
}
PyObject *py_heapify(PyObject *, PyObject *list) { return heapify<MinFirst>(list); }
PyObject *py_replace(PyObject *, PyObject *const *args, Py_ssize_t nargs) {
    return two_arguments(nargs) ? replace<MinFirst>(args[0], args[1]) : nullptr;
}
PyObject *py_pushpop(PyObject *, PyObject *const *args, Py_ssize_t nargs) {
    return two_arguments(nargs) ? pushpop(args[0], args[1]) : nullptr;
}
PyObject *py_pop_max(PyObject *, PyObject *list) { return pop<MaxFirst>(list); }
PyObject *py_pop_max_by_slice(PyObject *, PyObject *list) {
    return pop_by_slice<MaxFirst>(list);
}
PyObject *py_heapify_max(PyObject *, PyObject *list) { return heapify<MaxFirst>(list); }
PyObject *py_replace_max(PyObject *, PyObject *const *args, Py_ssize_t nargs) {
    return two_arguments(nargs) ? replace<MaxFirst>(args[0], args[1]) : nullptr;
}

// The casts through void(*)(void) keep -Wcast-function-type quiet.
template <class F>
PyCFunction as_cfunction(F f) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(f));
}

PyMethodDef methods[] = {
    {"push", as_cfunction(py_push), METH_FASTCALL, "push(list, item)"},
    {"pop", as_cfunction(py_pop), METH_O, "pop(list)"},
    {"pop_by_slice", as_cfunction(py_pop_by_slice), METH_O, "pop(list), slot removed by slice"},
    {"heapify", as_cfunction(py_heapify), METH_O, "heapify(list)"},
    {"replace", as_cfunction(py_replace), METH_FASTCALL, "replace(list, item)"},
    {"pushpop", as_cfunction(py_pushpop), METH_FASTCALL, "pushpop(list, item)"},
    {"pop_max", as_cfunction(py_pop_max), METH_O, "pop_max(list)"},
    {"pop_max_by_slice", as_cfunction(py_pop_max_by_slice), METH_O,
     "pop_max(list), slot removed by slice"},
    {"heapify_max", as_cfunction(py_heapify_max), METH_O, "heapify_max(list)"},
    {"replace_max", as_cfunction(py_replace_max), METH_FASTCALL, "replace_max(list, item)"},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "_stdheap_floor",
    "Unguarded std::push_heap/pop_heap/make_heap over list items (benchmark only).",
    -1, methods, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

// Built with hidden visibility, like the module: the init function is the one
// symbol left visible (3.8's PyMODINIT_FUNC does not say so itself).
extern "C" __attribute__((visibility("default"))) PyObject *PyInit__stdheap_floor() {
    return PyModule_Create(&module_def);
}
