// accuracy_risk: code was written but no test run shows up anywhere in the
// pass.

#include <vector>

#include "detection_builder.hpp"
#include "kelto/detectors/detectors.hpp"

namespace kelto::detectors {
namespace {

constexpr std::string_view kReads[] = {"content", "tool"};

// The tool name under which files are written, matched exactly.
constexpr std::string_view kWriteTool = "write";
// Texts that show a test run, matched as written. "test" alone already covers
// the other two; they stay listed as the runs they stand for.
constexpr std::string_view kTestMarkers[] = {"test", "cargo test", "pytest"};

constexpr std::string_view kStrategies[] = {"nudge"};
constexpr std::string_view kNoTests = "no_tests";

bool shows_test_run(std::string_view text) noexcept {
  for (std::string_view marker : kTestMarkers) {
    if (text.find(marker) != std::string_view::npos) return true;
  }
  return false;
}

class AccuracyRiskDetector final : public harness::Detector {
 public:
  std::string_view name() const noexcept override { return "accuracy_risk"; }
  std::span<const std::string_view> reads() const noexcept override { return kReads; }
  std::string_view description() const noexcept override {
    return "Detects generated code without tests or verification";
  }

  std::vector<harness::Detection> detect(
      std::string_view agent_id, std::span<const harness::Observation> observations) override {
    // A test run anywhere in the pass, before or after the write, clears it.
    bool wrote = false;
    for (const harness::Observation& observation : observations) {
      const auto [content, tool] = detail::members(observation, "content", "tool");
      if (content != nullptr) {
        const std::string* text = content->text();
        if (text != nullptr && shows_test_run(*text)) return {};
      }
      if (tool != nullptr && !wrote) {
        const std::string* name = tool->text();
        wrote = name != nullptr && *name == kWriteTool;
      }
    }
    if (!wrote) return {};

    std::vector<harness::Detection> found;
    found.push_back(detail::make_detection(
        agent_id, harness::kind::AccuracyRisk{{std::string(kNoTests)}},
        "Code generated but no tests executed", "WriteFile without subsequent test execution",
        kStrategies, 0.8, harness::Severity::warning));
    return found;
  }
};

}  // namespace

harness::DetectorPtr make_accuracy_risk() {
  return std::make_shared<AccuracyRiskDetector>();
}

}  // namespace kelto::detectors
