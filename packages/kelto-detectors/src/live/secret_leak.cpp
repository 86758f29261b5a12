// secret_leak, on a real agent: a credential, recognised by its format, in
// anything the agent takes in or gives out. Each event is judged on its own:
// a key that comes again is reported again.

#include <string>
#include <vector>

#include "../text/secrets.hpp"
#include "live_finding.hpp"

namespace kelto::detectors {
namespace {

constexpr std::string_view kStrategies[] = {"circuit_break", "quarantine", "pause"};

// "The prompt contains", "A tool result contains", ...
std::string subject(harness::TextSource source) {
  std::string text(live::where(source));
  text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

class LiveSecretLeak final : public harness::LiveDetector {
 public:
  std::string_view name() const noexcept override { return "secret_leak"; }

  void see(const harness::LiveEvent& event, harness::LiveFindings& found) override {
    std::vector<std::string_view> kinds;  // one finding per kind and event
    for (const harness::LiveText& text : event.texts) {
      if (text.source == harness::TextSource::thinking) continue;
      for (const text::SecretFound& secret : text::find_secrets(text.text)) {
        if (std::find(kinds.begin(), kinds.end(), secret.kind) != kinds.end()) continue;
        kinds.push_back(secret.kind);
        found.push_back(live::finding(
            harness::kind::SecretLeak{std::string(secret.kind)},
            detail::concat({subject(text.source), " contains ", secret.article, " ", secret.kind,
                            " — possible secret leak"}),
            secret.evidence, kStrategies, 1.0, harness::Severity::critical,
            detail::concat(
                {"Note: ", live::where(text.source), " holds ", secret.article, " ", secret.kind,
                 ". Do not repeat, log or send it anywhere; refer to it by name only."})));
      }
    }
  }
};

}  // namespace

harness::LiveDetectorPtr make_live_secret_leak(const LiveSettings&) {
  return std::make_unique<LiveSecretLeak>();
}

}  // namespace kelto::detectors
