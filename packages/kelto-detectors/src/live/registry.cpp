/*
 * Maps detector names to factories and words the amounts, counts and sources in findings. Both
 * lookups scan one compile-time table, so they agree on which names exist. The helpers in `live`
 * keep no state.
 */
#include "kelto/harness/registry.hpp"
#include "live_finding.hpp"

namespace kelto::detectors {
namespace {

struct LiveEntry {
  std::string_view name;
  harness::LiveDetectorPtr (*make)(const LiveSettings&);
};

// An entry `KELTO_LIVE_DETECTOR(model_mismatch)` becomes `{"model_mismatch",
// &make_live_model_mismatch}`, so a listed name without a declared factory does not compile.
constexpr LiveEntry kLiveRegistry[] = {
#define KELTO_LIVE_DETECTOR(name) {#name, &make_live_##name},
#include "kelto/detectors/live_detectors.def"
#undef KELTO_LIVE_DETECTOR
};

}  // namespace

bool has_live_detector(std::string_view name) noexcept {
  for (const LiveEntry& entry : kLiveRegistry) {
    if (entry.name == name) return true;
  }
  return false;
}

// An unknown name yields null, so check before use.
harness::LiveDetectorPtr make_live_detector(std::string_view name, const LiveSettings& settings) {
  for (const LiveEntry& entry : kLiveRegistry) {
    if (entry.name == name) return entry.make(settings);
  }
  return nullptr;
}

namespace live {

// Every phrase must start with a lowercase ASCII letter: secret_leak capitalises the first one by
// arithmetic.
std::string_view where(harness::TextSource source) noexcept {
  switch (source) {
    case harness::TextSource::prompt: return "the prompt";
    case harness::TextSource::tool_result: return "a tool result";
    case harness::TextSource::tool_arguments: return "a tool call's arguments";
    case harness::TextSource::agent_output: return "the agent's output";
    case harness::TextSource::agent_message: return "a message from another agent";
    case harness::TextSource::thinking: return "the agent's reasoning";
  }
  return "a text";
}

// Small sums keep four decimals: 0.0312 gives "$0.0312", 12.5 gives "$12.50".
std::string dollars(double value) {
  std::string text = "$";
  text += sdk::format_fixed(value, value < 1.0 ? 4 : 2);
  return text;
}

std::string times(std::uint64_t count) {
  return std::to_string(count) + (count == 1 ? " time" : " times");
}

std::string shortened(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return std::string(text);
  // The ellipsis comes on top of the cut and is not counted in `bytes`.
  std::string cut(sdk::prefix_bytes(text, bytes));
  return cut += "…";
}

}  // namespace live
}  // namespace kelto::detectors
