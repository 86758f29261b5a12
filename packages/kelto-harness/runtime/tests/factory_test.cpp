#include <gtest/gtest.h>

#include <set>

#include "kelto/detectors/detectors.hpp"
#include "kelto/harness/catalog.hpp"
#include "kelto/harness/factory.hpp"
#include "kelto/observers/observers.hpp"
#include "kelto/strategies/strategies.hpp"

namespace kelto::harness {
namespace {

std::vector<Preset> all_presets() {
  std::vector<Preset> presets;
  for (std::size_t i = 0; i < kPresetCount; ++i) presets.push_back(static_cast<Preset>(i));
  return presets;
}

TEST(Factory, PresetNamesFollowTheListing) {
  for (Preset preset : all_presets()) {
    EXPECT_EQ(preset_name(preset), catalog::kPresets[static_cast<std::size_t>(preset)]);
  }
}

TEST(Factory, ParsePreset) {
  const std::pair<std::string_view, Preset> cases[] = {
      {"solo", Preset::solo},
      {"crewai", Preset::crewai},
      {"crew", Preset::crewai},
      {"CREWAI", Preset::crewai},
      {"CREW", Preset::crewai},
      {"Q", Preset::amazon_q},
      {"q", Preset::amazon_q},
      {"sk", Preset::semantic_kernel},
      {"Claude", Preset::claude_code},
      {"claude-code", Preset::claude_code},
      {"swarm", Preset::openai_swarm},
      {"custom", Preset::custom},
      {"v0", Preset::v0},
      {"pear", Preset::pearai},
      {"bolt", Preset::bolt_new},
      // Nothing is trimmed, nothing else is recognised.
      {"crewaii", Preset::solo},
      {"crewai ", Preset::solo},
      {" crewai", Preset::solo},
      {"", Preset::solo},
      {"whatever", Preset::solo},
      {"crew_ai", Preset::solo},  // a framework spelling, not a preset alias
      {"claudecode", Preset::solo},
      // The Kelvin sign lower-cases to 'k'.
      {"s\xE2\x84\xAA", Preset::semantic_kernel},
      {"semantic-\xE2\x84\xAA"
       "ernel",
       Preset::semantic_kernel},
      {"\xC3\x80gno", Preset::solo},
  };
  for (const auto& [text, preset] : cases) EXPECT_EQ(parse_preset(text), preset) << text;
}

// The server's spellings: the frameworks' other names, not the short aliases.
TEST(Factory, ParseFrameworkPresetTakesTheFrameworksSpellings) {
  const std::pair<const char*, Preset> cases[] = {
      {"crewai", Preset::crewai},
      {"CrewAI", Preset::crewai},
      {"crew_ai", Preset::crewai},
      {"crew", Preset::solo},
      {"claudecode", Preset::claude_code},
      {"CLAUDE-CODE", Preset::claude_code},
      {"Claude_Code", Preset::solo},
      {"claude", Preset::solo},
      {"openaiswarm", Preset::openai_swarm},
      {"openai_swarm", Preset::solo},
      {"pear-ai", Preset::pearai},
      {"continue", Preset::continue_},
      {"custom", Preset::custom},
      {"whatever", Preset::solo},
      {"", Preset::solo},
      {" solo", Preset::solo},
      {"\xE2\x84\xAA"
       "0",
       Preset::solo},
      {"V0", Preset::v0},
  };
  for (const auto& [text, preset] : cases) {
    EXPECT_EQ(parse_framework_preset(text), preset) << text;
  }
}

TEST(Factory, EveryPresetNamesOnlyExistingPlugins) {
  for (Preset preset : all_presets()) {
    ASSERT_GE(preset_observers(preset).size(), 2u);
    EXPECT_EQ(preset_observers(preset)[0], "token");
    EXPECT_EQ(preset_observers(preset)[1], "latency");
    for (auto name : preset_observers(preset)) EXPECT_TRUE(observers::make_observer(name)) << name;
    for (auto name : preset_detectors(preset)) EXPECT_TRUE(detectors::make_detector(name)) << name;
    for (auto name : preset_strategies(preset))
      EXPECT_TRUE(strategies::make_strategy(name)) << name;
    for (auto name : preset_strategies(preset)) EXPECT_NE(name, "circuit_break");
    EXPECT_NO_THROW(build_harness(preset));
  }
}

std::vector<std::string_view> strategy_order(const Harness& harness) {
  std::vector<std::string_view> names;
  for (const auto& strategy : harness.strategies()) names.push_back(strategy->name());
  return names;
}

TEST(Factory, HarnessShapes) {
  struct Shape {
    Preset preset;
    std::size_t observers, detectors;
    std::vector<std::string_view> strategies;
  };
  const Shape shapes[] = {
      {Preset::solo, 8, 7, {"replace", "pause", "escalate", "compact", "nudge"}},
      {Preset::agno, 6, 5, {"replace", "pause", "compact", "diversify", "nudge"}},
      {Preset::pearai, 3, 2, {"pause", "nudge"}},
      {Preset::claude_code,
       7,
       8,
       {"replace", "interject", "pause", "rollback", "escalate", "compact", "degrade", "nudge"}},
      {Preset::crewai, 7, 5, {"replace", "pause", "diversify", "fork", "nudge"}},
  };
  for (const Shape& shape : shapes) {
    const auto harness = build_harness(shape.preset);
    EXPECT_EQ(harness->observers().size(), shape.observers) << preset_name(shape.preset);
    EXPECT_EQ(harness->detectors().size(), shape.detectors) << preset_name(shape.preset);
    EXPECT_EQ(strategy_order(*harness), shape.strategies) << preset_name(shape.preset);
  }
}

TEST(Factory, HarnessesShareNoPluginInstance) {
  const auto first = build_harness(Preset::claude_code);
  const auto second = build_harness(Preset::claude_code);
  std::set<const void*> seen;
  for (const auto* harness : {first.get(), second.get()}) {
    for (const auto& p : harness->observers()) EXPECT_TRUE(seen.insert(p.get()).second);
    for (const auto& p : harness->detectors()) EXPECT_TRUE(seen.insert(p.get()).second);
    for (const auto& p : harness->strategies()) EXPECT_TRUE(seen.insert(p.get()).second);
  }
}

}  // namespace
}  // namespace kelto::harness
