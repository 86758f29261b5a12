#pragma once

// Argument and result conversion shared by the module's members. A failed
// conversion sets the Python error (naming the argument) and returns false.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "python.hpp"

namespace kelto::py {

// A Python str, as UTF-8.
bool to_text(PyObject* object, const char* argument, std::string& out);

// A Python int (or an object with __index__) within 0 ... max.
bool to_unsigned(PyObject* object, const char* argument, std::uint64_t max, std::uint64_t& out);

PyObject* new_str(std::string_view text);

// A fresh list of str.
PyObject* new_str_list(std::span<const std::string_view> items);

}  // namespace kelto::py
