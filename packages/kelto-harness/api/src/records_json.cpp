/*
 * Writes detections, interventions and strategy results as JSON objects. The .def tables supply
 * the member names as text, the variant's index picks the row, and boost::pfr walks the struct's
 * fields in declaration order, so name and value are paired by position alone. A strategy result
 * nests the JSON form of its intervention.
 */
#include "kelto/harness/records_json.hpp"

#include <array>
#include <boost/pfr.hpp>
#include <optional>
#include <string>
#include <vector>

#include "kelto/sdk/rows.hpp"

namespace kelto::harness {
namespace {

using nlohmann::json;

// The member names of each row, read from the tables' own declarations.
template <std::size_t N>
std::array<std::vector<std::string_view>, N> names_of(const std::array<std::string_view, N>& rows) {
  std::array<std::vector<std::string_view>, N> names;
  for (std::size_t i = 0; i < N; ++i) names[i] = sdk::member_names(rows[i]);
  return names;
}

const auto& payload_member_names() {
  // The preprocessor turns each row's member declarations into a string, which is split into names
  // once, on first use. Rows must stand in the order of the variant's alternatives, as
  // kind.index() selects among them.
  static const auto names = names_of(std::array<std::string_view, kDetectionKindCount>{
#define KELTO_DETECTOR(name, Payload, ...) #__VA_ARGS__,
#include "kelto/harness/detectors.def"
#undef KELTO_DETECTOR
  });
  return names;
}

const auto& action_member_names() {
  static const auto names =
      names_of(std::array<std::string_view, std::variant_size_v<sdk::InterventionAction>>{
#define KELTO_INTERVENTION(name, Action, ...) #__VA_ARGS__,
#include "kelto/sdk/interventions.def"
#undef KELTO_INTERVENTION
      });
  return names;
}

json value_of(const std::string& text) {
  return text;
}
json value_of(double number) {
  return number;
}
// Needed beside the 64-bit overload: without it a 32-bit number would convert equally well to
// double and to uint64_t, and the call would be ambiguous.
json value_of(std::uint32_t number) {
  return number;
}
json value_of(std::uint64_t number) {
  return number;
}
json value_of(const std::vector<std::string>& texts) {
  return texts;
}
json value_of(const sdk::Uuid& id) {
  return id.to_string();
}
json value_of(sdk::IsolationLevel level) {
  return sdk::level_name(level);
}
json value_of(sdk::DegradeLevel level) {
  return sdk::level_name(level);
}
json value_of(sdk::CompactionLayer layer) {
  return sdk::layer_name(layer);
}
// An empty optional is written as null, so its member is present either way. Overloads for std and
// sdk types must be declared above this template to be found from it.
template <class T>
json value_of(const std::optional<T>& value) {
  return value ? value_of(*value) : json(nullptr);
}

// The fields of `record` by the names of its row.
template <class Record>
void add_members(json& object, const Record& record, const std::vector<std::string_view>& names) {
  boost::pfr::for_each_field(record, [&](const auto& member, std::size_t index) {
    // at() throws if the struct has more fields than its row has names, rather than reading past
    // the end.
    object[std::string(names.at(index))] = value_of(member);
  });
}

}  // namespace

json to_json(const Detection& detection) {
  json payload = json::object();
  std::visit(
      [&](const auto& kind) {
        add_members(payload, kind, payload_member_names()[detection.kind.index()]);
      },
      detection.kind);
  return json{{"id", detection.id.to_string()},
              {"agent_id", detection.agent_id},
              {"kind", detection.kind_name()},
              {"severity", severity_name(detection.severity)},
              {"confidence", detection.confidence},
              {"message", detection.message},
              {"evidence", detection.evidence},
              {"suggested_strategies", detection.suggested_strategies},
              {"payload", std::move(payload)}};
}

json to_json(const sdk::InterventionAction& intervention) {
  // The type goes in first, so a field that was itself named "type" would overwrite it.
  json object{{"type", sdk::action_name(intervention)}};
  std::visit(
      [&](const auto& action) {
        add_members(object, action, action_member_names()[intervention.index()]);
      },
      intervention);
  return object;
}

json to_json(const StrategyResult& result) {
  return json{{"strategy", result.strategy_name},
              {"priority", result.priority},
              {"confidence", result.confidence},
              {"reasoning", result.reasoning},
              {"intervention", to_json(result.intervention)}};
}

}  // namespace kelto::harness
