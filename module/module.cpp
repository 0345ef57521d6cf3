// The module's identity: its definition, method tables, texts and the one
// exported symbol, the init function.
#include "compare/int_layout.h"
#include "construct/construct.h"
#include "core/ownership.h"
#include "core/portability.h"
#include "functions/functions.h"
#include "keyed/keyed_heap.h"
#include "module/function_docs.h"
#include "module_texts.h"  // generated from module/texts/ at build time

namespace korvel {
namespace {

// METH_FASTCALL rows store their function under the generic PyCFunction
// type; the interpreter calls it back with the fast signature. A macro rather
// than a function keeps the table an address constant, so it needs no
// run-time initialisation.
#define KORVEL_FAST(f) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f))

// Row order is the order in which the functions become module attributes.
// One table per int order: the module is made from the native one, and the
// generic one replaces its functions when the interpreter's int layout is
// not the one the native order reads (compare/int_layout.h).
template <IntOrder Ints>
PyMethodDef methods[] = {
    {"heappush", KORVEL_FAST(_korvel_heappush<Ints>), METH_FASTCALL, kHeappushDoc},
    {"heappushpop", KORVEL_FAST(_korvel_heappushpop<Ints>), METH_FASTCALL, kHeappushpopDoc},
    {"heappop", _korvel_heappop<Ints>, METH_O, kHeappopDoc},
    {"heapreplace", KORVEL_FAST(_korvel_heapreplace<Ints>), METH_FASTCALL, kHeapreplaceDoc},
    {"heapify", _korvel_heapify<Ints>, METH_O, kHeapifyDoc},
    {"_heappop_max", _korvel__heappop_max<Ints>, METH_O, kHeappopMaxDoc},
    {"_heapify_max", _korvel__heapify_max<Ints>, METH_O, kHeapifyMaxDoc},
    {"_heapreplace_max", KORVEL_FAST(_korvel__heapreplace_max<Ints>), METH_FASTCALL,
     kHeapreplaceMaxDoc},
    // The public max-heap set, after the first eight so that their order
    // stays; heappop_max and heapify_max share the underscore names' entry
    // points.
    {"heappush_max", KORVEL_FAST(_korvel_heappush_max<Ints>), METH_FASTCALL, kHeappushMaxDoc},
    {"heappushpop_max", KORVEL_FAST(_korvel_heappushpop_max<Ints>), METH_FASTCALL,
     kHeappushpopMaxDoc},
    {"heappop_max", _korvel__heappop_max<Ints>, METH_O, kHeappopMaxPublicDoc},
    {"heapreplace_max", KORVEL_FAST(_korvel_heapreplace_max<Ints>), METH_FASTCALL,
     kHeapreplaceMaxPublicDoc},
    {"heapify_max", _korvel__heapify_max<Ints>, METH_O, kHeapifyMaxPublicDoc},
    {nullptr, nullptr, 0, nullptr},
};

// Decodes the essay strictly and attaches it as __about__. Returns 0, or -1
// with an exception set, having released whatever it made.
int attach_about(PyObject *module) {
    PyObject *about = PyUnicode_DecodeUTF8(kAbout, kAboutSize, nullptr);
    if (about == nullptr) {
        return -1;
    }
    // PyModule_AddObject steals the reference only when it succeeds.
    if (PyModule_AddObject(module, "__about__", about) < 0) {
        Py_DECREF(about);
        return -1;
    }
    return 0;
}

// Gives the module the entry points that order exact ints generically when
// the interpreter stores them otherwise than the native order reads them.
// The new functions take the old ones' places, so the attribute order stays.
// Returns 0, or -1 with an exception set.
int match_int_layout(PyObject *module) {
    if (int_layout_is_the_compiled_one()) {
        return 0;
    }
    return PyModule_AddFunctions(module, methods<IntOrder::kGeneric>);
}

// The single-phase module that the first releases made had its attributes
// in this order: the functions, __about__, and then __file__, which the
// loader added once init had returned. With multi-phase init the loader sets
// __file__ before the exec slot runs; taking it out and putting it back
// after the module's own attributes keeps the order that callers saw.
// Returns 0, or -1 with an exception set.
int keep_file_last(PyObject *module) {
    PyObject *namespace_dict = PyModule_GetDict(module);  // borrowed
    PyObject *file = PyDict_GetItemString(namespace_dict, "__file__");  // borrowed
    if (file == nullptr) {
        return 0;  // loaded from no file (an embedded module, or one made by hand)
    }
    const Hold keep_file(file);  // the dict's reference goes with the key
    if (PyDict_DelItemString(namespace_dict, "__file__") < 0) {
        return -1;
    }
    return PyDict_SetItemString(namespace_dict, "__file__", file);
}

// The exec slot: what every new module object gets, in every interpreter
// that imports the module, one small step a line. Each step returns 0, or
// -1 with an exception set; the import machinery releases the module on
// failure.
int exec_module(PyObject *module) {
    if (match_int_layout(module) < 0) {
        return -1;
    }
    if (attach_about(module) < 0) {
        return -1;
    }
    if (add_keyed_heap_type(module) < 0) {  // a type of this module's own
        return -1;
    }
    return keep_file_last(module);
}

// Not constant: the interpreter's definition refers to it by non-constant
// pointer; nothing here ever changes it. Slots take their values as object
// pointers, the exec function included; the cast in place (not a function
// that makes it) keeps the table an address constant, with no run-time
// initialisation.
PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void *>(exec_module)},
#if PY_VERSION_HEX >= 0x030C0000
    // The module keeps no state and no objects of its own, so an
    // interpreter with its own lock may import it. No Py_mod_gil slot: on a
    // free-threaded build the import re-enables the lock, as for every
    // module that does not say otherwise.
    {Py_mod_multiple_interpreters, Py_MOD_PER_INTERPRETER_GIL_SUPPORTED},
#endif
    {0, nullptr},
};

// Writable because PyModuleDef_Init fills in its base; nothing else ever
// changes it. m_size 0: multi-phase init, and no per-module state.
PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "_korvel",
    kModuleDoc,
    0,
    methods<IntOrder::kNative>,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

#undef KORVEL_FAST

}  // namespace
}  // namespace korvel

// Returns the definition, not a module: the interpreter makes one module
// object per import from it (one per interpreter) and runs exec_module on it.
KORVEL_INIT_FUNC PyInit__korvel(void) { return PyModuleDef_Init(&korvel::module_definition); }
