// The KeyedHeap type's docstrings. Each method's opens with its signature
// block, which the interpreter turns into __text_signature__.
#ifndef KORVEL_KEYED_KEYED_DOCS_H
#define KORVEL_KEYED_KEYED_DOCS_H

namespace korvel {

// Supplies the text that help() and __doc__ show; the slot, method and attribute tables in
// keyed_heap_type.cpp point at the heap's strings. For a method, the interpreter looks for the
// method's own name and an opening parenthesis at the start, then for the line of two dashes and
// the blank line after it. Text that lacks either is shown whole, with no signature taken from it.
inline constexpr const char kKeyedHeapDoc[] =
    "KeyedHeap(iterable=(), *, keys=float, reverse=False)\n"
    "\n"
    "A priority queue of (key, item) pairs whose keys are numbers held\n"
    "natively: keys=float holds floats (and ints that a float holds exactly),\n"
    "keys=int holds 64-bit signed ints. The smallest key comes out first, or\n"
    "the largest with reverse=True; equal keys come out in the order they\n"
    "went in, with no counter to write. Items are never compared.\n"
    "\n"
    "The iterable holds (key, item) pairs, taken in its order as if pushed\n"
    "one by one; construction takes linear time.\n"
    "\n"
    "With handles=True, push returns a handle to its entry, through which\n"
    "update(handle, key) moves it, remove(handle) takes it out, heap[handle]\n"
    "reads its (key, item) and `handle in heap` says whether it is still in.";

// The slash matches METH_FASTCALL, which passes no keywords. key_to_word refuses an inexact int
// rather than rounding it: with float keys, 2**53 + 1 raises ValueError while 2**53 + 2 is taken.
inline constexpr const char kPushDoc[] =
    "push($self, key, item, /)\n"
    "--\n"
    "\n"
    "Add item with priority key. Returns the entry's handle when the heap\n"
    "was made with handles=True, None otherwise.";

inline constexpr const char kPopDoc[] =
    "pop($self, /)\n"
    "--\n"
    "\n"
    "Remove and return the first (key, item) pair. IndexError if empty.";

inline constexpr const char kPeekDoc[] =
    "peek($self, /)\n"
    "--\n"
    "\n"
    "Return the first (key, item) pair without removing it. IndexError if\n"
    "empty.";

// With (0.0, 'a') first, pushpop(-0.0, 'b') returns the pair of 'a', since both zeros convert to
// the same key word.
inline constexpr const char kPushpopDoc[] =
    "pushpop($self, key, item, /)\n"
    "--\n"
    "\n"
    "Push (key, item), then pop and return the first pair: the pushed pair\n"
    "itself when it would come out before every entry (or the heap is empty).\n"
    "A key equal to the first entry's comes out after it.";

// Unlike pushpop, the old first pair leaves even when the new key precedes it: with 2.0 first,
// replace(1.0, x) returns the 2.0 pair.
inline constexpr const char kReplaceDoc[] =
    "replace($self, key, item, /)\n"
    "--\n"
    "\n"
    "Pop and return the first (key, item) pair, then push (key, item).\n"
    "IndexError if empty, and then nothing is pushed.";

// Giving an entry the key it already has still costs it its place among equal keys.
inline constexpr const char kUpdateDoc[] =
    "update($self, handle, key, /)\n"
    "--\n"
    "\n"
    "Give the entry of handle the priority key. Among equal keys it comes\n"
    "out after the entries pushed or updated before. KeyError if the entry\n"
    "has left the heap or the handle is another heap's.";

inline constexpr const char kRemoveDoc[] =
    "remove($self, handle, /)\n"
    "--\n"
    "\n"
    "Remove the entry of handle and return its (key, item) pair. KeyError if\n"
    "the entry has left the heap or the handle is another heap's.";

inline constexpr const char kHandleDoc[] =
    "The handle of one entry of a KeyedHeap made with handles=True, given\n"
    "by push. It names the entry while the entry is in its heap, and refers\n"
    "to nothing else: not the item, not the heap.";

// Reports whether the heap owns a handle table; the attribute has no setter.
inline constexpr const char kHandlesDoc[] = "True when push returns handles to its entries.";

inline constexpr const char kPopallDoc[] =
    "popall($self, /)\n"
    "--\n"
    "\n"
    "Remove every entry and return them as a list of (key, item) pairs in\n"
    "the order pop would give them.";

inline constexpr const char kClearDoc[] =
    "clear($self, /)\n"
    "--\n"
    "\n"
    "Remove every entry.";

inline constexpr const char kCopyDoc[] =
    "copy($self, /)\n"
    "--\n"
    "\n"
    "A shallow copy: the same items, keys and tie order, in a heap of its own.";

inline constexpr const char kReduceDoc[] =
    "__reduce__($self, /)\n"
    "--\n"
    "\n"
    "Pickling support.";

inline constexpr const char kSetstateDoc[] =
    "__setstate__($self, state, /)\n"
    "--\n"
    "\n"
    "Unpickling support: replaces the contents with those of state.";

// Counts capacity, not length, times the entry size; the items themselves are left out.
inline constexpr const char kSizeofDoc[] =
    "__sizeof__($self, /)\n"
    "--\n"
    "\n"
    "Size in bytes of the heap and its entry array, spare room included.";

// The value is the type object itself, not its name, so it can be passed back as keys=.
inline constexpr const char kKeysDoc[] = "The key kind: float or int.";
// Only the key word is complemented, so ties still come out in push order.
inline constexpr const char kReverseDoc[] = "True when the largest key comes out first.";

}  // namespace korvel

#endif
