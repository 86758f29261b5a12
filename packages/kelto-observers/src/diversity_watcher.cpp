#include <cstdint>

#include "kelto/observers/observers.hpp"
#include "kelto/sdk/text.hpp"
#include "text_set.hpp"

namespace kelto::observers {
namespace {

constexpr std::string_view kName = "diversity";
constexpr std::string_view kMembers[] = {"unique_approaches"};

// Outputs that agree in this many leading characters count as one approach.
constexpr std::size_t kApproachPrefixChars = 100;

// How many different approaches the outputs have taken, told apart by how
// each output starts.
class DiversityWatcher final : public harness::Observer {
 public:
  DiversityWatcher() { write_answer(); }

  std::string_view name() const noexcept override { return kName; }
  std::string_view dimension() const noexcept override { return "diversity"; }
  std::span<const std::string_view> members() const noexcept override { return kMembers; }

  std::optional<harness::Observation> observe(const sdk::AgentEvent& event) override {
    if (const auto* output = event.get_if<sdk::event::OutputComplete>()) {
      if (!insert_seen(approaches_, sdk::prefix_chars(output->content, kApproachPrefixChars))) {
        write_answer();
      }
    }
    return answer_;
  }

 private:
  void write_answer() { answer_.set("unique_approaches", std::uint64_t{approaches_.size()}); }

  TextSet approaches_;
  // Most events leave the totals as they were, and copying the last answer
  // costs a fraction of building a new one.
  harness::Observation answer_{kName};
};

}  // namespace

harness::ObserverPtr make_diversity_watcher() {
  return std::make_shared<DiversityWatcher>();
}

}  // namespace kelto::observers
