#pragma once

#include <string>
#include <string_view>

#include "kelto/harness/live_detector.hpp"

namespace kelto::detectors {

// What a live session tells its detectors besides the events.
struct LiveSettings {
  std::string task;        // as stated when the session began, if it was
  double spent_usd = 0.0;  // spent on the run before the detector began watching
};
// The budget a user set comes with each event (LiveEvent::budget_usd): a
// caller may set it per call.

#define KELTO_LIVE_DETECTOR(name) \
  harness::LiveDetectorPtr make_live_##name(const LiveSettings& settings);
#include "kelto/detectors/live_detectors.def"
#undef KELTO_LIVE_DETECTOR

// The live detector of that kind, or nullptr when the kind has none.
harness::LiveDetectorPtr make_live_detector(std::string_view name, const LiveSettings& settings);

// Whether the kind has a live detector.
bool has_live_detector(std::string_view name) noexcept;

}  // namespace kelto::detectors
