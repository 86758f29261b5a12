#pragma once

// Log events of the server, and the process-wide console writer that prints
// them (installed through install_console_writer, in server.hpp). Events
// emitted while no writer is installed go nowhere, so runs in a process that
// never started the server stay silent.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelto::server::log {

enum class Level : std::uint8_t { info, warning, error };

// Named values attached to an event, printed after its message.
using Fields = std::vector<std::pair<std::string_view, std::string>>;

// Where a component sends its events. Components take one so tests can watch
// them; servers pass process_sink().
using Sink = std::function<void(Level level, std::string_view target, std::string_view message,
                                const Fields& fields)>;

// Hands the event to the installed writer, if any.
void emit(Level level, std::string_view target, std::string_view message,
          const Fields& fields = {});

// A sink forwarding to emit.
Sink process_sink();

// Field values often come from clients (a task, an error text): a line shows
// at most this many characters of each, then "…".
inline constexpr std::size_t kMaxFieldCharacters = 200;

// One console line, "\n" included: "<UTC time>  INFO <target>: <message> k=v".
// Text field values are quoted, with control characters (C0, DEL, C1 and the
// bidirectional marks) escaped as \u{..} and bytes that are not UTF-8 as
// \x{..}, so a field can never forge a line of its own or reorder one.
std::string format_line(std::chrono::system_clock::time_point time, Level level,
                        std::string_view target, std::string_view message, const Fields& fields,
                        bool colour);

}  // namespace kelto::server::log
