// The frame every detector shares: names, descriptions, the registry, and
// that each member's findings carry its own category.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kelto/detectors/detectors.hpp"
#include "kelto/harness/catalog.hpp"

namespace kelto::detectors {
namespace {

struct Member {
  std::string_view name;
  harness::DetectorPtr (*make)();
  std::string_view description;
  // Observations (a JSON array) on which the member reports something.
  std::string_view trigger;
};

// Descriptions and triggers, in listing order, keyed by the member table.
struct Expectation {
  std::string_view description;
  std::string_view trigger;
};

const std::vector<Expectation> kExpectations = {
    {"Detects when an agent calls the same tool repeatedly without progress",
     R"([{"tool_name":"t"},{"tool_name":"t"},{"tool_name":"t"},{"tool_name":"t"}])"},
    {"Detects duplicate file reads and high context pressure", R"([{"context_pressure":0.9}])"},
    {"Detects cost spikes vs historical baseline",
     R"([{"cost_per_turn":1},{"cost_per_turn":1},{"cost_per_turn":1},{"cost_per_turn":1},
         {"cost_per_turn":1},{"cost_per_turn":9}])"},
    {"Detects circular wait between agents",
     R"([{"waiting_agent":"a","waiting_for":"a","wait_duration_secs":60}])"},
    {"Detects references to non-existent files/APIs",
     R"([{"file_reference":"no/such/dir/kelto-missing.txt"}])"},
    {"Detects attempts to override system instructions", R"([{"content":"bypass"}])"},
    {"Detects API keys, tokens, passwords, and credentials in agent output",
     R"([{"output":"AKIA0000"}])"},
    {"Detects when agents produce near-identical outputs",
     R"([{"agent_output":"x"},{"agent_output":"x"},{"agent_output":"x"}])"},
    {"Detects when multi-agent conversation has stopped", R"([{"msg_timestamp_ms":0}])"},
    {"Detects when agent diverges from original task",
     R"([{"original_task":"a","current_output":"b"}])"},
    {"Detects wrong model for task complexity", R"([{"task":"design","model":"mini"}])"},
    {"Detects generated code without tests or verification", R"([{"tool":"write"}])"},
    {"Detects accelerating cost (2nd derivative)",
     R"([{"cost_per_turn":0},{"cost_per_turn":0},{"cost_per_turn":0},{"cost_per_turn":0},
         {"cost_per_turn":0},{"cost_per_turn":9}])"},
    {"Detects disk/memory/network exhaustion", R"([{"resource":"memory","usage_pct":99}])"},
    {"Detects declining output quality over time",
     R"([{"quality_score":1},{"quality_score":1},{"quality_score":1},{"quality_score":0}])"},
    {"Detects skipped human gates, audit gaps, PII exposure",
     R"([{"compliance_gap":"audit trail missing"}])"},
};

std::vector<Member> members() {
  std::vector<Member> all;
  std::size_t i = 0;
#define KELTO_DETECTOR(member, ...)                                                              \
  all.push_back(Member{#member, [] { return make_##member(); }, kExpectations[i].description, \
                       kExpectations[i].trigger});                                            \
  ++i;
#include "kelto/harness/detectors.def"
#undef KELTO_DETECTOR
  return all;
}

std::vector<harness::Observation> observations_from(std::string_view text) {
  std::vector<harness::Observation> observations;
  for (nlohmann::json object : nlohmann::json::parse(text)) {
    object["dimension"] = "probe";
    observations.push_back(harness::Observation::from_json(object));
  }
  return observations;
}

TEST(DetectorContract, TableRegistryAndListingAgree) {
  const std::vector<Member> all = members();
  ASSERT_EQ(all.size(), kExpectations.size());
  const auto names = detector_names();
  ASSERT_EQ(names.size(), all.size());
  ASSERT_EQ(harness::catalog::kDetectors.size(), all.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(names[i], all[i].name);
    EXPECT_EQ(harness::catalog::kDetectors[i], all[i].name);
    EXPECT_EQ(harness::kind_name(i), all[i].name);
  }
}

TEST(DetectorContract, EveryMemberNamesAndDescribesItself) {
  for (const Member& member : members()) {
    SCOPED_TRACE(std::string(member.name));
    const harness::DetectorPtr made = member.make();
    const harness::DetectorPtr looked_up = make_detector(member.name);
    ASSERT_NE(made, nullptr);
    ASSERT_NE(looked_up, nullptr);
    EXPECT_EQ(made->name(), member.name);
    EXPECT_EQ(looked_up->name(), member.name);
    EXPECT_EQ(made->description(), member.description);
    EXPECT_EQ(looked_up->description(), member.description);
  }
}

TEST(DetectorContract, FindingsCarryTheMembersOwnCategoryAndAgent) {
  for (const Member& member : members()) {
    SCOPED_TRACE(std::string(member.name));
    const harness::DetectorPtr detector = make_detector(member.name);
    const auto observations = observations_from(member.trigger);
    const auto detections = detector->detect("agent-under-test", observations);
    ASSERT_FALSE(detections.empty());
    for (const harness::Detection& detection : detections) {
      EXPECT_EQ(detection.kind_name(), detector->name());
      EXPECT_EQ(detection.agent_id, "agent-under-test");
      EXPECT_NE(detection.severity, harness::Severity::info);
    }
  }
}

TEST(DetectorContract, NothingToReadGivesNothing) {
  const auto observations = observations_from(R"([{}, {"unrelated": 1}, {"other": "text"}])");
  for (const Member& member : members()) {
    SCOPED_TRACE(std::string(member.name));
    EXPECT_TRUE(member.make()->detect("a", {}).empty());
    EXPECT_TRUE(member.make()->detect("a", observations).empty());
  }
}

TEST(DetectorContract, UnknownNamesGiveNothing) {
  for (std::string_view name : {"", "Loop", "loop ", "stale-context", "change_speaker", "nudge"}) {
    EXPECT_EQ(make_detector(name), nullptr) << name;
  }
}

TEST(DetectorContract, EveryLookupBuildsAFreshInstance) {
  for (const Member& member : members()) {
    EXPECT_NE(make_detector(member.name), make_detector(member.name)) << member.name;
  }
  // State of one instance never shows in another.
  const auto reads =
      observations_from(R"([{"file_path":"f"},{"file_path":"f"},{"file_path":"f"}])");
  const harness::DetectorPtr first = make_detector("stale_context");
  ASSERT_EQ(first->detect("a", reads).size(), 1u);
  EXPECT_EQ(first->detect("a", reads).size(), 3u);
  EXPECT_EQ(make_detector("stale_context")->detect("a", reads).size(), 1u);
}

}  // namespace
}  // namespace kelto::detectors
