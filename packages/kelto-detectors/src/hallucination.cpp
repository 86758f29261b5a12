// hallucination: the agent refers to files that are not there.

#include <filesystem>
#include <system_error>
#include <vector>

#include "detection_builder.hpp"
#include "kelto/detectors/detectors.hpp"

namespace kelto::detectors {
namespace {

constexpr std::string_view kReads[] = {"file_reference"};

constexpr std::string_view kStrategies[] = {"nudge"};
constexpr std::string_view kFileReference = "file";

// Whatever keeps the file system from describing the path (it is missing, a
// directory on the way is not searchable or not a directory, ...) counts as
// a missing file: the agent cannot use it either way.
// A name holding a NUL cannot exist, and the system would read only the part
// before it.
bool is_present(const std::filesystem::path& path) noexcept {
  if (path.native().find('\0') != std::string::npos) return false;
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  return !error && std::filesystem::exists(status);
}

class HallucinationDetector final : public harness::Detector {
 public:
  explicit HallucinationDetector(const HallucinationParams& params) : root_(params.project_root) {}

  std::string_view name() const noexcept override { return "hallucination"; }
  std::span<const std::string_view> reads() const noexcept override { return kReads; }
  std::string_view description() const noexcept override {
    return "Detects references to non-existent files/APIs";
  }

  std::vector<harness::Detection> detect(
      std::string_view agent_id, std::span<const harness::Observation> observations) override {
    std::vector<harness::Detection> found;
    for (const harness::Observation& observation : observations) {
      const std::string* reference = detail::text_of(detail::member(observation, "file_reference"));
      if (reference == nullptr) continue;
      // Relative references resolve against the root; an absolute one
      // replaces it.
      if (is_present(root_ / *reference)) continue;
      found.push_back(detail::make_detection(
          agent_id, harness::kind::Hallucination{*reference, std::string(kFileReference)},
          detail::concat({"Agent referenced non-existent file: ", *reference}),
          detail::concat({"File '", *reference, "' not found"}), kStrategies, 1.0,
          harness::Severity::warning));
    }
    return found;
  }

 private:
  std::filesystem::path root_;
};

}  // namespace

harness::DetectorPtr make_hallucination() {
  return make_hallucination(HallucinationParams{});
}

harness::DetectorPtr make_hallucination(const HallucinationParams& params) {
  return std::make_shared<HallucinationDetector>(params);
}

}  // namespace kelto::detectors
