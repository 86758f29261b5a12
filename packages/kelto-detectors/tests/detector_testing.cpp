/*
 * Runs table-driven detector checks: JSON text becomes observations, a detector turns them into
 * detections, and each detection is compared field by field with its expected counterpart.
 * Payloads are compared as JSON arrays, so one comparison serves every payload type. A separate
 * registry maps member names to contracts.
 */
#include "detector_testing.hpp"

#include <boost/pfr.hpp>
#include <cmath>
#include <set>

namespace kelto::detectors {

std::map<std::string_view, Contract>& contracts() {
  // Built on first call, so registrations made during static initialisation don't depend on file
  // order. Keys are views, so the named text must outlive the map.
  static std::map<std::string_view, Contract> registered;
  return registered;
}

bool register_contract(std::string_view member, Contract contract) {
  // The first contract for a member stays; a duplicate returns false and changes nothing.
  return contracts().emplace(member, contract).second;
}

json payload_of(const harness::DetectionKind& kind) {
  return std::visit(
      [](const auto& payload) {
        json members = json::array();
        // Field names are dropped, so expected payloads must list values in declaration order.
        boost::pfr::for_each_field(payload, [&](const auto& member) { members.push_back(member); });
        return members;
      },
      kind);
}

bool same_payload(const json& actual, const json& expected) {
  if (actual.is_number() && expected.is_number()) {
    const double a = actual.get<double>();
    const double e = expected.get<double>();
    // The tolerance is relative above 1 and absolute below it: expecting 200 allows 2e-10,
    // expecting 0.5 allows 1e-12.
    return std::abs(a - e) <= 1e-12 * std::max(1.0, std::abs(e));
  }
  if (actual.is_array() && expected.is_array()) {
    if (actual.size() != expected.size()) return false;
    for (std::size_t i = 0; i < actual.size(); ++i) {
      if (!same_payload(actual[i], expected[i])) return false;
    }
    return true;
  }
  return actual == expected;
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

std::vector<harness::Observation> observations_from(const std::string& text) {
  std::vector<harness::Observation> observations;
  // Taken by value so that the default dimension can be added.
  for (json object : json::parse(text)) {
    if (!object.contains("dimension")) object["dimension"] = "probe";
    observations.push_back(harness::Observation::from_json(object));
  }
  return observations;
}

void expect_detections(std::string_view detector, const std::vector<Detection>& actual,
                       const std::vector<Expected>& expected) {
  // Stops here on a mismatch, which keeps expected[i] in range below; run_cases still goes on to
  // its next case.
  ASSERT_EQ(actual.size(), expected.size());
  std::set<std::string> ids;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    SCOPED_TRACE("detection " + std::to_string(i));
    const Detection& found = actual[i];
    const Expected& want = expected[i];
    EXPECT_EQ(found.kind_name(), detector);
    EXPECT_TRUE(same_payload(payload_of(found.kind), json::parse(want.payload)))
        << payload_of(found.kind).dump() << " vs " << want.payload;
    EXPECT_EQ(found.message, want.message);
    EXPECT_EQ(found.evidence, want.evidence);
    EXPECT_EQ(joined(found.suggested_strategies), want.strategies);
    EXPECT_DOUBLE_EQ(found.confidence, want.confidence);
    EXPECT_EQ(harness::severity_name(found.severity), harness::severity_name(want.severity));
    EXPECT_EQ(found.agent_id, kAgent);
    // The high four bits of byte 6 hold the UUID version: 0x4a gives 4.
    EXPECT_EQ(found.id.bytes[6] >> 4, 4) << "a version 4 id";
    ids.insert(found.id.to_string());
  }
  EXPECT_EQ(ids.size(), actual.size()) << "every detection gets its own id";
}

void run_cases(std::string_view detector, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // A new instance per case keeps detector state from carrying over.
    const harness::DetectorPtr instance = make_detector(detector);
    ASSERT_NE(instance, nullptr);
    expect_detections(detector, instance->detect(kAgent, observations_from(c.observations)),
                      c.expected);
  }
}

std::string series(std::string_view key, std::initializer_list<std::string_view> values) {
  std::string text = "[";
  for (std::string_view value : values) {
    if (text.size() > 1) text += ",";
    // Values go in as raw JSON, so key x with 1 and 2 gives [{"x":1},{"x":2}]; string values need
    // quoted() first.
    text += "{\"" + std::string(key) + "\":" + std::string(value) + "}";
  }
  return text + "]";
}

std::string quoted(const std::string& text) {
  // Nothing is escaped, so the text must already be valid inside a JSON string.
  return "\"" + text + "\"";
}

}  // namespace kelto::detectors
