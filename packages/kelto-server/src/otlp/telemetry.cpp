/*
 * Looks up attributes by key, reads their JSON values as text or integers, and hands an export
 * body to the JSON or protobuf reader. Both conversions go through find(), so a null value counts
 * as absent for them too.
 */
#include "otlp/telemetry.hpp"

#include <charconv>

namespace kelto::server::otlp {

using nlohmann::json;

const json* Attributes::find(std::string_view key) const noexcept {
  for (const auto& item : items) {
    // The first match decides even when it is null: a later duplicate of the key is not consulted.
    if (item.key == key) return item.value.is_null() ? nullptr : &item.value;
  }
  return nullptr;
}

std::string Attributes::text(std::string_view key) const {
  const json* value = find(key);
  if (value == nullptr) return {};
  if (value->is_string()) return value->get<std::string>();
  return value->dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<std::int64_t> Attributes::integer(std::string_view key) const {
  const json* value = find(key);
  if (value == nullptr) return std::nullopt;
  if (value->is_number_integer()) return value->get<std::int64_t>();
  if (value->is_number_float()) {
    const double number = value->get<double>();
    // The cast drops the fraction (2.9 gives 2) and is undefined outside the int64 range, hence
    // the bounds; NaN fails both comparisons.
    if (number >= -9.2e18 && number <= 9.2e18) return static_cast<std::int64_t>(number);
    return std::nullopt;
  }
  if (value->is_string()) {
    const auto& digits = value->get_ref<const std::string&>();
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // The whole text must parse, so "12ms" gives nothing.
    if (error == std::errc() && end == digits.data() + digits.size()) return number;
  }
  return std::nullopt;
}

std::variant<Traces, DecodeError> read_traces(std::string_view body, Encoding encoding) {
  return encoding == Encoding::json ? read_traces_json(body) : read_traces_protobuf(body);
}

std::variant<Logs, DecodeError> read_logs(std::string_view body, Encoding encoding) {
  return encoding == Encoding::json ? read_logs_json(body) : read_logs_protobuf(body);
}

}  // namespace kelto::server::otlp
