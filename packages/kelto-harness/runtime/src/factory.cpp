/*
 * Turns preset names into harnesses. A text is matched to a Preset, the Preset's number picks a
 * row of plug-in names from one static table, and build_harness makes a plug-in from each name and
 * adds it to a new Harness. The catalog's list of names, the enum and the table are all read by
 * that same number, so the three must keep one order. Callers can add their own observers and
 * detectors around the row's, or leave some of its detectors out, without touching the table.
 */
#include "kelto/harness/factory.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>

#include "kelto/detectors/detectors.hpp"
#include "kelto/harness/catalog.hpp"
#include "kelto/observers/observers.hpp"
#include "kelto/sdk/text.hpp"
#include "kelto/strategies/strategies.hpp"

namespace kelto::harness {
namespace {

using Names = std::span<const std::string_view>;

// Views only: each span points at a constexpr array with static storage, so rows can be copied and
// handed out without owning anything.
struct PresetPlugins {
  Names observers;
  Names detectors;
  Names strategies;
};

// Rows shared by several presets are named once.
namespace rows {
// Used by atomic-agents, copilot and v0, so an edit here changes all three presets.
constexpr std::string_view kAtomicObservers[] = {"token", "latency", "accuracy", "security"};
// Shared by langchain and claude-code.
constexpr std::string_view kLangchainObservers[] = {
    "token", "latency", "cost", "accuracy", "security", "reliability", "context_quality"};
// Shared by aider and cursor, which differ in their detectors and strategies.
constexpr std::string_view kAiderObservers[] = {"token", "latency", "cost", "accuracy",
                                                "context_quality"};
// Shared by cline, devin and custom.
constexpr std::string_view kClineObservers[] = {"token", "latency", "cost", "accuracy", "security"};
// Shared by continue and windsurf.
constexpr std::string_view kContinueObservers[] = {"token", "latency", "accuracy",
                                                   "context_quality"};
// With the detectors and strategies of the same prefix, this makes the whole row of vercel-ai,
// replit-agent, bolt-new and lovable. To change one of these four alone, give it a list of its
// own.
constexpr std::string_view kVercelObservers[] = {"token", "latency", "cost", "accuracy"};
constexpr std::string_view kVercelDetectors[] = {"loop", "cost_anomaly", "accuracy_risk"};
// Also the strategies of pydantic-ai.
constexpr std::string_view kSemanticKernelStrategies[] = {"nudge", "pause", "isolate", "escalate",
                                                          "quarantine"};
// Also the strategies of custom.
constexpr std::string_view kCursorStrategies[] = {"nudge", "compact", "pause"};
// Also the strategies of pearai and v0.
constexpr std::string_view kWindsurfStrategies[] = {"nudge", "pause"};
constexpr std::string_view kVercelStrategies[] = {"nudge", "pause", "degrade"};
}  // namespace rows

// Gives a list written in place an array that outlives the expression. A span over a plain braced
// list would point at a temporary; here each use is its own lambda with its own static array, so
// the returned span stays valid for the whole program.
#define KELTO_NAMES(...)                                       \
  [] {                                                         \
    static constexpr std::string_view names[] = {__VA_ARGS__}; \
    return Names(names);                                       \
  }()

// One row per preset, in listing order.
const PresetPlugins kPresetTable[] = {
    // solo
    {KELTO_NAMES("token", "latency", "cost", "accuracy", "security", "reliability",
                 "context_quality", "orch"),
     KELTO_NAMES("loop", "stale_context", "cost_anomaly", "secret_leak", "hallucination",
                 "accuracy_risk", "model_mismatch"),
     KELTO_NAMES("nudge", "compact", "pause", "escalate", "replace")},
    // langgraph
    {KELTO_NAMES("token", "latency", "orch", "comm", "context_quality", "reliability"),
     KELTO_NAMES("deadlock", "loop", "stale_context", "conversation_stall", "runaway_cost"),
     KELTO_NAMES("reroute", "nudge", "compact", "pause", "rollback")},
    // crewai
    {KELTO_NAMES("token", "latency", "orch", "comm", "accuracy", "diversity", "reliability"),
     KELTO_NAMES("deadlock", "variety_collapse", "conversation_stall", "goal_drift",
                 "output_degradation"),
     KELTO_NAMES("diversify", "nudge", "pause", "replace", "fork")},
    // autogen
    {KELTO_NAMES("token", "latency", "comm", "accuracy", "diversity", "security"),
     KELTO_NAMES("conversation_stall", "prompt_injection", "goal_drift", "variety_collapse",
                 "loop"),
     KELTO_NAMES("nudge", "interject", "pause", "diversify", "rollback")},
    // langchain
    {rows::kLangchainObservers,
     KELTO_NAMES("loop", "stale_context", "hallucination", "secret_leak", "accuracy_risk",
                 "cost_anomaly"),
     KELTO_NAMES("nudge", "compact", "pause", "escalate", "replace", "rollback")},
    // openai-swarm
    {KELTO_NAMES("token", "latency", "orch", "comm", "accuracy"),
     KELTO_NAMES("conversation_stall", "goal_drift", "loop", "deadlock"),
     KELTO_NAMES("nudge", "reroute", "pause", "diversify")},
    // semantic-kernel
    {KELTO_NAMES("token", "latency", "cost", "accuracy", "security", "compliance"),
     KELTO_NAMES("secret_leak", "prompt_injection", "accuracy_risk", "compliance_gap",
                 "model_mismatch"),
     rows::kSemanticKernelStrategies},
    // haystack
    {KELTO_NAMES("token", "latency", "accuracy", "context_quality", "memory"),
     KELTO_NAMES("stale_context", "accuracy_risk", "hallucination", "output_degradation"),
     KELTO_NAMES("nudge", "compact", "replace", "rollback")},
    // dspy
    {KELTO_NAMES("token", "latency", "cost", "accuracy", "orch"),
     KELTO_NAMES("accuracy_risk", "model_mismatch", "output_degradation", "cost_anomaly", "loop"),
     KELTO_NAMES("nudge", "escalate", "replace", "rollback", "compact")},
    // llamaindex
    {KELTO_NAMES("token", "latency", "accuracy", "context_quality", "memory", "reliability"),
     KELTO_NAMES("stale_context", "hallucination", "accuracy_risk", "output_degradation", "loop"),
     KELTO_NAMES("nudge", "compact", "replace", "rollback", "pause")},
    // taskweaver
    {KELTO_NAMES("token", "latency", "accuracy", "security", "reliability"),
     KELTO_NAMES("accuracy_risk", "secret_leak", "loop", "resource_exhaustion"),
     KELTO_NAMES("nudge", "pause", "escalate", "rollback")},
    // agno
    {KELTO_NAMES("token", "latency", "cost", "accuracy", "memory", "diversity"),
     KELTO_NAMES("loop", "hallucination", "accuracy_risk", "cost_anomaly", "variety_collapse"),
     KELTO_NAMES("nudge", "compact", "diversify", "replace", "pause")},
    // atomic-agents
    {rows::kAtomicObservers, KELTO_NAMES("loop", "hallucination", "accuracy_risk", "secret_leak"),
     KELTO_NAMES("nudge", "pause", "replace")},
    // bee-agent
    {KELTO_NAMES("token", "latency", "orch", "reliability", "context_quality"),
     KELTO_NAMES("loop", "stale_context", "deadlock", "accuracy_risk"),
     KELTO_NAMES("nudge", "reroute", "compact", "pause", "rollback")},
    // pydantic-ai
    {KELTO_NAMES("token", "latency", "accuracy", "security", "compliance"),
     KELTO_NAMES("accuracy_risk", "secret_leak", "compliance_gap", "hallucination"),
     rows::kSemanticKernelStrategies},
    // claude-code
    {rows::kLangchainObservers,
     KELTO_NAMES("loop", "stale_context", "cost_anomaly", "secret_leak", "hallucination",
                 "accuracy_risk", "model_mismatch", "runaway_cost"),
     KELTO_NAMES("nudge", "compact", "pause", "escalate", "replace", "rollback", "interject",
                 "degrade")},
    // aider
    {rows::kAiderObservers,
     KELTO_NAMES("loop", "accuracy_risk", "cost_anomaly", "hallucination", "stale_context"),
     KELTO_NAMES("nudge", "compact", "pause", "replace", "rollback")},
    // cline
    {rows::kClineObservers,
     KELTO_NAMES("loop", "secret_leak", "hallucination", "accuracy_risk", "cost_anomaly"),
     KELTO_NAMES("nudge", "compact", "pause", "replace", "escalate")},
    // continue
    {rows::kContinueObservers,
     KELTO_NAMES("loop", "stale_context", "hallucination", "accuracy_risk"),
     KELTO_NAMES("nudge", "compact", "pause", "replace")},
    // vercel-ai
    {rows::kVercelObservers, rows::kVercelDetectors, rows::kVercelStrategies},
    // copilot
    {rows::kAtomicObservers, KELTO_NAMES("secret_leak", "accuracy_risk", "prompt_injection"),
     KELTO_NAMES("nudge", "pause", "interject")},
    // cursor
    {rows::kAiderObservers, KELTO_NAMES("loop", "stale_context", "accuracy_risk", "secret_leak"),
     rows::kCursorStrategies},
    // windsurf
    {rows::kContinueObservers, KELTO_NAMES("loop", "accuracy_risk", "hallucination"),
     rows::kWindsurfStrategies},
    // devin
    {rows::kClineObservers, KELTO_NAMES("loop", "cost_anomaly", "accuracy_risk", "secret_leak"),
     KELTO_NAMES("nudge", "pause", "degrade", "escalate")},
    // amazon-q
    {KELTO_NAMES("token", "latency", "cost", "security", "compliance"),
     KELTO_NAMES("secret_leak", "compliance_gap", "cost_anomaly"),
     KELTO_NAMES("nudge", "pause", "isolate")},
    // replit-agent
    {rows::kVercelObservers, rows::kVercelDetectors, rows::kVercelStrategies},
    // pearai
    {KELTO_NAMES("token", "latency", "accuracy"), KELTO_NAMES("loop", "accuracy_risk"),
     rows::kWindsurfStrategies},
    // bolt-new
    {rows::kVercelObservers, rows::kVercelDetectors, rows::kVercelStrategies},
    // lovable
    {rows::kVercelObservers, rows::kVercelDetectors, rows::kVercelStrategies},
    // v0
    {rows::kAtomicObservers, KELTO_NAMES("accuracy_risk", "secret_leak", "loop"),
     rows::kWindsurfStrategies},
    // custom
    {rows::kClineObservers, KELTO_NAMES("loop", "stale_context", "secret_leak"),
     rows::kCursorStrategies},
};
// The table's size is deduced from its rows, so a preset added to the enum without a row, or a row
// without a preset, stops the build. Two rows in the wrong order keep the count and pass, so a new
// row must go at its enumerator's position.
static_assert(std::size(kPresetTable) == kPresetCount);

#undef KELTO_NAMES

// Short forms accepted besides the full names. They must be written in lower case, because they
// are compared with text already lowered: "SK" becomes "sk" and matches, while an entry spelled
// "SK" never could.
constexpr PresetAlias kAliases[] = {
    {"crew", Preset::crewai},        {"swarm", Preset::openai_swarm},
    {"sk", Preset::semantic_kernel}, {"atomic", Preset::atomic_agents},
    {"bee", Preset::bee_agent},      {"pydantic", Preset::pydantic_ai},
    {"claude", Preset::claude_code}, {"vercel", Preset::vercel_ai},
    {"q", Preset::amazon_q},         {"replit", Preset::replit_agent},
    {"pear", Preset::pearai},        {"bolt", Preset::bolt_new},
};

// Each KELTO_SPELLING line of the included list becomes one entry here, with its two arguments
// swapped. The id must be an enumerator of Preset, or this does not compile.
constexpr PresetAlias kFrameworkSpellings[] = {
#define KELTO_SPELLING(id, text) {text, Preset::id},
#include "kelto/sdk/frameworks.def"
};

// The index is not checked, so the preset must be a real enumerator, not a number cast from
// outside input.
const PresetPlugins& plugins_of(Preset preset) noexcept {
  return kPresetTable[static_cast<std::size_t>(preset)];
}

// Makes one plug-in through the given family's factory function, which answers null for a name it
// does not know. The result type follows the factory, so one template serves observers, detectors
// and strategies. An unknown name is a std::logic_error because it comes from the table, not from
// the caller.
template <class Make>
auto make_known(std::string_view name, Make make) {
  auto plugin = make(name);
  // The tables name only members of the families; a test checks every row.
  if (!plugin) throw std::logic_error("preset names an unknown plug-in: " + std::string(name));
  return plugin;
}

}  // namespace

// Reads the catalog by the enum's number, the reverse of the cast in match_preset, so a name
// returned here parses back to the same preset as long as the catalog's names are distinct and in
// lower case.
std::string_view preset_name(Preset preset) noexcept {
  return catalog::kPresets[static_cast<std::size_t>(preset)];
}

// Full names are tried before aliases, so an alias can't take over a preset's own name. The match
// is exact after lowering: "Claude" becomes "claude", equals no full name, and is then found among
// the aliases as claude_code. Text that matches nothing gives solo without an error, so a caller
// can't tell a misspelling from a request for solo.
Preset match_preset(std::string_view text, std::span<const PresetAlias> aliases) {
  const std::string lowered = sdk::lower_for_matching(text);
  for (std::size_t i = 0; i < catalog::kPresets.size(); ++i) {
    if (catalog::kPresets[i] == lowered) return static_cast<Preset>(i);
  }
  for (const PresetAlias& alias : aliases) {
    if (alias.text == lowered) return alias.preset;
  }
  return Preset::solo;
}

// Accepts full names and the short forms in kAliases.
Preset parse_preset(std::string_view text) {
  return match_preset(text, kAliases);
}

// Accepts full names and the framework list's spellings instead of kAliases, so a short form such
// as "sk" is known here only if that list has it too.
Preset parse_framework_preset(std::string_view text) {
  return match_preset(text, kFrameworkSpellings);
}

// The names come in the order build_harness adds them, and the view stays valid for the whole
// program.
std::span<const std::string_view> preset_observers(Preset preset) noexcept {
  return plugins_of(preset).observers;
}

std::span<const std::string_view> preset_detectors(Preset preset) noexcept {
  return plugins_of(preset).detectors;
}

std::span<const std::string_view> preset_strategies(Preset preset) noexcept {
  return plugins_of(preset).strategies;
}

// Builds anew on each call; nothing is cached, so two harnesses of one preset share no plug-in
// made here.
std::shared_ptr<const Harness> build_harness(Preset preset) {
  return build_harness(preset, {});
}

// Takes the extras by value because their plug-ins are moved into the harness. Nothing here looks
// for duplicates: a detector that is in the preset's row and also among the extras is added twice
// unless its name is in left_out.
std::shared_ptr<const Harness> build_harness(Preset preset, HarnessExtras extras) {
  auto harness = std::make_shared<Harness>();
  const PresetPlugins& plugins = plugins_of(preset);
  // An upper bound, since detectors left out are still counted: solo has 7, so leaving out one and
  // adding two asks for 9 places and fills 8.
  harness->reserve(
      extras.first_observers.size() + plugins.observers.size() + extras.last_observers.size(),
      plugins.detectors.size() + extras.detectors.size(), plugins.strategies.size());
  // Added ahead of the preset's own observers, and last_observers after them, so a caller can wrap
  // the row from both sides. Swapping these loops would lose that order.
  for (ObserverPtr& observer : extras.first_observers) harness->add_observer(std::move(observer));
  for (std::string_view name : plugins.observers) {
    harness->add_observer(make_known(name, observers::make_observer));
  }
  for (ObserverPtr& observer : extras.last_observers) harness->add_observer(std::move(observer));
  for (std::string_view name : plugins.detectors) {
    // Checked before the detector is made, so one left out is never constructed. A left-out name
    // that the preset does not list has no effect.
    if (std::find(extras.left_out.begin(), extras.left_out.end(), name) != extras.left_out.end()) {
      continue;
    }
    harness->add_detector(make_known(name, detectors::make_detector));
  }
  // left_out is not applied to these, so a caller can drop the preset's detector of some name and
  // supply another in its place.
  for (DetectorPtr& detector : extras.detectors) harness->add_detector(std::move(detector));
  for (std::string_view name : plugins.strategies) {
    harness->add_strategy(make_known(name, strategies::make_strategy));
  }
  // Becomes a pointer to const here: once returned, the harness can't be given more plug-ins
  // through it.
  return harness;
}

}  // namespace kelto::harness
