// The module's identity: its definition, method tables, texts and the one
// exported symbol, the init function.
#include "compare/int_layout.h"
#include "construct/construct.h"
#include "core/portability.h"
#include "functions/functions.h"
#include "keyed/keyed_heap.h"
#include "module/function_docs.h"
#include "module_texts.h"  // generated from module/texts/ at build time

namespace korvel {
namespace {

// The interpreter's API version that the module was written against (3.8).
constexpr int kApiVersion = 1013;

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
    {nullptr, nullptr, 0, nullptr},
};

// Writable only because module creation takes it by non-constant pointer;
// nothing here ever changes it. m_size -1: single-phase init, no state.
PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "_korvel",
    kModuleDoc,
    -1,
    methods<IntOrder::kNative>,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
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

#undef KORVEL_FAST

}  // namespace
}  // namespace korvel

KORVEL_INIT_FUNC PyInit__korvel(void) {
    PyObject *module = PyModule_Create2(&korvel::module_definition, korvel::kApiVersion);
    if (module == nullptr) {
        return nullptr;
    }
    if (korvel::match_int_layout(module) < 0 || korvel::attach_about(module) < 0 ||
        korvel::add_keyed_heap_type(module) < 0) {
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}
