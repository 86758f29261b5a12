// The C++/Python boundary, checked inside an embedded interpreter.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "../src/guarded.hpp"

namespace kelto::py {
namespace {

// Tests share one interpreter, so a test that expects an error reads it with take_error, which
// also clears it for the next test.
class Boundary : public testing::Test {
 protected:
  static void SetUpTestSuite() { Py_Initialize(); }

  // The pending exception's type and text, cleared.
  static std::pair<PyObject*, std::string> take_error() {
    // PyErr_Fetch clears the pending error and passes ownership of all three references, so each
    // goes into a Ref. The returned type pointer owns nothing and serves for identity checks
    // against the built-in exception types.
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    Ref owned_type(type), owned_value(value), owned_traceback(traceback);
    std::string text;
    if (value) {
      Ref str(PyObject_Str(value));
      Ref utf8(PyUnicode_AsUTF8String(str.get()));
      text = PyBytes_AsString(utf8.get());
    }
    return {type, text};
  }
};

TEST_F(Boundary, ResultPassesThrough) {
  Ref result(guarded([] { return PyLong_FromLong(7); }));
  ASSERT_TRUE(result);
  EXPECT_EQ(PyLong_AsLong(result.get()), 7);
  EXPECT_FALSE(PyErr_Occurred());
}

// The 30 seconds in RateLimited reappear in the text, which shows that the display form reaches
// Python without a prefix.
TEST_F(Boundary, AgentErrorBecomesRuntimeErrorWithItsDisplayText) {
  EXPECT_EQ(guarded([]() -> PyObject* {
              throw sdk::AgentFailure(sdk::AgentError{sdk::error::RateLimited{30}});
            }),
            nullptr);
  const auto [type, text] = take_error();
  EXPECT_EQ(type, PyExc_RuntimeError);
  EXPECT_EQ(text, "Rate limited, retry after 30s");
}

TEST_F(Boundary, OtherExceptionsBecomeTheInternalFaultException) {
  EXPECT_EQ(guarded([]() -> PyObject* { throw std::logic_error("broken invariant"); }), nullptr);
  auto [type, text] = take_error();
  EXPECT_EQ(type, PyExc_SystemError);
  EXPECT_EQ(text, "internal error: broken invariant");

  // An int has no what() text, so only the exception type is checked.
  EXPECT_EQ(guarded([]() -> PyObject* { throw 42; }), nullptr);
  std::tie(type, text) = take_error();
  EXPECT_EQ(type, PyExc_SystemError);
}

// std::bad_alloc also derives from std::exception, so this fails if guarded handles it like other
// exceptions, which become SystemError.
TEST_F(Boundary, OutOfMemoryBecomesMemoryError) {
  EXPECT_EQ(guarded([]() -> PyObject* { throw std::bad_alloc(); }), nullptr);
  EXPECT_EQ(take_error().first, PyExc_MemoryError);
}

}  // namespace
}  // namespace kelto::py
