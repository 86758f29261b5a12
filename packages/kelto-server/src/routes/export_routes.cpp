// Export and alerting under /api/v1/export: where session data and alerts
// could be sent. No outside service is contacted: every target is disabled,
// tests fail with a fixed message, exports are only acknowledged and changes
// are echoed without being stored.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "http/readers.hpp"
#include "routes/handlers.hpp"
#include "routes/members.hpp"

namespace kelto::server::routes {
namespace {

using nlohmann::json;

struct ExportTarget {
  std::string_view name;
  int batch_size;
  int flush_interval_secs;
};

// Alert targets deliver each event at once; data targets batch.
constexpr int kDataBatch = 100;
constexpr int kDataFlushSecs = 30;
constexpr int kAlertBatch = 1;
constexpr int kAlertFlushSecs = 5;

constexpr std::array<ExportTarget, 10> kTargets = {{
    {"langfuse", kDataBatch, kDataFlushSecs},
    {"wandb", kDataBatch, kDataFlushSecs},
    {"opentelemetry", kDataBatch, kDataFlushSecs},
    {"pagerduty", kAlertBatch, kAlertFlushSecs},
    {"opsgenie", kAlertBatch, kAlertFlushSecs},
    {"splunk", kDataBatch, kDataFlushSecs},
    {"elasticsearch", kDataBatch, kDataFlushSecs},
    {"datadog", kDataBatch, kDataFlushSecs},
    {"slack", kAlertBatch, kAlertFlushSecs},
    {"discord", kAlertBatch, kAlertFlushSecs},
}};

// Reads the optional `target` query parameter first, so a malformed query is
// refused before the body is looked at.
std::variant<std::optional<std::string>, http::Response> query_target(
    const http::Request& request) {
  static constexpr std::array<std::string_view, 1> kNames = {"target"};
  auto fields = http::read_query_fields(request, kNames);
  if (auto* refusal = std::get_if<http::Response>(&fields)) return std::move(*refusal);
  return std::move(std::get<std::vector<std::optional<std::string>>>(fields)[0]);
}

}  // namespace

http::HandlerResult export_configs(App& /*app*/, const http::Request& /*request*/) {
  static const json answer = [] {
    auto configs = json::array();
    for (const auto& target : kTargets) {
      configs.push_back({{"batch_size", target.batch_size},
                         {"enabled", false},
                         {"endpoint", ""},
                         {"flush_interval_secs", target.flush_interval_secs},
                         {"target", target.name}});
    }
    return json{{"configs", std::move(configs)}};
  }();
  return answer;
}

http::HandlerResult update_export_config(App& /*app*/, const http::Request& request) {
  auto from_query = query_target(request);
  if (auto* refusal = std::get_if<http::Response>(&from_query)) return std::move(*refusal);
  auto& named = std::get<std::optional<std::string>>(from_query);
  return http::answer_json_body(request, [&named](json body) {
    auto target = named ? std::move(*named) : string_member(body, "target");
    return json{{"config", std::move(body)}, {"updated", std::move(target)}};
  });
}

http::HandlerResult test_export_target(App& /*app*/, const http::Request& request) {
  return json{{"connected", false},
              {"message", "API key not configured"},
              {"target", path_segment(request, "target")}};
}

http::HandlerResult trigger_export(App& /*app*/, const http::Request& request) {
  return http::answer_json_body(request, [](const json& body) {
    return json{{"exported", string_member(body, "session_id")}, {"status", "queued"}};
  });
}

http::HandlerResult alerting_config(App& /*app*/, const http::Request& /*request*/) {
  static const json disabled = {{"enabled", false}, {"routing_key", ""}};
  return json{{"opsgenie", disabled}, {"pagerduty", disabled}};
}

http::HandlerResult update_alerting_config(App& /*app*/, const http::Request& request) {
  return http::answer_json_body(request, [](json body) {
    return json{{"alert_config", std::move(body)}, {"updated", true}};
  });
}

}  // namespace kelto::server::routes
