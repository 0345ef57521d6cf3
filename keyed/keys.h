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

#include <cmath>
#include <cstdint>
#include <cstring>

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

// Converts the Python key `key` (borrowed). Floats and ints (subclasses
// read as their value) convert without running any Python code; other
// objects go through __index__ or __float__, which may run anything.
// Returns 0, or -1 with TypeError (not a number of the heap's kind),
// ValueError (NaN, or an int a double cannot hold exactly) or OverflowError
// (an int key outside 64 bits, a float key beyond the double range).
inline int key_to_word(KeyCodec codec, PyObject *key, KeyWord *out);

// The Python key (a new float or int) for a stored word, or NULL with
// MemoryError. Runs no Python code and never starts the collector (floats
// and ints are not tracked by it).
inline PyObject *word_to_key(KeyCodec codec, std::uint64_t word, std::uint64_t negative_zero);

// -- the maps, inline: every push and pop goes through them -------------------

namespace keys_detail {

constexpr std::uint64_t kTopBit = std::uint64_t{1} << 63;

inline std::uint64_t float_word(double value, std::uint64_t *negative_zero) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    *negative_zero = 0;
    if (value == 0.0) {  // both zeros: one key, the sign kept aside
        *negative_zero = bits >> 63;
        bits = 0;
    }
    return (bits & kTopBit) != 0 ? ~bits : bits | kTopBit;
}

inline void store_int(KeyCodec codec, long long value, KeyWord *out) {
    const std::uint64_t word = static_cast<std::uint64_t>(value) ^ kTopBit;
    out->word = codec.reverse ? ~word : word;
    out->negative_zero = 0;
}

// Out of line, in keys.cpp: the refusals, ints as float keys, ints beyond
// one digit, and every other object.
int fail_nan();
void fail_wrong_type(KeyCodec codec, PyObject *key);
int store_int_as_float(KeyCodec codec, PyObject *number, KeyWord *out);
int store_int_key(KeyCodec codec, PyObject *number, KeyWord *out);
int convert_other(KeyCodec codec, PyObject *key, KeyWord *out);

inline int store_float(KeyCodec codec, double value, KeyWord *out) {
    if (std::isnan(value)) {
        return fail_nan();
    }
    const std::uint64_t word = float_word(value, &out->negative_zero);
    out->word = codec.reverse ? ~word : word;
    return 0;
}

// An int of one digit (3.12's compact form, read through its documented
// accessors) needs no call.
inline int store_int_key_inline(KeyCodec codec, PyObject *number, KeyWord *out) {
#if PY_VERSION_HEX >= 0x030C0000
    PyLongObject *as_long = reinterpret_cast<PyLongObject *>(number);
    if (PyUnstable_Long_IsCompact(as_long)) {
        store_int(codec, static_cast<long long>(PyUnstable_Long_CompactValue(as_long)), out);
        return 0;
    }
#endif
    return store_int_key(codec, number, out);
}

}  // namespace keys_detail

inline int key_to_word(KeyCodec codec, PyObject *key, KeyWord *out) {
    using namespace keys_detail;
    if (codec.kind == KeyKind::kFloat) {
        if (PyFloat_Check(key)) {  // a subclass's value read directly, no __float__
            return store_float(codec, PyFloat_AS_DOUBLE(key), out);
        }
        if (PyLong_Check(key)) {
            return store_int_as_float(codec, key, out);
        }
    } else {
        if (PyLong_Check(key)) {
            return store_int_key_inline(codec, key, out);
        }
        if (PyFloat_Check(key)) {
            fail_wrong_type(codec, key);
            return -1;
        }
    }
    return convert_other(codec, key, out);
}

inline PyObject *word_to_key(KeyCodec codec, std::uint64_t word, std::uint64_t negative_zero) {
    using keys_detail::kTopBit;
    if (codec.reverse) {
        word = ~word;
    }
    if (codec.kind == KeyKind::kInt) {
        return PyLong_FromLongLong(static_cast<long long>(word ^ kTopBit));
    }
    std::uint64_t bits = (word & kTopBit) != 0 ? word & ~kTopBit : ~word;
    if (negative_zero != 0) {
        bits = kTopBit;
    }
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return PyFloat_FromDouble(value);
}

}  // namespace korvel

#endif
