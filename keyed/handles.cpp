// The handle table and the handle type. The table is plain memory (PyMem_*,
// no object that the collector could reach), so that growing it or freeing
// an id never runs foreign code.
#include "keyed/handles.h"

#include <cstring>

#include "core/ownership.h"
#include "keyed/heap_object.h"
#include "keyed/keyed_docs.h"

namespace korvel {
namespace {

template <class T>
bool grow_array(T **array, std::uint64_t count) {
    void *block = PyMem_Realloc(*array, static_cast<std::size_t>(count) * sizeof(T));
    if (block == nullptr) {
        PyErr_NoMemory();
        return false;
    }
    *array = static_cast<T *>(block);
    return true;
}

void handle_dealloc(PyObject *self) {
    PyTypeObject *type = Py_TYPE(self);
    Py_XDECREF(reinterpret_cast<HandleObject *>(self)->token);
    PyObject_Free(self);  // as new_handle allocated it
    Py_DECREF(type);
}

PyObject *handle_new(PyTypeObject *, PyObject *, PyObject *) {
    PyErr_SetString(PyExc_TypeError, "KeyedHeap handles come from push() of a KeyedHeap "
                                     "made with handles=True");
    return nullptr;
}

PyObject *handle_repr(PyObject *self) {
    return PyUnicode_FromFormat("<KeyedHeap handle %u>",
                                static_cast<unsigned>(reinterpret_cast<HandleObject *>(self)->id));
}

PyType_Slot handle_slots[] = {
    {Py_tp_doc, const_cast<char *>(kHandleDoc)},
    {Py_tp_new, reinterpret_cast<void *>(handle_new)},
    {Py_tp_dealloc, reinterpret_cast<void *>(handle_dealloc)},
    {Py_tp_repr, reinterpret_cast<void *>(handle_repr)},
    {0, nullptr},
};

PyType_Spec handle_type_description = {
    "_korvel.KeyedHeap.Handle",
    static_cast<int>(sizeof(HandleObject)),
    0,
    static_cast<unsigned int>(Py_TPFLAGS_DEFAULT | kImmutableType),
    handle_slots,
};

// The handle type stored on the heap type, checked to be one of ours: on
// 3.8 and 3.9 the heap type's attributes can be reassigned.
PyObject *find_handle_type(PyTypeObject *heap_type) {
    PyObject *name = PyUnicode_FromString("Handle");
    if (name == nullptr) {
        return nullptr;
    }
    PyObject *found = PyDict_GetItemWithError(heap_type->tp_dict, name);  // borrowed
    Py_DECREF(name);
    if (found == nullptr && PyErr_Occurred()) {
        return nullptr;
    }
    if (found == nullptr || !PyType_Check(found) ||
        reinterpret_cast<PyTypeObject *>(found)->tp_dealloc != handle_dealloc) {
        PyErr_SetString(PyExc_TypeError, "KeyedHeap.Handle is not the module's handle type");
        return nullptr;
    }
    return found;
}

}  // namespace

HandleTable *new_handle_table(PyTypeObject *heap_type) {
    PyObject *handle_type = find_handle_type(heap_type);
    if (handle_type == nullptr) {
        return nullptr;
    }
    Hold type_hold(handle_type);
    PyObject *token = PyObject_CallObject(reinterpret_cast<PyObject *>(&PyBaseObject_Type), nullptr);
    if (token == nullptr) {
        return nullptr;
    }
    void *block = PyMem_Malloc(sizeof(HandleTable));
    if (block == nullptr) {
        Py_DECREF(token);
        PyErr_NoMemory();
        return nullptr;
    }
    HandleTable *table = static_cast<HandleTable *>(block);
    *table = HandleTable{token, new_reference(handle_type), nullptr, nullptr, 0, 0, kNoId};
    return table;
}

void free_handle_table(HandleTable *table) {
    PyMem_Free(table->places);
    PyMem_Free(table->generations);
    PyObject *token = table->token;
    PyObject *handle_type = table->handle_type;
    PyMem_Free(table);
    Py_DECREF(token);
    Py_DECREF(handle_type);
}

bool reserve_ids(HandleTable *table, std::uint64_t count) {
    if (count <= table->capacity) {
        return true;
    }
    if (count >= kNoId) {
        PyErr_SetString(PyExc_MemoryError, "a KeyedHeap with handles holds fewer than 2**32 entries");
        return false;
    }
    std::uint64_t grown = count + (count >> 3) + 8;
    if (grown >= kNoId) {
        grown = kNoId - 1;
    }
    // Grown one after the other: a failure of the second leaves the first
    // larger, which the capacity (unchanged) does not count.
    if (!grow_array(&table->places, grown) || !grow_array(&table->generations, grown)) {
        return false;
    }
    std::memset(table->generations + table->capacity, 0,
                static_cast<std::size_t>(grown - table->capacity) * sizeof(std::uint64_t));
    table->capacity = static_cast<std::uint32_t>(grown);
    return true;
}

std::uint32_t issue_id(HandleTable *table) {
    const std::uint32_t id = table->free_head;
    if (id != kNoId) {
        table->free_head = table->places[id];  // a freed id's place links the next
        return id;
    }
    return table->issued++;
}

void free_id(HandleTable *table, std::uint32_t id) {
    ++table->generations[id];
    table->places[id] = table->free_head;
    table->free_head = id;
}

void forget_all_ids(HandleTable *table) {
    for (std::uint32_t id = 0; id < table->issued; ++id) {
        ++table->generations[id];
    }
    table->issued = 0;
    table->free_head = kNoId;
}

bool tracked_size_allowed(std::uint64_t count) {
    if (count > kMaxTrackedEntries) {
        PyErr_Format(PyExc_MemoryError, "a KeyedHeap with handles holds at most %llu entries",
                     static_cast<unsigned long long>(kMaxTrackedEntries));
        return false;
    }
    return true;
}

bool give_ids(HandleTable *table, EntryArray &array) {
    const std::uint64_t count = static_cast<std::uint64_t>(array.size);
    if (!tracked_size_allowed(count)) {
        return false;
    }
    if (!reserve_ids(table, count)) {
        return false;
    }
    forget_all_ids(table);
    for (Py_ssize_t slot = 0; slot < array.size; ++slot) {
        Entry &entry = array.entries[slot];
        const std::uint64_t number = entry.order >> 1;  // the plain layout's push number
        entry.order = tracked_order_word(number, static_cast<std::uint32_t>(number),
                                         negative_zero_of(entry.order));
        table->places[number] = static_cast<Place>(slot);
    }
    table->issued = static_cast<std::uint32_t>(array.size);
    return true;
}

void record_places(HandleTable *table, const EntryArray &array) {
    for (Py_ssize_t slot = 0; slot < array.size; ++slot) {
        table->places[id_of(array.entries[slot].order)] = static_cast<Place>(slot);
    }
}

bool copy_ids(HandleTable *target, const HandleTable *source) {
    if (!reserve_ids(target, source->issued)) {
        return false;
    }
    const std::size_t count = source->issued;
    if (count > 0) {
        std::memcpy(target->places, source->places, count * sizeof(Place));
        std::memcpy(target->generations, source->generations, count * sizeof(std::uint64_t));
    }
    target->issued = source->issued;
    target->free_head = source->free_head;
    return true;
}

int add_handle_type(PyObject *module, PyObject *heap_type) {
    PyObject *type = new_module_type(module, &handle_type_description);
    if (type == nullptr) {
        return -1;
    }
    // Straight into the dictionary: the heap type is immutable from 3.10.
    PyTypeObject *heap = reinterpret_cast<PyTypeObject *>(heap_type);
    const int added = PyDict_SetItemString(heap->tp_dict, "Handle", type);
    Py_DECREF(type);
    if (added < 0) {
        return -1;
    }
    PyType_Modified(heap);
    return 0;
}

bool is_handle(PyObject *object) { return Py_TYPE(object)->tp_dealloc == handle_dealloc; }

// Straight from the object allocator rather than through tp_alloc: the
// type is neither collected nor variable-sized, so the generic path's
// size computation, clearing of the whole block and collector checks buy
// nothing, and a search pushes one handle per node.
PyObject *new_handle(HandleTable *table) {
    PyTypeObject *type = reinterpret_cast<PyTypeObject *>(table->handle_type);
    void *block = PyObject_Malloc(sizeof(HandleObject));
    if (block == nullptr) {
        return PyErr_NoMemory();
    }
    HandleObject *handle = static_cast<HandleObject *>(block);
    PyObject_Init(reinterpret_cast<PyObject *>(handle), type);  // takes a type reference
    handle->token = nullptr;  // names no entry yet
    handle->generation = 0;
    handle->id = kNoId;
    return reinterpret_cast<PyObject *>(handle);
}

void bind_handle(PyObject *handle, const HandleTable *table, std::uint32_t id) {
    HandleObject *bound = reinterpret_cast<HandleObject *>(handle);
    bound->token = new_reference(table->token);
    bound->id = id;
    bound->generation = table->generations[id];
}

}  // namespace korvel
