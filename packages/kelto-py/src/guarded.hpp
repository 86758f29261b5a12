#pragma once

// The boundary between C++ and Python: no exception crosses it.

#include <exception>
#include <new>

#include "kelto/sdk/agent_error.hpp"
#include "python.hpp"

namespace kelto::py {

// Runs `body` (which returns a new reference or nullptr with an error set).
// An agent error becomes RuntimeError with its display text; any other C++
// exception is an internal fault and becomes SystemError.
template <class Body>
PyObject* guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (const sdk::AgentFailure& failure) {
    PyErr_SetString(PyExc_RuntimeError, failure.what());
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& fault) {
    PyErr_Format(PyExc_SystemError, "internal error: %s", fault.what());
  } catch (...) {
    PyErr_SetString(PyExc_SystemError, "internal error: unknown exception");
  }
  return nullptr;
}

}  // namespace kelto::py
