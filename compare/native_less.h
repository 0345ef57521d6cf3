// Less-than for pairs of the same exact built-in type, answered without the
// interpreter's rich comparison.
//
// Why the guard may be skipped for these pairs: comparing two exact ints,
// floats, canonical strings, or tuples walked through such items runs no
// Python code and cannot release the interpreter's lock. So neither operand
// can be freed while it is compared, the list cannot change size or move its
// item array, and the hold and the size re-check of the guarded comparison
// have nothing to protect. The answer is the one the rich comparison would
// give, bit for bit: these types' own less-than reads the same values the
// same way. Exact built-in types are static types, whose objects' class can
// never be assigned, so the type read here is the type for good.
//
// Nothing here raises. What the rich comparison would refuse is left to it:
// a tuple that C code is still filling has empty slots, and a walk that
// meets one (against anything but another empty slot) is undecided, so that
// the interpreter's own comparison raises its SystemError. Empty slots of the
// list itself are refused before the native order is asked (see
// guarded_compare.h).
//
// One difference remains, and it is sound: the rich comparison spends a
// level of recursion budget before it asks the operands and raises
// RecursionError when none is left; an answer given here spends none. The
// budget is the interpreter's recursion limit up to 3.11 (which Python
// frames spend too) and a fixed C recursion budget from 3.12 on (1500
// levels on 3.12, 10000 on 3.13, not set by sys.setrecursionlimit).
//
// Everything else is `kUndecided` and goes through the guarded comparison
// unchanged: subclasses of any kind (bool, named tuples), pairs of different
// types, strings not yet canonical, and a tuple walk that meets a pair of
// any other kind, before any foreign code has run.
#ifndef KORVEL_COMPARE_NATIVE_LESS_H
#define KORVEL_COMPARE_NATIVE_LESS_H

#include <cstdint>
#include <cstring>

#include "core/portability.h"
#include "compare/int_layout.h"
#include "compare/object_layout.h"

namespace korvel {

// The native order's own answer, kept apart from the rich comparison's
// 1/0/-1: kUndecided is not a truth value and must never be read as one.
// The decided answers have the values of the truths they stand for, so that
// turning one into the rich comparison's result costs nothing.
enum class NativeAnswer : int { kNotLess = 0, kLess = 1, kUndecided = 2 };
constexpr NativeAnswer kNotLess = NativeAnswer::kNotLess;
constexpr NativeAnswer kLess = NativeAnswer::kLess;
constexpr NativeAnswer kUndecided = NativeAnswer::kUndecided;

namespace native_detail {

// Three-way results for the items inside a tuple walk: an equal pair moves on.
enum Order : int { kBefore = -1, kSame = 0, kAfter = 1, kUnknown = 2 };

inline Order order_of(Py_ssize_t x, Py_ssize_t y) {
    return x < y ? kBefore : (y < x ? kAfter : kSame);
}

// Integer order by magnitude and sign, as the interpreter orders them: more
// signed digits means larger; an equal count is settled by the most
// significant digit that differs, reversed for negative numbers.
// Kept out of line: rare next to one-digit ints, and inlined it would crowd
// the registers of every sift loop that the other pairs take.
KORVEL_NOINLINE inline Order order_of_long_ints(PyObject *a, PyObject *b) {
    const Py_ssize_t size_a = int_signed_digit_count(a);
    const Py_ssize_t size_b = int_signed_digit_count(b);
    if (size_a != size_b) {
        return size_a < size_b ? kBefore : kAfter;
    }
    const digit *digits_a = int_digits(a);
    const digit *digits_b = int_digits(b);
    for (Py_ssize_t i = (size_a < 0 ? -size_a : size_a) - 1; i >= 0; --i) {
        if (digits_a[i] != digits_b[i]) {
            const bool smaller = digits_a[i] < digits_b[i];
            return smaller == (size_a > 0) ? kBefore : kAfter;
        }
    }
    return kSame;
}

inline Order order_of_ints(PyObject *a, PyObject *b) {
    digit digit_a;
    digit digit_b;
    if (int_positive_digit_pair(a, b, &digit_a, &digit_b)) {
        return digit_a < digit_b ? kBefore : (digit_b < digit_a ? kAfter : kSame);
    }
    Py_ssize_t x;
    Py_ssize_t y;
    if (int_compact_pair(a, b, &x, &y)) {
        return order_of(x, y);
    }
    return order_of_long_ints(a, b);
}

// NaN is unordered: neither less, nor equal, so a walk stops at it and the
// pair's less-than, false, decides. -0.0 and 0.0 are equal.
inline Order order_of_floats(PyObject *a, PyObject *b) {
    const double x = PyFloat_AS_DOUBLE(a);
    const double y = PyFloat_AS_DOUBLE(b);
    if (x < y) {
        return kBefore;
    }
    return x == y ? kSame : kAfter;
}

template <typename Unit>
inline Order order_of_units(const void *a, Py_ssize_t length_a, const void *b,
                            Py_ssize_t length_b) {
    const Unit *x = static_cast<const Unit *>(a);
    const Unit *y = static_cast<const Unit *>(b);
    const Py_ssize_t common = length_a < length_b ? length_a : length_b;
    for (Py_ssize_t i = 0; i < common; ++i) {
        if (x[i] != y[i]) {
            return x[i] < y[i] ? kBefore : kAfter;
        }
    }
    return order_of(length_a, length_b);
}

// Byte order of two one-byte strings' first `common` units. Most pairs
// differ within their first eight bytes, which are compared as one number
// before memcmp is asked about the rest.
inline int compare_bytes(const void *a, const void *b, Py_ssize_t common) {
    constexpr Py_ssize_t kWord = 8;
    if (common < kWord) {
        return std::memcmp(a, b, static_cast<size_t>(common));
    }
    const std::uint64_t head_a = load_big_endian_64(a);
    const std::uint64_t head_b = load_big_endian_64(b);
    if (head_a != head_b) {
        return head_a < head_b ? -1 : 1;
    }
    return std::memcmp(static_cast<const char *>(a) + kWord,
                       static_cast<const char *>(b) + kWord,
                       static_cast<size_t>(common - kWord));
}

// Code-point order. Canonical strings store each code point in the
// narrowest unit that fits all of them, so one-byte strings compare as bytes.
// Kept out of line: inlined into a sift loop it would take registers from
// the int and float pairs there.
KORVEL_NOINLINE inline Order order_of_strs(PyObject *a, PyObject *b) {
    if (!str_is_canonical(a) || !str_is_canonical(b)) {
        return kUnknown;
    }
    const Py_ssize_t length_a = str_length(a);
    const Py_ssize_t length_b = str_length(b);
    const int kind = str_kind(a);
    const int kind_b = str_kind(b);
    const void *data_a = str_data(a);
    const void *data_b = str_data(b);
    if (kind == kind_b) {
        switch (kind) {
        case PyUnicode_1BYTE_KIND: {
            const Py_ssize_t common = length_a < length_b ? length_a : length_b;
            const int bytes = compare_bytes(data_a, data_b, common);
            if (bytes != 0) {
                return bytes < 0 ? kBefore : kAfter;
            }
            return order_of(length_a, length_b);
        }
        case PyUnicode_2BYTE_KIND:
            return order_of_units<Py_UCS2>(data_a, length_a, data_b, length_b);
        default:
            return order_of_units<Py_UCS4>(data_a, length_a, data_b, length_b);
        }
    }
    const Py_ssize_t common = length_a < length_b ? length_a : length_b;
    for (Py_ssize_t i = 0; i < common; ++i) {
        const Py_UCS4 x = PyUnicode_READ(kind, data_a, i);
        const Py_UCS4 y = PyUnicode_READ(kind_b, data_b, i);
        if (x != y) {
            return x < y ? kBefore : kAfter;
        }
    }
    return order_of(length_a, length_b);
}

// The order of two compact ASCII strings of at least eight characters each
// when their first eight differ; kSame when it is not that simple (another
// kind of string, a shorter one, or equal heads), for order_of_strs to settle.
// Small enough to stay in the sift loops: most string pairs end here.
inline Order order_of_ascii_heads(PyObject *a, PyObject *b) {
    constexpr Py_ssize_t kWord = 8;
    if (!str_is_compact_ascii(a) || !str_is_compact_ascii(b) ||
        compact_ascii_length(a) < kWord || compact_ascii_length(b) < kWord) {
        return kSame;
    }
    const std::uint64_t head_a = load_big_endian_64(compact_ascii_data(a));
    const std::uint64_t head_b = load_big_endian_64(compact_ascii_data(b));
    if (head_a == head_b) {
        return kSame;
    }
    return head_a < head_b ? kBefore : kAfter;
}

// The order of two tuple items of one exact scalar type; kUnknown for any
// other pair, tuples included, and for ints when `Ints` refuses them.
template <IntOrder Ints>
inline Order order_of_scalars(PyObject *a, PyObject *b) {
    PyTypeObject *type = Py_TYPE(a);
    if (type != Py_TYPE(b)) {
        return kUnknown;
    }
    if (Ints == IntOrder::kNative && type == &PyLong_Type) {
        return order_of_ints(a, b);
    }
    if (type == &PyFloat_Type) {
        return order_of_floats(a, b);
    }
    if (type == &PyUnicode_Type) {
        return order_of_strs(a, b);
    }
    return kUnknown;
}

inline NativeAnswer answer(Order order) {
    switch (order) {
    case kBefore:
        return kLess;
    case kUnknown:
        return kUndecided;
    default:
        return kNotLess;
    }
}

// A tuple's less-than is decided by the first pair of items that are not
// equal; an item is always equal to itself (even a NaN), and a tuple that
// runs out first is the lesser. The walk gives up, having called nothing,
// at the first pair it cannot order natively.
// Kept out of line: the sift loops call it only for what tuple_less below
// does not settle at once.
template <IntOrder Ints>
KORVEL_NOINLINE inline NativeAnswer tuple_walk_less(PyObject *a, PyObject *b) {
    const Py_ssize_t length_a = PyTuple_GET_SIZE(a);
    const Py_ssize_t length_b = PyTuple_GET_SIZE(b);
    const Py_ssize_t common = length_a < length_b ? length_a : length_b;
    for (Py_ssize_t i = 0; i < common; ++i) {
        PyObject *x = PyTuple_GET_ITEM(a, i);
        PyObject *y = PyTuple_GET_ITEM(b, i);
        if (x == y) {
            continue;
        }
        // A tuple still being filled (by tuple(iterable) while the iterator
        // runs, say) has empty slots that Python code can reach through the
        // collector. Two empty slots are the same, as above; one against an
        // item is for the rich comparison, which raises SystemError for it.
        if (x == nullptr || y == nullptr) {
            return kUndecided;
        }
        const Order order = order_of_scalars<Ints>(x, y);
        if (order != kSame) {
            return answer(order);
        }
    }
    return length_a < length_b ? kLess : kNotLess;
}

// The commonest tuples lead with a small non-negative int (a priority) that
// differs between the two: their first items alone decide, in the sift
// loop. Every other pair takes the whole walk.
template <IntOrder Ints>
inline NativeAnswer tuple_less(PyObject *a, PyObject *b) {
    if (Ints == IntOrder::kNative && PyTuple_GET_SIZE(a) > 0 && PyTuple_GET_SIZE(b) > 0) {
        PyObject *x = PyTuple_GET_ITEM(a, 0);
        PyObject *y = PyTuple_GET_ITEM(b, 0);
        digit digit_x;
        digit digit_y;
        if (x != nullptr && y != nullptr && Py_TYPE(x) == &PyLong_Type &&
            Py_TYPE(y) == &PyLong_Type && int_positive_digit_pair(x, y, &digit_x, &digit_y) &&
            digit_x != digit_y) {
            return digit_x < digit_y ? kLess : kNotLess;
        }
    }
    return tuple_walk_less<Ints>(a, b);
}

}  // namespace native_detail

// The rich comparison's 1 or 0 for a decided answer (never kUndecided).
inline int truth_of(NativeAnswer decided) { return static_cast<int>(decided); }

// Is `a` less than `b`? kLess or kNotLess when the pair could be ordered
// without running foreign code, kUndecided when the guarded comparison must
// answer. `a` and `b` are borrowed and stay untouched. With `Ints` kGeneric
// exact ints are undecided too, alone or inside tuples (compare/int_layout.h).
template <IntOrder Ints>
inline NativeAnswer native_less(PyObject *a, PyObject *b) {
#if defined(KORVEL_GENERIC_COMPARE)
    // Tests and benchmarks build this variant to compare the two paths.
    static_cast<void>(a);
    static_cast<void>(b);
    return kUndecided;
#else
    using namespace native_detail;
    PyTypeObject *type = Py_TYPE(a);
    // Only the exact built-in types below qualify, each named by its type
    // object, so a subclass or any class made in Python falls through all of
    // them; the common pairs pay for no other test.
    if (type != Py_TYPE(b)) {
        return kUndecided;
    }
    if (Ints == IntOrder::kNative && type == &PyLong_Type) {
        return order_of_ints(a, b) == kBefore ? kLess : kNotLess;
    }
    if (type == &PyFloat_Type) {
        return PyFloat_AS_DOUBLE(a) < PyFloat_AS_DOUBLE(b) ? kLess : kNotLess;
    }
    if (type == &PyTuple_Type) {
        return tuple_less<Ints>(a, b);
    }
    if (type == &PyUnicode_Type) {
        const Order heads = order_of_ascii_heads(a, b);
        if (heads != kSame) {
            return heads == kBefore ? kLess : kNotLess;
        }
        return answer(order_of_strs(a, b));
    }
    return kUndecided;
#endif
}

}  // namespace korvel

#endif
