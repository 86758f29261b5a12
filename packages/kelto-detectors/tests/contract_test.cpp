// The frame every detector shares: names, descriptions, the registry, and
// that each member's findings carry its own category.

#include <string>
#include <vector>

#include "detector_testing.hpp"
#include "kelto/harness/catalog.hpp"

namespace kelto::detectors {
namespace {

struct Member {
  std::string_view name;
  harness::DetectorPtr (*make)();
  std::string_view description;
  std::string_view trigger;  // observations on which the member reports something
};

// A table row with the contract its test file registered; a member without
// one fails here.
Member with_contract(std::string_view name, harness::DetectorPtr (*make)()) {
  const auto found = contracts().find(name);
  EXPECT_NE(found, contracts().end()) << name << " has no contract";
  const Contract contract = found == contracts().end() ? Contract{} : found->second;
  return Member{name, make, contract.description, contract.trigger};
}

std::vector<Member> members() {
  return {
#define KELTO_DETECTOR(member, ...) with_contract(#member, [] { return make_##member(); }),
#include "kelto/harness/detectors.def"
#undef KELTO_DETECTOR
  };
}

TEST(DetectorContract, TableRegistryAndListingAgree) {
  const std::vector<Member> all = members();
  ASSERT_EQ(all.size(), contracts().size());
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
    const auto observations = observations_from(std::string(member.trigger));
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

// What a finding says, without its fresh id.
std::vector<std::string> described(const std::vector<harness::Detection>& detections) {
  std::vector<std::string> texts;
  for (const harness::Detection& d : detections) {
    texts.push_back(std::string(d.kind_name()) + "|" + d.message + "|" + d.evidence + "|" +
                    std::to_string(d.confidence) + "|" + std::to_string(int(d.severity)));
  }
  return texts;
}

// A member that declares what it reads finds the same in its trigger, with
// observations of other members between, as in the observations that may
// hold one of its members: a run's passes show it only those.
TEST(DetectorContract, DeclaredMembersAreAllThatIsRead) {
  const auto others = observations_from(R"([{}, {"unrelated": 1}, {"other": "text"}])");
  for (const Member& member : members()) {
    SCOPED_TRACE(std::string(member.name));
    const auto reads = member.make()->reads();
    if (reads.empty()) continue;  // shown every observation
    std::uint64_t bits = 0;
    for (std::string_view key : reads) bits |= harness::key_bit(harness::key_tag(key));
    std::vector<harness::Observation> mixed;
    for (const harness::Observation& observation : observations_from(std::string(member.trigger))) {
      mixed.insert(mixed.end(), others.begin(), others.end());
      mixed.push_back(observation);
    }
    mixed.insert(mixed.end(), others.begin(), others.end());
    std::vector<harness::Observation> shown;
    for (const harness::Observation& observation : mixed) {
      if (observation.may_hold(bits)) shown.push_back(observation);
    }
    const auto found = described(member.make()->detect("a", mixed));
    EXPECT_FALSE(found.empty());
    EXPECT_EQ(described(member.make()->detect("a", shown)), found);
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
