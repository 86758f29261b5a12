// The kelto_sdk Python module: its members and their registration. Each member
// converts its arguments, calls one C++ entry point and converts the result.

#include <new>
#include <string>

#include "convert.hpp"
#include "guarded.hpp"
#include "kelto/harness/catalog.hpp"
#include "kelto/sdk/version.hpp"
#include "python.hpp"

namespace kelto::py {
namespace {

constexpr const char* kDefaultPreset = "solo";

// ---- PyHarness ---------------------------------------------------------------

struct PyHarnessObject {
  PyObject_HEAD
  std::string preset;
};

PyTypeObject* harness_type = nullptr;

PyObject* new_harness(PyTypeObject* type, std::string preset) {
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  PyObject* self = alloc(type, 0);
  if (!self) return nullptr;
  new (&reinterpret_cast<PyHarnessObject*>(self)->preset) std::string(std::move(preset));
  return self;
}

bool parse_preset(PyObject* args, PyObject* kwargs, const char* format, std::string& preset) {
  static const char* keywords[] = {"preset", nullptr};
  PyObject* preset_object = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(keywords),
                                   &preset_object)) {
    return false;
  }
  preset = kDefaultPreset;
  return !preset_object || to_text(preset_object, "preset", preset);
}

PyObject* harness_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    std::string preset;
    if (!parse_preset(args, kwargs, "|O:PyHarness", preset)) return nullptr;
    return new_harness(type, std::move(preset));
  });
}

void harness_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  reinterpret_cast<PyHarnessObject*>(self)->preset.~basic_string();
  auto free_slot = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_slot(self);
  Py_DECREF(type);
}

PyObject* harness_repr(PyObject* self) {
  return guarded([&] {
    const auto& preset = reinterpret_cast<PyHarnessObject*>(self)->preset;
    return new_str("PyHarness(preset='" + preset + "')");
  });
}

PyType_Slot harness_slots[] = {
    {Py_tp_doc, const_cast<char*>("PyHarness(preset=\"solo\")\n--\n\n")},
    {Py_tp_new, reinterpret_cast<void*>(harness_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(harness_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(harness_repr)},
    {0, nullptr},
};

PyType_Spec harness_spec = {
    "kelto_sdk.PyHarness",
    sizeof(PyHarnessObject),
    0,
    Py_TPFLAGS_DEFAULT,
    harness_slots,
};

// ---- functions -----------------------------------------------------------------

PyObject* create_harness(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    std::string preset;
    if (!parse_preset(args, kwargs, "|O:create_harness", preset)) return nullptr;
    return new_harness(harness_type, std::move(preset));
  });
}

PyObject* list_presets(PyObject*, PyObject*) {
  return guarded([] { return new_str_list(harness::catalog::kPresets); });
}

PyObject* list_detectors(PyObject*, PyObject*) {
  return guarded([] { return new_str_list(harness::catalog::kDetectors); });
}

PyObject* list_strategies(PyObject*, PyObject*) {
  return guarded([] { return new_str_list(harness::catalog::kStrategies); });
}

PyObject* list_observers(PyObject*, PyObject*) {
  return guarded([] { return new_str_list(harness::catalog::kObservers); });
}

PyObject* get_version(PyObject*, PyObject*) {
  return guarded([] { return new_str(kVersion); });
}

// ---- registration ----------------------------------------------------------------

template <class Function>
constexpr PyCFunction as_cfunction(Function function) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

// The text before "--" is each member's signature; none has a docstring.
PyMethodDef create_harness_def = {"create_harness", as_cfunction(create_harness),
                                  METH_VARARGS | METH_KEYWORDS,
                                  "create_harness(preset=\"solo\")\n--\n\n"};
PyMethodDef list_presets_def = {"list_presets", list_presets, METH_NOARGS,
                                "list_presets()\n--\n\n"};
PyMethodDef list_detectors_def = {"list_detectors", list_detectors, METH_NOARGS,
                                  "list_detectors()\n--\n\n"};
PyMethodDef list_strategies_def = {"list_strategies", list_strategies, METH_NOARGS,
                                   "list_strategies()\n--\n\n"};
PyMethodDef list_observers_def = {"list_observers", list_observers, METH_NOARGS,
                                  "list_observers()\n--\n\n"};
PyMethodDef get_version_def = {"get_version", get_version, METH_NOARGS, "get_version()\n--\n\n"};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "kelto_sdk", "", -1, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// Adds `value` (a new reference, or nullptr after an error) under `name`.
bool add_member(PyObject* module, const char* name, PyObject* value) {
  if (!value) return false;
  if (PyModule_AddObject(module, name, value) != 0) {
    Py_DECREF(value);
    return false;
  }
  return true;
}

bool add_function(PyObject* module, PyMethodDef& def) {
  Ref module_name(PyUnicode_FromString("kelto_sdk"));
  if (!module_name) return false;
  return add_member(module, def.ml_name, PyCFunction_NewEx(&def, nullptr, module_name.get()));
}

PyObject* create_module() {
  Ref module(PyModule_Create(&module_def));
  if (!module) return nullptr;

  // Members in their documented order.
  auto* type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&harness_spec));
  if (!type) return nullptr;
  harness_type = type;
  Py_INCREF(type);  // the module keeps one reference, harness_type another
  if (!add_member(module.get(), "PyHarness", reinterpret_cast<PyObject*>(type))) return nullptr;

  for (PyMethodDef* def : {&create_harness_def, &list_presets_def, &list_detectors_def,
                           &list_strategies_def, &list_observers_def, &get_version_def}) {
    if (!add_function(module.get(), *def)) return nullptr;
  }
  return module.release();
}

}  // namespace
}  // namespace kelto::py

PyMODINIT_FUNC PyInit_kelto_sdk() {
  return kelto::py::guarded([] { return kelto::py::create_module(); });
}
