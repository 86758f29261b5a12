/*
 * Holds the names as compile-time arrays of views over string literals, so reading them needs no
 * allocation and the views never dangle. Being inline, each array is one object however many
 * sources include it. Sizes are spelled out: one name too many fails to compile, while one too few
 * leaves an empty view at the end.
 */
#pragma once

// The fixed name lists the module reports. They are literals in their own
// right, not derived from the factory's tables.

#include <array>
#include <string_view>

namespace kelto::harness::catalog {

inline constexpr std::array<std::string_view, 31> kPresets = {
    "solo",          "langgraph",    "crewai",          "autogen",
    "langchain",     "openai-swarm", "semantic-kernel", "haystack",
    "dspy",          "llamaindex",   "taskweaver",      "agno",
    "atomic-agents", "bee-agent",    "pydantic-ai",     "claude-code",
    "aider",         "cline",        "continue",        "vercel-ai",
    "copilot",       "cursor",       "windsurf",        "devin",
    "amazon-q",      "replit-agent", "pearai",          "bolt-new",
    "lovable",       "v0",           "custom",
};

// Order matters: entry i must name alternative i of DetectionKind (index 3 is "deadlock" in both),
// and a test compares the full lists.
inline constexpr std::array<std::string_view, 16> kDetectors = {
    "loop",           "stale_context",       "cost_anomaly",
    "deadlock",       "hallucination",       "prompt_injection",
    "secret_leak",    "variety_collapse",    "conversation_stall",
    "goal_drift",     "model_mismatch",      "accuracy_risk",
    "runaway_cost",   "resource_exhaustion", "output_degradation",
    "compliance_gap",
};

inline constexpr std::array<std::string_view, 12> kObservers = {
    "token",           "latency", "cost", "accuracy",   "security", "reliability",
    "context_quality", "orch",    "comm", "compliance", "memory",   "diversity",
};

inline constexpr std::array<std::string_view, 14> kStrategies = {
    "nudge",    "degrade", "fork",      "compact",    "diversify", "reroute", "escalate",
    "rollback", "pause",   "interject", "quarantine", "replace",   "isolate", "circuit_break",
};

}  // namespace kelto::harness::catalog
