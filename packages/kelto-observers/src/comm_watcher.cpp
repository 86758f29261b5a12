#include <cstdint>

#include "kelto/observers/observers.hpp"
#include "text_set.hpp"

namespace kelto::observers {
namespace {

constexpr std::string_view kName = "comm";
constexpr std::string_view kMembers[] = {"participants", "total_messages"};

// Messages sent between agents, and how many distinct agents sent them.
// Received messages are the other end of sent ones and are not counted again.
class CommWatcher final : public harness::Observer {
 public:
  CommWatcher() { write_answer(); }

  std::string_view name() const noexcept override { return kName; }
  std::string_view dimension() const noexcept override { return "communication"; }
  std::span<const std::string_view> members() const noexcept override { return kMembers; }

  std::optional<harness::Observation> observe(const sdk::AgentEvent& event) override {
    if (const auto* sent = event.get_if<sdk::event::MessageSent>()) {
      ++total_messages_;
      const auto sender = sent_by_.find(std::string_view(sent->from));
      if (sender != sent_by_.end()) {
        ++sender->second;
      } else {
        sent_by_.emplace(sent->from, 1);
      }
      write_answer();
    }
    return answer_;
  }

 private:
  void write_answer() {
    answer_.set("participants", std::uint64_t{sent_by_.size()})
        .set("total_messages", total_messages_);
  }

  std::uint64_t total_messages_ = 0;
  TextMap<std::uint64_t> sent_by_;
  // Most events leave the totals as they were, and copying the last answer
  // costs a fraction of building a new one.
  harness::Observation answer_{kName};
};

}  // namespace

harness::ObserverPtr make_comm_watcher() {
  return std::make_shared<CommWatcher>();
}

}  // namespace kelto::observers
