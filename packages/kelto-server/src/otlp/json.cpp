// The JSON encoding of OTLP: the protobuf messages' JSON mapping with OTLP's
// own rules. Ids are hex (any case), enums are integers (their names are read
// too), 64-bit integers are texts or numbers, keys are lowerCamelCase (the
// field's own snake_case name is read too) and unknown keys are ignored.

#include <charconv>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "http/readers.hpp"
#include "otlp/json_text.hpp"
#include "otlp/telemetry.hpp"

namespace kelto::server::otlp {
namespace {

using nlohmann::json;
using Node = JsonNode;

// A member that is not where the export's shape says it must be.
struct BadShape {
  // Becomes the DecodeError's message in the two readers at the end, which catch this type; it
  // names the member as the sender would write it.
  std::string message;
};

// A null member counts as absent, so the callers need no null check of their own. The snake_case
// name is tried only when the camelCase one is not there at all.
const Node* member(const Node& object, const char* camel, const char* snake) {
  const Node* found = find_member(object, camel);
  if (found == nullptr) found = find_member(object, snake);
  return found == nullptr || found->IsNull() ? nullptr : found;
}

// The member's array, empty when absent; anything else than an array of
// objects does not have the export's shape.
const Node& objects(const Node& object, const char* camel, const char* snake) {
  // Static because a reference to it is returned and must outlive the call; it stays empty and is
  // shared by all callers.
  static const Node kNone(rapidjson::kArrayType);
  const Node* found = member(object, camel, snake);
  if (found == nullptr) return kNone;
  if (!found->IsArray()) throw BadShape{std::string(camel) + " must be an array"};
  // The items are checked here once, so the loops over the result can look up members without
  // testing each item again.
  for (const Node& item : found->GetArray()) {
    if (!item.IsObject()) throw BadShape{std::string(camel) + " must hold objects"};
  }
  return *found;
}

// An absent object reads as an empty one, so the members looked up in it take their own defaults:
// a span without a status gets code 0 and an empty message.
const Node& object_member(const Node& object, const char* camel, const char* snake) {
  static const Node kEmpty(rapidjson::kObjectType);
  const Node* found = member(object, camel, snake);
  if (found == nullptr) return kEmpty;
  if (!found->IsObject()) throw BadShape{std::string(camel) + " must be an object"};
  return *found;
}

std::string text(const Node& object, const char* camel, const char* snake) {
  const Node* found = member(object, camel, snake);
  if (found == nullptr) return {};
  if (!found->IsString()) throw BadShape{std::string(camel) + " must be a text"};
  // Copied out of the parse, so the text stays valid after the nodes are gone.
  return std::string(view_of(*found));
}

// Whole numbers as nlohmann's reader keeps them: unsigned when not negative.
bool is_whole(const Node& value) {
  // Together the two tests cover whole numbers from -2^63 to 2^64-1. A number written as 3.0 is a
  // double to RapidJSON and does not count here.
  return value.IsUint64() || value.IsInt64();
}

template <class Int>
Int whole(const Node& value) {
  // RapidJSON's getters require the matching type, so the test picks the getter. Negative numbers
  // take the signed one.
  return value.IsUint64() ? static_cast<Int>(value.GetUint64())
                          : static_cast<Int>(value.GetInt64());
}

// A 64-bit integer written as a number or as a text of digits.
template <class Int>
Int integer(const Node& object, const char* camel, const char* snake) {
  const Node* found = member(object, camel, snake);
  // Absent reads as 0, so a caller that must tell the two apart has to test for the member first.
  if (found == nullptr) return 0;
  if (is_whole(*found)) return whole<Int>(*found);
  if (found->IsDouble()) {
    // Only a whole number the type holds; a cast of anything else is undefined.
    const double value = found->GetDouble();
    // The limits lie slightly inside the real ones (2^63 is about 9.22e18, 2^64 about 1.845e19),
    // which a double near the edge could round past.
    constexpr double kLow = std::is_signed_v<Int> ? -9.2e18 : 0.0;
    constexpr double kHigh = std::is_signed_v<Int> ? 9.2e18 : 1.8e19;
    // The range tests must come first, as they make the cast defined. Casting there and back then
    // finds fractions: 1.5e3 gives 1500, while 1.5 becomes 1, differs, and ends at the throw
    // below.
    if (value >= kLow && value <= kHigh && value == static_cast<double>(static_cast<Int>(value))) {
      return static_cast<Int>(value);
    }
  }
  if (found->IsString()) {
    const std::string_view digits = view_of(*found);
    Int value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole text must be used up: "12" is read, while "12ab", an empty text, a number too
    // large for Int, and "-5" for an unsigned Int are refused.
    if (error == std::errc() && end == digits.data() + digits.size()) return value;
  }
  throw BadShape{std::string(camel) + " must be an integer"};
}

// An enum: its number, or its name's position in `names`.
int enumeration(const Node& object, const char* camel,
                std::initializer_list<std::string_view> names) {
  // The same name is passed twice because the fields read this way are single words, spelled alike
  // in both styles.
  const Node* found = member(object, camel, camel);
  if (found == nullptr) return 0;
  // Numbers are not checked against the names, so a value newer than the list passes through and
  // the caller must cope with it.
  if (is_whole(*found)) return whole<int>(*found);
  if (found->IsString()) {
    int index = 0;
    // The names must stand in the order of the enum's numbers, starting at 0: SPAN_KIND_SERVER is
    // third in its list and gives 2.
    for (std::string_view name : names) {
      if (view_of(*found) == name) return index;
      ++index;
    }
  }
  throw BadShape{std::string(camel) + " must be an enum value"};
}

// Hex ids keep their bytes in lower case; anything else is kept as it is, so
// the receiver refuses the span it names.
std::string id(const Node& object, const char* camel, const char* snake) {
  std::string value = text(object, camel, snake);
  for (char& c : value) {
    // Only A to F change: "4BF9" becomes "4bf9", while a G stays as it is. Length is not checked
    // here.
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return value;
}

json json_value(const Node& any, std::size_t depth);

// Arrays and key-value lists both wrap their items as {"values": [...]}. A wrapper without
// "values" is an empty list.
const Node& list_values(const Node& list, const char* what) {
  if (!list.IsObject()) throw BadShape{std::string(what) + " must be an object"};
  return objects(list, "values", "values");
}

// Turns one tagged value, such as {"intValue": "5"}, into plain JSON, here 5. The tags are tried
// in a fixed order and the first one present decides, so any others are ignored.
json json_value(const Node& any, std::size_t depth) {
  // Callers start at depth 1 and each array or list level adds one, which bounds the recursion
  // whatever the body holds.
  if (depth > kMaxValueDepth) throw BadShape{"an attribute value is nested too deeply"};
  if (!any.IsObject()) throw BadShape{"an attribute value must be an object"};
  if (const Node* v = member(any, "stringValue", "string_value")) {
    if (!v->IsString()) throw BadShape{"stringValue must be a text"};
    return std::string(view_of(*v));
  }
  if (const Node* v = member(any, "boolValue", "bool_value")) {
    if (!v->IsBool()) throw BadShape{"boolValue must be a boolean"};
    return v->GetBool();
  }
  // Presence is tested first because integer reads an absent member as 0, which would hide the
  // tags tried after this one.
  if (member(any, "intValue", "int_value") != nullptr) {
    return integer<std::int64_t>(any, "intValue", "int_value");
  }
  if (const Node* v = member(any, "doubleValue", "double_value")) {
    if (!v->IsNumber()) throw BadShape{"doubleValue must be a number"};
    // A whole number is accepted too and becomes a double: 3 is kept as 3.0.
    return v->GetDouble();
  }
  if (const Node* v = member(any, "arrayValue", "array_value")) {
    json array = json::array();
    for (const Node& item : list_values(*v, "arrayValue").GetArray()) {
      array.push_back(json_value(item, depth + 1));
    }
    return array;
  }
  if (const Node* v = member(any, "kvlistValue", "kvlist_value")) {
    json object = json::object();
    for (const Node& item : list_values(*v, "kvlistValue").GetArray()) {
      const Node* value = member(item, "value", "value");
      // A key without a value is kept with null. When a key comes twice, the later value replaces
      // the earlier one.
      object[text(item, "key", "key")] = value ? json_value(*value, depth + 1) : json();
    }
    return object;
  }
  if (const Node* v = member(any, "bytesValue", "bytes_value")) {
    if (!v->IsString()) throw BadShape{"bytesValue must be a text"};
    // The text is kept as it was sent and is not decoded to bytes.
    return std::string(view_of(*v));
  }
  // A value with no known tag, such as {}, is null and not an error, in keeping with ignoring
  // unknown keys.
  return nullptr;
}

// Unlike a key-value list, the attributes stay a sequence: their order is kept, and a repeated key
// is stored twice.
Attributes json_attributes(const Node& object) {
  Attributes attributes;
  const Node& items = objects(object, "attributes", "attributes");
  attributes.items.reserve(items.Size());
  for (const Node& item : items.GetArray()) {
    const Node* value = member(item, "value", "value");
    attributes.items.push_back({text(item, "key", "key"), value ? json_value(*value, 1) : json()});
  }
  return attributes;
}

// The body's one object; the parse lives as long as what is read from it.
const Node& parse(std::string_view body, std::optional<ParsedJson>& parsed) {
  // Built inside the caller's optional, because the returned root refers into it: a parse local to
  // this function would leave that reference dangling.
  parsed.emplace(body, http::kMaxJsonDepth);
  // Tested before ok so that a body nested too deeply gets its own message and is not reported as
  // not being JSON.
  if (parsed->outcome() == ParsedJson::Outcome::too_deep) {
    throw BadShape{"the body nests deeper than " + std::to_string(http::kMaxJsonDepth) + " levels"};
  }
  if (!parsed->ok()) throw BadShape{"the body is not JSON"};
  if (!parsed->root().IsObject()) throw BadShape{"the body must be a JSON object"};
  return parsed->root();
}

// Copies one span out of the nodes. `resource` is the index of its attributes in the export's
// resources, shared by all spans of that resource.
Span span_of(const Node& from, const std::string& scope, std::size_t resource) {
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
  for (const Node& event : objects(from, "events", "events").GetArray()) {
    span.events.push_back({text(event, "name", "name"),
                           integer<std::uint64_t>(event, "timeUnixNano", "time_unix_nano"),
                           json_attributes(event)});
  }
  const Node& status = object_member(from, "status", "status");
  const int code =
      enumeration(status, "code", {"STATUS_CODE_UNSET", "STATUS_CODE_OK", "STATUS_CODE_ERROR"});
  // Any code other than 1 or 2 reads as unset, so a number unknown here does not refuse the span.
  span.status = code == 1 ? StatusCode::ok : code == 2 ? StatusCode::error : StatusCode::unset;
  span.status_message = text(status, "message", "message");
  span.scope = scope;
  span.resource = resource;
  return span;
}

}  // namespace

// All or nothing: one member of the wrong shape anywhere throws out of the nested loops, and the
// caller gets the error without the spans read so far.
std::variant<Traces, DecodeError> read_traces_json(std::string_view body) {
  try {
    // Must outlive every node reference below. The result holds copies only, so it can be returned
    // once the parse is gone.
    std::optional<ParsedJson> parsed;
    const Node& request = parse(body, parsed);
    Traces traces;
    for (const Node& resource_spans :
         objects(request, "resourceSpans", "resource_spans").GetArray()) {
      // Taken before the push, so it is the new entry's own index: 0 for the first. An entry is
      // pushed even when the resource is absent, which keeps the indexes valid.
      const std::size_t resource = traces.resources.size();
      traces.resources.push_back(
          json_attributes(object_member(resource_spans, "resource", "resource")));
      for (const Node& scope_spans :
           objects(resource_spans, "scopeSpans", "scope_spans").GetArray()) {
        const std::string scope =
            text(object_member(scope_spans, "scope", "scope"), "name", "name");
        for (const Node& span : objects(scope_spans, "spans", "spans").GetArray()) {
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

// Walks the export as read_traces_json does, with the same resource indexes and the same refusal
// of the whole body on one bad member.
std::variant<Logs, DecodeError> read_logs_json(std::string_view body) {
  try {
    std::optional<ParsedJson> parsed;
    const Node& request = parse(body, parsed);
    Logs logs;
    for (const Node& resource_logs : objects(request, "resourceLogs", "resource_logs").GetArray()) {
      const std::size_t resource = logs.resources.size();
      logs.resources.push_back(
          json_attributes(object_member(resource_logs, "resource", "resource")));
      for (const Node& scope_logs : objects(resource_logs, "scopeLogs", "scope_logs").GetArray()) {
        const std::string scope = text(object_member(scope_logs, "scope", "scope"), "name", "name");
        for (const Node& from : objects(scope_logs, "logRecords", "log_records").GetArray()) {
          // Filled in place; the reference holds only until the next emplace_back, which may move
          // the records.
          LogRecord& record = logs.records.emplace_back();
          record.time_ns = integer<std::uint64_t>(from, "timeUnixNano", "time_unix_nano");
          // An absent time reads as 0 as well, so both cases fall back to the time the record was
          // observed. If that is absent too, the time stays 0.
          if (record.time_ns == 0) {
            record.time_ns =
                integer<std::uint64_t>(from, "observedTimeUnixNano", "observed_time_unix_nano");
          }
          record.event_name = text(from, "eventName", "event_name");
          // Tested first because json_value refuses what is not an object; a record without a body
          // keeps its default.
          if (const Node* value = member(from, "body", "body")) record.body = json_value(*value, 1);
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
