// The JSON encoding of OTLP: the protobuf messages' JSON mapping with OTLP's
// own rules. Ids are hex (any case), enums are integers (their names are read
// too), 64-bit integers are texts or numbers, keys are lowerCamelCase (the
// field's own snake_case name is read too) and unknown keys are ignored.

#include <charconv>
#include <initializer_list>
#include <type_traits>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "http/readers.hpp"
#include "otlp/telemetry.hpp"

namespace kelto::server::otlp {
namespace {

using nlohmann::json;

// A member that is not where the export's shape says it must be.
struct BadShape {
  // Both readers catch this and hand the text to the caller as the DecodeError, so it is worded
  // for whoever sent the body.
  std::string message;
};

// Looks the key up by its camelCase name, then by its snake_case one. A null counts as absent, as
// the protobuf JSON mapping has it, so callers test only for nullptr. The camelCase key wins when
// both are there, even if it holds null. The pointer points into `object` and lives no longer than
// it does.
const json* member(const json& object, const char* camel, const char* snake) {
  auto found = object.find(camel);
  if (found == object.end()) found = object.find(snake);
  return found == object.end() || found->is_null() ? nullptr : &*found;
}

// The member's array, empty when absent; anything else than an array of
// objects does not have the export's shape.
const json& objects(const json& object, const char* camel, const char* snake) {
  // Static because the function returns a reference: an array made for the call would be gone
  // before the caller's loop began.
  static const json kNone = json::array();
  const json* found = member(object, camel, snake);
  if (found == nullptr) return kNone;
  if (!found->is_array()) throw BadShape{std::string(camel) + " must be an array"};
  // Checking the items here lets callers look up keys in each one without testing its type again.
  for (const json& item : *found) {
    if (!item.is_object()) throw BadShape{std::string(camel) + " must hold objects"};
  }
  return *found;
}

// Like `objects`, for a single nested object. An absent one reads as {}, so a span without a
// status, or a group without a resource or scope, goes on with defaults instead of being refused.
const json& object_member(const json& object, const char* camel, const char* snake) {
  static const json kEmpty = json::object();
  const json* found = member(object, camel, snake);
  if (found == nullptr) return kEmpty;
  if (!found->is_object()) throw BadShape{std::string(camel) + " must be an object"};
  return *found;
}

// An absent text and an empty one both come back as "", so callers can't tell them apart. A number
// or any other type is refused, not converted.
std::string text(const json& object, const char* camel, const char* snake) {
  const json* found = member(object, camel, snake);
  if (found == nullptr) return {};
  if (!found->is_string()) throw BadShape{std::string(camel) + " must be a text"};
  return found->get<std::string>();
}

// A 64-bit integer written as a number or as a text of digits.
template <class Int>
Int integer(const json& object, const char* camel, const char* snake) {
  const json* found = member(object, camel, snake);
  // Absent reads as 0, the protobuf default, which is why the log reader can take a time of 0 for
  // "not set".
  if (found == nullptr) return 0;
  if (found->is_number_integer()) return found->get<Int>();
  if (found->is_number_float()) {
    // Only a whole number the type holds; a cast of anything else is undefined.
    const double value = found->get<double>();
    // The bounds lie just inside the types' real ones (2^63 is about 9.22e18, 2^64 about 1.84e19),
    // so a double within them can be cast without overflow.
    constexpr double kLow = std::is_signed_v<Int> ? -9.2e18 : 0.0;
    constexpr double kHigh = std::is_signed_v<Int> ? 9.2e18 : 1.8e19;
    // The range tests must come first, since they guard the cast. Casting there and back then
    // finds fractions: 1000.0 returns as 1000.0 and is read, while 1.5 returns as 1.0 and is
    // refused.
    if (value >= kLow && value <= kHigh && value == static_cast<double>(static_cast<Int>(value))) {
      return static_cast<Int>(value);
    }
  }
  if (found->is_string()) {
    const auto& digits = found->get_ref<const std::string&>();
    Int value = 0;
    // from_chars reports overflow as an error and takes no leading space or plus sign. The `end`
    // test refuses trailing characters: "12x" stops at the x. An empty text is an error too, not
    // 0.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error == std::errc() && end == digits.data() + digits.size()) return value;
  }
  throw BadShape{std::string(camel) + " must be an integer"};
}

// An enum: its number, or its name's position in `names`.
int enumeration(const json& object, const char* camel, std::initializer_list<std::string_view> names) {
  // Both names are `camel` because the fields read this way are single words, spelt the same in
  // either style.
  const json* found = member(object, camel, camel);
  if (found == nullptr) return 0;
  // A number is taken without comparing it with `names`, so a value this list does not know gets
  // through, while an unknown name is refused below.
  if (found->is_number_integer()) return found->get<int>();
  if (found->is_string()) {
    // The position is the value, so `names` must list the enum in numeric order from 0 without
    // gaps: "SPAN_KIND_SERVER" is third in its list and gives 2.
    int index = 0;
    for (std::string_view name : names) {
      if (found->get_ref<const std::string&>() == name) return index;
      ++index;
    }
  }
  throw BadShape{std::string(camel) + " must be an enum value"};
}

// Hex ids keep their bytes in lower case; anything else is kept as it is, so
// the receiver refuses the span it names.
std::string id(const json& object, const char* camel, const char* snake) {
  // Lower case makes these ids equal to those `hex` writes for the protobuf encoding, so "4BF9"
  // and the bytes 4b f9 both give "4bf9".
  std::string value = text(object, camel, snake);
  for (char& c : value) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return value;
}

json json_value(const json& any, std::size_t depth);

// Unwraps the {"values": [...]} object that both arrayValue and kvlistValue hold. A missing
// `values` is an empty list, and `what` only names the culprit in the error.
const json& list_values(const json& list, const char* what) {
  if (!list.is_object()) throw BadShape{std::string(what) + " must be an object"};
  return objects(list, "values", "values");
}

// Turns an OTLP AnyValue into plain JSON: {"intValue": "5"} becomes 5. The kinds are tried in a
// fixed order and the first one that is not null wins. `depth` starts at 1 for an attribute's own
// value and grows by one for each array or list around it, which bounds the recursion.
json json_value(const json& any, std::size_t depth) {
  if (depth > kMaxValueDepth) throw BadShape{"an attribute value is nested too deeply"};
  if (!any.is_object()) throw BadShape{"an attribute value must be an object"};
  if (const json* v = member(any, "stringValue", "string_value")) {
    if (!v->is_string()) throw BadShape{"stringValue must be a text"};
    return *v;
  }
  if (const json* v = member(any, "boolValue", "bool_value")) {
    if (!v->is_boolean()) throw BadShape{"boolValue must be a boolean"};
    return *v;
  }
  // Only tests for presence; `integer` looks the member up again, so that 42 and "42" are both
  // read.
  if (member(any, "intValue", "int_value") != nullptr) {
    return integer<std::int64_t>(any, "intValue", "int_value");
  }
  if (const json* v = member(any, "doubleValue", "double_value")) {
    if (!v->is_number()) throw BadShape{"doubleValue must be a number"};
    return v->get<double>();
  }
  if (const json* v = member(any, "arrayValue", "array_value")) {
    json array = json::array();
    for (const json& item : list_values(*v, "arrayValue")) {
      array.push_back(json_value(item, depth + 1));
    }
    return array;
  }
  if (const json* v = member(any, "kvlistValue", "kvlist_value")) {
    json object = json::object();
    for (const json& item : list_values(*v, "kvlistValue")) {
      // A key without a value is kept with null. When a key repeats in the list, the later value
      // replaces the earlier one.
      const json* value = member(item, "value", "value");
      object[text(item, "key", "key")] = value ? json_value(*value, depth + 1) : json();
    }
    return object;
  }
  // The text is passed on undecoded. The protobuf reader encodes its raw bytes as base64 to give
  // the same form.
  if (const json* v = member(any, "bytesValue", "bytes_value")) {
    if (!v->is_string()) throw BadShape{"bytesValue must be a text"};
    return *v;
  }
  // An AnyValue with no kind set, such as {}, is null, as it is in the protobuf reader.
  return nullptr;
}

// Keeps the attributes as a list in the order they were sent. Unlike in a kvlistValue, a repeated
// key stays here as two items.
Attributes json_attributes(const json& object) {
  Attributes attributes;
  const json& items = objects(object, "attributes", "attributes");
  attributes.items.reserve(items.size());
  for (const json& item : items) {
    const json* value = member(item, "value", "value");
    attributes.items.push_back({text(item, "key", "key"), value ? json_value(*value, 1) : json()});
  }
  return attributes;
}

json parse(std::string_view body) {
  // No NUL can be in JSON text; the depth bound keeps every walk over the
  // value off the end of the stack.
  if (body.find('\0') != std::string_view::npos) throw BadShape{"the body is not JSON"};
  if (http::nests_deeper_than(body, http::kMaxJsonDepth)) {
    throw BadShape{"the body nests deeper than " + std::to_string(http::kMaxJsonDepth) + " levels"};
  }
  // With `false` as its last argument the parser returns a discarded value on bad text instead of
  // throwing, so the sender gets the message below.
  json value = json::parse(body, nullptr, false);
  if (value.is_discarded()) throw BadShape{"the body is not JSON"};
  if (!value.is_object()) throw BadShape{"the body must be a JSON object"};
  return value;
}

// Builds one span. `resource` is an index into Traces::resources, and the scope's name is copied
// into the span, so a span can be read without the groups it came in.
Span span_of(const json& from, const std::string& scope, std::size_t resource) {
  Span span;
  span.trace_id = id(from, "traceId", "trace_id");
  span.span_id = id(from, "spanId", "span_id");
  span.parent_span_id = id(from, "parentSpanId", "parent_span_id");
  span.name = text(from, "name", "name");
  span.kind = enumeration(from, "kind",
                          {"SPAN_KIND_UNSPECIFIED", "SPAN_KIND_INTERNAL", "SPAN_KIND_SERVER",
                           "SPAN_KIND_CLIENT", "SPAN_KIND_PRODUCER", "SPAN_KIND_CONSUMER"});
  span.start_ns = integer<std::uint64_t>(from, "startTimeUnixNano", "start_time_unix_nano");
  span.end_ns = integer<std::uint64_t>(from, "endTimeUnixNano", "end_time_unix_nano");
  span.attributes = json_attributes(from);
  for (const json& event : objects(from, "events", "events")) {
    span.events.push_back({text(event, "name", "name"),
                           integer<std::uint64_t>(event, "timeUnixNano", "time_unix_nano"),
                           json_attributes(event)});
  }
  const json& status = object_member(from, "status", "status");
  const int code =
      enumeration(status, "code", {"STATUS_CODE_UNSET", "STATUS_CODE_OK", "STATUS_CODE_ERROR"});
  // Anything but 1 and 2 is unset, including the 0 that stands for a missing status or code.
  span.status = code == 1 ? StatusCode::ok : code == 2 ? StatusCode::error : StatusCode::unset;
  span.status_message = text(status, "message", "message");
  span.scope = scope;
  span.resource = resource;
  return span;
}

}  // namespace

// Flattens the export's tree of resources, scopes and spans into two lists. It is all or nothing:
// one member of the wrong shape throws out of the loops, and the spans read before it are dropped
// with `traces`.
std::variant<Traces, DecodeError> read_traces_json(std::string_view body) {
  try {
    const json request = parse(body);
    Traces traces;
    for (const json& resource_spans : objects(request, "resourceSpans", "resource_spans")) {
      // Taken before the push, the size is the index the new entry will get. A resource is added
      // even when it has no spans, so the indexes stay in step.
      const std::size_t resource = traces.resources.size();
      traces.resources.push_back(json_attributes(object_member(resource_spans, "resource", "resource")));
      for (const json& scope_spans : objects(resource_spans, "scopeSpans", "scope_spans")) {
        const std::string scope = text(object_member(scope_spans, "scope", "scope"), "name", "name");
        for (const json& span : objects(scope_spans, "spans", "spans")) {
          traces.spans.push_back(span_of(span, scope, resource));
        }
      }
    }
    return traces;
  } catch (const BadShape& error) {
    return DecodeError{error.message};
  } catch (const json::exception&) {  // a number out of its type's range
    return DecodeError{"the body does not have the shape of an OTLP trace export"};
  }
}

// The same walk as for traces, with log records as the leaves and the same rule that one bad
// member refuses the whole body.
std::variant<Logs, DecodeError> read_logs_json(std::string_view body) {
  try {
    const json request = parse(body);
    Logs logs;
    for (const json& resource_logs : objects(request, "resourceLogs", "resource_logs")) {
      const std::size_t resource = logs.resources.size();
      logs.resources.push_back(json_attributes(object_member(resource_logs, "resource", "resource")));
      for (const json& scope_logs : objects(resource_logs, "scopeLogs", "scope_logs")) {
        const std::string scope = text(object_member(scope_logs, "scope", "scope"), "name", "name");
        for (const json& from : objects(scope_logs, "logRecords", "log_records")) {
          // The reference holds only until the next emplace_back, which may move the records;
          // nothing is added while this one is being filled.
          LogRecord& record = logs.records.emplace_back();
          record.time_ns = integer<std::uint64_t>(from, "timeUnixNano", "time_unix_nano");
          // A record without its own time takes the time it was observed. If that is missing too,
          // the time stays 0.
          if (record.time_ns == 0) {
            record.time_ns =
                integer<std::uint64_t>(from, "observedTimeUnixNano", "observed_time_unix_nano");
          }
          record.event_name = text(from, "eventName", "event_name");
          // Without a body the record keeps the default one. A body is an AnyValue like an
          // attribute's, so its depth also starts at 1.
          if (const json* value = member(from, "body", "body")) record.body = json_value(*value, 1);
          record.attributes = json_attributes(from);
          record.trace_id = id(from, "traceId", "trace_id");
          record.span_id = id(from, "spanId", "span_id");
          record.scope = scope;
          record.resource = resource;
        }
      }
    }
    return logs;
  } catch (const BadShape& error) {
    return DecodeError{error.message};
  } catch (const json::exception&) {
    return DecodeError{"the body does not have the shape of an OTLP log export"};
  }
}

}  // namespace kelto::server::otlp
