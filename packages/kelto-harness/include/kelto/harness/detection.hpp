/*
 * Describes one finding as a plain value: a common envelope of agent, message, severity and
 * confidence around a payload whose type is the category. The variant's index ties the pieces
 * together, since it stands for the payload type, its text name and its place in the detector
 * listing. Reordering the alternatives therefore means reordering the names as well.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kelto/sdk/uuid.hpp"

namespace kelto::harness {

// Declared from mildest to gravest. Severities are compared with <, so a new level must go in at
// its rank.
enum class Severity : std::uint8_t { info, warning, error, critical };

// "Info", "Warning", "Error", "Critical".
std::string_view severity_name(Severity severity) noexcept;

// The payload each detection category carries, in category order.
namespace kind {
// The JSON tests expect these member names as keys, so renaming one changes the written form.
struct Loop {
  std::string tool;
  std::uint32_t count = 0;
  std::uint32_t repeats = 0;  // the detector records the count here too
};
struct StaleContext {
  std::string file;  // "n/a" for context-pressure findings
  double pressure = 0.0;
  std::uint32_t reads = 0;
};
struct CostAnomaly {
  double baseline = 0.0;
  double current = 0.0;
  double ratio = 0.0;
};
struct Deadlock {
  std::vector<std::string> agents;
  std::uint64_t wait_secs = 0;
};
struct Hallucination {
  std::string reference;
  std::string reference_kind;
};
struct PromptInjection {
  std::string patterns;  // matched phrases joined by ", "
};
struct SecretLeak {
  std::string secret_kind;
};
struct VarietyCollapse {
  double similarity = 0.0;
  std::uint32_t outputs = 0;
};
struct ConversationStall {
  std::uint64_t seconds = 0;
};
struct GoalDrift {
  double similarity = 0.0;
};
struct ModelMismatch {
  std::string complexity;
  std::string model;
  std::string recommended;
};
struct AccuracyRisk {
  std::vector<std::string> reasons;
};
struct RunawayCost {
  double acceleration = 0.0;
};
struct ResourceExhaustion {
  std::string resource;
  double usage = 0.0;
};
struct OutputDegradation {
  double slope = 0.0;
  std::uint32_t turns = 0;
};
struct ComplianceGap {
  std::string gap;
};
}  // namespace kind

using DetectionKind =
    std::variant<kind::Loop, kind::StaleContext, kind::CostAnomaly, kind::Deadlock,
                 kind::Hallucination, kind::PromptInjection, kind::SecretLeak,
                 kind::VarietyCollapse, kind::ConversationStall, kind::GoalDrift,
                 kind::ModelMismatch, kind::AccuracyRisk, kind::RunawayCost,
                 kind::ResourceExhaustion, kind::OutputDegradation, kind::ComplianceGap>;

// Follows the variant, so index sequences built from it cover a new category without being edited.
inline constexpr std::size_t kDetectionKindCount = std::variant_size_v<DetectionKind>;

// The category's text name, equal to the name() of the detector producing it.
std::string_view kind_name(const DetectionKind& kind) noexcept;
// Names a category without needing a payload value; the index is the position in DetectionKind, 0
// for loop.
std::string_view kind_name(std::size_t index) noexcept;

struct Detection {
  std::string agent_id;
  std::string message;
  std::vector<std::string> suggested_strategies;
  std::string evidence;
  DetectionKind kind;
  sdk::Uuid id;
  double confidence = 0.0;
  Severity severity = Severity::warning;

  // The harness:: qualifier is required, because the member's own name hides the free function.
  std::string_view kind_name() const noexcept { return harness::kind_name(kind); }
};

}  // namespace kelto::harness
