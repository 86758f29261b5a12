#pragma once

// What the detector tests share: each member's test file gives its contract
// (description and a trigger) and tables of cases, observations as JSON text
// → the detections expected, in order.

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "kelto/detectors/detectors.hpp"

namespace kelto::detectors {

using harness::Detection;
using harness::Severity;
using nlohmann::json;

// What every member must show: its description, and observations (a JSON
// array) on which it reports something.
struct Contract {
  std::string_view description;
  std::string_view trigger;
};

// The contracts the member files registered, by member name.
std::map<std::string_view, Contract>& contracts();

bool register_contract(std::string_view member, Contract contract);

// KELTO_DETECTOR_CONTRACT(member, description, trigger), once in the
// member's test file.
#define KELTO_DETECTOR_CONTRACT(member, ...)                 \
  [[maybe_unused]] const bool member##_contract_registered = \
      ::kelto::detectors::register_contract(#member, {__VA_ARGS__})

inline constexpr std::string_view kAgent = "agent-7";

struct Expected {
  std::string payload;  // the category payload, its fields as a JSON array
  std::string message;
  std::string evidence;
  std::string strategies;  // joined by ", "
  double confidence;
  Severity severity;
};

struct Case {
  std::string title;
  std::string observations;  // a JSON array of observation objects
  std::vector<Expected> expected;
};

// The category payload's members, in declaration order, as a JSON array.
json payload_of(const harness::DetectionKind& kind);

// Equal, with floats compared to within rounding.
bool same_payload(const json& actual, const json& expected);

std::string joined(const std::vector<std::string>& names);

std::vector<harness::Observation> observations_from(const std::string& text);

void expect_detections(std::string_view detector, const std::vector<Detection>& actual,
                       const std::vector<Expected>& expected);

// Each case runs on a fresh detector built as the presets build it.
void run_cases(std::string_view detector, const std::vector<Case>& cases);

// A JSON array of objects that each carry `key` with one of `values`.
std::string series(std::string_view key, std::initializer_list<std::string_view> values);

// A JSON string literal of `text` (which needs no escaping).
std::string quoted(const std::string& text);

}  // namespace kelto::detectors
