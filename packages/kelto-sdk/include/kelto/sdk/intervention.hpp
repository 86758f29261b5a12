#pragma once

// What the harness can tell an agent to do: the intervention records.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kelto/sdk/uuid.hpp"

namespace kelto::sdk {

enum class IsolationLevel : std::uint8_t { tool_restrict, context_restrict, full_sandbox };
enum class CompactionLayer : std::uint8_t { budget, snip, microcompact, autocompact };
enum class DegradeLevel : std::uint8_t { mild, moderate, severe };

// Text forms: "ToolRestrict", "Budget", "Mild", ...
std::string_view level_name(IsolationLevel level) noexcept;
std::string_view layer_name(CompactionLayer layer) noexcept;
std::string_view level_name(DegradeLevel level) noexcept;

// The interventions a strategy can propose, in declaration order.
namespace action {
struct Nudge {
  std::string message;
  std::string reason;
};
struct Interject {
  std::string message;
  std::string reason;
};
struct Compact {
  double target_ratio = 0.0;
  CompactionLayer layer = CompactionLayer::budget;
};
struct Pause {
  std::string reason;
  Uuid checkpoint_id;
};
struct Resume {};
struct Escalate {
  std::optional<std::string> new_model;
  std::optional<std::uint64_t> budget_increase;
  std::string reason;
};
struct Fork {
  std::uint32_t count = 0;
  std::vector<std::string> subtasks;
};
struct Reroute {
  std::string to_node;
  std::string reason;
};
struct Rollback {
  Uuid checkpoint_id;
  std::string reason;
};
struct Diversify {
  std::string alternative_approach;
};
struct Isolate {
  IsolationLevel level = IsolationLevel::tool_restrict;
  std::string reason;
};
struct CircuitBreak {
  std::string reason;
};
struct Replace {
  std::string context_summary;
  std::optional<std::string> new_model;
};
struct Degrade {
  DegradeLevel level = DegradeLevel::mild;
};
struct Quarantine {
  std::string reason;
};
}  // namespace action

using InterventionAction =
    std::variant<action::Nudge, action::Interject, action::Compact, action::Pause, action::Resume,
                 action::Escalate, action::Fork, action::Reroute, action::Rollback,
                 action::Diversify, action::Isolate, action::CircuitBreak, action::Replace,
                 action::Degrade, action::Quarantine>;

// Lower snake case: "nudge", "circuit_break", ...
std::string_view action_name(const InterventionAction& action) noexcept;

}  // namespace kelto::sdk
