#pragma once

// Compliance endpoints under /api/v1/compliance: a fixed catalogue mapping
// regulatory requirements onto features of the system, and audit-style
// reports computed from it on every request. No session data is read; a
// report's session id is the one the request names.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kelto::server::routes {

enum class ComplianceFramework : std::uint8_t {
  eu_ai_act,
  soc2_type2,
  iso27001,
  gdpr,
  hipaa,
  pci_dss
};

struct ComplianceCheck {
  std::string_view id;
  std::string_view requirement;
  std::string_view kelto_feature;
  bool auto_detectable;
};

// The name a framework has in JSON, e.g. "Soc2Type2".
std::string_view framework_wire_name(ComplianceFramework framework) noexcept;

// The framework a report request names. A GET knows only the EU AI Act and
// SOC 2; a POST also the four frameworks without checks. Anything else is
// the EU AI Act.
ComplianceFramework report_framework(const std::optional<std::string>& text, bool is_post) noexcept;

// The checks a framework is evaluated against, in table order.
std::span<const ComplianceCheck> framework_checks(ComplianceFramework framework) noexcept;

// The checks a checklist request names ("A14", "A15", "soc2", ...); the whole
// EU AI Act table otherwise.
std::span<const ComplianceCheck> checklist_checks(const std::string* framework) noexcept;

// A report over the framework's checks, stamped with the current time.
nlohmann::json compliance_report(ComplianceFramework framework,
                                 const std::optional<std::string>& session_id);

}  // namespace kelto::server::routes
