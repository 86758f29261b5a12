/*
 * Formats log events as console lines and prints them to stdout through one writer shared by the
 * process. emit looks up the `installed` pointer for each event and drops the event while it is
 * null. The writer has format_line build the whole text, with field values escaped by
 * append_quoted, and only then takes its lock to print it.
 */
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string_view>

#include "kelto/sdk/timestamp.hpp"
#include "kelto/server/server.hpp"
#include "log/log.hpp"

namespace kelto::server::log {
namespace {

class ConsoleWriter {
 public:
  explicit ConsoleWriter(bool colour) : colour_(colour) {}

  void write(Level level, std::string_view target, std::string_view message, const Fields& fields) {
    // Formatting stays outside the lock, so threads wait only for the output itself. The time is
    // taken here too, so lines of different threads may appear slightly out of time order.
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

// Goes from null to a writer once and never back, so a loaded pointer can be used without a lock.
std::atomic<ConsoleWriter*> installed{nullptr};

// Names are padded to five characters, so that targets line up.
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

// The length of the UTF-8 sequence at the start of `text`, or 0 when it does
// not start with a well-formed one.
std::size_t utf8_length(std::string_view text, char32_t& code) {
  struct Form {
    unsigned char first_lead, last_lead, payload_mask;
    std::size_t length;
    char32_t least;  // shorter forms of a smaller code are not well-formed
  };
  // One row per sequence length, chosen by lead byte. C0 and C1 are absent because they could only
  // start overlong forms, and leads above F4 would pass 0x10FFFF.
  static constexpr Form kForms[] = {
      {0xC2, 0xDF, 0x1F, 2, 0x80}, {0xE0, 0xEF, 0x0F, 3, 0x800}, {0xF0, 0xF4, 0x07, 4, 0x10000}};
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  for (const Form& form : kForms) {
    if (byte(0) < form.first_lead || byte(0) > form.last_lead) continue;
    if (text.size() < form.length) return 0;
    // For "é", bytes C3 A9: C3 & 1F is 3, then (3 << 6) | 29 gives E9.
    code = byte(0) & form.payload_mask;
    for (std::size_t i = 1; i < form.length; ++i) {
      if ((byte(i) & 0xC0) != 0x80) return 0;
      code = (code << 6) | (byte(i) & 0x3F);
    }
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    // E0 80 80 decodes to 0, below the least code of its row, and is refused. `code` has been
    // written by then, so callers must check the length first.
    return code >= form.least && code <= 0x10FFFF && !surrogate ? form.length : 0;
  }
  return 0;
}

// C1 controls and the marks that reorder text on a terminal.
bool is_hidden_control(char32_t code) {
  return (code >= 0x80 && code <= 0x9F) || code == 0x061C || code == 0x200E || code == 0x200F ||
         (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

// `prefix` brings the opening brace. Digits are collected lowest first and written in reverse, at
// least two of them: 7 gives `07`, 0x202e gives `202e`.
void append_escape(std::string& out, std::string_view prefix, std::uint32_t value) {
  static constexpr char kHex[] = "0123456789abcdef";
  char digits[8];
  std::size_t count = 0;
  do {
    digits[count++] = kHex[value & 0xF];
    value >>= 4;
  } while (value != 0);
  if (count == 1) digits[count++] = '0';
  out += prefix;
  while (count > 0) out += digits[--count];
  out += '}';
}

// Quotes a field value, escaped and shortened as format_line describes.
void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  std::size_t characters = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    // Counts characters of the input, not of the escaped output. A value of exactly 200 ends the
    // loop before this check and gets no ellipsis.
    if (characters == kMaxFieldCharacters) {
      out += "\u2026";  // …
      break;
    }
    ++characters;
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      char32_t code = 0;
      const std::size_t length = utf8_length(text.substr(i), code);
      if (length == 0) {
        // Only one byte is consumed, so decoding resumes right after it: C3 followed by `A` gives
        // `\x{c3}A`.
        append_escape(out, "\\x{", byte);
        ++i;
      } else {
        if (is_hidden_control(code)) {
          append_escape(out, "\\u{", code);
        } else {
          out.append(text.substr(i, length));
        }
        i += length;
      }
      continue;
    }
    ++i;
    // Escaping the backslash keeps a typed `\n` distinct from a real line break.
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
      append_escape(out, "\\u{", byte);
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
  // The message, like the field names, is written as given; only field values are escaped.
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
  // Captures nothing and goes through emit each time, so a sink made before the writer is
  // installed starts printing once it is.
  return [](Level level, std::string_view target, std::string_view message, const Fields& fields) {
    emit(level, target, message, fields);
  };
}

bool install_console_writer(bool colour) {
  // Deliberately never freed: worker threads may still log while the process
  // exits.
  static std::mutex install_mutex;
  // Makes the check and the store one step, so two callers cannot both install. A later caller
  // gets false and its `colour` has no effect.
  const std::lock_guard lock(install_mutex);
  if (installed.load(std::memory_order_acquire) != nullptr) return false;
  // Release pairs with the acquire in emit: a thread that sees the pointer also sees the
  // constructed writer.
  installed.store(new ConsoleWriter(colour), std::memory_order_release);
  return true;
}

}  // namespace kelto::server::log
