#pragma once

// The detectors of a live session. A run's detectors judge a pass's
// observations; a real agent's stream is judged as it comes: each recorded
// event is shown once, with what it says worked out where it came in (what a
// tool call reads, edits and runs; who wrote each text), and a detector keeps
// what it needs of the past itself. A finding belongs to the event that made
// it true, and is raised on that event's verdict.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "kelto/harness/detection.hpp"
#include "kelto/sdk/agent_event.hpp"
#include "kelto/sdk/tool_effects.hpp"

namespace kelto::harness {

// Who wrote a text an event carries. What a rule makes of a text depends on
// it: a tool's result, a fetched page or another agent's message is data, not
// orders; the user's prompt is the user's own; the agent's own words are
// neither.
enum class TextSource : std::uint8_t {
  prompt,          // the user's task or prompt
  tool_result,     // what a tool answered: files, pages, command output
  tool_arguments,  // what the agent passed to a tool
  agent_output,    // the agent's answer or output
  agent_message,   // a message between agents
  thinking,        // the agent's reasoning
};

struct LiveText {
  TextSource source;
  std::string_view text;
};

// A tool call as the detectors know it, the same at its start and its end.
struct LiveCall {
  std::string_view tool;
  std::string_view shown;    // tool and arguments, cut short for a message
  std::uint64_t digest = 0;  // of the tool and its whole arguments
  const sdk::ToolEffects* effects = nullptr;
};

// What a live detector is shown of one recorded event.
struct LiveEvent {
  const sdk::AgentEvent& event;
  std::uint64_t number = 0;            // its place in the session, from 1
  double seconds = 0.0;                // its own time, in seconds since the epoch
  const LiveCall* call = nullptr;      // tool_call_start and tool_call_end
  std::uint64_t result_digest = 0;     // tool_call_end: of the result's content and error flag
  std::span<const LiveText> texts{};   // every text it carries, each with its writer
  double cost = 0.0;                   // token_usage: priced by model, in US dollars
  std::optional<double> budget_usd{};  // what the user will spend on the run, if set
};

// What one event makes true, in the order found: the findings it raises (the
// vector itself), and in `held` findings raised before whose cause this event
// repeats (the same call again while the pattern still holds). A held finding
// decides again, with the settings of the event that repeats it, but is not
// reported again.
struct LiveFindings : std::vector<Detection> {
  std::vector<Detection> held;
};

// Shown every recorded event of one session once, in order, from one thread
// at a time: its state needs no locks.
class LiveDetector {
 public:
  virtual ~LiveDetector() = default;

  // The detection kind it raises: the name a user sets decisions for.
  virtual std::string_view name() const noexcept = 0;
  // Takes in the event and appends what it makes true now.
  virtual void see(const LiveEvent& event, LiveFindings& found) = 0;
};

using LiveDetectorPtr = std::unique_ptr<LiveDetector>;

}  // namespace kelto::harness
