// Reference ownership spelled in types, so that no one counts increments and
// decrements by eye. The rules:
//  * A bare PyObject * is borrowed: someone else keeps it alive.
//  * Hold keeps a borrowed object alive while foreign code (a comparison, a
//    finalizer) runs that could drop its last reference; the reference it
//    takes is returned when the scope ends.
//  * Owned is a reference this code answers for: `steal` adopts one it has
//    (a slot's reference leaving the list), `new_ref` takes a fresh one. It is
//    released when the scope ends, on every path, unless `hand_on()` first
//    passes it to the list or to the caller.
//  * new_reference() is a fresh reference handed straight on (a result).
//  * Both types are one pointer with no virtual functions: inlined, they
//    compile to the Py_INCREF/Py_DECREF pairs they replace. Hold cannot be
//    copied or moved; Owned can only be moved.
#ifndef KORVEL_CORE_OWNERSHIP_H
#define KORVEL_CORE_OWNERSHIP_H

#include "core/python_compat.h"

namespace korvel {

class Hold {
public:
    explicit Hold(PyObject *object) : object_(object) { Py_INCREF(object_); }
    Hold(const Hold &) = delete;
    Hold &operator=(const Hold &) = delete;
    ~Hold() { Py_DECREF(object_); }

private:
    PyObject *object_;
};

inline PyObject *new_reference(PyObject *object) {
    Py_INCREF(object);
    return object;
}

class Owned {
public:
    static Owned steal(PyObject *object) { return Owned(object); }
    static Owned new_ref(PyObject *object) { Py_INCREF(object); return Owned(object); }
    Owned(Owned &&other) noexcept : object_(other.hand_on()) {}
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;
    ~Owned() { Py_XDECREF(object_); }

    PyObject *hand_on() {  // gives the reference away; nothing is owned after
        PyObject *object = object_;
        object_ = nullptr;
        return object;
    }

private:
    explicit Owned(PyObject *object) : object_(object) {}
    PyObject *object_;
};

}  // namespace korvel

#endif
