// Documentation strings of the method table. The first line is the signature
// the interpreter turns into __text_signature__ ("$module" is the module,
// "/" ends the positional-only parameters); the text after the blank line
// becomes __doc__.
#ifndef KORVEL_FUNCTION_DOCS_H
#define KORVEL_FUNCTION_DOCS_H

namespace korvel {

// Supplies the constant texts that both method tables in module/module.cpp point to, so the native
// and generic entry points show identical help. Each literal must open with its row's exact method
// name and keep the `--` line and blank line after the signature; otherwise the interpreter finds
// no signature and shows the whole string as the doc.
constexpr const char kHeappushDoc[] =
    "heappush($module, heap, item, /)\n--\n\n"
    "Push item onto heap, maintaining the heap invariant.";

// No push happens unless the root is less than the item: with heap [2, 5] and item 2, the item
// comes straight back and the list is untouched. An empty heap also returns the item.
constexpr const char kHeappushpopDoc[] =
    "heappushpop($module, heap, item, /)\n--\n\n"
    "Push item on the heap, then pop and return the smallest item from the heap.\n"
    "\n"
    "The combined action runs more efficiently than heappush() followed by\n"
    "a separate call to heappop().";

constexpr const char kHeappopDoc[] =
    "heappop($module, heap, /)\n--\n\n"
    "Pop the smallest item off the heap, maintaining the heap invariant.";

// The root leaves without being compared with the item: heap [1, 3, 5] and item 0 return 1 and
// leave 0 at the root. An empty heap raises IndexError.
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

// The leading underscore belongs to the method name, so the signature must carry it too.
constexpr const char kHeappopMaxDoc[] =
    "_heappop_max($module, heap, /)\n--\n\n"
    "Maxheap variant of heappop.";

constexpr const char kHeapifyMaxDoc[] =
    "_heapify_max($module, heap, /)\n--\n\n"
    "Maxheap variant of heapify.";

constexpr const char kHeapreplaceMaxDoc[] =
    "_heapreplace_max($module, heap, item, /)\n--\n\n"
    "Maxheap variant of heapreplace.";

}  // namespace korvel

#endif
