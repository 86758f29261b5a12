#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kelto/sdk/rows.hpp"
#include "kelto/sdk/uuid.hpp"

namespace kelto::harness {

enum class Severity : std::uint8_t { info, warning, error, critical };

// "Info", "Warning", "Error", "Critical".
std::string_view severity_name(Severity severity) noexcept;

// The payload each detection category carries, in category order.
namespace kind {
#define KELTO_DETECTOR(name, Payload, ...) \
  struct Payload {                         \
    __VA_ARGS__                            \
  };
#include "kelto/harness/detectors.def"
#undef KELTO_DETECTOR
}  // namespace kind

// One alternative per category; its index is the category's row in the table.
using DetectionKind = sdk::VariantOfRows<void
#define KELTO_DETECTOR(name, Payload, ...) , kind::Payload
#include "kelto/harness/detectors.def"
#undef KELTO_DETECTOR
                                         >;

inline constexpr std::size_t kDetectionKindCount = std::variant_size_v<DetectionKind>;

// The category's text name, equal to the name() of the detector producing it.
std::string_view kind_name(const DetectionKind& kind) noexcept;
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
  // What the agent should change, in words addressed to it; a nudge passes it
  // on. Only the live detectors write it, and no JSON form shows it.
  std::string advice{};

  std::string_view kind_name() const noexcept { return harness::kind_name(kind); }
};

}  // namespace kelto::harness
