// The kelto_sdk Python module: its members and their registration. Each member
// converts its arguments, calls one C++ entry point and converts the result.

#include <cstring>
#include <new>
#include <string>

#include "convert.hpp"
#include "guarded.hpp"
#include "kelto/harness/catalog.hpp"
#include "kelto/harness/runner.hpp"
#include "kelto/sdk/simulated_agent.hpp"
#include "kelto/sdk/version.hpp"
#include "python.hpp"
#include "serve.hpp"
#include "supervisor.hpp"

namespace kelto::py {
namespace {

// The signature strings in the tables below repeat these defaults as text (preset="solo",
// turns=4), so a change here needs the same change there.
constexpr const char* kDefaultPreset = "solo";
constexpr std::uint64_t kDefaultTurns = 4;
// The largest 32-bit unsigned value: run_simulated narrows turns to std::uint32_t, and this limit
// keeps that cast from dropping bits.
constexpr std::uint64_t kMaxTurns = 0xFFFFFFFF;

// ---- HarnessRunResult ------------------------------------------------------------

struct RunResultObject {
  // Python allocates this memory without running a C++ constructor, so new_run_result builds the
  // member in place and run_result_dealloc destroys it by hand. The object header has to stay
  // first for the casts from PyObject* to hold.
  PyObject_HEAD harness::HarnessRunResult result;
};

// Null until create_module fills it, and new_run_result depends on it. The pointer owns one
// reference to the type.
PyTypeObject* run_result_type = nullptr;

const harness::HarnessRunResult& result_of(PyObject* self) {
  return reinterpret_cast<RunResultObject*>(self)->result;
}

}  // namespace

// Returns a new reference, or nullptr with the allocator's error set. It sits outside the unnamed
// namespace so that other source files can link to it.
PyObject* new_run_result(harness::HarnessRunResult result) {
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(run_result_type, Py_tp_alloc));
  PyObject* self = alloc(run_result_type, 0);
  if (!self) return nullptr;
  new (&reinterpret_cast<RunResultObject*>(self)->result)
      harness::HarnessRunResult(std::move(result));
  return self;
}

namespace {

// Without this slot the type would inherit object's constructor, and HarnessRunResult() would
// yield an object whose C++ member was never constructed but would still be destroyed by
// run_result_dealloc.
PyObject* run_result_new(PyTypeObject*, PyObject*, PyObject*) {
  PyErr_SetString(PyExc_TypeError, "No constructor defined for HarnessRunResult");
  return nullptr;
}

// The order matters: destroy the C++ member, free the memory, then drop the reference that an
// instance of a heap type holds on its type. The type is read first because self is gone by then.
void run_result_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  reinterpret_cast<RunResultObject*>(self)->result.~HarnessRunResult();
  reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free))(self);
  Py_DECREF(type);
}

// Success is printed in lower case, unlike Python's True and False, for example
// HarnessRunResult(agent_id='a', success=true, obs=4, det=1, int=0).
PyObject* run_result_repr(PyObject* self) {
  return guarded([&] {
    const auto& r = result_of(self);
    return new_str("HarnessRunResult(agent_id='" + r.agent_id + "', success=" +
                   (r.success ? "true" : "false") + ", obs=" + std::to_string(r.observation_count) +
                   ", det=" + std::to_string(r.detection_count) +
                   ", int=" + std::to_string(r.intervention_count) + ")");
  });
}

// The getters need no guarded wrapper: they only read a field and call a CPython function, which
// reports failure by returning nullptr. run_result_to_dict calls them directly too.
PyObject* get_agent_id(PyObject* self, void*) {
  return new_str(result_of(self).agent_id);
}
PyObject* get_success(PyObject* self, void*) {
  return PyBool_FromLong(result_of(self).success);
}
PyObject* get_observation_count(PyObject* self, void*) {
  return PyLong_FromUnsignedLongLong(result_of(self).observation_count);
}
PyObject* get_detection_count(PyObject* self, void*) {
  return PyLong_FromUnsignedLongLong(result_of(self).detection_count);
}
PyObject* get_intervention_count(PyObject* self, void*) {
  return PyLong_FromUnsignedLongLong(result_of(self).intervention_count);
}

PyObject* run_result_to_dict(PyObject* self, PyObject*) {
  return guarded([&]() -> PyObject* {
    Ref dict(PyDict_New());
    if (!dict) return nullptr;
    const struct {
      const char* key;
      PyObject* (*get)(PyObject*, void*);
    } members[] = {
        {"agent_id", get_agent_id},
        {"success", get_success},
        {"observation_count", get_observation_count},
        {"detection_count", get_detection_count},
        {"intervention_count", get_intervention_count},
    };
    for (const auto& member : members) {
      Ref value(member.get(self, nullptr));
      // PyDict_SetItemString takes its own reference, unlike PyList_SetItem, so the getter's
      // reference must still be released by value.
      if (!value || PyDict_SetItemString(dict.get(), member.key, value.get()) != 0) return nullptr;
    }
    return dict.release();
  });
}

// Null setters make the attributes read-only. The table in run_result_to_dict lists the same
// names, so a new field has to be added to both.
PyGetSetDef run_result_getset[] = {
    {"agent_id", get_agent_id, nullptr, nullptr, nullptr},
    {"success", get_success, nullptr, nullptr, nullptr},
    {"observation_count", get_observation_count, nullptr, nullptr, nullptr},
    {"detection_count", get_detection_count, nullptr, nullptr, nullptr},
    {"intervention_count", get_intervention_count, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef run_result_methods[] = {
    {"to_dict", run_result_to_dict, METH_NOARGS, "to_dict($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot run_result_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(run_result_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(run_result_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(run_result_repr)},
    {Py_tp_getset, run_result_getset},
    {Py_tp_methods, run_result_methods},
    {0, nullptr},
};

PyType_Spec run_result_spec = {
    "kelto_sdk.HarnessRunResult", sizeof(RunResultObject), 0, Py_TPFLAGS_DEFAULT, run_result_slots,
};

// ---- runs ----------------------------------------------------------------------------

// Runs the simulated agent under the preset's harness on a private runtime.
// Other Python threads go on meanwhile: the run never calls back into Python.
PyObject* run_simulated(std::string task, const std::string& preset, std::uint64_t turns,
                        bool dry_run) {
  // The request is complete before the GIL is let go: task and preset are already C++ strings, so
  // the run needs no Python object. The qualified harness::parse_preset interprets the name,
  // whereas this namespace's own parse_preset reads call arguments.
  harness::RunRequest request{
      std::make_shared<sdk::SimulatedAgent>(sdk::SimulatedAgentConfig{
          "py-agent", static_cast<std::uint32_t>(turns), true, sdk::AgentFramework::solo}),
      std::move(task), harness::parse_preset(preset), dry_run};
  // Declared outside the block so that it outlives it. The block ends before the result object is
  // allocated, since Python objects may only be created with the GIL held.
  harness::RunOutcome outcome;
  {
    WithoutGil released;
    outcome = harness::run_blocking(request);
  }
  // The exception ends in the calling member's guarded wrapper, which turns it into RuntimeError,
  // so run_simulated must be called from inside guarded.
  if (auto* error = std::get_if<sdk::AgentError>(&outcome)) throw sdk::AgentFailure(*error);
  return new_run_result(std::get<harness::HarnessRunResult>(std::move(outcome)));
}

// Parses (task, preset="solo", turns=4) for quick_run and PyHarness.run_with.
bool parse_run_arguments(PyObject* args, PyObject* kwargs, const char* format, std::string& task,
                         std::string& preset, std::uint64_t& turns) {
  // The names pair up by position with the O units of the format, and a null ends the list. The
  // format's text after the colon is the function name CPython uses in its own error messages.
  static const char* keywords[] = {"task", "preset", "turns", nullptr};
  PyObject* task_object = nullptr;
  PyObject* preset_object = nullptr;
  PyObject* turns_object = nullptr;
  // Fetching plain objects leaves the type checks to to_text and to_unsigned, whose messages name
  // the argument. The references are borrowed, so nothing is released here.
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(keywords), &task_object,
                                   &preset_object, &turns_object)) {
    return false;
  }
  // Defaults go in first and are replaced only by arguments that were passed. An explicit None
  // counts as passed, so preset=None is a TypeError. turns=0 is accepted, while turns=4294967296
  // is one above kMaxTurns and raises OverflowError.
  preset = kDefaultPreset;
  turns = kDefaultTurns;
  // Stops at the first bad argument, so no later conversion runs with an error pending.
  return to_text(task_object, "task", task) &&
         (!preset_object || to_text(preset_object, "preset", preset)) &&
         (!turns_object || to_unsigned(turns_object, "turns", kMaxTurns, turns));
}

bool parse_task(PyObject* args, PyObject* kwargs, const char* format, std::string& task) {
  static const char* keywords[] = {"task", nullptr};
  PyObject* task_object = nullptr;
  return PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(keywords),
                                     &task_object) &&
         to_text(task_object, "task", task);
}

// ---- PyHarness ---------------------------------------------------------------

struct PyHarnessObject {
  // Built in place by new_harness and destroyed by harness_dealloc, for the same reason as the
  // member of RunResultObject.
  PyObject_HEAD std::string preset;
};

// Set by create_module. create_harness relies on it, whereas harness_new is handed the type by
// Python.
PyTypeObject* harness_type = nullptr;

PyObject* new_harness(PyTypeObject* type, std::string preset) {
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  PyObject* self = alloc(type, 0);
  if (!self) return nullptr;
  // The allocator returns raw bytes, not a live std::string, so a plain assignment would be
  // undefined behaviour; placement new starts the string's lifetime.
  new (&reinterpret_cast<PyHarnessObject*>(self)->preset) std::string(std::move(preset));
  return self;
}

// Serves harness_new and create_harness. It checks only that the preset is a str; the name is not
// interpreted until a run passes it to harness::parse_preset.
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

// Filling the preset in tp_new rather than tp_init means the string exists before Python code can
// hold the object.
PyObject* harness_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    std::string preset;
    if (!parse_preset(args, kwargs, "|O:PyHarness", preset)) return nullptr;
    return new_harness(type, std::move(preset));
  });
}

// Follows the same order as run_result_dealloc, with the reference to the type dropped last.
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

// The reference is valid only while self lives. The caller of a method keeps self alive for the
// whole call, which covers the run.
const std::string& preset_of(PyObject* self) {
  return reinterpret_cast<PyHarnessObject*>(self)->preset;
}

PyObject* harness_run(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    std::string task;
    if (!parse_task(args, kwargs, "O:run", task)) return nullptr;
    return run_simulated(std::move(task), preset_of(self), kDefaultTurns, false);
  });
}

// The instance is not consulted, hence the unnamed first parameter: without a preset argument the
// run uses "solo", whatever preset the object holds. Apart from the name in argument errors it
// works like quick_run.
PyObject* harness_run_with(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    std::string task, preset;
    std::uint64_t turns = 0;
    if (!parse_run_arguments(args, kwargs, "O|OO:run_with", task, preset, turns)) return nullptr;
    return run_simulated(std::move(task), preset, turns, false);
  });
}

// Differs from harness_run only in the name used in argument errors and in the dry_run flag placed
// in the request.
PyObject* harness_dry_run(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    std::string task;
    if (!parse_task(args, kwargs, "O:dry_run", task)) return nullptr;
    return run_simulated(std::move(task), preset_of(self), kDefaultTurns, true);
  });
}

PyMethodDef harness_methods[] = {
    {"run", as_cfunction(harness_run), METH_VARARGS | METH_KEYWORDS, "run($self, task)\n--\n\n"},
    {"run_with", as_cfunction(harness_run_with), METH_VARARGS | METH_KEYWORDS,
     "run_with($self, task, preset=\"solo\", turns=4)\n--\n\n"},
    {"dry_run", as_cfunction(harness_dry_run), METH_VARARGS | METH_KEYWORDS,
     "dry_run($self, task)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// CPython splits the doc text at the "--" line and exposes the first part as __text_signature__.
// That works only if the text begins with the type's own name, so renaming the type means editing
// both.
PyType_Slot harness_slots[] = {
    {Py_tp_doc, const_cast<char*>("PyHarness(preset=\"solo\")\n--\n\n")},
    {Py_tp_new, reinterpret_cast<void*>(harness_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(harness_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(harness_repr)},
    {Py_tp_methods, harness_methods},
    {0, nullptr},
};

// The default flags leave out Py_TPFLAGS_BASETYPE, so Python code cannot subclass PyHarness.
PyType_Spec harness_spec = {
    "kelto_sdk.PyHarness", sizeof(PyHarnessObject), 0, Py_TPFLAGS_DEFAULT, harness_slots,
};

// ---- functions -----------------------------------------------------------------

PyObject* create_harness(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    std::string preset;
    if (!parse_preset(args, kwargs, "|O:create_harness", preset)) return nullptr;
    return new_harness(harness_type, std::move(preset));
  });
}

PyObject* quick_run(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    std::string task, preset;
    std::uint64_t turns = 0;
    if (!parse_run_arguments(args, kwargs, "O|OO:quick_run", task, preset, turns)) return nullptr;
    return run_simulated(std::move(task), preset, turns, false);
  });
}

// The catalogue is copied into a new list on each call, so a caller may change the list without
// affecting later calls. The other list_ functions work the same way.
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

// The text before "--" is each member's signature; none has a docstring.
PyMethodDef create_harness_def = {"create_harness", as_cfunction(create_harness),
                                  METH_VARARGS | METH_KEYWORDS,
                                  "create_harness(preset=\"solo\")\n--\n\n"};
PyMethodDef quick_run_def = {"quick_run", as_cfunction(quick_run), METH_VARARGS | METH_KEYWORDS,
                             "quick_run(task, preset=\"solo\", turns=4)\n--\n\n"};
PyMethodDef list_presets_def = {"list_presets", list_presets, METH_NOARGS,
                                "list_presets()\n--\n\n"};
PyMethodDef list_detectors_def = {"list_detectors", list_detectors, METH_NOARGS,
                                  "list_detectors()\n--\n\n"};
PyMethodDef list_strategies_def = {"list_strategies", list_strategies, METH_NOARGS,
                                   "list_strategies()\n--\n\n"};
PyMethodDef list_observers_def = {"list_observers", list_observers, METH_NOARGS,
                                  "list_observers()\n--\n\n"};
PyMethodDef get_version_def = {"get_version", get_version, METH_NOARGS, "get_version()\n--\n\n"};
PyMethodDef serve_def = {"serve", as_cfunction(serve), METH_VARARGS | METH_KEYWORDS,
                         "serve(port=3000, max_sessions=10000, *, idle_timeout=3600)\n--\n\n"
                         "Start the Kelto dashboard server.\n"
                         "Tries port 3000, then 3001, 3002... until it finds a free one.\n"
                         "Keeps at most max_sessions sessions, dropping the oldest finished one,\n"
                         "and runs at most as many: past that a new live session is refused.\n"
                         "A live session whose agent reports nothing for idle_timeout seconds\n"
                         "ends as failed."};

// The size -1 tells CPython that the module keeps state in globals, here the type pointers, and
// does not support sub-interpreters. The method table is null because create_module adds the
// functions one by one.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "kelto_sdk", "", -1, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// Adds `value` (a new reference, or nullptr after an error) under `name`.
bool add_member(PyObject* module, const char* name, PyObject* value) {
  if (!value) return false;
  // PyModule_AddObject takes over the reference only on success; after a failure it still has to
  // be dropped here.
  if (PyModule_AddObject(module, name, value) != 0) {
    Py_DECREF(value);
    return false;
  }
  return true;
}

// The function object keeps a pointer to def, so def must outlive it; the definitions passed in
// are globals. The module name becomes the function's __module__.
bool add_function(PyObject* module, PyMethodDef& def) {
  Ref module_name(PyUnicode_FromString("kelto_sdk"));
  if (!module_name) return false;
  return add_member(module, def.ml_name, PyCFunction_NewEx(&def, nullptr, module_name.get()));
}

// Each step returns early with the failing call's error still set, and the Ref then releases the
// partly filled module.
PyObject* create_module() {
  Ref module(PyModule_Create(&module_def));
  if (!module) return nullptr;

  // Members in their documented order.
  for (auto [type_spec, type] :
       {std::pair{&run_result_spec, &run_result_type}, std::pair{&harness_spec, &harness_type}}) {
    auto* created = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(type_spec));
    if (!created) return nullptr;
    *type = created;
    Py_INCREF(created);  // the module keeps one reference, the pointer above another
    // Skips the module prefix, so "kelto_sdk.PyHarness" is added as "PyHarness". A spec name must
    // contain a dot, because strchr would otherwise return null.
    const char* name = std::strchr(type_spec->name, '.') + 1;
    if (!add_member(module.get(), name, reinterpret_cast<PyObject*>(created))) return nullptr;
  }

  for (PyMethodDef* def :
       {&create_harness_def, &quick_run_def, &list_presets_def, &list_detectors_def,
        &list_strategies_def, &list_observers_def, &get_version_def, &serve_def}) {
    if (!add_function(module.get(), *def)) return nullptr;
  }

  // Beyond the documented members.
  auto* supervisor = PyType_FromSpec(&supervisor_spec);
  // A null from PyType_FromSpec needs no check of its own, as add_member returns false for it and
  // leaves the error pending.
  if (!add_member(module.get(), "Supervisor", supervisor)) return nullptr;
  return module.release();
}

}  // namespace
}  // namespace kelto::py

PyMODINIT_FUNC PyInit_kelto_sdk() {
  // Returning nullptr makes the import fail with the pending Python error.
  return kelto::py::guarded([] { return kelto::py::create_module(); });
}
