// Keys as machine words. A key of either kind becomes one unsigned 64-bit
// word whose unsigned order is the heap's order, reverse included, so that
// one walk serves both kinds and both orders:
//  * int keys: the two's complement value with its sign bit flipped;
//  * float keys: the IEEE bits, all flipped for negative numbers and the
//    sign bit set for the others (the usual order-preserving map), with -0.0
//    taken as 0.0 so that the two zeros are equal keys;
//  * reverse=True: the word's complement, which reverses the order exactly.
// -0.0 is remembered in the entry's order word (its lowest bit, see
// entries.h), so that it comes back as -0.0.
#ifndef KORVEL_KEYED_KEYS_H
#define KORVEL_KEYED_KEYS_H

#include <cstdint>

#include "core/python_compat.h"

namespace korvel {

enum class KeyKind : std::uint8_t { kFloat, kInt };

struct KeyCodec {
    KeyKind kind;
    bool reverse;
};

// A converted key: the word the heap orders by, and whether the key was -0.0
// (0 or 1; always 0 for int keys).
struct KeyWord {
    std::uint64_t word;
    std::uint64_t negative_zero;
};

// Converts the Python key `key` (borrowed). Exact floats and ints convert
// without running any Python code; other objects go through __index__ or
// __float__, which may run anything. Returns 0, or -1 with TypeError (not a
// number of the heap's kind), ValueError (NaN, or an int a double cannot hold
// exactly) or OverflowError (an int key outside 64 bits, a float key beyond
// the double range).
int key_to_word(KeyCodec codec, PyObject *key, KeyWord *out);

// The Python key (a new float or int) for a stored word, or NULL with
// MemoryError. Runs no Python code and never starts the collector (floats
// and ints are not tracked by it).
PyObject *word_to_key(KeyCodec codec, std::uint64_t word, std::uint64_t negative_zero);

}  // namespace korvel

#endif
