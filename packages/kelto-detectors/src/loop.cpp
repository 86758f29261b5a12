// loop: the same tool called again and again within one pass.

#include <unordered_map>
#include <utility>
#include <vector>

#include "detection_builder.hpp"
#include "kelto/detectors/detectors.hpp"

namespace kelto::detectors {
namespace {

constexpr std::string_view kReads[] = {"tool_name"};

// The values every preset uses.
struct LoopParams {
  std::uint32_t repeat_threshold = 4;
  std::uint32_t window = 10;  // shown in the message only
};

constexpr std::string_view kStrategies[] = {"nudge", "interject", "replace"};

class LoopDetector final : public harness::Detector {
 public:
  explicit LoopDetector(const LoopParams& params) : params_(params) {}

  std::string_view name() const noexcept override { return "loop"; }
  std::span<const std::string_view> reads() const noexcept override { return kReads; }
  std::string_view description() const noexcept override {
    return "Detects when an agent calls the same tool repeatedly without progress";
  }

  std::vector<harness::Detection> detect(
      std::string_view agent_id, std::span<const harness::Observation> observations) override {
    // Counts are kept in order of each name's first occurrence, so several
    // findings of one pass always come out in that order. Empty containers
    // allocate nothing, so a pass without tool names costs no allocation.
    std::vector<std::pair<std::string_view, std::uint32_t>> counts;
    std::unordered_map<std::string_view, std::size_t> slot_of;
    for (const harness::Observation& observation : observations) {
      const std::string* tool = detail::text_of(detail::member(observation, "tool_name"));
      if (tool == nullptr) continue;
      const auto [at, inserted] = slot_of.try_emplace(*tool, counts.size());
      if (inserted) counts.emplace_back(*tool, 0);
      ++counts[at->second].second;
    }

    std::vector<harness::Detection> found;
    const std::uint32_t threshold = params_.repeat_threshold;
    for (const auto& [tool, count] : counts) {
      if (count < threshold) continue;
      const std::string count_text = detail::decimal(count);
      found.push_back(detail::make_detection(
          agent_id, harness::kind::Loop{std::string(tool), count, count},
          detail::concat({"Agent called '", tool, "' ", count_text, " times in ",
                          detail::decimal(params_.window), " turns — possible loop"}),
          detail::concat({"Tool '", tool, "' called ", count_text,
                          " times, threshold=", detail::decimal(threshold)}),
          kStrategies, detail::capped(double(count) / double(threshold)),
          std::uint64_t{count} >= 2 * std::uint64_t{threshold} ? harness::Severity::error
                                                               : harness::Severity::warning));
    }
    return found;
  }

 private:
  LoopParams params_;
};

}  // namespace

harness::DetectorPtr make_loop() {
  return std::make_shared<LoopDetector>(LoopParams{});
}

}  // namespace kelto::detectors
