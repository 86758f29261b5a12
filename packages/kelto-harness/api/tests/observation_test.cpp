#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "kelto/harness/observation.hpp"

namespace kelto::harness {
namespace {

using nlohmann::json;

TEST(Observation, AlwaysCarriesItsDimensionAndKeepsKeysSorted) {
  Observation obs("memory", {{"stores", 2u}, {"hit_rate", 0.5}});
  obs.set("alpha", "a").set("hit_rate", 0.75);  // replaces, never duplicates
  EXPECT_EQ(obs.dimension(), "memory");
  std::vector<std::string_view> keys;
  for (const Field& f : obs.fields()) keys.push_back(f.key);
  EXPECT_EQ(keys, (std::vector<std::string_view>{"alpha", "dimension", "hit_rate", "stores"}));
  EXPECT_EQ(obs.number("hit_rate"), 0.75);
  EXPECT_EQ(obs.to_json().dump(),
            R"({"alpha":"a","dimension":"memory","hit_rate":0.75,"stores":2})");
}

// The reading rules detectors rely on: text; number (any integer or float,
// read as a float); whole number (non-negative integer only).
TEST(Observation, TypeRules) {
  struct Case {
    json value;
    bool is_text;
    std::optional<double> number;
    std::optional<std::uint64_t> whole;
  };
  const Case cases[] = {
      {"x", true, std::nullopt, std::nullopt},
      {7, false, 7.0, 7u},
      {0, false, 0.0, 0u},
      {-3, false, -3.0, std::nullopt},
      {61.5, false, 61.5, std::nullopt},
      {1.0, false, 1.0, std::nullopt},  // a float is never a whole number
      {18446744073709551615ull, false, 18446744073709551615.0, 18446744073709551615ull},
      {true, false, std::nullopt, std::nullopt},
      {nullptr, false, std::nullopt, std::nullopt},
      {json::array({"a"}), false, std::nullopt, std::nullopt},
      {json::object({{"k", 1}}), false, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const Observation obs = Observation::from_json({{"dimension", "t"}, {"k", c.value}});
    EXPECT_EQ(obs.text("k") != nullptr, c.is_text) << c.value;
    EXPECT_EQ(obs.number("k"), c.number) << c.value;
    EXPECT_EQ(obs.whole("k"), c.whole) << c.value;
    EXPECT_EQ(obs.to_json().at("k"), c.value);
  }
  const Observation empty("t");
  EXPECT_EQ(empty.find("missing"), nullptr);
  EXPECT_FALSE(empty.number("missing"));
}

TEST(Observation, SignedAndUnsignedConstructionAgree) {
  EXPECT_EQ(Value(5), Value(std::uint64_t{5}));
  EXPECT_EQ(Value(std::int64_t{5}).whole(), 5u);
  EXPECT_FALSE(Value(-5).whole());
  EXPECT_EQ(Value(-5).number(), -5.0);
}

TEST(Observation, CopiesOfJsonReadObservationsOwnTheirKeys) {
  std::optional<Observation> copy;
  {
    json source = {{"dimension", "dyn"}, {std::string(40, 'k'), "v"}};
    const Observation original = Observation::from_json(source);
    copy = original;
  }
  EXPECT_EQ(copy->dimension(), "dyn");
  EXPECT_NE(copy->text(std::string(40, 'k')), nullptr);
}

TEST(Observation, CopiesAreIndependentValues) {
  Observation answer("reliability", {{"total_ops", 1u}});
  const Observation handed_out = answer;
  answer.set("total_ops", 2u).set("error_rate", 0.5);
  EXPECT_EQ(handed_out.whole("total_ops"), 1u);
  EXPECT_EQ(handed_out.find("error_rate"), nullptr);
  EXPECT_EQ(answer.whole("total_ops"), 2u);

  Observation second = handed_out;
  second.set("total_ops", 3u);
  EXPECT_EQ(handed_out.whole("total_ops"), 1u);
  EXPECT_EQ(second.whole("total_ops"), 3u);
}

TEST(Observation, EraseRemovesOneMemberFromThisCopyOnly) {
  Observation kept("live", {{"file_path", "a.rs"}, {"content", "text"}});
  const Observation shown = kept;
  kept.erase("file_path").erase("absent_key_of_some_length");
  EXPECT_EQ(kept.find("file_path"), nullptr);
  EXPECT_FALSE(kept.may_hold(key_bit(key_tag("file_path"))));
  ASSERT_NE(kept.text("content"), nullptr);
  EXPECT_EQ(kept.fields().size(), 2u);  // dimension and content
  ASSERT_NE(shown.text("file_path"), nullptr);
  EXPECT_EQ(*shown.text("file_path"), "a.rs");
}

// Keys of 256 bytes or more once shared a tag with a short key of the same
// first bytes and the same length modulo 256, and were then taken for it.
TEST(Observation, LongKeysAreNeverTakenForShortOnes) {
  const std::string padded_tool = std::string("tool\0\0\0", 7) + std::string(253, 'z');
  const std::string long_content = "content" + std::string(256, 'x');
  const std::string at_cap(255, 'k');
  const std::string past_cap = at_cap + "k";
  const Observation obs = Observation::from_json(
      {{"dimension", "t"}, {padded_tool, "write"}, {long_content, "sk-ant-x"}, {past_cap, 1}});
  EXPECT_EQ(obs.find("tool"), nullptr);
  EXPECT_EQ(obs.find("content"), nullptr);
  EXPECT_EQ(obs.find(at_cap), nullptr);  // same saturated tag: the text decides
  EXPECT_EQ(obs.text(padded_tool) != nullptr, true);
  EXPECT_EQ(obs.text(long_content) != nullptr, true);
  EXPECT_EQ(obs.whole(past_cap), 1u);

  Observation built("t");
  built.set(padded_tool, 1u).set("tool", 2u);  // two members, not one replaced
  EXPECT_EQ(built.fields().size(), 3u);
  EXPECT_EQ(built.whole("tool"), 2u);
  EXPECT_EQ(built.whole(padded_tool), 1u);
}

// NaN and the infinities are no JSON numbers: readers skip them like text.
TEST(Observation, NonFiniteFloatsAreNotNumbers) {
  for (const double d : {std::numeric_limits<double>::quiet_NaN(),
                         std::numeric_limits<double>::infinity(),
                         -std::numeric_limits<double>::infinity()}) {
    EXPECT_FALSE(Value(d).number()) << d;
    EXPECT_FALSE(Observation("t", {{"k", d}}).number("k")) << d;
  }
  EXPECT_EQ(Value(std::numeric_limits<double>::max()).number(), std::numeric_limits<double>::max());
}

TEST(Observation, FromJsonRejectsNonObjects) {
  EXPECT_THROW(Observation::from_json(json::array()), std::invalid_argument);
}

}  // namespace
}  // namespace kelto::harness
