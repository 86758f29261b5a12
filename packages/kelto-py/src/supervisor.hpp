#pragma once

// kelto_sdk.Supervisor: a live session driven from Python, one event at a time.

#include "kelto/harness/runner.hpp"
#include "python.hpp"

namespace kelto::py {

// The type's spec, registered by the module after its documented members.
extern PyType_Spec supervisor_spec;

// A new HarnessRunResult object (defined with the type, in lib.cpp).
PyObject* new_run_result(harness::HarnessRunResult result);

}  // namespace kelto::py
