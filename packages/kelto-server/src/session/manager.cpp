/*
 * Runs a simulated session from creation to end within one coroutine: a record goes into the
 * store, an agent and a pipeline are built for it, and the run's outcome is written back to the
 * record. The session id ties the steps together, since each later store call finds the record by
 * it. The request and log helpers here serve live sessions as well.
 */
#include "session/manager.hpp"

#include <exception>
#include <memory>
#include <optional>
#include <variant>

#include "kelto/harness/factory.hpp"
#include "kelto/harness/pipeline.hpp"
#include "kelto/harness/runner.hpp"
#include "kelto/sdk/framework.hpp"
#include "kelto/sdk/simulated_agent.hpp"
#include "kelto/sdk/uuid.hpp"

namespace kelto::server::session {
namespace {

constexpr std::uint32_t kSimulatedTurns = 5;

}  // namespace

// Falls back without an error, so {"task": 7} gives the fallback, while an empty text counts as
// given and is returned as it is.
std::string text_member(const nlohmann::json& request, const char* name, const char* fallback) {
  if (!request.is_object()) return fallback;
  auto found = request.find(name);
  if (found == request.end() || !found->is_string()) return fallback;
  return found->get<std::string>();
}

void log_session(const log::Sink& log, log::Level level, std::string_view message,
                 const log::Fields& fields) {
  if (log) log(level, kManagerLogTarget, message, fields);
}

// The parameters are taken by value so that the coroutine's frame owns them while it is suspended
// in the run.
boost::asio::awaitable<nlohmann::json> create_and_run(SessionStore store, nlohmann::json request,
                                                      log::Sink log) {
  auto task = text_member(request, "task", "default task");
  auto agent_type = text_member(request, "agent_type", "solo");
  auto preset_text = text_member(request, "preset", "solo");
  const auto id = sdk::Uuid::random().to_string();

  // Stored before the run is set up, because the event sender and the updates below look the
  // record up by id.
  store.insert(make_record(id, task, agent_type, preset_text));

  sdk::SimulatedAgent agent(sdk::SimulatedAgentConfig{
      .id = id,
      .turns = kSimulatedTurns,
      .succeed = true,
      .framework = sdk::parse_framework(agent_type),
  });
  // The record keeps the run's totals only: no pass's record is read.
  harness::Pipeline pipeline(harness::build_harness(harness::parse_framework_preset(preset_text)),
                             false, harness::PassMode::replay, harness::StepRecords::latest);

  // A session deleted meanwhile runs without live listeners.
  if (auto sender = store.event_sender(id)) pipeline.attach_broadcast(std::move(*sender));
  store.update(id, [](SessionRecord& record) { record.status = SessionStatus::running; });

  log_session(
      log, log::Level::info, "Starting harness session",
      {{"session_id", id}, {"task", task}, {"agent_type", agent_type}, {"preset", preset_text}});

  // Stays empty when the run throws; otherwise holds either a result or an AgentError.
  std::optional<harness::RunOutcome> outcome;
  std::string failure;
  try {
    outcome = co_await harness::run_agent(agent, task, pipeline);
    if (auto* error = std::get_if<sdk::AgentError>(&*outcome)) failure = error->display();
  } catch (const std::exception& error) {
    failure = error.what();
  }
  // Points into `outcome`, and is null both after an exception and after an AgentError, so one
  // check below covers both.
  auto* result = outcome ? std::get_if<harness::HarnessRunResult>(&*outcome) : nullptr;

  const bool recorded = store.update(id, [&](SessionRecord& record) {
    if (result != nullptr) {
      record.result = *result;
      record.status = result->success ? SessionStatus::completed : SessionStatus::failed;
    } else {
      record.status = SessionStatus::failed;
    }
    record.completed_at = sdk::now();
  });
  // A deleted session's outcome goes nowhere, its failure included.
  if (recorded && result == nullptr) {
    log_session(log, log::Level::error, "Harness session failed",
                {{"session_id", id}, {"error", failure}});
  }
  log_session(log, log::Level::info, "Harness session completed", {{"session_id", id}});

  // The status is a fixed text, whatever the run came to; the record holds how it ended.
  co_return nlohmann::json{{"agent_type", std::move(agent_type)},
                           {"id", id},
                           {"preset", std::move(preset_text)},
                           {"status", "running"},
                           {"task", std::move(task)}};
}

}  // namespace kelto::server::session
