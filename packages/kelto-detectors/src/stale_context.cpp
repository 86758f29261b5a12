// stale_context: the same file read again and again, or the context filling
// up. The only detector that remembers earlier passes: its read counts span
// every pass and every agent of the harness and are never reset.

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "detection_builder.hpp"
#include "kelto/detectors/detectors.hpp"

namespace kelto::detectors {
namespace {

constexpr std::string_view kReads[] = {"file_path", "context_pressure"};

// The values every preset uses.
struct StaleContextParams {
  std::uint32_t read_threshold = 3;
  double pressure_threshold = 0.85;
};

constexpr std::string_view kFileStrategies[] = {"compact", "nudge"};
constexpr std::string_view kPressureStrategies[] = {"compact"};
constexpr std::string_view kNoFile = "n/a";
constexpr double kSeverePressure = 0.95;

// Lets the read table be searched with a view, without building a string.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    return std::hash<std::string_view>{}(text);
  }
};

class StaleContextDetector final : public harness::Detector {
 public:
  explicit StaleContextDetector(const StaleContextParams& params) : params_(params) {}

  std::string_view name() const noexcept override { return "stale_context"; }
  std::span<const std::string_view> reads() const noexcept override { return kReads; }
  std::string_view description() const noexcept override {
    return "Detects duplicate file reads and high context pressure";
  }

  // Plug-ins of one harness are called one after another, so the read table
  // needs no lock.
  std::vector<harness::Detection> detect(
      std::string_view agent_id, std::span<const harness::Observation> observations) override {
    std::vector<harness::Detection> found;
    for (const harness::Observation& observation : observations) {
      const auto [path_value, pressure_value] =
          detail::members(observation, "file_path", "context_pressure");
      if (path_value != nullptr) {
        if (const std::string* path = path_value->text()) check_read(agent_id, *path, found);
      }
      if (pressure_value != nullptr) {
        if (const auto pressure = pressure_value->number()) {
          check_pressure(agent_id, *pressure, found);
        }
      }
    }
    return found;
  }

 private:
  void check_read(std::string_view agent_id, const std::string& path,
                  std::vector<harness::Detection>& found) {
    auto at = reads_.find(std::string_view(path));
    if (at == reads_.end()) at = reads_.emplace(path, 0).first;
    std::uint32_t& reads = at->second;
    if (reads < UINT32_MAX) ++reads;

    const std::uint32_t threshold = params_.read_threshold;
    if (reads < threshold) return;
    const std::string reads_text = detail::decimal(reads);
    found.push_back(detail::make_detection(
        agent_id, harness::kind::StaleContext{path, 0.0, reads},
        detail::concat({"File '", path, "' read ", reads_text, " times — context may be stale"}),
        detail::concat({"File read ", reads_text, " times"}), kFileStrategies,
        detail::capped(double(reads) / double(threshold)),
        std::uint64_t{reads} >= 2 * std::uint64_t{threshold} ? harness::Severity::error
                                                             : harness::Severity::warning));
  }

  void check_pressure(std::string_view agent_id, double pressure,
                      std::vector<harness::Detection>& found) const {
    if (!(pressure > params_.pressure_threshold)) return;
    const std::string percent = sdk::format_fixed(pressure * 100, 0);
    found.push_back(detail::make_detection(
        agent_id, harness::kind::StaleContext{std::string(kNoFile), pressure, 0},
        detail::concat({"Context pressure at ", percent, "% — compaction needed"}),
        detail::concat({"Context pressure: ", percent, "%"}), kPressureStrategies,
        detail::capped(pressure),
        pressure > kSeverePressure ? harness::Severity::error : harness::Severity::warning));
  }

  StaleContextParams params_;
  std::unordered_map<std::string, std::uint32_t, TextHash, std::equal_to<>> reads_;
};

}  // namespace

harness::DetectorPtr make_stale_context() {
  return std::make_shared<StaleContextDetector>(StaleContextParams{});
}

}  // namespace kelto::detectors
