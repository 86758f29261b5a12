#pragma once

// kelto_sdk.serve: the dashboard server, run from Python.

#include "python.hpp"

namespace kelto::py {

PyObject* serve(PyObject* module, PyObject* args, PyObject* kwargs);

}  // namespace kelto::py
