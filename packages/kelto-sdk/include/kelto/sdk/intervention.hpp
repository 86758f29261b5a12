#pragma once

// What the harness can tell an agent to do: the intervention records.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kelto/sdk/rows.hpp"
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
#define KELTO_INTERVENTION(name, Action, ...) \
  struct Action {                             \
    __VA_ARGS__                               \
  };
#include "kelto/sdk/interventions.def"
#undef KELTO_INTERVENTION
}  // namespace action

using InterventionAction = VariantOfRows<void
#define KELTO_INTERVENTION(name, Action, ...) , action::Action
#include "kelto/sdk/interventions.def"
#undef KELTO_INTERVENTION
                                         >;

// Lower snake case: "nudge", "circuit_break", ...
std::string_view action_name(const InterventionAction& action) noexcept;

}  // namespace kelto::sdk
