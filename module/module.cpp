// The module's identity: its definition, method table, texts and the one
// exported symbol, the init function.
#include "construct/construct.h"
#include "core/portability.h"
#include "functions/functions.h"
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
PyMethodDef methods[] = {
    {"heappush", KORVEL_FAST(_korvel_heappush), METH_FASTCALL, kHeappushDoc},
    {"heappushpop", KORVEL_FAST(_korvel_heappushpop), METH_FASTCALL, kHeappushpopDoc},
    {"heappop", _korvel_heappop, METH_O, kHeappopDoc},
    {"heapreplace", KORVEL_FAST(_korvel_heapreplace), METH_FASTCALL, kHeapreplaceDoc},
    {"heapify", _korvel_heapify, METH_O, kHeapifyDoc},
    {"_heappop_max", _korvel__heappop_max, METH_O, kHeappopMaxDoc},
    {"_heapify_max", _korvel__heapify_max, METH_O, kHeapifyMaxDoc},
    {"_heapreplace_max", KORVEL_FAST(_korvel__heapreplace_max), METH_FASTCALL,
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
    methods,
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

#undef KORVEL_FAST

}  // namespace
}  // namespace korvel

KORVEL_INIT_FUNC PyInit__korvel(void) {
    PyObject *module = PyModule_Create2(&korvel::module_definition, korvel::kApiVersion);
    if (module == nullptr) {
        return nullptr;
    }
    if (korvel::attach_about(module) < 0) {
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}
