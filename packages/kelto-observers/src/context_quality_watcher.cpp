#include <cstdint>
#include <string>

#include "kelto/observers/observers.hpp"
#include "rate.hpp"
#include "text_set.hpp"

namespace kelto::observers {
namespace {

constexpr std::string_view kName = "context_quality";
constexpr std::string_view kMembers[] = {"redundancy_ratio", "unique_files"};

// The path a file-read tool call reads, if the call is one: the tool is named
// exactly "read" or "Read" and names its file as text under "file_path".
const std::string* read_path(const sdk::event::ToolCallStart& call) {
  if (call.tool != "read" && call.tool != "Read") return nullptr;
  if (!call.args.is_object()) return nullptr;
  const auto path = call.args.find("file_path");
  if (path == call.args.end() || !path->is_string()) return nullptr;
  return &path->get_ref<const std::string&>();
}

// How often the agent reads a file it has already read into its context.
class ContextQualityWatcher final : public harness::Observer {
 public:
  ContextQualityWatcher() { write_answer(); }

  std::string_view name() const noexcept override { return kName; }
  std::string_view dimension() const noexcept override { return "context_quality"; }
  std::span<const std::string_view> members() const noexcept override { return kMembers; }

  std::optional<harness::Observation> observe(const sdk::AgentEvent& event) override {
    if (const auto* call = event.get_if<sdk::event::ToolCallStart>()) {
      if (const std::string* path = read_path(*call)) {
        ++reads_;
        if (insert_seen(paths_, *path)) ++duplicate_reads_;
        write_answer();
      }
    }
    return answer_;
  }

 private:
  void write_answer() {
    answer_.set("redundancy_ratio", rate(duplicate_reads_, reads_, 0.0))
        .set("unique_files", std::uint64_t{paths_.size()});
  }

  std::uint64_t reads_ = 0;
  std::uint64_t duplicate_reads_ = 0;
  TextSet paths_;
  // Most events leave the totals as they were, and copying the last answer
  // costs a fraction of building a new one.
  harness::Observation answer_{kName};
};

}  // namespace

harness::ObserverPtr make_context_quality_watcher() {
  return std::make_shared<ContextQualityWatcher>();
}

}  // namespace kelto::observers
