// Every member of the strategy table: its name, its priority, and how the
// registry hands it out.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <string_view>
#include <vector>

#include "kelto/harness/catalog.hpp"
#include "kelto/strategies/strategies.hpp"

namespace kelto::strategies {
namespace {

struct Member {
  std::string_view name;
  // A plain function pointer is enough because the lambdas in the table capture nothing, which
  // also lets the table be constexpr.
  harness::StrategyPtr (*make)();
};

// Expands the same list as the registry, so a strategy added there is tested here without an edit;
// the rank argument is dropped.
constexpr Member kMembers[] = {
#define KELTO_STRATEGY(name, server_rank) {#name, [] { return make_##name(); }},
#include "kelto/harness/strategies.def"
#undef KELTO_STRATEGY
};

// Written out independently of the members, so a changed priority shows here.
const std::map<std::string_view, std::uint32_t> kPriorities = {
    {"nudge", 10},     {"degrade", 15},        {"fork", 18},       {"compact", 20},
    {"diversify", 20}, {"reroute", 22},        {"escalate", 25},   {"rollback", 28},
    {"pause", 30},     {"interject", 35},      {"quarantine", 40}, {"replace", 45},
    {"isolate", 50},   {"circuit_break", 100},
};

TEST(StrategyContract, EveryMemberHasItsNameAndPriority) {
  // Equal sizes catch a priority left behind for a removed strategy; the lookup below catches a
  // strategy that has no priority written down.
  ASSERT_EQ(std::size(kMembers), kPriorities.size());
  for (const Member& member : kMembers) {
    SCOPED_TRACE(member.name);
    const harness::StrategyPtr strategy = member.make();
    ASSERT_NE(strategy, nullptr);
    EXPECT_EQ(strategy->name(), member.name);
    // Must come before at(), which throws on a missing key instead of naming the member in a
    // failure.
    ASSERT_TRUE(kPriorities.contains(member.name));
    EXPECT_EQ(strategy->priority(), kPriorities.at(member.name));
  }
}

TEST(StrategyContract, RegistryBuildsAFreshMemberForEveryName) {
  for (const Member& member : kMembers) {
    SCOPED_TRACE(member.name);
    const harness::StrategyPtr first = make_strategy(member.name);
    const harness::StrategyPtr second = make_strategy(member.name);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Compares addresses, so a registry that cached and shared one object per name would fail
    // here.
    EXPECT_NE(first, second);
    EXPECT_EQ(first->name(), member.name);
    EXPECT_EQ(first->priority(), member.make()->priority());
  }
}

TEST(StrategyContract, NamesFollowTheTableAndTheListing) {
  const auto names = strategy_names();
  std::vector<std::string_view> table;
  for (const Member& member : kMembers) table.push_back(member.name);
  // Compared as sequences, so the order counts as well as the set of names.
  EXPECT_EQ(std::vector<std::string_view>(names.begin(), names.end()), table);
  EXPECT_TRUE(std::equal(names.begin(), names.end(), harness::catalog::kStrategies.begin(),
                         harness::catalog::kStrategies.end()));
}

// Lookup is exact: capitals, a hyphen for an underscore or a trailing space each make a name
// unknown, and the result is null rather than an exception.
TEST(StrategyContract, UnknownNamesGiveNothing) {
  // "change_speaker" is suggested by a detector but is no strategy.
  for (std::string_view name : {"", "Nudge", "circuit-break", "nudge ", "change_speaker"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(make_strategy(name), nullptr);
  }
}

}  // namespace
}  // namespace kelto::strategies
