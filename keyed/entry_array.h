// The entry array's storage: PyMem_* blocks, so that tracemalloc sees them,
// grown by an eighth (as the interpreter grows lists), by a thirty-second
// once large, and given back when three quarters of it stand empty.
//
// Ownership: a live EntryArray owns one reference to the item of each of
// its `size` entries. detach() hands the whole array over to the caller,
// leaving an empty one; release() drops the references and the block. The
// two are separate so that the heap is whole (and empty) before any
// finalizer runs.
#ifndef KORVEL_KEYED_ENTRY_ARRAY_H
#define KORVEL_KEYED_ENTRY_ARRAY_H

#include <cstddef>
#include <cstdint>

#include "core/python_compat.h"
#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif
#include "keyed/entries.h"

namespace korvel {

struct EntryArray {
    Entry *entries;
    Py_ssize_t size;
    Py_ssize_t capacity;
};

constexpr EntryArray kEmptyEntryArray = {nullptr, 0, 0};
constexpr Py_ssize_t kMaxEntries = PY_SSIZE_T_MAX / static_cast<Py_ssize_t>(sizeof(Entry));

// Sets the capacity to exactly `capacity` (>= size). Returns false with
// MemoryError set, the array unchanged, when the block cannot be had.
inline bool set_capacity(EntryArray &array, Py_ssize_t capacity) {
    if (capacity > kMaxEntries) {
        PyErr_NoMemory();
        return false;
    }
    void *block = PyMem_Realloc(array.entries, static_cast<std::size_t>(capacity) * sizeof(Entry));
    if (block == nullptr && capacity > 0) {
        PyErr_NoMemory();
        return false;
    }
    array.entries = static_cast<Entry *>(block);
    array.capacity = capacity;
    return true;
}

// A block that construction fills at once, of this many bytes, has its
// pages mapped by one call before the fill (where the system can), instead
// of by one page fault per page as the fill first writes each: a fresh
// block from the system allocator is untouched memory, and each fault costs
// more than the entries of its page take to write. Larger blocks are left
// to fault page by page: the call clears every page ahead of the fill,
// which then finds them gone from the cache and reads them back.
constexpr std::size_t kMapAheadFrom = std::size_t{1} << 16;
constexpr std::size_t kMapAheadUpTo = std::size_t{1} << 20;

// A hint: failure (an older kernel, another system) changes nothing.
inline void map_pages_ahead(const EntryArray &array) {
#if defined(MADV_POPULATE_WRITE)
    const std::size_t bytes = static_cast<std::size_t>(array.capacity) * sizeof(Entry);
    const long page = sysconf(_SC_PAGESIZE);
    if (bytes < kMapAheadFrom || bytes > kMapAheadUpTo || page <= 0) {
        return;
    }
    const std::uintptr_t mask = static_cast<std::uintptr_t>(page) - 1;
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(array.entries);
    const std::uintptr_t first = (start + mask) & ~mask;  // whole pages of the block only
    const std::uintptr_t last = (start + bytes) & ~mask;
    if (last > first) {
        static_cast<void>(
            madvise(reinterpret_cast<void *>(first), last - first, MADV_POPULATE_WRITE));
    }
#else
    static_cast<void>(array);
#endif
}

// From this many entries (1.5 MB) on, the array grows by a thirty-second
// instead of an eighth: the system allocator then grows such a block in
// place or by remapping its pages, without copying, and the spare room
// left after pushes stays within about 3% of the entries' 24 bytes. Pushing
// 10^6 entries took the same time either way (glibc, with or without its
// mmap threshold raised above the block); see docs/design.md.
constexpr Py_ssize_t kFineGrowthFrom = 1 << 16;

// Room for `more` entries beyond the current ones, with spare room when the
// array must grow. Returns false with MemoryError, unchanged.
inline bool make_room(EntryArray &array, Py_ssize_t more) {
    if (array.size + more <= array.capacity) {
        return true;
    }
    if (more > kMaxEntries - array.size) {
        PyErr_NoMemory();
        return false;
    }
    const Py_ssize_t needed = array.size + more;
    const int step = needed >= kFineGrowthFrom ? 5 : 3;
    const Py_ssize_t spare = (needed >> step) + (needed < 9 ? 3 : 6);
    const Py_ssize_t grown = needed <= kMaxEntries - spare ? needed + spare : kMaxEntries;
    return set_capacity(array, grown);
}

// After a removal: halves a large array that is three quarters empty. A
// failure to shrink is no failure: the array keeps its block.
inline void shrink_if_sparse(EntryArray &array) {
    constexpr Py_ssize_t kSmallest = 64;
    if (array.capacity > kSmallest && array.size < (array.capacity >> 2)) {
        const Py_ssize_t capacity = array.capacity >> 1;
        void *block = PyMem_Realloc(array.entries,
                                    static_cast<std::size_t>(capacity) * sizeof(Entry));
        if (block != nullptr) {
            array.entries = static_cast<Entry *>(block);
            array.capacity = capacity;
        }
    }
}

inline EntryArray detach(EntryArray &array) {
    EntryArray taken = array;
    array = kEmptyEntryArray;
    return taken;
}

// Drops the references of a detached array and frees its block. Runs the
// items' finalizers, which may do anything except reach `taken`.
inline void release(EntryArray taken) {
    for (Py_ssize_t slot = 0; slot < taken.size; ++slot) {
        Py_DECREF(taken.entries[slot].item);
    }
    PyMem_Free(taken.entries);
}

}  // namespace korvel

#endif
