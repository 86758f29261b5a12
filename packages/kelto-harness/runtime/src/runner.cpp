#include "kelto/harness/runner.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <optional>

#include "kelto/harness/cadence.hpp"

namespace kelto::harness {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;

// Runs the agent; after its last event, closes its intervention side and
// marks the end of the event stream.
asio::awaitable<sdk::AgentOutcome> drive_agent(sdk::Agent& agent, std::string_view task,
                                               sdk::EventChannel& events,
                                               sdk::InterventionChannel& interventions) {
  sdk::AgentOutcome outcome =
      co_await agent.run(task, sdk::EventSender(events), sdk::InterventionReceiver(interventions));
  interventions.close();
  sdk::AgentEvent end_marker;
  // The end travels as an error code behind the events already queued, so supervise handles those
  // first. The send waits when the channel is full, and as_tuple returns a failure instead of
  // throwing it.
  co_await events.async_send(asio::error::eof, std::move(end_marker),
                             asio::as_tuple(asio::use_awaitable));
  co_return outcome;
}

// Publishes the agent's events as they come and makes the cadence passes.
asio::awaitable<void> supervise(std::string_view agent_id, Pipeline& pipeline,
                                sdk::EventChannel& events,
                                sdk::InterventionChannel& interventions) {
  Cadence cadence;
  for (;;) {
    error_code error;
    sdk::AgentEvent event;
    const auto take = [&](error_code e, sdk::AgentEvent&& received) {
      error = e;
      event = std::move(received);
    };
    if (!events.try_receive(take)) {
      std::tie(error, event) = co_await events.async_receive(asio::as_tuple(asio::use_awaitable));
    }
    if (error) co_return;  // the end marker

    const sdk::EventKind kind = event.kind();
    pipeline.publish(std::move(event));
    if (!cadence.due_after(kind)) continue;
    for (sdk::InterventionAction& action : pipeline.process(agent_id)) {
      interventions.try_send(error_code{}, std::move(action));  // dropped when full or closed
    }
  }
}

}  // namespace

asio::awaitable<RunOutcome> run_agent(sdk::Agent& agent, std::string_view task,
                                      Pipeline& pipeline) {
  using namespace asio::experimental::awaitable_operators;
  const auto executor = co_await asio::this_coro::executor;
  const std::string agent_id = agent.id();

  pipeline.publish(sdk::AgentEvent{sdk::event::Started{agent_id, std::string(task)}});

  sdk::EventChannel events(executor, sdk::kEventChannelCapacity);
  sdk::InterventionChannel interventions(executor, sdk::kInterventionChannelCapacity);
  // The && waits for both coroutines and yields the agent's outcome, as supervise returns nothing.
  // The channels live in this frame, which outlasts both users.
  sdk::AgentOutcome outcome = co_await (drive_agent(agent, task, events, interventions) &&
                                        supervise(agent_id, pipeline, events, interventions));
  // An agent error returns before the final pass and carries no counts.
  if (auto* error = std::get_if<sdk::AgentError>(&outcome)) co_return *error;

  pipeline.process(agent_id);  // the final pass; its interventions have nobody to go to

  const PipelineStats stats = pipeline.stats();
  co_return HarnessRunResult{agent_id, std::get<sdk::AgentOutput>(outcome).success, stats.passes,
                             stats.detections, stats.interventions};
}

asio::awaitable<RunOutcome> run(const RunRequest& request) {
  // The result is the pipeline's totals: no pass's record is read.
  Pipeline pipeline(build_harness(request.preset), request.dry_run, PassMode::replay,
                    StepRecords::latest);
  co_return co_await run_agent(*request.agent, request.task, pipeline);
}

// The outcome is handed over by the handler rather than a future: a
// future's promise is set through a once-flag, whose release costs a system
// call on every run.
RunOutcome run_blocking(const RunRequest& request) {
  asio::io_context context(1);
  std::optional<RunOutcome> outcome;
  std::exception_ptr failure;
  asio::co_spawn(context, run(request), [&](std::exception_ptr error, RunOutcome result) {
    failure = error;
    if (!error) outcome = std::move(result);
  });
  context.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(outcome).value();
}

}  // namespace kelto::harness
