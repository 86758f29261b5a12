// resource_exhaustion: its contract and what it reports for given observations.
#include "detector_testing.hpp"

namespace kelto::detectors {
namespace {

KELTO_DETECTOR_CONTRACT(resource_exhaustion, "Detects disk/memory/network exhaustion",
                        R"([{"resource":"memory","usage_pct":99}])");

TEST(Detections, ResourceExhaustion) {
  const std::string strategies = "compact, pause";
  run_cases("resource_exhaustion",
            {
                {"disk above its limit",
                 R"([{"resource":"disk","usage_pct":85}])",
                 {{R"(["disk", 85.0])", "disk usage at 85%", "disk: 85%", strategies, 1.0,
                   Severity::warning}}},
                {"exactly at the limit is fine",
                 R"([{"resource":"disk","usage_pct":80},{"resource":"memory","usage_pct":90.0}])",
                 {}},
                {"Disk written differently gets the general limit",
                 R"([{"resource":"Disk","usage_pct":85},{"resource":"Disk","usage_pct":92.5}])",
                 {{R"(["Disk", 92.5])", "Disk usage at 92%", "Disk: 92%", strategies, 1.0,
                   Severity::warning}}},
                {"above 95 percent is an error; each observation reports",
                 R"([{"resource":"memory","usage_pct":95},{"resource":"network","usage_pct":95.5},
               {"resource":"memory","usage_pct":100}])",
                 {{R"(["memory", 95.0])", "memory usage at 95%", "memory: 95%", strategies, 1.0,
                   Severity::warning},
                  {R"(["network", 95.5])", "network usage at 96%", "network: 96%", strategies, 1.0,
                   Severity::error},
                  {R"(["memory", 100.0])", "memory usage at 100%", "memory: 100%", strategies, 1.0,
                   Severity::error}}},
                {"mistyped members are skipped",
                 R"([{"resource":"disk","usage_pct":"99"},{"resource":7,"usage_pct":99},
               {"usage_pct":99},{"resource":"disk"}])",
                 {}},
            });
}

}  // namespace
}  // namespace kelto::detectors
