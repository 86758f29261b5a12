// compliance_gap: an observer reports a skipped gate, an audit gap or exposed
// personal data.

#include <vector>

#include "detection_builder.hpp"
#include "kelto/detectors/detectors.hpp"

namespace kelto::detectors {
namespace {

constexpr std::string_view kReads[] = {"compliance_gap"};

constexpr std::string_view kStrategies[] = {"circuit_break", "pause", "quarantine"};

// Holds no state between calls, so each pass is judged only on the observations handed to it, and
// a gap present in two passes is reported in both.
class ComplianceGapDetector final : public harness::Detector {
 public:
  std::string_view name() const noexcept override { return "compliance_gap"; }
  std::span<const std::string_view> reads() const noexcept override { return kReads; }
  std::string_view description() const noexcept override {
    return "Detects skipped human gates, audit gaps, PII exposure";
  }

  std::vector<harness::Detection> detect(
      std::string_view agent_id, std::span<const harness::Observation> observations) override {
    std::vector<harness::Detection> found;
    for (const harness::Observation& observation : observations) {
      // A null pointer here covers both an absent member and a value that yields no text; either
      // way the observation is skipped. Only the pointer is tested, so the wording of the gap is
      // never checked.
      const std::string* gap = detail::text_of(detail::member(observation, "compliance_gap"));
      if (gap == nullptr) continue;
      // Nothing is merged: three observations naming the same gap give three detections, in
      // observation order. Confidence is fixed at 1.0 because nothing is measured here.
      found.push_back(detail::make_detection(
          agent_id, harness::kind::ComplianceGap{*gap}, detail::concat({"Compliance gap: ", *gap}),
          detail::concat({"Gap detected: ", *gap}), kStrategies, 1.0, harness::Severity::critical));
    }
    return found;
  }
};

}  // namespace

harness::DetectorPtr make_compliance_gap() {
  return std::make_shared<ComplianceGapDetector>();
}

}  // namespace kelto::detectors
