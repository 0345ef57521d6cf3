// Handles to the entries of a KeyedHeap made with handles=True. Internal to
// keyed/.
//
// Every entry of such a heap has an id, a small number reused once its entry
// has left, carried in the entry's order word:
//
//     push number (31 bits) | id (32 bits) | -0.0 mark (1 bit)
//
// so that the entry stays 24 bytes and compares as before: push numbers are
// distinct and sit above the id, so ties still come out in push order and
// neither the id nor the mark ever decides. The tracking placement records,
// at each move of a walk, the slot of the moved entry under its id; a heap
// without handles walks with NoTracking and pays nothing.
//
// A handle names (heap, id, generation). The heap is named by a token, a
// bare object that the heap and every handle it gave out hold, so that no
// other heap can take its identity while a handle exists. An id's
// generation is bumped each time the id is freed, so a handle whose entry
// has left is told apart from a later entry under the same id.
//
// Ownership: the table owns the token and a reference to the handle type;
// a handle owns a reference to the token and to nothing else (never the
// item, never the heap).
#ifndef KORVEL_KEYED_HANDLES_H
#define KORVEL_KEYED_HANDLES_H

#include <cstdint>

#include "keyed/entries.h"
#include "keyed/entry_array.h"

namespace korvel {

// The push numbers the order word has room for. The test-only copy built
// with small push limits renumbers after a few dozen (the field keeps its
// width), and builds a heap from fewer pairs than that.
#if defined(KORVEL_SMALL_PUSH_LIMIT)
constexpr std::uint64_t kTrackedPushLimit = KORVEL_SMALL_PUSH_LIMIT;
#else
constexpr std::uint64_t kTrackedPushLimit = std::uint64_t{1} << 31;
#endif
// Renumbering gives the entries the push numbers 0 to size - 1 and the next
// one size, so a heap with handles holds fewer entries than the limit.
constexpr std::uint64_t kMaxTrackedEntries = kTrackedPushLimit - 1;
// False with MemoryError when a heap with handles cannot hold `count` entries.
bool tracked_size_allowed(std::uint64_t count);
constexpr std::uint32_t kNoId = UINT32_MAX;  // also the bound on ids in use

constexpr std::uint64_t tracked_order_word(std::uint64_t push_number, std::uint32_t id,
                                           std::uint64_t negative_zero) {
    return (push_number << 33) | (std::uint64_t{id} << 1) | negative_zero;
}
constexpr std::uint32_t id_of(std::uint64_t order) {
    return static_cast<std::uint32_t>(order >> 1);
}
constexpr std::uint64_t tracked_push_number_of(std::uint64_t order) { return order >> 33; }

// A slot or a free link, in 32 bits: a heap with handles holds fewer than
// 2^31 entries, and the narrow array halves what the walks' writes spread
// over (a pop writes one place per level).
using Place = std::uint32_t;

struct Tracking {
    Place *places;
    KORVEL_ALWAYS_INLINE void put(Entry *entries, Py_ssize_t slot, const Entry &entry) const {
        entries[slot] = entry;
        places[id_of(entry.order)] = static_cast<Place>(slot);
    }
};

struct HandleTable {
    PyObject *token;             // owned; the heap's identity, shared with its handles
    PyObject *handle_type;       // owned
    Place *places;               // by id: the entry's slot, or the next free id once freed
    std::uint64_t *generations;  // by id: how many times it was freed
    std::uint32_t issued;        // ids below this have been given out since the last reset
    std::uint32_t capacity;      // ids the two arrays have room for
    std::uint32_t free_head;     // the first freed id, or kNoId
};

struct HandleObject {
    PyObject_HEAD
    PyObject *token;  // owned; NULL only in a handle that never got an entry
    std::uint64_t generation;
    std::uint32_t id;
};

inline Tracking tracking(const HandleTable *table) { return Tracking{table->places}; }

// A table for a heap of type `heap_type`, with no ids yet. May run the
// collector. NULL with an exception set on failure.
HandleTable *new_handle_table(PyTypeObject *heap_type);
void free_handle_table(HandleTable *table);

// Room for ids up to `count` in use. False with MemoryError, unchanged.
bool reserve_ids(HandleTable *table, std::uint64_t count);
// The next id (room already reserved); its slot is set by the walk that
// places the entry.
std::uint32_t issue_id(HandleTable *table);
void free_id(HandleTable *table, std::uint32_t id);
// Every handle of the table goes stale; ids count from 0 again.
void forget_all_ids(HandleTable *table);

// Gives the entries of a fresh array (numbered 0, 1, ... in push order, in
// the plain layout) ids equal to their push numbers, in the tracked layout,
// and records their slots; the table's earlier handles go stale. Returns
// false with MemoryError, table and array unchanged.
bool give_ids(HandleTable *table, EntryArray &array);
// Records the slot of every entry after a walk that did not track them.
void record_places(HandleTable *table, const EntryArray &array);
// The arrays of `source` into `target` (a fresh table). False with
// MemoryError.
bool copy_ids(HandleTable *target, const HandleTable *source);

// The handle type, made for `module` and set as KeyedHeap.Handle. Returns
// 0, or -1 with an exception set.
int add_handle_type(PyObject *module, PyObject *heap_type);

bool is_handle(PyObject *object);

// A new handle object for `table`, not yet naming an entry (no foreign code
// runs). NULL with MemoryError.
PyObject *new_handle(HandleTable *table);
// Makes `handle` name `id` of `table` at its current generation.
void bind_handle(PyObject *handle, const HandleTable *table, std::uint32_t id);

}  // namespace korvel

#endif
