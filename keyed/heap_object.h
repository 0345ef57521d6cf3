// The KeyedHeap instance and what its methods share. Internal to keyed/.
#ifndef KORVEL_KEYED_HEAP_OBJECT_H
#define KORVEL_KEYED_HEAP_OBJECT_H

#include <cstdint>

#include "core/python_compat.h"
#include "keyed/entry_array.h"
#include "keyed/keys.h"

namespace korvel {

// Push numbers run to 2^63 (the order word keeps one bit for the -0.0
// mark); at the limit the entries are numbered afresh from 0 in their
// order, which keeps every tie where it was. The test-only copy built with
// small push limits (CMakeLists.txt) gets there after a few dozen pushes.
#if defined(KORVEL_SMALL_PUSH_LIMIT)
constexpr std::uint64_t kPushNumberLimit = KORVEL_SMALL_PUSH_LIMIT;
#else
constexpr std::uint64_t kPushNumberLimit = std::uint64_t{1} << 63;
#endif

struct HandleTable;  // keyed/handles.h

struct KeyedHeapObject {
    PyObject_HEAD
    EntryArray array;
    std::uint64_t next_push;  // the push number the next entry gets
    KeyCodec codec;
    HandleTable *handles;  // owned; NULL in a heap made without handles=True
};

inline KeyedHeapObject *as_heap(PyObject *self) {
    return reinterpret_cast<KeyedHeapObject *>(self);
}

// The next entry's order word; renumbers the entries first at the limit.
std::uint64_t take_order_word(KeyedHeapObject *heap, std::uint64_t negative_zero);

// Converts `key` for `heap`, keeping `key` and `item` (both borrowed from
// the caller) alive while a conversion runs Python code. Returns 0, or -1
// with an exception set.
int convert_key(KeyedHeapObject *heap, PyObject *key, PyObject *item, KeyWord *out);

// A new (key, item) pair for `entry`, the item's reference taken over from
// the entry when `take_item`, a new one otherwise, into `pair` (a fresh
// 2-tuple whose slots are still empty). Returns false with MemoryError, the
// pair untouched. Runs no foreign code.
bool fill_pair(KeyCodec codec, PyObject *pair, const Entry &entry, bool take_item);

// Drops the heap's entries once the heap is whole and empty.
void clear_entries(KeyedHeapObject *heap);

void fail_empty(const char *operation);

#if defined(Py_TPFLAGS_IMMUTABLETYPE)
constexpr unsigned long kImmutableType = Py_TPFLAGS_IMMUTABLETYPE;
#else
constexpr unsigned long kImmutableType = 0;  // before 3.10
#endif

// A new type made from `description` for `module` (owned by the module
// from 3.9, where the type can name it). NULL with an exception set.
PyObject *new_module_type(PyObject *module, PyType_Spec *description);

// False with TypeError unless `nargs` is `expected`.
bool check_arguments(const char *name, Py_ssize_t nargs, Py_ssize_t expected);

// Per-method definitions, in keyed/operations.cpp and keyed/drain.cpp.
PyObject *keyed_push(PyObject *self, PyObject *const *args, Py_ssize_t nargs);
PyObject *keyed_pop(PyObject *self, PyObject *const *args, Py_ssize_t nargs);
PyObject *keyed_peek(PyObject *self, PyObject *unused);
PyObject *keyed_pushpop(PyObject *self, PyObject *const *args, Py_ssize_t nargs);
PyObject *keyed_replace(PyObject *self, PyObject *const *args, Py_ssize_t nargs);
PyObject *keyed_clear(PyObject *self, PyObject *unused);
PyObject *keyed_popall(PyObject *self, PyObject *unused);
PyObject *keyed_copy(PyObject *self, PyObject *unused);
PyObject *keyed_reduce(PyObject *self, PyObject *unused);
PyObject *keyed_setstate(PyObject *self, PyObject *state);

// With handles=True, in keyed/handle_operations.cpp: push, the changes of
// the root that pop, pushpop and replace make, and the operations through a
// handle. A heap without handles never calls the first three.
PyObject *tracked_push(KeyedHeapObject *heap, PyObject *key, PyObject *item);
// Takes the entry at `slot` out (the caller took its item reference).
void take_out_tracked(KeyedHeapObject *heap, Py_ssize_t slot);
// Puts (key, item) in place of the root (whose item reference the caller
// took), a new reference to `item` kept.
void replace_tracked_root(KeyedHeapObject *heap, const KeyWord &key, PyObject *item);
PyObject *keyed_update(PyObject *self, PyObject *const *args, Py_ssize_t nargs);
PyObject *keyed_remove(PyObject *self, PyObject *handle);
PyObject *keyed_subscript(PyObject *self, PyObject *handle);
int keyed_contains(PyObject *self, PyObject *handle);

// Reads (key, item) pairs from `iterable` into `out` (empty on entry),
// numbering them from 0 in their order. Returns 0, or -1 with an exception
// set and `out` released.
int read_pairs(KeyCodec codec, PyObject *iterable, EntryArray *out);

}  // namespace korvel

#endif
