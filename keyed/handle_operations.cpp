// The operations of a heap made with handles=True: push (which gives the
// handle), the root's changes that pop, pushpop and replace make, and
// update, remove, `in` and reading through a handle.
//
// The same sequence as every other operation: convert the key, make every
// object and byte the call needs, then check the handle (a finalizer run by
// an allocation, or a key's conversion, may have removed its entry), and
// only then read and change the entries.
#include "core/ownership.h"
#include "keyed/handles.h"
#include "keyed/heap_object.h"

namespace korvel {
namespace {

const HandleObject *as_handle(PyObject *handle) {
    return reinterpret_cast<const HandleObject *>(handle);
}

bool require_handle(PyObject *object) {
    if (is_handle(object)) {
        return true;
    }
    PyErr_Format(PyExc_TypeError, "a KeyedHeap handle (from push) is expected, not %.200s",
                 Py_TYPE(object)->tp_name);
    return false;
}

bool belongs_to(const KeyedHeapObject *heap, const HandleObject *handle) {
    return heap->handles != nullptr && handle->token == heap->handles->token;
}

// A freed id has had its generation bumped, and ids at or above `issued`
// have not been given out since the table was reset.
bool names_live_entry(const HandleTable *table, const HandleObject *handle) {
    return handle->id < table->issued && table->generations[handle->id] == handle->generation;
}

// The slot of the live entry that `handle` (a handle object) names, or -1
// with KeyError.
Py_ssize_t live_slot(const KeyedHeapObject *heap, PyObject *handle) {
    const HandleObject *named = as_handle(handle);
    if (!belongs_to(heap, named)) {
        PyErr_SetString(PyExc_KeyError, "the handle belongs to another KeyedHeap");
        return -1;
    }
    if (!names_live_entry(heap->handles, named)) {
        PyErr_SetString(PyExc_KeyError,
                        "the handle's entry has left the KeyedHeap (popped, removed or cleared)");
        return -1;
    }
    return static_cast<Py_ssize_t>(heap->handles->places[named->id]);
}

// The push number for an entry placed now; at the limit the entries are
// numbered afresh in their order first, ids and slots kept track of. Called
// before any id is freed: the sort's moves record the slots of every entry
// in the array.
std::uint64_t take_push_number(KeyedHeapObject *heap) {
    if (heap->next_push >= kTrackedPushLimit) {
        EntryArray &array = heap->array;
        sort_heap_ascending(array.entries, array.size, tracking(heap->handles));
        for (Py_ssize_t slot = 0; slot < array.size; ++slot) {
            Entry &entry = array.entries[slot];
            entry.order = tracked_order_word(static_cast<std::uint64_t>(slot), id_of(entry.order),
                                             negative_zero_of(entry.order));
        }
        heap->next_push = static_cast<std::uint64_t>(array.size);
    }
    return heap->next_push++;
}

// Puts `moved` in the occupied slot `slot` of a heap of `size` entries, up
// or down from there, whichever way its order asks.
void settle(Entry *entries, Py_ssize_t size, Py_ssize_t slot, const Entry moved,
            Tracking placement) {
    if (slot > 0 && entry_less(moved, entries[(slot - 1) >> 1])) {
        climb(entries, 0, slot, moved, placement);
    } else {
        sift_down(entries, size, slot, moved, placement);
    }
}

// The (key, item) pair of the live entry `handle` names, the item's
// reference taken from the entry when `take`; its slot in `*slot`. NULL
// with an exception set.
PyObject *pair_of(KeyedHeapObject *heap, PyObject *handle, bool take, Py_ssize_t *slot) {
    if (!require_handle(handle) || live_slot(heap, handle) < 0) {
        return nullptr;
    }
    PyObject *pair = PyTuple_New(2);
    if (pair == nullptr) {
        return nullptr;
    }
    *slot = live_slot(heap, handle);  // a collection may have run a finalizer
    if (*slot < 0 || !fill_pair(heap->codec, pair, heap->array.entries[*slot], take)) {
        Py_DECREF(pair);
        return nullptr;
    }
    return pair;
}

// The next pop, push-pop or replace frees the root's id, bumping its
// generation; the walk that just put that entry at the root wrote its slot
// but not its generation, which sits in a table too large to stay in the
// cache, and the bump otherwise waits for that load. Started now, it runs
// while the caller works on this result. Always inlined, as a function
// that only prefetches is one the compiler may drop.
KORVEL_ALWAYS_INLINE void prefetch_root_generation(const KeyedHeapObject *heap) {
    const EntryArray &array = heap->array;
    if (array.size > 0) {
        KORVEL_PREFETCH(&heap->handles->generations[id_of(array.entries[0].order)]);
    }
}

}  // namespace

PyObject *tracked_push(KeyedHeapObject *heap, PyObject *key_object, PyObject *item) {
    KeyWord key;
    if (convert_key(heap, key_object, item, &key) < 0) {
        return nullptr;
    }
    HandleTable *table = heap->handles;
    PyObject *handle = new_handle(table);
    if (handle == nullptr) {
        return nullptr;
    }
    if (!tracked_size_allowed(static_cast<std::uint64_t>(heap->array.size) + 1) ||
        !make_room(heap->array, 1) ||
        !reserve_ids(table, static_cast<std::uint64_t>(table->issued) + 1)) {
        Py_DECREF(handle);  // names nothing: frees only itself
        return nullptr;
    }
    const std::uint64_t number = take_push_number(heap);
    const std::uint32_t id = issue_id(table);
    const Entry added = {key.word, tracked_order_word(number, id, key.negative_zero),
                         new_reference(item)};
    sift_up(heap->array.entries, heap->array.size, added, tracking(table));
    ++heap->array.size;
    bind_handle(handle, table, id);
    return handle;
}

void take_out_tracked(KeyedHeapObject *heap, Py_ssize_t slot) {
    EntryArray &array = heap->array;
    HandleTable *table = heap->handles;
    const Py_ssize_t last = array.size - 1;
    free_id(table, id_of(array.entries[slot].order));
    if (slot != last) {
        settle(array.entries, last, slot, array.entries[last], tracking(table));
    }
    --array.size;
    shrink_if_sparse(array);
    prefetch_root_generation(heap);
}

void replace_tracked_root(KeyedHeapObject *heap, const KeyWord &key, PyObject *item) {
    HandleTable *table = heap->handles;
    const std::uint64_t number = take_push_number(heap);  // the root stays in slot 0
    free_id(table, id_of(heap->array.entries[0].order));
    const std::uint32_t id = issue_id(table);  // the freed one, a generation on
    const Entry added = {key.word, tracked_order_word(number, id, key.negative_zero),
                         new_reference(item)};
    sift_down(heap->array.entries, heap->array.size, 0, added, tracking(table));
    prefetch_root_generation(heap);
}

PyObject *keyed_update(PyObject *self, PyObject *const *args, Py_ssize_t nargs) {
    if (!check_arguments("update", nargs, 2)) {
        return nullptr;
    }
    KeyedHeapObject *heap = as_heap(self);
    PyObject *handle = args[0];
    KeyWord key;
    if (!require_handle(handle) || convert_key(heap, args[1], handle, &key) < 0 ||
        live_slot(heap, handle) < 0) {
        return nullptr;
    }
    HandleTable *table = heap->handles;
    const std::uint32_t id = as_handle(handle)->id;
    // Ties by the time of the update: the entry takes a new push number.
    const std::uint64_t number = take_push_number(heap);
    const Py_ssize_t slot = static_cast<Py_ssize_t>(table->places[id]);
    const Entry moved = {key.word, tracked_order_word(number, id, key.negative_zero),
                         heap->array.entries[slot].item};
    settle(heap->array.entries, heap->array.size, slot, moved, tracking(table));
    Py_RETURN_NONE;
}

PyObject *keyed_remove(PyObject *self, PyObject *handle) {
    KeyedHeapObject *heap = as_heap(self);
    Py_ssize_t slot;
    PyObject *pair = pair_of(heap, handle, true, &slot);
    if (pair != nullptr) {
        take_out_tracked(heap, slot);
    }
    return pair;
}

PyObject *keyed_subscript(PyObject *self, PyObject *handle) {
    Py_ssize_t slot;
    return pair_of(as_heap(self), handle, false, &slot);
}

int keyed_contains(PyObject *self, PyObject *handle) {
    if (!require_handle(handle)) {
        return -1;
    }
    const KeyedHeapObject *heap = as_heap(self);
    const HandleObject *named = as_handle(handle);
    return belongs_to(heap, named) && names_live_entry(heap->handles, named) ? 1 : 0;
}

}  // namespace korvel
