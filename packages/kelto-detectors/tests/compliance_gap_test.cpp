// compliance_gap: its contract and what it reports for given observations.
#include "detector_testing.hpp"

namespace kelto::detectors {
namespace {

KELTO_DETECTOR_CONTRACT(compliance_gap, "Detects skipped human gates, audit gaps, PII exposure",
                        R"([{"compliance_gap":"audit trail missing"}])");

TEST(Detections, ComplianceGap) {
  const auto gap = [](std::string text) {
    return Expected{json::array({text}).dump(),
                    "Compliance gap: " + text,
                    "Gap detected: " + text,
                    "circuit_break, pause, quarantine",
                    1.0,
                    Severity::critical};
  };
  run_cases("compliance_gap", {
                                  {"each gap reports, in order",
                                   R"([{"compliance_gap":"human gate skipped"},{"compliance_gap":7},
                     {"compliance_gap":"PII in log: café owner"}])",
                                   {gap("human gate skipped"), gap("PII in log: café owner")}},
                              });
}

}  // namespace
}  // namespace kelto::detectors
