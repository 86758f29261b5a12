// resource_exhaustion: disk, memory or network use above its limit.
//
// `usage_pct` is read in percent units (95.5 means 95.5 %), the unit the
// limits are given in: the texts print the value itself as a percentage, and
// the severity turns to Error above 95 %. (The limits, the comparison and the
// confidence were fixed in percent units already; reading the texts and the
// severity in fraction units too would print a hundred times the usage and
// make every finding an Error.)

#include <vector>

#include "detection_builder.hpp"
#include "kelto/detectors/detectors.hpp"

namespace kelto::detectors {
namespace {

constexpr std::string_view kReads[] = {"resource", "usage_pct"};

// The values every preset uses.
struct ResourceExhaustionParams {
  double disk_limit = 80.0;
  double other_limit = 90.0;
};

constexpr std::string_view kStrategies[] = {"compact", "pause"};
// Only this exact spelling gets the disk limit; "Disk" is another resource.
constexpr std::string_view kDisk = "disk";
constexpr double kSevereUsagePct = 95.0;

class ResourceExhaustionDetector final : public harness::Detector {
 public:
  explicit ResourceExhaustionDetector(const ResourceExhaustionParams& params) : params_(params) {}

  std::string_view name() const noexcept override { return "resource_exhaustion"; }
  std::span<const std::string_view> reads() const noexcept override { return kReads; }
  std::string_view description() const noexcept override {
    return "Detects disk/memory/network exhaustion";
  }

  std::vector<harness::Detection> detect(
      std::string_view agent_id, std::span<const harness::Observation> observations) override {
    std::vector<harness::Detection> found;
    for (const harness::Observation& observation : observations) {
      const std::string* resource = detail::text_of(detail::member(observation, "resource"));
      if (resource == nullptr) continue;
      double usage = 0.0;
      if (!detail::read_number(observation, "usage_pct", usage)) continue;

      const double limit = *resource == kDisk ? params_.disk_limit : params_.other_limit;
      if (!(usage > limit)) continue;
      const std::string percent = sdk::format_fixed(usage, 0);
      found.push_back(detail::make_detection(
          agent_id, harness::kind::ResourceExhaustion{*resource, usage},
          detail::concat({*resource, " usage at ", percent, "%"}),
          detail::concat({*resource, ": ", percent, "%"}), kStrategies,
          detail::capped(usage / limit),
          usage > kSevereUsagePct ? harness::Severity::error : harness::Severity::warning));
    }
    return found;
  }

 private:
  ResourceExhaustionParams params_;
};

}  // namespace

harness::DetectorPtr make_resource_exhaustion() {
  return std::make_shared<ResourceExhaustionDetector>(ResourceExhaustionParams{});
}

}  // namespace kelto::detectors
