#pragma once

// The JSON forms of what a pass reports. A category's payload and an
// intervention's fields are written by member name, as their tables declare
// them; like every object here, members are ordered by name.

#include <nlohmann/json.hpp>

#include "kelto/harness/plugin.hpp"

namespace kelto::harness {

// {"id", "agent_id", "kind", "severity", "confidence", "message", "evidence",
//  "suggested_strategies", "payload": {...}}
nlohmann::json to_json(const Detection& detection);

// {"type": "nudge", "message": ..., "reason": ...}: the kind and its fields.
nlohmann::json to_json(const sdk::InterventionAction& intervention);

// {"strategy", "priority", "confidence", "reasoning", "intervention": {...}}
nlohmann::json to_json(const StrategyResult& result);

}  // namespace kelto::harness
