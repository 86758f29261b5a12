#include "session/live.hpp"

#include <cmath>

#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "kelto/harness/factory.hpp"
#include "kelto/harness/verdict.hpp"
#include "kelto/sdk/intervention.hpp"
#include "kelto/sdk/uuid.hpp"
#include "session/live_health.hpp"
#include "session/manager.hpp"

namespace kelto::server::session {
namespace {

namespace asio = boost::asio;
using nlohmann::json;

// The member when present and not null.
const json* given(const json& request, const char* name) {
  // A request that is not an object counts as one without members, so the settings keep their
  // defaults.
  if (!request.is_object()) return nullptr;
  auto found = request.find(name);
  return found == request.end() || found->is_null() ? nullptr : &*found;
}

std::optional<LiveRefusal> read_settings(const json& request, harness::LiveOptions& options) {
  if (const json* cwd = given(request, "cwd")) {
    if (!cwd->is_string()) return LiveRefusal{"cwd must be a text"};
    options.cwd = std::filesystem::path(cwd->get<std::string>());
  }
  if (const json* decisions = given(request, "decisions")) {
    if (!decisions->is_object()) {
      return LiveRefusal{"decisions must be an object of detector name to decision"};
    }
    for (const auto& [kind, value] : decisions->items()) {
      const auto decision =
          value.is_string() ? harness::parse_decision(value.get<std::string>()) : std::nullopt;
      if (!decision) {
        return LiveRefusal{"decisions." + kind + ": " + value.dump() +
                           " is not allow, ask or deny"};
      }
      options.decisions.emplace_back(kind, *decision);
    }
  }
  if (const json* detectors = given(request, "detectors")) {
    if (!detectors->is_array()) return LiveRefusal{"detectors must be an array of detector names"};
    for (std::size_t i = 0; i < detectors->size(); ++i) {
      const json& name = (*detectors)[i];
      if (!name.is_string()) {
        return LiveRefusal{"detectors[" + std::to_string(i) + "] must be a detector name"};
      }
      options.detectors.push_back(name.get<std::string>());
    }
  }
  if (const json* budget = given(request, "budget_usd")) {
    if (!budget->is_number() || !(budget->get<double>() > 0.0) ||
        !std::isfinite(budget->get<double>())) {
      return LiveRefusal{"budget_usd must be a number of US dollars above zero"};
    }
    options.budget_usd = budget->get<double>();
  }
  return std::nullopt;
}

// read_source takes the first entry as the default, so the order matters. Its refusal text repeats
// the list and has to change with it.
constexpr std::string_view kLiveSources[] = {"api", "hook", "otlp", "adapter"};

// Where the session's events come from: the request's "source", "api" when absent.
std::variant<std::string, LiveRefusal> read_source(const json& request) {
  const json* source = given(request, "source");
  if (source == nullptr) return std::string(kLiveSources[0]);
  for (std::string_view known : kLiveSources) {
    // The type is tested first because get_ref throws on a value that is not text; such a value
    // ends in the refusal below.
    if (source->is_string() && source->get_ref<const std::string&>() == known) {
      return std::string(known);
    }
  }
  return LiveRefusal{"source must be one of api, hook, otlp, adapter"};
}

json lookup_error(const char* error, const std::string& id) {
  return json{{"error", error}, {"id", id}};
}

bool ends_session(const sdk::AgentEvent& event) {
  return event.kind() == sdk::EventKind::completed || event.kind() == sdk::EventKind::failed;
}

// What recording a batch in a session's harness came to.
struct BatchOutcome {
  harness::Verdict verdict;
  // The decision on the batch's last event alone, with its reason and texts
  // for the agent: what a tool call sent after other events waits for.
  harness::Decision last_decision = harness::Decision::allow;
  std::string last_reason;
  std::vector<std::string> last_context;
  std::optional<harness::HarnessRunResult> result;  // when the batch ended the session
  std::string failure;
  harness::LiveTotals totals;
};

// Records the events in the harness, in order, each with its findings going
// to the listeners; stops at an event that ends the session. The caller holds
// the agent's batch lock, or is the only one who knows the agent.
BatchOutcome apply_batch(LiveAgent& agent, const std::vector<sdk::AgentEvent>& events,
                         bool judge_last, const harness::CallSettings& call = {}) {
  BatchOutcome outcome;
  for (const auto& event : events) {
    const bool last = &event == &events.back();
    auto answer = agent.harness.record(event,
                                       judge_last && last ? harness::LiveSession::Judge::now
                                                          : harness::LiveSession::Judge::at_cadence,
                                       call);
    if (agent.listeners) {
      agent.listeners->send(event);
      for (const auto& detection : answer.detections)
        agent.listeners->send(DetectionNotice{detection});
    }
    outcome.last_decision = answer.decision;
    outcome.last_reason = answer.reason;
    outcome.last_context = answer.context;
    merge_into(outcome.verdict, std::move(answer));
    if (ends_session(event)) {
      if (const auto* failed = std::get_if<sdk::event::Failed>(&event.body)) {
        outcome.failure = failed->error;
      }
      harness::Verdict closing;
      outcome.result = agent.harness.close(event.kind() == sdk::EventKind::completed, &closing);
      if (agent.listeners) {
        for (const auto& detection : closing.detections) {
          agent.listeners->send(DetectionNotice{detection});
        }
      }
      merge_into(outcome.verdict, std::move(closing));
      agent.listeners.reset();  // the last sender: listeners see the end
      break;                    // the reader lets nothing follow the end
    }
  }
  outcome.totals = agent.harness.totals();
  return outcome;
}

// The batch's events and figures in the session's record; an ended session's
// result and status too.
void store_batch(SessionRecord& record, std::vector<std::string> events,
                 const BatchOutcome& outcome) {
  record.events.append_texts(std::move(events));
  record.active_at = sdk::now();
  record.live_totals = outcome.totals;
  record.health_score = live_health(outcome.totals, record.id);
  if (!outcome.result) return;
  record.result = *outcome.result;
  record.status = outcome.result->success ? SessionStatus::completed : SessionStatus::failed;
  record.completed_at = sdk::now();
  record.agent.reset();
}

void log_end(const log::Sink& log, const std::string& id, const BatchOutcome& outcome) {
  if (!outcome.result) return;
  if (!outcome.result->success) {
    log_session(log, log::Level::error, "Harness session failed",
                {{"session_id", id}, {"error", outcome.failure}});
  }
  log_session(log, log::Level::info, "Harness session completed", {{"session_id", id}});
}

json batch_answer(const BatchOutcome& outcome, std::size_t accepted, CommandInbox& commands) {
  auto names = json::array();
  for (const auto& command : commands.take_all()) names.push_back(sdk::action_name(command));
  auto answer = harness::to_json(outcome.verdict);
  answer["last"] = {{"decision", harness::decision_name(outcome.last_decision)},
                    {"reason", outcome.last_reason},
                    {"context", harness::joined_context(outcome.last_context)}};
  answer["accepted"] = accepted;
  answer["commands"] = std::move(names);
  return answer;
}

}  // namespace

LiveRefusal too_many_running(std::size_t max_sessions) {
  return LiveRefusal{"too many sessions running: " + std::to_string(max_sessions) +
                         " are, the most this server keeps running; end one, or let one go "
                         "quiet until it ends",
                     429};
}

namespace {

// Makes a live session, or runs a finished one (`reopened`) again under the
// same id with its events and figures, and a harness of its own.
std::variant<json, LiveRefusal> start_live(SessionStore& store, const json& request,
                                           const log::Sink& log,
                                           std::vector<sdk::AgentEvent> first_events,
                                           const SessionRecord* reopened) {
  auto task = reopened ? reopened->task : text_member(request, "task", "default task");
  auto agent_type = reopened ? reopened->agent_type : text_member(request, "agent_type", "solo");
  auto preset_text = reopened ? reopened->preset : text_member(request, "preset", "solo");
  const auto id = reopened ? reopened->id : sdk::Uuid::random().to_string();

  harness::LiveOptions options;
  options.task = task;
  options.preset = harness::parse_framework_preset(preset_text);
  options.agent_id = id;
  if (auto refusal = read_settings(request, options)) return std::move(*refusal);
  auto source = read_source(request);
  if (auto* refusal = std::get_if<LiveRefusal>(&source)) return std::move(*refusal);
  std::shared_ptr<LiveAgent> agent;
  try {
    agent = std::make_shared<LiveAgent>(std::move(options));
  } catch (const std::invalid_argument& refused) {
    return LiveRefusal{refused.what()};
  }

  SessionRecord record = reopened ? *reopened : make_record(id, task, agent_type, preset_text);
  if (reopened) {
    record.completed_at.reset();
    record.result.reset();
  }
  record.status = SessionStatus::running;
  record.active_at = sdk::now();
  record.live = true;
  record.source = std::move(std::get<std::string>(source));
  record.control = ControlQueue(agent->commands);
  record.agent = agent;
  log_session(
      log, log::Level::info, "Starting live harness session",
      {{"session_id", id}, {"task", task}, {"agent_type", agent_type}, {"preset", preset_text}});

  // The first batch is recorded before the record is in the store: nobody
  // can listen yet, and the session is written once, ended already if the
  // batch ends it.
  std::optional<BatchOutcome> outcome;
  if (!first_events.empty()) {
    outcome = apply_batch(*agent, first_events, false);
    store_batch(record, kept_event_texts(first_events), *outcome);
  }
  const bool ended = outcome && outcome->result;
  {
    // The next batch may come as soon as the record is in the store; it
    // waits here until the listeners' sender is in place.
    const std::lock_guard lock(agent->batch);
    if (ended) {
      store.insert(std::move(record));
    } else if (store.insert_if_room(std::move(record))) {
      agent->listeners = store.event_sender(id);
    } else {
      return too_many_running(store.max_sessions());
    }
  }
  if (outcome) log_end(log, id, *outcome);

  return json{{"agent_type", std::move(agent_type)},
              {"id", id},
              {"live", true},
              {"preset", std::move(preset_text)},
              {"status", "running"},
              {"task", std::move(task)}};
}

}  // namespace

std::variant<json, LiveRefusal> create_live(SessionStore& store, const json& request,
                                            const log::Sink& log,
                                            std::vector<sdk::AgentEvent> first_events) {
  return start_live(store, request, log, std::move(first_events), nullptr);
}

std::optional<std::variant<json, LiveRefusal>> reopen_live(SessionStore& store,
                                                           const std::string& id,
                                                           const json& request,
                                                           const log::Sink& log,
                                                           std::vector<sdk::AgentEvent> events) {
  std::optional<SessionRecord> finished;
  store.read(id, [&](const SessionRecord& record) {
    if (record.live && !record.agent && is_finished(record.status)) finished = record;
  });
  if (!finished) return std::nullopt;
  return start_live(store, request, log, std::move(events), &*finished);
}

namespace {

// The session's harness, or the answer to a lookup that found none.
std::variant<std::shared_ptr<LiveAgent>, json> find_live(const SessionStore& store,
                                                         const std::string& id) {
  std::shared_ptr<LiveAgent> agent;
  bool live = false;
  if (!store.read(id, [&](const SessionRecord& record) {
        live = record.live;
        agent = record.agent;
      })) {
    return lookup_error("session not found", id);
  }
  if (!live) return lookup_error("session is not live", id);
  if (!agent) return lookup_error("session has ended", id);
  return agent;
}

// The queue to record a batch on, or none to record it here: a long batch
// joins it, and so does any batch while it holds others.
std::optional<RunExecutor::Executor> join_queue(LiveAgent& agent, RunExecutor& runs,
                                                std::size_t events) {
  const std::lock_guard lock(agent.queue_mutex);
  if (events < kLongBatchEvents && agent.queued == 0) return std::nullopt;
  if (!agent.queue) agent.queue = runs.next_executor();
  ++agent.queued;
  return agent.queue;
}

void leave_queue(LiveAgent& agent) {
  {
    const std::lock_guard lock(agent.queue_mutex);
    --agent.queued;
  }
  agent.queue_drained.notify_all();
}

void wait_for_queue(LiveAgent& agent) {
  std::unique_lock lock(agent.queue_mutex);
  agent.queue_drained.wait(lock, [&] { return agent.queued == 0; });
}

// Records the batch in the session's harness, its record and on its channel,
// holding the batch lock throughout.
json record_in(SessionStore& store, const std::string& id, const std::shared_ptr<LiveAgent>& agent,
               std::vector<sdk::AgentEvent> events, const log::Sink& log, bool judge_last,
               const harness::CallSettings& call = {}) {
  const std::lock_guard lock(agent->batch);
  // Another batch may have ended it while this one waited.
  if (agent->harness.closed()) return lookup_error("session has ended", id);
  const std::size_t accepted = events.size();
  const BatchOutcome outcome = apply_batch(*agent, events, judge_last, call);
  // Written as kept before the store's writers' lock is taken.
  std::vector<std::string> texts = kept_event_texts(events);
  std::vector<sdk::AgentEvent>().swap(events);
  const bool recorded = store.update(
      id, [&](SessionRecord& record) { store_batch(record, std::move(texts), outcome); });
  if (!recorded) return lookup_error("session not found", id);
  log_end(log, id, outcome);
  return batch_answer(outcome, accepted, *agent->commands);
}

// A free coroutine, so that its frame owns what it works on.
asio::awaitable<json> record_queued(std::shared_ptr<LiveAgent> agent, SessionStore store,
                                    std::string id, std::vector<sdk::AgentEvent> events,
                                    log::Sink log) {
  struct Leave {
    LiveAgent& agent;
    ~Leave() { leave_queue(agent); }
  } leave{*agent};
  co_return record_in(store, id, agent, std::move(events), log, false);
}

}  // namespace

json record_batch(SessionStore& store, const std::string& id, std::vector<sdk::AgentEvent> events,
                  const log::Sink& log, bool judge_last, const harness::CallSettings& call) {
  auto found = find_live(store, id);
  if (auto* refusal = std::get_if<json>(&found)) return std::move(*refusal);
  const auto& agent = std::get<std::shared_ptr<LiveAgent>>(found);
  wait_for_queue(*agent);
  return record_in(store, id, agent, std::move(events), log, judge_last, call);
}

asio::awaitable<json> async_record_batch(RunExecutor* runs, SessionStore store, std::string id,
                                         std::vector<sdk::AgentEvent> events, log::Sink log) {
  auto found = find_live(store, id);
  if (auto* refusal = std::get_if<json>(&found)) co_return std::move(*refusal);
  auto agent = std::move(std::get<std::shared_ptr<LiveAgent>>(found));
  auto queue = runs != nullptr ? join_queue(*agent, *runs, events.size()) : std::nullopt;
  if (!queue) co_return record_in(store, id, agent, std::move(events), log, false);
  co_return co_await asio::co_spawn(
      *queue, record_queued(agent, store, std::move(id), std::move(events), std::move(log)),
      asio::use_awaitable);
}

std::size_t end_quiet_sessions(SessionStore& store, std::chrono::milliseconds idle,
                               const log::Sink& log) {
  const sdk::Timestamp now = sdk::now();
  std::vector<std::pair<std::string, std::string>> quiet;  // session and agent ids
  store.for_each([&](const SessionRecord& record) {
    if (record.agent && now - record.active_at >= idle) {
      quiet.emplace_back(record.id, record.agent->harness.options().agent_id);
    }
  });
  const std::string error = "no events for " +
                            std::to_string(std::chrono::ceil<std::chrono::seconds>(idle).count()) +
                            " s";
  std::size_t ended = 0;
  for (auto& [id, agent] : quiet) {
    // Its agent may have reported since: then it is no longer quiet.
    bool still_quiet = false;
    store.read(id, [&](const SessionRecord& record) {
      still_quiet = record.agent && sdk::now() - record.active_at >= idle;
    });
    if (!still_quiet) continue;
    std::vector<sdk::AgentEvent> end;
    end.push_back(sdk::AgentEvent{sdk::event::Failed{agent, error}});
    if (!record_batch(store, id, std::move(end), log).contains("error")) ++ended;
  }
  return ended;
}

OfferOutcome send_command(SessionStore store, const std::string& id,
                          const sdk::InterventionAction& action) {
  // A command's place in the inbox and the status it sets go together: of
  // two sent at once, the one told last is the status shown.
  static std::mutex order;
  const std::lock_guard lock(order);
  const auto outcome = store.offer_command(id, action);
  if (outcome != OfferOutcome::accepted) return outcome;
  const bool pause = std::holds_alternative<sdk::action::Pause>(action);
  const bool resume = std::holds_alternative<sdk::action::Resume>(action);
  store.update(id, [&](SessionRecord& record) {
    if (pause && record.status == SessionStatus::running) record.status = SessionStatus::paused;
    if (resume && record.status == SessionStatus::paused) record.status = SessionStatus::running;
  });
  return outcome;
}

}  // namespace kelto::server::session
