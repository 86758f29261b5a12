// model_mismatch: a demanding task handed to a small, cheap model.

#include <vector>

#include "detection_builder.hpp"
#include "kelto/detectors/detectors.hpp"
#include "kelto/sdk/text.hpp"

namespace kelto::detectors {
namespace {

constexpr std::string_view kReads[] = {"task", "model"};

// Words that mark a task as complex, matched case-insensitively (all lower
// case already).
constexpr std::string_view kComplexityKeywords[] = {
    "refactor", "architecture", "security", "migrate", "implement", "design", "optimize",
};
// Names of the small model tiers, matched as written: model names are
// lower case by convention.
constexpr std::string_view kCheapModelMarkers[] = {"haiku", "flash", "mini"};
constexpr std::string_view kRecommendedModel = "claude-sonnet-4-6";
constexpr std::string_view kComplex = "complex";

constexpr std::string_view kStrategies[] = {"escalate"};

template <std::size_t N>
bool contains_any(std::string_view text, const std::string_view (&needles)[N]) noexcept {
  for (std::string_view needle : needles) {
    if (text.find(needle) != std::string_view::npos) return true;
  }
  return false;
}

class ModelMismatchDetector final : public harness::Detector {
 public:
  std::string_view name() const noexcept override { return "model_mismatch"; }
  std::span<const std::string_view> reads() const noexcept override { return kReads; }
  std::string_view description() const noexcept override {
    return "Detects wrong model for task complexity";
  }

  std::vector<harness::Detection> detect(
      std::string_view agent_id, std::span<const harness::Observation> observations) override {
    for (const harness::Observation& observation : observations) {
      // Tasks are rarer than models (every cost observation names one).
      const std::string* task = detail::text_of(detail::member(observation, "task"));
      if (task == nullptr) continue;
      const std::string* model = detail::text_of(detail::member(observation, "model"));
      if (model == nullptr) continue;
      // The cheap test first: it needs no lowered copy of the task.
      if (!contains_any(*model, kCheapModelMarkers)) continue;
      if (!contains_any(sdk::lower_for_matching(*task), kComplexityKeywords)) continue;

      // Only the first mismatch of a pass is reported.
      std::vector<harness::Detection> found;
      found.push_back(detail::make_detection(
          agent_id,
          harness::kind::ModelMismatch{std::string(kComplex), *model,
                                       std::string(kRecommendedModel)},
          detail::concat({"Complex task '", *task, "' assigned to cheap model ", *model}),
          detail::concat({"Task complexity mismatch: ", *task, " on ", *model}), kStrategies, 0.85,
          harness::Severity::warning));
      return found;
    }
    return {};
  }
};

}  // namespace

harness::DetectorPtr make_model_mismatch() {
  return std::make_shared<ModelMismatchDetector>();
}

}  // namespace kelto::detectors
