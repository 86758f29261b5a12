/*
 * Turns Python arguments into checked C++ values and C++ text back into Python objects. The to_
 * functions write their output parameter only on success, so a caller's earlier value survives a
 * failure. Where CPython has raised an error of its own, name_pending_error rewrites it to start
 * with the argument's name, while type_name supplies the type for mismatch messages.
 */
#include "convert.hpp"

#include <string>

namespace kelto::py {
namespace {

std::string type_name(PyObject* object) {
  Ref name(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(object)), "__name__"));
  std::string text = "object";
  if (name && PyUnicode_Check(name.get())) {
    Ref utf8(PyUnicode_AsUTF8String(name.get()));
    if (utf8) text = PyBytes_AsString(utf8.get());
  }
  // Drops the error of a failed lookup or encoding, which leaves the fallback "object". Callers
  // use the result as an argument of PyErr_Format, so this runs before the new error is set.
  PyErr_Clear();
  return text;
}

// Re-raises the pending error as `kind` with the argument's name in front.
void name_pending_error(PyObject* kind, const char* argument) {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  Ref owned_type(type), owned_value(value), owned_traceback(traceback);
  std::string detail = "invalid value";
  if (value) {
    Ref text(PyObject_Str(value));
    if (text) {
      // "replace" still yields a message when the error text holds lone surrogates, which strict
      // UTF-8 refuses.
      Ref utf8(PyUnicode_AsEncodedString(text.get(), "utf-8", "replace"));
      if (utf8) detail = PyBytes_AsString(utf8.get());
    }
  }
  PyErr_Clear();
  PyErr_Format(kind, "argument '%s': %s", argument, detail.c_str());
}

}  // namespace

bool to_text(PyObject* object, const char* argument, std::string& out) {
  if (!PyUnicode_Check(object)) {
    PyErr_Format(PyExc_TypeError, "argument '%s': expected str, got '%s'", argument,
                 type_name(object).c_str());
    return false;
  }
  Ref utf8(PyUnicode_AsUTF8String(object));
  if (!utf8) {
    name_pending_error(PyExc_ValueError, argument);
    return false;
  }
  char* data = nullptr;
  Py_ssize_t size = 0;
  // Asking for the size keeps embedded NUL characters: "a\0b" arrives as 3 bytes.
  if (PyBytes_AsStringAndSize(utf8.get(), &data, &size) != 0) return false;
  out.assign(data, static_cast<std::size_t>(size));
  return true;
}

bool to_unsigned(PyObject* object, const char* argument, std::uint64_t max, std::uint64_t& out) {
  Ref index(PyNumber_Index(object));
  if (!index) {
    PyErr_Clear();
    PyErr_Format(PyExc_TypeError, "argument '%s': expected int, got '%s'", argument,
                 type_name(object).c_str());
    return false;
  }
  const unsigned long long value = PyLong_AsUnsignedLongLong(index.get());
  // Catches negative ints and those beyond 64 bits; the comparison with max handles the rest.
  if (PyErr_Occurred()) {
    name_pending_error(PyExc_OverflowError, argument);
    return false;
  }
  if (value > max) {
    PyErr_Format(PyExc_OverflowError, "argument '%s': %llu is greater than the maximum %llu",
                 argument, value, static_cast<unsigned long long>(max));
    return false;
  }
  out = value;
  return true;
}

PyObject* new_str(std::string_view text) {
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

PyObject* new_str_list(std::span<const std::string_view> items) {
  Ref list(PyList_New(static_cast<Py_ssize_t>(items.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < items.size(); ++i) {
    PyObject* item = new_str(items[i]);
    if (!item) return nullptr;
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);  // steals item
  }
  return list.release();
}

}  // namespace kelto::py
