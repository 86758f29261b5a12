// variety_collapse: agents that keep producing the same output.

#include <algorithm>
#include <limits>
#include <vector>

#include "detection_builder.hpp"
#include "kelto/detectors/detectors.hpp"
#include "kelto/sdk/text.hpp"

namespace kelto::detectors {
namespace {

constexpr std::string_view kReads[] = {"agent_output"};

// The values every preset uses.
struct VarietyCollapseParams {
  double similarity_threshold = 0.85;
};

constexpr std::string_view kStrategies[] = {"diversify"};
// Outputs count as near-identical when they open with the same bytes.
constexpr std::size_t kPrefixBytes = 200;
constexpr std::size_t kMinOutputs = 3;

class VarietyCollapseDetector final : public harness::Detector {
 public:
  explicit VarietyCollapseDetector(const VarietyCollapseParams& params) : params_(params) {}

  std::string_view name() const noexcept override { return "variety_collapse"; }
  std::span<const std::string_view> reads() const noexcept override { return kReads; }
  std::string_view description() const noexcept override {
    return "Detects when agents produce near-identical outputs";
  }

  std::vector<harness::Detection> detect(
      std::string_view agent_id, std::span<const harness::Observation> observations) override {
    // Prefixes of the non-empty outputs: an empty output is similar to none.
    std::vector<std::string_view> prefixes;
    std::uint64_t outputs = 0;
    for (const harness::Observation& observation : observations) {
      const std::string* output = detail::text_of(detail::member(observation, "agent_output"));
      if (output == nullptr) continue;
      ++outputs;
      if (!output->empty()) prefixes.push_back(sdk::prefix_bytes(*output, kPrefixBytes));
    }
    if (outputs < kMinOutputs) return {};

    // Two outputs are similar exactly when their prefixes are equal, so the
    // similar pairs are those within each group of equal prefixes: sorting
    // finds them without comparing every pair.
    std::sort(prefixes.begin(), prefixes.end());
    std::uint64_t similar = 0;
    for (std::size_t start = 0; start < prefixes.size();) {
      std::size_t end = start + 1;
      while (end < prefixes.size() && prefixes[end] == prefixes[start]) ++end;
      const std::uint64_t group = end - start;
      similar += group * (group - 1) / 2;
      start = end;
    }
    const std::uint64_t pairs = outputs * (outputs - 1) / 2;
    const double share = double(similar) / double(std::max<std::uint64_t>(pairs, 1));
    if (!(share > params_.similarity_threshold)) return {};

    const std::uint32_t count = saturate(outputs);
    std::vector<harness::Detection> found;
    found.push_back(
        detail::make_detection(agent_id, harness::kind::VarietyCollapse{share, count},
                               detail::concat({detail::decimal(count), " agents near-identical (",
                                               sdk::format_fixed(share * 100, 0), "%)"}),
                               detail::concat({detail::decimal(saturate(similar)), "/",
                                               detail::decimal(saturate(pairs)), " pairs similar"}),
                               kStrategies, share, harness::Severity::warning));
    return found;
  }

 private:
  static std::uint32_t saturate(std::uint64_t value) noexcept {
    return std::uint32_t(std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
  }

  VarietyCollapseParams params_;
};

}  // namespace

harness::DetectorPtr make_variety_collapse() {
  return std::make_shared<VarietyCollapseDetector>(VarietyCollapseParams{});
}

}  // namespace kelto::detectors
