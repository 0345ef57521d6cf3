// Whether exact ints may take the native order, decided once at import.
//
// The native order reads an int's digits as the headers it was compiled
// with lay them out (compare/object_layout.h). From 3.14 the interpreter
// says what layout it actually uses; if that is not the compiled one, the
// module is given the entry points whose native order refuses ints, and
// ints take the guarded rich comparison like any other pair (still correct,
// only slower). Before 3.14 the layout is fixed per version and the headers
// are the word for it.
#ifndef KORVEL_COMPARE_INT_LAYOUT_H
#define KORVEL_COMPARE_INT_LAYOUT_H

#include "core/python_compat.h"

namespace korvel {

// Chosen per entry point at compile time: each sift loop is built once for
// each, so neither pays a test for the other.
enum class IntOrder {
    kNative,   // exact int pairs are ordered by reading their digits
    kGeneric,  // exact ints go through the guarded rich comparison
};

// Digits ordered least significant first, and stored in the machine's own
// byte order: what the int readers assume besides the digit type itself.
inline bool int_layout_is_the_compiled_one() {
#if defined(KORVEL_FOREIGN_INT_LAYOUT)
    return false;  // tests build a copy that takes any layout for foreign
#elif PY_VERSION_HEX >= 0x030E0000
    const PyLongLayout *layout = PyLong_GetNativeLayout();
    const int machine_endianness = PY_LITTLE_ENDIAN ? -1 : 1;
    return layout->bits_per_digit == PyLong_SHIFT && layout->digit_size == sizeof(digit) &&
           layout->digits_order == -1 && layout->digit_endianness == machine_endianness;
#else
    return true;
#endif
}

}  // namespace korvel

#endif
