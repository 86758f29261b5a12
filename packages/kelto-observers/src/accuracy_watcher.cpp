#include <cstdint>

#include "kelto/observers/observers.hpp"
#include "rate.hpp"

namespace kelto::observers {
namespace {

constexpr std::string_view kName = "accuracy";
constexpr std::string_view kMembers[] = {"lint_errors", "test_pass_rate"};

bool contains(std::string_view text, std::string_view word) noexcept {
  return text.find(word) != std::string_view::npos;
}

// Test outcomes and lint findings as tool results report them. The words are
// matched exactly as test runners and linters print them, so the tests are
// case-sensitive, and independent: one result can count in several.
class AccuracyWatcher final : public harness::Observer {
 public:
  std::string_view name() const noexcept override { return kName; }
  std::string_view dimension() const noexcept override { return "accuracy"; }
  std::span<const std::string_view> members() const noexcept override { return kMembers; }

  std::optional<harness::Observation> observe(const sdk::AgentEvent& event) override {
    const auto* end = event.get_if<sdk::event::ToolCallEnd>();
    if (!end) return std::nullopt;

    const std::string_view content = end->result.content;
    if (contains(content, "passed") && contains(content, "test")) ++tests_passed_;
    if (contains(content, "FAILED")) ++tests_failed_;
    if (contains(content, "error") || contains(content, "warning")) ++lint_errors_;

    // No test result yet is no evidence of failure.
    answer_.set("lint_errors", lint_errors_)
        .set("test_pass_rate", rate(tests_passed_, tests_passed_ + tests_failed_, 1.0));
    return answer_;
  }

 private:
  std::uint64_t tests_passed_ = 0;
  std::uint64_t tests_failed_ = 0;
  std::uint64_t lint_errors_ = 0;
  // Rewritten in place on every answer: copying an observation costs a
  // fraction of building a new one.
  harness::Observation answer_{kName};
};

}  // namespace

harness::ObserverPtr make_accuracy_watcher() {
  return std::make_shared<AccuracyWatcher>();
}

}  // namespace kelto::observers
