/*
 * Turns constexpr tables of checks and framework names into the JSON for the framework list, the
 * report and the checklist. Both report handlers go through report_answer, which reads the query,
 * lets report_framework choose a framework and passes it to compliance_report. The checklist has
 * its own name matching in checklist_checks and skips the report step. The spans handed around
 * point into these static tables, so they own nothing and stay valid for the whole run. The
 * handlers leave App unused, and the framework list is built once and kept.
 */
#include "routes/compliance.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "http/readers.hpp"
#include "kelto/sdk/timestamp.hpp"
#include "routes/handlers.hpp"

namespace kelto::server::routes {
namespace {

using nlohmann::json;

// The EU AI Act table is Article 14 followed by Article 15; the two halves
// are served on their own by the checklist.
constexpr std::array<ComplianceCheck, 8> kEuAiActChecks = {{
    {"A14.1", "Human operators can intervene at any point",
     "Human gate with pause/approve/reject/override", true},
    {"A14.2", "Clear indicators when AI is operating autonomously",
     "Health score + intervention feed show harness activity", true},
    {"A14.3", "Ability to override AI decisions", "OverrideAction in human gate state machine",
     true},
    {"A14.4", "Training for human operators", "Audit explainer + session replay for training",
     false},
    {"A15.1", "Complete logs of AI system operation",
     "Immutable append-only audit trail with hash chain", true},
    {"A15.2", "Records retained for appropriate period",
     "Configurable retention policies (days/storage limit)", true},
    {"A15.3", "Logs available for regulatory inspection",
     "Export to PDF/JSON/CSV. SIEM streaming (Splunk, Elastic)", true},
    {"A15.4", "Tamper-proof audit trail", "SHA-256 hash chain + optional ed25519 signing", true},
}};

// The halves are cut by position, not by id: the first four rows are A14.1 to A14.4, the last four
// A15.1 to A15.4. A new row needs these counts changed too; with an added A15.5, last(4) would
// start at A15.2 and drop A15.1.
constexpr std::span<const ComplianceCheck> kArticle14 = std::span(kEuAiActChecks).first(4);
constexpr std::span<const ComplianceCheck> kArticle15 = std::span(kEuAiActChecks).last(4);

constexpr std::array<ComplianceCheck, 4> kSoc2Checks = {{
    {"SOC2.Security.1", "Logical and physical access controls",
     "RBAC (Admin/Editor/Viewer/Auditor) + SSO", true},
    {"SOC2.Security.2", "System monitoring and alerting",
     "16 detectors + PagerDuty/Slack/Discord alerts", true},
    {"SOC2.Availability.1", "System availability monitoring",
     "Health score + reliability watcher tracks uptime", true},
    {"SOC2.Confidentiality.1", "Encryption at rest and in transit",
     "KMS-encrypted audit trail + TLS everywhere", true},
}};

// Goes into every result of a report, whether that check passed or not.
constexpr std::string_view kEvidence = "Kelto audit trail automatically captures this evidence.";

struct FrameworkEntry {
  ComplianceFramework framework;
  std::string_view wire_name;
  std::string_view display_name;
};

// Rows must stay in the order of the ComplianceFramework enumerators, because framework_wire_name
// uses the enum value as an index: gdpr has value 3 and so finds row 3, "Gdpr". report_framework
// searches the same rows by wire name.
constexpr std::array<FrameworkEntry, 6> kFrameworks = {{
    {ComplianceFramework::eu_ai_act, "EuAiAct", "EU AI Act"},
    {ComplianceFramework::soc2_type2, "Soc2Type2", "SOC 2 Type II"},
    {ComplianceFramework::iso27001, "Iso27001", "ISO 27001"},
    {ComplianceFramework::gdpr, "Gdpr", "GDPR"},
    {ComplianceFramework::hipaa, "Hipaa", "HIPAA"},
    {ComplianceFramework::pci_dss, "PciDss", "PCI DSS"},
}};

json check_json(const ComplianceCheck& check) {
  return {{"auto_detectable", check.auto_detectable},
          {"id", check.id},
          {"kelto_feature", check.kelto_feature},
          {"requirement", check.requirement}};
}

json checks_json(std::span<const ComplianceCheck> checks) {
  auto values = json::array();
  for (const auto& check : checks) values.push_back(check_json(check));
  return values;
}

// The extra member each framework carries in the framework list.
json framework_json(const FrameworkEntry& entry) {
  json value = {{"id", entry.wire_name}, {"name", entry.display_name}};
  // There is no default case, so a compiler that warns about unhandled enumerators can point here
  // when a framework is added. Without a case, the entry would carry just its id and name.
  switch (entry.framework) {
    case ComplianceFramework::eu_ai_act:
      // A braced list of plain strings becomes a JSON array; the pairs used for `value` above
      // become an object.
      value["articles"] = {"Article 14 - Human Oversight", "Article 15 - Record-Keeping"};
      break;
    case ComplianceFramework::soc2_type2:
      value["criteria"] = {"Security", "Availability", "Confidentiality"};
      break;
    case ComplianceFramework::iso27001:
      value["description"] = "Information Security Management";
      break;
    case ComplianceFramework::gdpr:
      value["description"] = "General Data Protection Regulation";
      break;
    case ComplianceFramework::hipaa:
      value["description"] = "Health Insurance Portability and Accountability Act";
      break;
    case ComplianceFramework::pci_dss:
      value["description"] = "Payment Card Industry Data Security Standard";
      break;
  }
  return value;
}

http::HandlerResult report_answer(const http::Request& request, bool is_post) {
  // The order of these names fixes the indexes used below: values[0] is the framework and
  // values[1] the session id.
  static constexpr std::array<std::string_view, 2> kNames = {"framework", "session_id"};
  auto fields = http::read_query_fields(request, kNames);
  if (auto* refusal = std::get_if<http::Response>(&fields)) return std::move(*refusal);
  const auto& values = std::get<std::vector<std::optional<std::string>>>(fields);
  return compliance_report(report_framework(values[0], is_post), values[1]);
}

}  // namespace

std::string_view framework_wire_name(ComplianceFramework framework) noexcept {
  // The index is not range-checked, so the argument must be one of the declared enumerators.
  return kFrameworks[static_cast<std::size_t>(framework)].wire_name;
}

ComplianceFramework report_framework(const std::optional<std::string>& text,
                                     bool is_post) noexcept {
  if (!text) return ComplianceFramework::eu_ai_act;
  // The short alias "soc2" works for GET and POST alike. Matching is exact and case-sensitive, so
  // "SOC2" falls through to the EU AI Act.
  if (*text == "soc2" || *text == "Soc2Type2") return ComplianceFramework::soc2_type2;
  // With "Gdpr", a POST finds the row and returns gdpr, while a GET skips the search and returns
  // eu_ai_act.
  if (is_post) {
    for (const auto& entry : kFrameworks) {
      if (entry.wire_name == *text) return entry.framework;
    }
  }
  return ComplianceFramework::eu_ai_act;
}

std::span<const ComplianceCheck> framework_checks(ComplianceFramework framework) noexcept {
  switch (framework) {
    case ComplianceFramework::eu_ai_act: return kEuAiActChecks;
    case ComplianceFramework::soc2_type2: return kSoc2Checks;
    // ISO 27001, GDPR, HIPAA and PCI DSS have no table, so their reports carry an empty "checks"
    // array.
    default: return {};
  }
}

// A null pointer means the request named no framework. The accepted names differ from those of
// report_framework: the article halves exist only here, and "Gdpr" gives the EU AI Act table even
// though a POST report knows it.
std::span<const ComplianceCheck> checklist_checks(const std::string* framework) noexcept {
  if (framework != nullptr) {
    if (*framework == "A14" || *framework == "EuAiAct-14") return kArticle14;
    if (*framework == "A15" || *framework == "EuAiAct-15") return kArticle15;
    if (*framework == "soc2" || *framework == "Soc2Type2") return kSoc2Checks;
  }
  return kEuAiActChecks;
}

json compliance_report(ComplianceFramework framework,
                       const std::optional<std::string>& session_id) {
  const auto checks = framework_checks(framework);
  auto results = json::array();
  for (const auto& check : checks) {
    // "passed" is the check's auto_detectable flag from the table, not a measurement. A14.4 is the
    // one row with false, so it alone shows as not passed.
    results.push_back({{"auditor_notes", nullptr},
                       {"check", check_json(check)},
                       {"evidence", kEvidence},
                       {"passed", check.auto_detectable}});
  }
  // One false flag is enough to make this false: the EU AI Act report gets false because of A14.4,
  // the SOC 2 report true because its four rows are all true.
  const bool compliant = std::ranges::all_of(
      checks, [](const ComplianceCheck& check) { return check.auto_detectable; });
  return {{"checks", std::move(results)},
          {"framework", framework_wire_name(framework)},
          {"generated_at", sdk::format_rfc3339(sdk::now(), sdk::UtcSuffix::offset)},
          {"overall_compliant", compliant},
          {"session_id", session_id.value_or("unknown")}};
}

http::HandlerResult compliance_frameworks(App& /*app*/, const http::Request& /*request*/) {
  // Built on the first request, with the language guaranteeing a single initialisation even when
  // requests arrive together. Later requests reuse it, which is sound because the table cannot
  // change at run time.
  static const json answer = [] {
    auto frameworks = json::array();
    for (const auto& entry : kFrameworks) frameworks.push_back(framework_json(entry));
    return json{{"frameworks", std::move(frameworks)}};
  }();
  return answer;
}

http::HandlerResult get_compliance_report(App& /*app*/, const http::Request& request) {
  return report_answer(request, false);
}

http::HandlerResult post_compliance_report(App& /*app*/, const http::Request& request) {
  // The parameters come from the query here too. The flag changes nothing except which framework
  // names are accepted.
  return report_answer(request, true);
}

http::HandlerResult compliance_checklist(App& /*app*/, const http::Request& request) {
  auto query = http::read_query_map(request);
  if (auto* refusal = std::get_if<http::Response>(&query)) return std::move(*refusal);
  const auto& parameters = std::get<http::QueryMap>(query);
  const auto found = parameters.find("framework");
  // The pointer refers to text inside `query`, which lives until the handler returns, so it is
  // still valid while the checks are chosen. The answer is a bare array, not an object.
  return checks_json(checklist_checks(found != parameters.end() ? &found->second : nullptr));
}

}  // namespace kelto::server::routes
