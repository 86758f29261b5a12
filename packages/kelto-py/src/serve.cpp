#include "serve.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <optional>
#include <string>

#include "convert.hpp"
#include "guarded.hpp"
#include "kelto/server/server.hpp"

namespace kelto::py {
namespace {

constexpr std::uint64_t kDefaultPort = 3000;
// How often a serving main thread looks for Ctrl+C.
constexpr std::chrono::milliseconds kSignalPoll{100};

void print_now(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// A number of seconds above zero (an int or a float), as milliseconds;
// false with a Python error set when it is none.
bool to_idle_timeout(PyObject* object, std::chrono::milliseconds& out) {
  if (PyBool_Check(object) || !(PyLong_Check(object) || PyFloat_Check(object))) {
    PyErr_SetString(PyExc_TypeError, "argument 'idle_timeout': must be a number of seconds");
    return false;
  }
  const double seconds = PyFloat_AsDouble(object);
  if (seconds == -1.0 && PyErr_Occurred()) return false;
  // Up to about 30 years: a longer wait is no wait.
  if (!(seconds > 0.0) || !(seconds <= 1e9)) {
    PyErr_SetString(PyExc_ValueError,
                    "argument 'idle_timeout': must be a number of seconds above 0, at most 1e9");
    return false;
  }
  out = std::max(std::chrono::milliseconds(1),
                 std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000.0)));
  return true;
}

// Whatever Python code printed before must come out before our own lines.
void flush_python_stdout() {
  if (PyObject* out = PySys_GetObject("stdout"); out != nullptr && out != Py_None) {
    Ref flushed(PyObject_CallMethod(out, "flush", nullptr));
  }
  PyErr_Clear();
}

// Only the main thread runs signal handlers; any other thread that took the
// interpreter lock back while the interpreter shuts down would be stopped in
// the middle of our C++ frames, so a server in another thread never takes it
// back until it fails.
bool on_main_thread() {
  Ref threading(PyImport_ImportModule("threading"));
  Ref main_thread(threading ? PyObject_CallMethod(threading.get(), "main_thread", nullptr)
                            : nullptr);
  Ref ident(main_thread ? PyObject_GetAttrString(main_thread.get(), "ident") : nullptr);
  const bool main = ident && PyLong_AsUnsignedLong(ident.get()) == PyThread_get_thread_ident();
  PyErr_Clear();
  return main;
}

struct Outcome {
  std::optional<std::string> failure;  // the server stopped with this text
  bool interrupted = false;            // a signal handler raised
};

// Starts the server and keeps it running until it fails or, on the main
// thread, a signal handler raises. Runs without the interpreter lock except
// for each signal check.
Outcome run_server(std::uint16_t port, std::size_t max_sessions,
                   std::chrono::milliseconds idle_timeout, bool main_thread) {
  Outcome outcome;
  PyThreadState* released = PyEval_SaveThread();
  try {
    server::Server running(port, std::cout, server::usable_cores(), max_sessions, idle_timeout);
    for (;;) {
      if (auto failure = running.wait_for_failure(kSignalPoll)) {
        outcome.failure = std::move(failure);
        break;
      }
      if (!main_thread) continue;
      PyEval_RestoreThread(released);
      const bool raised = PyErr_CheckSignals() != 0;
      released = PyEval_SaveThread();
      if (raised) {
        outcome.interrupted = true;
        break;
      }
    }
  } catch (const server::ServerError& error) {
    outcome.failure = error.what();
  } catch (...) {
    PyEval_RestoreThread(released);
    throw;
  }
  PyEval_RestoreThread(released);
  return outcome;
}

}  // namespace

PyObject* serve(PyObject* /*module*/, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static const char* keywords[] = {"port", "max_sessions", "idle_timeout", nullptr};
    PyObject* port_object = nullptr;
    PyObject* max_sessions_object = nullptr;
    PyObject* idle_object = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|OO$O:serve", const_cast<char**>(keywords),
                                     &port_object, &max_sessions_object, &idle_object)) {
      return nullptr;
    }
    std::chrono::milliseconds idle_timeout = server::kDefaultIdleTimeout;
    if (idle_object != nullptr && idle_object != Py_None &&
        !to_idle_timeout(idle_object, idle_timeout)) {
      return nullptr;
    }
    std::uint64_t port = kDefaultPort;
    if (port_object != nullptr && !to_unsigned(port_object, "port", 0xFFFF, port)) return nullptr;
    std::uint64_t max_sessions = server::kDefaultMaxSessions;
    if (max_sessions_object != nullptr &&
        !to_unsigned(max_sessions_object, "max_sessions", std::numeric_limits<std::size_t>::max(),
                     max_sessions)) {
      return nullptr;
    }
    if (max_sessions == 0) {
      PyErr_SetString(PyExc_ValueError, "argument 'max_sessions': must be at least 1");
      return nullptr;
    }

    // A writer installed by an earlier call stays; so does its colour choice.
    server::log::install_console_writer(std::getenv("NO_COLOR") == nullptr);
    flush_python_stdout();
    print_now("Starting Kelto server (port " + std::to_string(port) + ")...\n");
    print_now("Press Ctrl+C to stop\n");
    print_now("\n");

    const auto outcome =
        run_server(static_cast<std::uint16_t>(port), static_cast<std::size_t>(max_sessions),
                   idle_timeout, on_main_thread());
    if (outcome.interrupted) return nullptr;  // the handler's exception stands
    if (outcome.failure) {
      PyErr_SetString(PyExc_SystemError, outcome.failure->c_str());
      return nullptr;
    }
    Py_RETURN_NONE;
  });
}

}  // namespace kelto::py
