// The key conversions that keys.h does not inline: the refusals, ints as
// float keys, ints beyond one digit, and objects converted through
// __float__ or __index__.
#include "keyed/keys.h"

#include "core/ownership.h"

namespace korvel {
namespace {

// Every int of at most 53 bits has an exact double.
constexpr long long kExactDoubleLimit = 1LL << 53;

void fail_inexact_int() {
    PyErr_SetString(PyExc_ValueError,
                    "int key has no exact float value (a KeyedHeap with keys=int holds it)");
}

// Whether a double holds `value` exactly: its magnitude, less its trailing
// zero bits, has at most 53 bits. Counted in integers, not by converting
// and back, which an x87 unit (i386) does in extended precision and so
// finds exact where a double is not.
bool fits_double_exactly(long long value) {
    if (value >= -kExactDoubleLimit && value <= kExactDoubleLimit) {
        return true;
    }
    std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value)
                                        : static_cast<std::uint64_t>(value);
    while ((magnitude & 1) == 0) {
        magnitude >>= 1;
    }
    return magnitude < (std::uint64_t{1} << 53);
}

bool has_index(PyObject *key) {
    PyNumberMethods *number = Py_TYPE(key)->tp_as_number;
    return number != nullptr && number->nb_index != nullptr;
}

bool has_float(PyObject *key) {
    PyNumberMethods *number = Py_TYPE(key)->tp_as_number;
    return number != nullptr && number->nb_float != nullptr;
}

}  // namespace

namespace keys_detail {

void fail_wrong_type(KeyCodec codec, PyObject *key) {
    PyErr_Format(PyExc_TypeError,
                 codec.kind == KeyKind::kFloat
                     ? "a KeyedHeap with float keys takes a float or an int as key, not %.200s"
                     : "a KeyedHeap with int keys takes an int as key, not %.200s",
                 Py_TYPE(key)->tp_name);
}

int fail_nan() {
    PyErr_SetString(PyExc_ValueError, "a KeyedHeap key cannot be NaN");
    return -1;
}

// An int (any int object, subclasses read as their value) as a float key.
int store_int_as_float(KeyCodec codec, PyObject *number, KeyWord *out) {
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(number, &overflow);
    if (value == -1 && PyErr_Occurred()) {
        return -1;
    }
    if (overflow == 0) {
        if (!fits_double_exactly(value)) {
            fail_inexact_int();
            return -1;
        }
        return store_float(codec, static_cast<double>(value), out);
    }
    const double rounded = PyLong_AsDouble(number);
    if (rounded == -1.0 && PyErr_Occurred()) {
        return -1;  // OverflowError: beyond the double range
    }
    // Beyond 64 bits: exact when the double's own int is the same number.
    // The base type's comparison, never a subclass's override.
    PyObject *back = PyLong_FromDouble(rounded);
    if (back == nullptr) {
        return -1;
    }
    Owned back_owned = Owned::steal(back);
    PyObject *equal = PyLong_Type.tp_richcompare(back, number, Py_EQ);
    if (equal == nullptr) {
        return -1;
    }
    const bool exact = equal == Py_True;
    Py_DECREF(equal);
    if (!exact) {
        fail_inexact_int();
        return -1;
    }
    return store_float(codec, rounded, out);
}

int store_int_key(KeyCodec codec, PyObject *number, KeyWord *out) {
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(number, &overflow);
    if (value == -1 && PyErr_Occurred()) {
        return -1;
    }
    if (overflow != 0) {
        PyErr_SetString(PyExc_OverflowError,
                        "int key does not fit in 64 bits (a KeyedHeap with keys=int holds "
                        "-2**63 to 2**63 - 1)");
        return -1;
    }
    store_int(codec, value, out);
    return 0;
}

// Objects that are neither float nor int: __float__ (then __index__, as
// float() does) for float keys, __index__ for int keys. Runs Python code.
int convert_other(KeyCodec codec, PyObject *key, KeyWord *out) {
    // Complex numbers have a __float__ that only refuses, up to 3.9: refused
    // here with the same message on every version.
    if (codec.kind == KeyKind::kFloat && has_float(key) && !PyComplex_Check(key)) {
        const double value = PyFloat_AsDouble(key);
        if (value == -1.0 && PyErr_Occurred()) {
            return -1;
        }
        return store_float(codec, value, out);
    }
    if (!has_index(key)) {
        fail_wrong_type(codec, key);
        return -1;
    }
    PyObject *index = PyNumber_Index(key);
    if (index == nullptr) {
        return -1;
    }
    Owned index_owned = Owned::steal(index);
    return codec.kind == KeyKind::kFloat ? store_int_as_float(codec, index, out)
                                         : store_int_key(codec, index, out);
}

}  // namespace keys_detail

}  // namespace korvel
