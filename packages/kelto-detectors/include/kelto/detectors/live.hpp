#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kelto/harness/live_detector.hpp"

namespace kelto::detectors {

// What a live session tells its detectors besides the events.
struct LiveSettings {
  std::string task;                  // as stated when the session began, if it was
  std::optional<double> budget_usd;  // what the user will spend on the run, if set
};

#define KELTO_LIVE_DETECTOR(name) \
  harness::LiveDetectorPtr make_live_##name(const LiveSettings& settings);
#include "kelto/detectors/live_detectors.def"
#undef KELTO_LIVE_DETECTOR

// The live detector of that kind, or nullptr when the kind has none.
harness::LiveDetectorPtr make_live_detector(std::string_view name, const LiveSettings& settings);

// Whether the kind has a live detector.
bool has_live_detector(std::string_view name) noexcept;

}  // namespace kelto::detectors
