// The benchmark's limit: the least that a heap operation on a list of Python
// objects can cost, in two parts that the benchmark measures separately and
// adds up.
//
// - The call: what the interpreter spends to call a C function that does the
//   least the operation must do. list.pop and list.append are the interpreter's
//   own for a pop and a push; for the rest this module has `nothing`, a
//   do-nothing function taking its arguments as a vector (as heapreplace
//   does), and `nothing_o`, one taking a single object (as heapify does).
// - The algorithm: libstdc++'s heap algorithms over an array of pointers to
//   32-byte boxes, each holding an int64 key, laid out in memory in the order
//   of the Python objects they stand for. That is the pointer chase of
//   one-digit ints (a 32-byte allocation each, in the order they were made)
//   with the cheapest comparison there is.
//
// The keys are the items' ranks, so the boxed heap makes the same comparisons
// with the same outcomes as a heap of the items themselves. Each run function
// does a whole workload in one call and keeps what it removes, as a caller
// keeps what a pop returns; `keys` and `removed` read the state back so that
// the benchmark can check it.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <algorithm>
#include <cstdint>

namespace {

struct Box {
    std::int64_t key;
    unsigned char rest[24];
};
static_assert(sizeof(Box) == 32, "a box is the size of a one-digit int's allocation");

struct MinFirst {
    bool operator()(const Box *a, const Box *b) const { return b->key < a->key; }
};
struct MaxFirst {
    bool operator()(const Box *a, const Box *b) const { return a->key < b->key; }
};

// Owns every allocation; `slots` has room for all boxes plus one spare.
struct State {
    Box *arena;
    Box **slots;
    Box **incoming;
    Box **removed;
    Py_ssize_t size;
    Py_ssize_t incoming_count;
    Py_ssize_t removed_count;
};

const char *const capsule_name = "_heap_limit.State";

void free_state(State *state) {
    PyMem_Free(state->arena);
    PyMem_Free(state->slots);
    PyMem_Free(state->incoming);
    PyMem_Free(state->removed);
    PyMem_Free(state);
}

void destroy_capsule(PyObject *capsule) {
    free_state(static_cast<State *>(PyCapsule_GetPointer(capsule, capsule_name)));
}

State *state_of(PyObject *capsule) {
    return static_cast<State *>(PyCapsule_GetPointer(capsule, capsule_name));
}

template <class T>
T *allocate(Py_ssize_t count) {
    return static_cast<T *>(PyMem_Calloc(static_cast<size_t>(count) + 1, sizeof(T)));
}

// state(keys, places, heap_count): box i holds keys[i] and sits at
// places[i] in the arena; the first heap_count boxes are the heap's slots in
// that order, the others the items to push or replace with, in turn.
PyObject *make_state(PyObject *, PyObject *const *args, Py_ssize_t nargs) {
    if (nargs != 3 || !PyList_Check(args[0]) || !PyList_Check(args[1])) {
        PyErr_SetString(PyExc_TypeError, "state(keys: list, places: list, heap_count)");
        return nullptr;
    }
    const Py_ssize_t total = PyList_GET_SIZE(args[0]);
    const Py_ssize_t heap_count = PyLong_AsSsize_t(args[2]);
    if (PyErr_Occurred()) {
        return nullptr;
    }
    if (PyList_GET_SIZE(args[1]) != total || heap_count < 0 || heap_count > total) {
        PyErr_SetString(PyExc_ValueError, "keys, places and heap_count disagree");
        return nullptr;
    }
    State *state = allocate<State>(0);
    if (state == nullptr) {
        return PyErr_NoMemory();
    }
    state->arena = allocate<Box>(total);
    state->slots = allocate<Box *>(total);
    state->incoming = allocate<Box *>(total);
    state->removed = allocate<Box *>(total);
    if (!state->arena || !state->slots || !state->incoming || !state->removed) {
        free_state(state);
        return PyErr_NoMemory();
    }
    for (Py_ssize_t i = 0; i < total; ++i) {
        const Py_ssize_t place = PyLong_AsSsize_t(PyList_GET_ITEM(args[1], i));
        const long long key = PyLong_AsLongLong(PyList_GET_ITEM(args[0], i));
        if (PyErr_Occurred() || place < 0 || place >= total) {
            free_state(state);
            if (!PyErr_Occurred()) {
                PyErr_SetString(PyExc_ValueError, "place out of range");
            }
            return nullptr;
        }
        Box *box = state->arena + place;
        box->key = key;
        if (i < heap_count) {
            state->slots[state->size++] = box;
        } else {
            state->incoming[state->incoming_count++] = box;
        }
    }
    PyObject *capsule = PyCapsule_New(state, capsule_name, destroy_capsule);
    if (capsule == nullptr) {
        free_state(state);
    }
    return capsule;
}

template <class Order>
void pop_all(State *s) {
    while (s->size > 0) {
        std::pop_heap(s->slots, s->slots + s->size, Order());
        s->size -= 1;
        s->removed[s->removed_count++] = s->slots[s->size];
    }
}

void push_all(State *s) {
    for (Py_ssize_t i = 0; i < s->incoming_count; ++i) {
        s->slots[s->size++] = s->incoming[i];
        std::push_heap(s->slots, s->slots + s->size, MinFirst());
    }
}

// The new box goes to the spare slot past the end, and std::pop_heap over
// one slot more sifts it in from the root while the old root lands in the
// spare slot: the comparisons of sifting the new item down from the root.
template <class Order>
void replace_all(State *s) {
    for (Py_ssize_t i = 0; i < s->incoming_count; ++i) {
        s->slots[s->size] = s->incoming[i];
        std::pop_heap(s->slots, s->slots + s->size + 1, Order());
        s->removed[s->removed_count++] = s->slots[s->size];
    }
}

template <class Order>
void heapify(State *s) {
    std::make_heap(s->slots, s->slots + s->size, Order());
}

// The top-k step: the incoming box replaces the root only if the root is
// less, otherwise it is handed straight back.
void pushpop_all(State *s) {
    for (Py_ssize_t i = 0; i < s->incoming_count; ++i) {
        Box *box = s->incoming[i];
        if (s->size > 0 && s->slots[0]->key < box->key) {
            s->slots[s->size] = box;
            std::pop_heap(s->slots, s->slots + s->size + 1, MinFirst());
            box = s->slots[s->size];
        }
        s->removed[s->removed_count++] = box;
    }
}

void heapsort(State *s) {
    heapify<MinFirst>(s);
    pop_all<MinFirst>(s);
}

template <void (*Run)(State *)>
PyObject *run(PyObject *, PyObject *capsule) {
    State *state = state_of(capsule);
    if (state == nullptr) {
        return nullptr;
    }
    Run(state);
    Py_RETURN_NONE;
}

PyObject *keys_of(Box *const *boxes, Py_ssize_t count) {
    PyObject *keys = PyList_New(count);
    for (Py_ssize_t i = 0; keys != nullptr && i < count; ++i) {
        PyObject *key = PyLong_FromLongLong(boxes[i]->key);
        if (key == nullptr) {
            Py_CLEAR(keys);
        } else {
            PyList_SET_ITEM(keys, i, key);
        }
    }
    return keys;
}

PyObject *keys(PyObject *, PyObject *capsule) {
    State *state = state_of(capsule);
    return state == nullptr ? nullptr : keys_of(state->slots, state->size);
}

PyObject *removed(PyObject *, PyObject *capsule) {
    State *state = state_of(capsule);
    return state == nullptr ? nullptr : keys_of(state->removed, state->removed_count);
}

PyObject *nothing(PyObject *, PyObject *const *, Py_ssize_t) { Py_RETURN_NONE; }

PyObject *nothing_o(PyObject *, PyObject *) { Py_RETURN_NONE; }

// The casts through void(*)(void) keep -Wcast-function-type quiet.
template <class F>
PyCFunction as_cfunction(F f) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(f));
}

}  // namespace

extern "C" PyObject *korvel_bench_counted(PyObject *, PyObject *const *, Py_ssize_t);

namespace {

PyMethodDef methods[] = {
    {"nothing", as_cfunction(nothing), METH_FASTCALL, "nothing(*args): returns None"},
    {"nothing_o", as_cfunction(nothing_o), METH_O, "nothing_o(x): returns None"},
    {"counted", as_cfunction(korvel_bench_counted), METH_FASTCALL, "counted(f, x): f(x)"},
    {"state", as_cfunction(make_state), METH_FASTCALL, "state(keys, places, heap_count)"},
    {"pop_all", run<pop_all<MinFirst>>, METH_O, "pops every box of a min-heap"},
    {"pop_max_all", run<pop_all<MaxFirst>>, METH_O, "pops every box of a max-heap"},
    {"push_all", run<push_all>, METH_O, "pushes every incoming box"},
    {"replace_all", run<replace_all<MinFirst>>, METH_O, "replaces the root with each incoming box"},
    {"replace_max_all", run<replace_all<MaxFirst>>, METH_O, "the same on a max-heap"},
    {"pushpop_all", run<pushpop_all>, METH_O, "pushes and pops each incoming box"},
    {"heapify", run<heapify<MinFirst>>, METH_O, "makes a min-heap"},
    {"heapify_max", run<heapify<MaxFirst>>, METH_O, "makes a max-heap"},
    {"heapsort", run<heapsort>, METH_O, "makes a min-heap, then pops every box"},
    {"keys", keys, METH_O, "the heap's keys, slot by slot"},
    {"removed", removed, METH_O, "the keys removed so far, in turn"},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "_heap_limit",
    "The least a heap operation can cost: do-nothing calls and a boxed int64 heap "
    "(benchmark only).",
    -1, methods, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

// counted(f, x) returns f(x): the one call inside which bench/instructions.py
// counts instructions (valgrind --toggle-collect names it), so that setting
// up a workload is never counted. C linkage keeps its name as it is here.
extern "C" PyObject *korvel_bench_counted(PyObject *, PyObject *const *args, Py_ssize_t nargs) {
    if (nargs != 2) {
        PyErr_SetString(PyExc_TypeError, "counted(function, argument)");
        return nullptr;
    }
    return PyObject_CallFunctionObjArgs(args[0], args[1], nullptr);
}

extern "C" __attribute__((visibility("default"))) PyObject *PyInit__heap_limit() {
    return PyModule_Create(&module_def);
}
