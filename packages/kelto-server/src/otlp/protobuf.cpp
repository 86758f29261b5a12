// The protobuf encoding of OTLP: decoded by the generated messages of
// proto/otlp.proto (lite runtime), all of a request's in one arena.

#include <google/protobuf/arena.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "otlp.pb.h"
#include "otlp/telemetry.hpp"

namespace kelto::server::otlp {
namespace {

using nlohmann::json;
namespace pb = ::kelto::otlp;

// Thrown by `pb_value` to leave the recursion at once, from whatever depth. Both readers catch it
// and return a DecodeError, so it never reaches their callers.
struct NestedTooDeep {};

// Standard base64 with padding, the form in which the JSON encoding carries bytes, so a bytes
// attribute reads the same whichever encoding it came in.
std::string base64(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for each three bytes begun: 4 bytes give (4 + 2) / 3 * 4 = 8. The division has
  // to come first, as it does the rounding.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts to uint8_t matter where char is signed: a byte from 0x80 up would otherwise be
    // widened as a negative number and set the bits of its neighbours.
    const std::uint32_t n = std::uint32_t(std::uint8_t(bytes[i])) << 16 |
                            std::uint32_t(std::uint8_t(bytes[i + 1])) << 8 |
                            std::uint8_t(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += kDigits[(n >> shift) & 63];
  }
  // One or two bytes are left over. The single byte 0x4D gives n = 0x4D0000, whose top two groups
  // of six bits are 19 and 16, so the output is "TQ==". Two bytes fill a third character and need
  // one "=".
  if (i < bytes.size()) {
    const bool two = i + 1 < bytes.size();
    const std::uint32_t n = std::uint32_t(std::uint8_t(bytes[i])) << 16 |
                            (two ? std::uint32_t(std::uint8_t(bytes[i + 1])) << 8 : 0);
    out += kDigits[(n >> 18) & 63];
    out += kDigits[(n >> 12) & 63];
    out += two ? kDigits[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Declared ahead because `pb_object` and `pb_value` call each other.
json pb_value(const pb::AnyValue& value, std::size_t depth);

// The items lie one level below the list, hence depth + 1. A repeated key keeps its last value, as
// in the JSON reader.
json pb_object(const pb::KeyValueList& list, std::size_t depth) {
  json object = json::object();
  for (const auto& item : list.values()) object[item.key()] = pb_value(item.value(), depth + 1);
  return object;
}

// The counterpart of `json_value`: the same kinds become the same JSON, and the same limit
// applies. The depth is tested on entry, before anything is built, so a value that is too deep
// stops the recursion there.
json pb_value(const pb::AnyValue& value, std::size_t depth) {
  if (depth > kMaxValueDepth) throw NestedTooDeep{};
  switch (value.value_case()) {
    case pb::AnyValue::kStringValue: return value.string_value();
    case pb::AnyValue::kBoolValue: return value.bool_value();
    case pb::AnyValue::kIntValue: return value.int_value();
    case pb::AnyValue::kDoubleValue: return value.double_value();
    case pb::AnyValue::kArrayValue: {
      json array = json::array();
      for (const auto& item : value.array_value().values()) {
        array.push_back(pb_value(item, depth + 1));
      }
      return array;
    }
    case pb::AnyValue::kKvlistValue: return pb_object(value.kvlist_value(), depth);
    case pb::AnyValue::kBytesValue: return base64(value.bytes_value());
    // Leaves the switch for the null below. An attribute sent without a value ends here too, since
    // the accessor then gives an empty AnyValue.
    case pb::AnyValue::VALUE_NOT_SET: break;
  }
  return nullptr;
}

// An attribute's own value is at depth 1, as in `json_attributes`, so both encodings accept the
// same nesting. Repeated keys stay as separate items.
template <class KeyValues>
Attributes pb_attributes(const KeyValues& key_values) {
  Attributes attributes;
  attributes.items.reserve(static_cast<std::size_t>(key_values.size()));
  for (const auto& item : key_values) {
    attributes.items.push_back({item.key(), pb_value(item.value(), 1)});
  }
  return attributes;
}

// Zero, or the sender's, when the time is known only as "not set".
std::uint64_t observed_or(std::uint64_t time, std::uint64_t observed) {
  return time != 0 ? time : observed;
}

// The same words the JSON reader uses, so the sender sees one message for this in either encoding.
constexpr std::string_view kNestedTooDeep = "an attribute value is nested too deeply";

// The message belongs to the arena: callers must not delete it, and must keep the arena alive
// while they use it. Null means the body could not be decoded.
template <class Request>
Request* parse(google::protobuf::Arena& arena, std::string_view body) {
  auto* request = google::protobuf::Arena::CreateMessage<Request>(&arena);
  // ParseFromArray takes its length as an int, so a longer body has to be refused before the cast
  // below.
  if (body.size() > std::size_t(std::numeric_limits<int>::max())) return nullptr;
  if (!request->ParseFromArray(body.data(), static_cast<int>(body.size()))) return nullptr;
  return request;
}

}  // namespace

// Two lower-case digits a byte, high half first: 0x4B gives "4b". An empty id, such as a root
// span's parent, gives an empty text.
std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    // Through unsigned char, because a negative char would shift to a negative index into kDigits.
    const auto byte = static_cast<unsigned char>(c);
    out += kDigits[byte >> 4];
    out += kDigits[byte & 15];
  }
  return out;
}

// Gives the same flat lists as `read_traces_json`. Texts and values are copied out of the message,
// so the result does not depend on the arena, which is freed on return.
std::variant<Traces, DecodeError> read_traces_protobuf(std::string_view body) {
  google::protobuf::Arena arena;
  const auto* request = parse<pb::ExportTraceServiceRequest>(arena, body);
  if (request == nullptr) return DecodeError{"the body is not an OTLP trace export (protobuf)"};
  Traces traces;
  try {
    for (const auto& resource_spans : request->resource_spans()) {
      // The index of the entry pushed next, which the spans below store to point back to their
      // resource.
      const std::size_t resource = traces.resources.size();
      traces.resources.push_back(pb_attributes(resource_spans.resource().attributes()));
      for (const auto& scope_spans : resource_spans.scope_spans()) {
        for (const auto& from : scope_spans.spans()) {
          // Filled in place. The reference is good until the next emplace_back, and nothing else
          // is added to the spans before then.
          Span& span = traces.spans.emplace_back();
          span.trace_id = hex(from.trace_id());
          span.span_id = hex(from.span_id());
          span.parent_span_id = hex(from.parent_span_id());
          span.name = from.name();
          span.kind = from.kind();
          span.start_ns = from.start_time_unix_nano();
          span.end_ns = from.end_time_unix_nano();
          span.attributes = pb_attributes(from.attributes());
          for (const auto& event : from.events()) {
            span.events.push_back(
                {event.name(), event.time_unix_nano(), pb_attributes(event.attributes())});
          }
          // A span without a status reads as the default one, with code 0, and so ends up unset.
          const int code = from.status().code();
          span.status = code == 1 ? StatusCode::ok : code == 2 ? StatusCode::error
                                                               : StatusCode::unset;
          span.status_message = from.status().message();
          span.scope = scope_spans.scope().name();
          span.resource = resource;
        }
      }
    }
  } catch (const NestedTooDeep&) {
    return DecodeError{std::string(kNestedTooDeep)};
  }
  return traces;
}

// Mirrors `read_traces_protobuf` for log records. A body nested too deeply in one record refuses
// the whole request, not just that record.
std::variant<Logs, DecodeError> read_logs_protobuf(std::string_view body) {
  google::protobuf::Arena arena;
  const auto* request = parse<pb::ExportLogsServiceRequest>(arena, body);
  if (request == nullptr) return DecodeError{"the body is not an OTLP log export (protobuf)"};
  Logs logs;
  try {
    for (const auto& resource_logs : request->resource_logs()) {
      const std::size_t resource = logs.resources.size();
      logs.resources.push_back(pb_attributes(resource_logs.resource().attributes()));
      for (const auto& scope_logs : resource_logs.scope_logs()) {
        for (const auto& from : scope_logs.log_records()) {
          LogRecord& record = logs.records.emplace_back();
          record.time_ns = observed_or(from.time_unix_nano(), from.observed_time_unix_nano());
          record.event_name = from.event_name();
          // Asked first because the accessor returns an empty AnyValue when there is no body; the
          // test leaves the record's default in place instead.
          if (from.has_body()) record.body = pb_value(from.body(), 1);
          record.attributes = pb_attributes(from.attributes());
          record.trace_id = hex(from.trace_id());
          record.span_id = hex(from.span_id());
          record.scope = scope_logs.scope().name();
          record.resource = resource;
        }
      }
    }
  } catch (const NestedTooDeep&) {
    return DecodeError{std::string(kNestedTooDeep)};
  }
  return logs;
}

// The answer to an export that was read. With nothing rejected and no message it is an empty
// response: "{}" in JSON, no bytes at all in protobuf. A message with a count of 0 is still sent,
// as OTLP lets a server attach a warning to a full success.
std::string export_response(Signal signal, Encoding encoding, std::int64_t rejected,
                            std::string_view error_message) {
  if (encoding == Encoding::json) {
    if (rejected == 0 && error_message.empty()) return "{}";
    const char* count = signal == Signal::traces ? "rejectedSpans" : "rejectedLogRecords";
    // The count is a text because the protobuf JSON mapping writes 64-bit integers so: 2 rejected
    // spans give "rejectedSpans":"2". The `replace` handler swaps invalid UTF-8 in the message for
    // U+FFFD, where the default one would throw.
    return json{{"partialSuccess",
                 {{count, std::to_string(rejected)}, {"errorMessage", error_message}}}}
        .dump(-1, ' ', false, json::error_handler_t::replace);
  }
  if (rejected == 0 && error_message.empty()) return {};
  if (signal == Signal::traces) {
    pb::ExportTraceServiceResponse response;
    response.mutable_partial_success()->set_rejected_spans(rejected);
    response.mutable_partial_success()->set_error_message(std::string(error_message));
    return response.SerializeAsString();
  }
  pb::ExportLogsServiceResponse response;
  response.mutable_partial_success()->set_rejected_log_records(rejected);
  response.mutable_partial_success()->set_error_message(std::string(error_message));
  return response.SerializeAsString();
}

// The body for a request refused as a whole, in the encoding asked for, such as
// {"code":3,"message":"the body is not JSON"}.
std::string error_status(Encoding encoding, std::string_view message) {
  // google.rpc.Code INVALID_ARGUMENT; OTLP clients read only the message.
  constexpr int kInvalidArgument = 3;
  if (encoding == Encoding::json) {
    return json{{"code", kInvalidArgument}, {"message", message}}.dump(
        -1, ' ', false, json::error_handler_t::replace);
  }
  pb::ErrorStatus status;
  status.set_code(kInvalidArgument);
  status.set_message(std::string(message));
  return status.SerializeAsString();
}

}  // namespace kelto::server::otlp
