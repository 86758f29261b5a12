#pragma once

// What an OTLP export carries, read from either of its encodings into one
// model: the spans of a trace export, the records of a log export. The
// receivers (session/otlp.hpp) map this model to agent events; nothing here
// knows about agents.
//
//   auto read = otlp::read_traces(body, otlp::Encoding::protobuf);
//   if (auto* error = std::get_if<otlp::DecodeError>(&read)) ... answer 400
//
// Ids are kept as lower-case hex text whatever the encoding, so the two
// encodings of one export read the same.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace kelto::server::otlp {

enum class Encoding : std::uint8_t { protobuf, json };

// An attribute's value: a text, a boolean, an integer, a double, an array or
// an object (a key-value list); bytes become base64 text, as OTLP/JSON writes
// them. An absent value is null.
struct Attribute {
  std::string key;
  nlohmann::json value;
};

class Attributes {
 public:
  std::vector<Attribute> items;

  // The first attribute of that name, or nullptr.
  const nlohmann::json* find(std::string_view key) const noexcept;
  // The attribute's text (numbers and booleans written out), or empty.
  std::string text(std::string_view key) const;
  // The attribute as a whole number (a text of digits counts), if it is one.
  std::optional<std::int64_t> integer(std::string_view key) const;
  bool contains(std::string_view key) const noexcept { return find(key) != nullptr; }
};

enum class StatusCode : std::uint8_t { unset = 0, ok = 1, error = 2 };

struct SpanEvent {
  std::string name;
  std::uint64_t time_ns = 0;
  Attributes attributes;
};

struct Span {
  std::string trace_id;  // hex
  std::string span_id;
  std::string parent_span_id;  // empty for a root span
  std::string name;
  std::int32_t kind = 0;
  std::uint64_t start_ns = 0;
  std::uint64_t end_ns = 0;
  Attributes attributes;
  std::vector<SpanEvent> events;
  StatusCode status = StatusCode::unset;
  std::string status_message;
  std::string scope;          // the instrumentation scope's name
  std::size_t resource = 0;   // index into Traces::resources
};

struct Traces {
  std::vector<Attributes> resources;
  std::vector<Span> spans;
};

struct LogRecord {
  std::uint64_t time_ns = 0;  // the event's time, else when it was observed
  std::string event_name;
  nlohmann::json body;
  Attributes attributes;
  std::string trace_id;  // hex, possibly empty
  std::string span_id;
  std::string scope;
  std::size_t resource = 0;  // index into Logs::resources
};

struct Logs {
  std::vector<Attributes> resources;
  std::vector<LogRecord> records;
};

// Why a body could not be read: answered 400.
struct DecodeError {
  std::string message;
};

// Values nested deeper than this (arrays and key-value lists in attributes)
// make the body unreadable, so no walk over them can exhaust the stack.
inline constexpr std::size_t kMaxValueDepth = 32;

std::variant<Traces, DecodeError> read_traces(std::string_view body, Encoding encoding);
std::variant<Logs, DecodeError> read_logs(std::string_view body, Encoding encoding);

// The per-encoding halves of the readers above.
std::variant<Traces, DecodeError> read_traces_protobuf(std::string_view body);
std::variant<Traces, DecodeError> read_traces_json(std::string_view body);
std::variant<Logs, DecodeError> read_logs_protobuf(std::string_view body);
std::variant<Logs, DecodeError> read_logs_json(std::string_view body);

// What a receiver answers: the export response (empty when nothing was
// refused, else its partial success) and the status body of a refusal.
enum class Signal : std::uint8_t { traces, logs };
std::string export_response(Signal signal, Encoding encoding, std::int64_t rejected,
                            std::string_view error_message);
std::string error_status(Encoding encoding, std::string_view message);

// Lower-case hex of the bytes.
std::string hex(std::string_view bytes);

}  // namespace kelto::server::otlp
