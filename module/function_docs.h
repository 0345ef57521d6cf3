// Documentation strings of the method table. The first line is the signature
// the interpreter turns into __text_signature__ ("$module" is the module,
// "/" ends the positional-only parameters); the text after the blank line
// becomes __doc__.
#ifndef KORVEL_FUNCTION_DOCS_H
#define KORVEL_FUNCTION_DOCS_H

namespace korvel {

// Supplies the help text that both method tables in module.cpp point to, so the native and generic
// int variants of a function read the same to callers. The interpreter keeps a pointer to the text
// rather than a copy, which static storage satisfies. It splits off the signature only when the
// text starts with the row's own function name and "(", and the signature ends in ")", a newline,
// "--" and a blank line. Otherwise the whole string shows up as __doc__, so renaming a row means
// editing its text too.
constexpr const char kHeappushDoc[] =
    "heappush($module, heap, item, /)\n--\n\n"
    "Push item onto heap, maintaining the heap invariant.";

// With heap [3, 5], item 4 returns 3 and leaves [4, 5]; item 1 comes straight back.
constexpr const char kHeappushpopDoc[] =
    "heappushpop($module, heap, item, /)\n--\n\n"
    "Push item on the heap, then pop and return the smallest item from the heap.\n"
    "\n"
    "The combined action runs more efficiently than heappush() followed by\n"
    "a separate call to heappop().";

constexpr const char kHeappopDoc[] =
    "heappop($module, heap, /)\n--\n\n"
    "Pop the smallest item off the heap, maintaining the heap invariant.";

// With heap [3, 5] and item 1, a bare call returns 3 and leaves [1, 5]; the condition in the text
// skips that call.
constexpr const char kHeapreplaceDoc[] =
    "heapreplace($module, heap, item, /)\n--\n\n"
    "Pop and return the current smallest value, and add the new item.\n"
    "\n"
    "This is more efficient than heappop() followed by heappush(), and can be\n"
    "more appropriate when using a fixed-size heap.  Note that the value\n"
    "returned may be larger than item!  That constrains reasonable uses of\n"
    "this routine unless written as part of a conditional replacement:\n"
    "\n"
    "    if item > heap[0]:\n"
    "        item = heapreplace(heap, item)";

constexpr const char kHeapifyDoc[] =
    "heapify($module, heap, /)\n--\n\n"
    "Transform list into a heap, in-place, in O(len(heap)) time.";

// The row using this text shares its entry point with heappop_max, so a behaviour change there
// affects both descriptions.
constexpr const char kHeappopMaxDoc[] =
    "_heappop_max($module, heap, /)\n--\n\n"
    "Maxheap variant of heappop.";

constexpr const char kHeapifyMaxDoc[] =
    "_heapify_max($module, heap, /)\n--\n\n"
    "Maxheap variant of heapify.";

constexpr const char kHeapreplaceMaxDoc[] =
    "_heapreplace_max($module, heap, item, /)\n--\n\n"
    "Maxheap variant of heapreplace.";

// The public max-heap set, described in the module's own words.
constexpr const char kHeappushMaxDoc[] =
    "heappush_max($module, heap, item, /)\n--\n\n"
    "Add item to the max-heap, keeping its largest item at index 0.";

// With heap [9, 4], item 7 returns 9 and leaves [7, 4]; item 9 ties with the root and is returned
// itself.
constexpr const char kHeappushpopMaxDoc[] =
    "heappushpop_max($module, heap, item, /)\n--\n\n"
    "Add item to the max-heap, then remove and return the largest item.\n"
    "\n"
    "When the heap is empty or item is not smaller than heap[0], item itself\n"
    "comes back and the heap is left as it was. One step, cheaper than\n"
    "heappush_max() followed by heappop_max().";

constexpr const char kHeappopMaxPublicDoc[] =
    "heappop_max($module, heap, /)\n--\n\n"
    "Remove and return the largest item of the max-heap, keeping it a max-heap.";

// With heap [5, 2] and item 8, this returns 5 and leaves [8, 2], where heappushpop_max() returns
// 8.
constexpr const char kHeapreplaceMaxPublicDoc[] =
    "heapreplace_max($module, heap, item, /)\n--\n\n"
    "Remove and return the largest item of the max-heap, and add item.\n"
    "\n"
    "The heap keeps its size. The item returned may be smaller than item,\n"
    "which then sits at index 0; heappushpop_max() returns the larger of\n"
    "the two instead.";

constexpr const char kHeapifyMaxPublicDoc[] =
    "heapify_max($module, heap, /)\n--\n\n"
    "Rearrange the list into a max-heap, in place, in linear time.";

}  // namespace korvel

#endif
