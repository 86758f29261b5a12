#include <atomic>
#include <cstdio>
#include <mutex>

#include "kelto/sdk/timestamp.hpp"
#include "kelto/server/log/log.hpp"

namespace kelto::server::log {
namespace {

class ConsoleWriter {
 public:
  explicit ConsoleWriter(bool colour) : colour_(colour) {}

  void write(Level level, std::string_view target, std::string_view message, const Fields& fields) {
    const auto line =
        format_line(std::chrono::system_clock::now(), level, target, message, fields, colour_);
    // One write and one flush per line, under a lock: lines from different
    // threads never interleave, and a reader of the pipe sees each at once.
    const std::lock_guard lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }

 private:
  bool colour_;
  std::mutex mutex_;
};

std::atomic<ConsoleWriter*> installed{nullptr};

std::string_view level_name(Level level) {
  switch (level) {
    case Level::info: return " INFO";
    case Level::warning: return " WARN";
    case Level::error: return "ERROR";
  }
  return "";
}

std::string_view level_colour(Level level) {
  switch (level) {
    case Level::info: return "\x1b[32m";
    case Level::warning: return "\x1b[33m";
    case Level::error: return "\x1b[31m";
  }
  return "";
}

void append_quoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
      out += "\\u{";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
      out += '}';
    } else {
      out += c;
    }
  }
  out += '"';
}

}  // namespace

std::string format_line(std::chrono::system_clock::time_point time, Level level,
                        std::string_view target, std::string_view message, const Fields& fields,
                        bool colour) {
  std::string line;
  line.reserve(96 + message.size());
  const auto micros = std::chrono::time_point_cast<std::chrono::microseconds>(time);
  const auto stamp = sdk::format_rfc3339(sdk::Timestamp(micros.time_since_epoch()));
  if (colour) line += "\x1b[2m";
  line += stamp;
  if (colour) line += "\x1b[0m";
  line += ' ';
  if (colour) line += level_colour(level);
  line += level_name(level);
  if (colour) line += "\x1b[0m";
  line += ' ';
  if (colour) line += "\x1b[2m";
  line += target;
  line += ':';
  if (colour) line += "\x1b[0m";
  line += ' ';
  line += message;
  for (const auto& [name, value] : fields) {
    line += ' ';
    line += name;
    line += '=';
    append_quoted(line, value);
  }
  line += '\n';
  return line;
}

void emit(Level level, std::string_view target, std::string_view message, const Fields& fields) {
  if (auto* writer = installed.load(std::memory_order_acquire)) {
    writer->write(level, target, message, fields);
  }
}

Sink process_sink() {
  return [](Level level, std::string_view target, std::string_view message, const Fields& fields) {
    emit(level, target, message, fields);
  };
}

bool install_console_writer(bool colour) {
  // Deliberately never freed: worker threads may still log while the process
  // exits.
  static std::mutex install_mutex;
  const std::lock_guard lock(install_mutex);
  if (installed.load(std::memory_order_acquire) != nullptr) return false;
  installed.store(new ConsoleWriter(colour), std::memory_order_release);
  return true;
}

}  // namespace kelto::server::log
