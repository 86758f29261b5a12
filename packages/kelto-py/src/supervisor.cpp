/*
 * Wraps a harness live session as a Python type, so that Python code can feed it events one at a
 * time and get a verdict back for each. An event arrives as a dict or JSON text, becomes a JSON
 * value, then a typed event; the session judges it and the verdict goes back to Python as JSON.
 * Construction checks every argument before the object is allocated. Recording and closing share
 * the one session held in the object, and closing also leaves a verdict there for a later read.
 * The interpreter lock is given up only around session calls that may wait.
 */
#include "supervisor.hpp"

#include <cmath>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

#include "convert.hpp"
#include "guarded.hpp"
#include "kelto/harness/live_session.hpp"
#include "kelto/sdk/event_json.hpp"

namespace kelto::py {
namespace {

using nlohmann::json;

// Python allocates this as raw memory, so no C++ constructor or destructor runs by itself:
// supervisor_new builds both members in place and supervisor_dealloc destroys them. A member added
// here needs a line in both.
struct SupervisorObject {
  // Set once in supervisor_new and kept until deallocation. Closing does not reset it, so it can
  // still be asked whether it is closed.
  PyObject_HEAD std::unique_ptr<harness::LiveSession> session;
  std::optional<harness::Verdict> closing;  // what closing the session found
};

// Dereferences without a check, which holds because supervisor_new returns an object only after a
// session was made for it.
harness::LiveSession& session_of(PyObject* self) {
  return *reinterpret_cast<SupervisorObject*>(self)->session;
}

// ---- Python values to JSON ---------------------------------------------------

// Converts a dict, list, str, int, float, bool or None; anything else, and
// NaN or an infinity, sets ValueError naming where it stands.
bool to_json(PyObject* object, const std::string& where, json& out);

// Returns false so that a caller can set the error and leave in one statement.
bool fail_at(const std::string& where, const char* what) {
  PyErr_Format(PyExc_ValueError, "event member '%s': %s", where.c_str(), what);
  return false;
}

// The top level has an empty path, so its members get no leading dot. With the list index added in
// to_json, a NaN in {"a": {"b": [1, nan]}} is reported at 'a.b[1]'.
std::string member_path(const std::string& where, const std::string& key) {
  return where.empty() ? key : where + "." + key;
}

// Recurses through to_json for each value. On failure, out may hold the members converted so far,
// so callers drop it.
bool dict_to_json(PyObject* dict, const std::string& where, json& out) {
  out = json::object();
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  Py_ssize_t position = 0;
  // PyDict_Next lends key and value without a new reference, and the dict must not change size
  // during the walk.
  while (PyDict_Next(dict, &position, &key, &value)) {
    std::string name;
    // Tested before to_text so that a key such as 1 is reported with the path of the dict that
    // holds it.
    if (!PyUnicode_Check(key)) return fail_at(where, "keys must be text");
    if (!to_text(key, "key", name)) return false;
    json member;
    if (!to_json(value, member_path(where, name), member)) return false;
    out[name] = std::move(member);
  }
  return true;
}

bool to_json(PyObject* object, const std::string& where, json& out) {
  if (object == Py_None) {
    out = nullptr;
  } else if (PyBool_Check(object)) {
    out = object == Py_True;
  } else if (PyLong_Check(object)) {
    int overflow = 0;
    // Reports the direction of an overflow instead of raising, which lets numbers just above the
    // signed range have a second try.
    const long long value = PyLong_AsLongLongAndOverflow(object, &overflow);
    if (overflow > 0) {
      // Covers 2^63 up to 2^64 - 1, so 9223372036854775808 is kept exactly. At 2^64 this call
      // raises OverflowError, which is cleared and replaced by the ValueError with the path.
      const unsigned long long big = PyLong_AsUnsignedLongLong(object);
      if (PyErr_Occurred()) {
        PyErr_Clear();
        return fail_at(where, "the number is out of range");
      }
      out = big;
    } else if (overflow < 0) {
      return fail_at(where, "the number is out of range");
    } else {
      // -1 is both a valid number and the error return; only a pending exception tells them apart.
      if (value == -1 && PyErr_Occurred()) return false;
      out = value;
    }
  } else if (PyFloat_Check(object)) {
    const double value = PyFloat_AsDouble(object);
    if (!std::isfinite(value)) return fail_at(where, "NaN and infinities are not allowed");
    out = value;
  } else if (PyUnicode_Check(object)) {
    std::string text;
    if (!to_text(object, where.c_str(), text)) return false;
    out = std::move(text);
  } else if (PyDict_Check(object)) {
    return dict_to_json(object, where, out);
  } else if (PyList_Check(object) || PyTuple_Check(object)) {
    // Gives a list or tuple back as itself with a new reference, so nothing is copied.
    Ref items(PySequence_Fast(object, "a list"));
    if (!items) return false;
    out = json::array();
    const Py_ssize_t size = PySequence_Size(items.get());
    for (Py_ssize_t i = 0; i < size; ++i) {
      // Returns a new reference, unlike the dict walk, hence the Ref. A null item means a Python
      // error is already set.
      Ref item(PySequence_GetItem(items.get(), i));
      json element;
      if (!item || !to_json(item.get(), where + "[" + std::to_string(i) + "]", element)) {
        return false;
      }
      out.push_back(std::move(element));
    }
  } else {
    return fail_at(where, "the value cannot be written as JSON");
  }
  return true;
}

// An event from a dict or JSON text; nothing (with the error set) otherwise.
std::optional<sdk::AgentEvent> event_from(PyObject* object) {
  json value;
  if (PyUnicode_Check(object)) {
    std::string text;
    if (!to_text(object, "event", text)) return std::nullopt;
    // With exceptions turned off, bad text yields a discarded value, tested next.
    value = json::parse(text, nullptr, false);
    if (value.is_discarded()) {
      PyErr_SetString(PyExc_ValueError, "event: the text is not JSON");
      return std::nullopt;
    }
  } else if (PyDict_Check(object)) {
    // The empty path marks the top level, so errors name members from the event's own root.
    if (!dict_to_json(object, "", value)) return std::nullopt;
  } else {
    PyErr_SetString(PyExc_TypeError, "event must be a dict or JSON text");
    return std::nullopt;
  }
  // Both input forms meet here. Valid JSON that is not an event, such as the text 3, gets past the
  // parser and is judged only at this point.
  auto read = sdk::event_from_value(value);
  if (auto* error = std::get_if<sdk::EventReadError>(&read)) {
    PyErr_SetString(PyExc_ValueError, error->message.c_str());
    return std::nullopt;
  }
  return std::get<sdk::AgentEvent>(std::move(read));
}

// A new Python object from JSON (through the json module, which every
// CPython carries).
PyObject* to_python(const json& value) {
  Ref json_module(PyImport_ImportModule("json"));
  if (!json_module) return nullptr;
  const std::string text = value.dump();
  // The "s#" format reads a Py_ssize_t length, since python.hpp defines PY_SSIZE_T_CLEAN; the cast
  // keeps the variadic argument at that width.
  return PyObject_CallMethod(json_module.get(), "loads", "s#", text.data(),
                             static_cast<Py_ssize_t>(text.size()));
}

// ---- construction ------------------------------------------------------------

bool to_text_list(PyObject* object, const char* argument, std::vector<std::string>& out) {
  // Takes any iterable. The second parameter is the whole TypeError message when it is not one, so
  // detectors=5 raises TypeError with the text "detectors".
  Ref items(PySequence_Fast(object, argument));
  if (!items) return false;
  const Py_ssize_t size = PySequence_Size(items.get());
  for (Py_ssize_t i = 0; i < size; ++i) {
    Ref item(PySequence_GetItem(items.get(), i));
    std::string text;
    if (!item || !to_text(item.get(), argument, text)) return false;
    out.push_back(std::move(text));
  }
  return true;
}

// Appends pairs in the dict's order. A bad entry stops the walk with earlier pairs already in out;
// supervisor_new then gives up the options as a whole.
bool to_decisions(PyObject* object, harness::DecisionOverrides& out) {
  if (!PyDict_Check(object)) {
    PyErr_SetString(PyExc_TypeError, "decisions must be a dict of detector name to decision");
    return false;
  }
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  Py_ssize_t position = 0;
  while (PyDict_Next(object, &position, &key, &value)) {
    std::string kind, decision;
    if (!to_text(key, "decisions", kind) || !to_text(value, "decisions", decision)) return false;
    const auto parsed = harness::parse_decision(decision);
    if (!parsed) {
      PyErr_Format(PyExc_ValueError, "decisions['%s']: '%s' is not allow, ask or deny",
                   kind.c_str(), decision.c_str());
      return false;
    }
    out.emplace_back(std::move(kind), *parsed);
  }
  return true;
}

// A budget in US dollars: a real number, finite and above zero.
bool to_budget(PyObject* object, std::optional<double>& out) {
  // bool is refused first because it counts as an int: True would pass as a budget of one dollar.
  if (PyBool_Check(object) || (!PyFloat_Check(object) && !PyLong_Check(object))) {
    PyErr_SetString(PyExc_TypeError, "budget_usd must be a number of US dollars");
    return false;
  }
  const double value = PyFloat_AsDouble(object);
  // An int too large for a double, such as 10**400, ends here with OverflowError pending. A plain
  // -1 goes on to the range test.
  if (value == -1.0 && PyErr_Occurred()) return false;
  // NaN compares false with everything, so the second test alone would let it through.
  if (!std::isfinite(value) || value <= 0.0) {
    PyErr_SetString(PyExc_ValueError, "budget_usd must be above zero");
    return false;
  }
  out = value;
  return true;
}

// Everything that can fail for a bad argument comes before the allocation, so those early returns
// have no half-built object to clean up.
PyObject* supervisor_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static const char* keywords[] = {"task",      "preset",    "agent_id",   "dry_run", "cwd",
                                     "decisions", "detectors", "budget_usd", nullptr};
    // These stay null when the argument is omitted and are borrowed from the call otherwise. For
    // cwd, decisions, detectors and budget_usd, None means the same as omitted; the first three go
    // to to_text even when None.
    PyObject *task = nullptr, *preset = nullptr, *agent_id = nullptr, *cwd = nullptr,
             *decisions = nullptr, *detectors = nullptr, *budget = nullptr;
    int dry_run = 0;
    // The format letters, the keywords and the addresses must keep the same order: the fourth is
    // "p", which stores the truth of dry_run in an int, and the others are plain objects.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|OOOpOOOO:Supervisor",
                                     const_cast<char**>(keywords), &task, &preset, &agent_id,
                                     &dry_run, &cwd, &decisions, &detectors, &budget)) {
      return nullptr;
    }
    harness::LiveOptions options;
    std::string preset_text = "solo";
    if (task && !to_text(task, "task", options.task)) return nullptr;
    if (preset && !to_text(preset, "preset", preset_text)) return nullptr;
    if (agent_id && !to_text(agent_id, "agent_id", options.agent_id)) return nullptr;
    options.preset = harness::parse_preset(preset_text);
    options.dry_run = dry_run != 0;
    if (cwd && cwd != Py_None) {
      // Turns a str or a path object such as pathlib.Path into its text form, as a new reference.
      Ref path(PyOS_FSPath(cwd));
      std::string text;
      if (!path || !to_text(path.get(), "cwd", text)) return nullptr;
      options.cwd = std::filesystem::path(text);
    }
    if (decisions && decisions != Py_None && !to_decisions(decisions, options.decisions)) {
      return nullptr;
    }
    if (detectors && detectors != Py_None &&
        !to_text_list(detectors, "detectors", options.detectors)) {
      return nullptr;
    }
    if (budget && budget != Py_None && !to_budget(budget, options.budget_usd)) return nullptr;
    std::unique_ptr<harness::LiveSession> session;
    // Only a refusal of the settings becomes ValueError here; other exceptions pass on to guarded.
    try {
      session = std::make_unique<harness::LiveSession>(std::move(options));
    } catch (const std::invalid_argument& refused) {
      PyErr_SetString(PyExc_ValueError, refused.what());
      return nullptr;
    }
    // The stable ABI hides the fields of PyTypeObject, so the allocator is fetched through its
    // slot.
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    PyObject* self = alloc(type, 0);
    if (!self) return nullptr;
    // The memory holds no C++ objects yet, so placement new is needed; plain assignment would act
    // on a unique_ptr that was never constructed. Neither construction can throw, so self cannot
    // leak between here and the return.
    new (&reinterpret_cast<SupervisorObject*>(self)->session)
        std::unique_ptr<harness::LiveSession>(std::move(session));
    new (&reinterpret_cast<SupervisorObject*>(self)->closing) std::optional<harness::Verdict>();
    return self;
  });
}

void supervisor_dealloc(PyObject* self) {
  // Read first, since self is gone by the time the type's reference is dropped. Instances of a
  // type made from a spec each hold a reference to it, and the last line gives that back.
  PyTypeObject* type = Py_TYPE(self);
  reinterpret_cast<SupervisorObject*>(self)->closing.~optional();
  reinterpret_cast<SupervisorObject*>(self)->session.~unique_ptr();
  reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free))(self);
  Py_DECREF(type);
}

// ---- methods -----------------------------------------------------------------

PyObject* supervisor_record(PyObject* self, PyObject* event_object) {
  return guarded([&]() -> PyObject* {
    std::optional<sdk::AgentEvent> event = event_from(event_object);
    if (!event) return nullptr;
    harness::LiveSession& session = session_of(self);
    std::optional<harness::Verdict> verdict;
    bool closed = false;
    try {
      // A record takes microseconds: letting the interpreter lock go for it
      // would hand it to another thread and cost more than the record. It
      // goes only when another thread is recording, to wait for it.
      verdict = session.try_record(*event);
      if (!verdict) {
        WithoutGil unlocked;
        // The event can be moved now because nothing reads it afterwards. If record throws,
        // unwinding takes the interpreter lock back before the handler below runs.
        verdict = session.record(std::move(*event));
      }
    } catch (const std::logic_error&) {
      closed = true;
    }
    // Also reached when another thread closed the session while this one was waiting in record.
    if (closed) {
      PyErr_SetString(PyExc_RuntimeError, "the supervisor is closed");
      return nullptr;
    }
    return to_python(harness::to_json(*verdict));
  });
}

// Shared by close() and __exit__. Returns a new run result, or null with RuntimeError set when the
// session was closed before.
PyObject* close_with(PyObject* self, bool success) {
  harness::LiveSession& session = session_of(self);
  std::optional<harness::HarnessRunResult> result;
  harness::Verdict found;
  {
    // Closing may take a while, so other Python threads run meanwhile. Inside this scope only C++
    // locals are written; the error and the object's field wait until the lock is back.
    WithoutGil unlocked;
    try {
      result = session.close(success, &found);
    } catch (const std::logic_error&) {
    }
  }
  if (!result) {
    PyErr_SetString(PyExc_RuntimeError, "the supervisor is closed");
    return nullptr;
  }
  // Stored with the interpreter lock held, as closing_verdict reads it. A refused second close
  // returns before this line, so the first verdict stays.
  reinterpret_cast<SupervisorObject*>(self)->closing = std::move(found);
  return new_run_result(std::move(*result));
}

PyObject* supervisor_close(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static const char* keywords[] = {"success", nullptr};
    int success = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|p:close", const_cast<char**>(keywords),
                                     &success)) {
      return nullptr;
    }
    return close_with(self, success != 0);
  });
}

PyObject* supervisor_enter(PyObject* self, PyObject*) {
  // The caller receives its own reference, so "with Supervisor() as s" binds this same object.
  Py_INCREF(self);
  return self;
}

// Closes on leaving the block (failed when it raised) unless already closed;
// never swallows the block's exception.
PyObject* supervisor_exit(PyObject* self, PyObject* args) {
  return guarded([&]() -> PyObject* {
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    if (!PyArg_UnpackTuple(args, "__exit__", 3, 3, &type, &value, &traceback)) return nullptr;
    if (!session_of(self).closed()) {
      // The type is None when the block ended normally, which closes as a success; an exception
      // closes as failed. The run result is dropped here, while the closing verdict stays readable
      // on the object.
      Ref result(close_with(self, type == Py_None));
      if (!result) return nullptr;
    }
    Py_RETURN_FALSE;
  });
}

// close takes keywords and so has three parameters, which is why it needs as_cfunction to fit the
// table. The zeroed last entry ends the table.
PyMethodDef supervisor_methods[] = {
    {"record", supervisor_record, METH_O, "record($self, event)\n--\n\n"},
    {"close", as_cfunction(supervisor_close), METH_VARARGS | METH_KEYWORDS,
     "close($self, success=True)\n--\n\n"},
    {"__enter__", supervisor_enter, METH_NOARGS, nullptr},
    {"__exit__", supervisor_exit, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// The verdict on what closing found (a final look at the end of the work),
// or None before the supervisor is closed.
PyObject* supervisor_closing_verdict(PyObject* self, void*) {
  return guarded([&]() -> PyObject* {
    const auto& closing = reinterpret_cast<SupervisorObject*>(self)->closing;
    if (!closing) Py_RETURN_NONE;
    return to_python(harness::to_json(*closing));
  });
}

// The null setter makes the attribute read-only.
PyGetSetDef supervisor_getset[] = {
    {"closing_verdict", supervisor_closing_verdict, nullptr,
     "The verdict on what closing found, or None before close().", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The signature in the doc text is only shown to users; supervisor_new decides the real keywords
// and defaults, so the two have to be changed together.
PyType_Slot supervisor_slots[] = {
    {Py_tp_doc, const_cast<char*>("Supervisor(task=\"\", preset=\"solo\", agent_id=\"agent\", "
                                  "dry_run=False, cwd=None, decisions=None, detectors=None, "
                                  "budget_usd=None)\n--\n\n")},
    {Py_tp_getset, supervisor_getset},
    {Py_tp_new, reinterpret_cast<void*>(supervisor_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(supervisor_dealloc)},
    {Py_tp_methods, supervisor_methods},
    {0, nullptr},
};

}  // namespace

// The size makes the allocator reserve room for both C++ members. Without Py_TPFLAGS_BASETYPE,
// Python code cannot subclass the type. It stands outside the unnamed namespace because the header
// declares it for the module.
PyType_Spec supervisor_spec = {"kelto_sdk.Supervisor", sizeof(SupervisorObject), 0,
                               Py_TPFLAGS_DEFAULT, supervisor_slots};

}  // namespace kelto::py
