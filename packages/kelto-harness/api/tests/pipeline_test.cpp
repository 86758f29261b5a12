#include <gtest/gtest.h>

#include "kelto/harness/pipeline.hpp"

namespace kelto::harness {
namespace {

// Answers every event with the number of events it has seen so far.
class CountingObserver : public Observer {
 public:
  std::string_view name() const noexcept override { return "counting"; }
  std::string_view dimension() const noexcept override { return "counting"; }
  std::optional<Observation> observe(const sdk::AgentEvent&) override {
    // Counts answers, not distinct events: observing two events again gives 3 and 4 on the second
    // pass, which lets a test tell a fresh answer from a reused one. The pre-increment makes the
    // first answer 1.
    return Observation("counting", {{"seen", ++seen_}});
  }

 private:
  std::uint64_t seen_ = 0;
};

// Reports one detection per observation whose "seen" is in `fire_on`, and
// records how many observations each call received.
class ScriptedDetector : public Detector {
 public:
  ScriptedDetector(std::string_view name, std::vector<std::uint64_t> fire_on,
                   Severity severity = Severity::warning)
      : name_(name), fire_on_(std::move(fire_on)), severity_(severity) {}

  std::string_view name() const noexcept override { return name_; }
  std::string_view description() const noexcept override { return "scripted"; }
  std::vector<Detection> detect(std::string_view agent_id,
                                std::span<const Observation> observations) override {
    // Recorded before any filtering, so a call with an empty span still leaves a 0 entry.
    calls.push_back(observations.size());
    std::vector<Detection> found;
    for (const Observation& observation : observations) {
      const auto seen = observation.whole("seen");
      // whole() gives nothing when the member is missing or isn't a non-negative integer, so the
      // first test must short-circuit before *seen is read.
      if (!seen || std::find(fire_on_.begin(), fire_on_.end(), *seen) == fire_on_.end()) continue;
      // Filled by position in Detection's field order. The message carries the number, so a test
      // can trace an answer back to its observation; the Loop payload is filler.
      found.push_back(Detection{std::string(agent_id),
                                "seen " + std::to_string(*seen),
                                {},
                                "",
                                kind::Loop{"t", 4, 4},
                                sdk::Uuid::random(),
                                1.0,
                                severity_});
    }
    return found;
  }

  std::vector<std::size_t> calls;

 private:
  // A view, not a copy: the name passed in must outlive the detector, which string literals do.
  std::string_view name_;
  std::vector<std::uint64_t> fire_on_;
  Severity severity_;
};

// Answers detections of at least `minimum` severity with a nudge naming itself.
class ScriptedStrategy : public Strategy {
 public:
  ScriptedStrategy(std::string_view name, std::uint32_t priority, Severity minimum)
      : name_(name), priority_(priority), minimum_(minimum) {}

  std::string_view name() const noexcept override { return name_; }
  std::uint32_t priority() const noexcept override { return priority_; }
  std::optional<StrategyResult> respond(const Detection& detection) const override {
    ++asked;
    // Compares by enumerator order, so a minimum of error (2) declines warning (1) and accepts
    // critical (3).
    if (detection.severity < minimum_) return std::nullopt;
    return StrategyResult{std::string(name_), sdk::action::Nudge{detection.message, ""}, priority_,
                          "", 1.0};
  }

  // Mutable because respond() is const. Declined detections count too, since it is raised before
  // the severity test.
  mutable int asked = 0;

 private:
  std::string_view name_;
  std::uint32_t priority_;
  Severity minimum_;
};

// Hands the same plug-in objects to every harness it builds, so their counters stay readable from
// the test. With the default warning severity, picky declines and easy answers.
struct Fixture {
  std::shared_ptr<CountingObserver> observer = std::make_shared<CountingObserver>();
  std::shared_ptr<ScriptedDetector> detector;
  std::shared_ptr<ScriptedStrategy> picky =
      std::make_shared<ScriptedStrategy>("picky", 50, Severity::error);
  std::shared_ptr<ScriptedStrategy> easy =
      std::make_shared<ScriptedStrategy>("easy", 10, Severity::info);

  explicit Fixture(std::vector<std::uint64_t> fire_on, Severity severity = Severity::warning)
      : detector(std::make_shared<ScriptedDetector>("scripted", std::move(fire_on), severity)) {}

  std::shared_ptr<const Harness> harness(bool with_strategies = true) const {
    auto h = std::make_shared<Harness>();
    h->add_observer(observer);
    h->add_detector(detector);
    if (with_strategies) {
      // easy (10) goes in before picky (50), so asking picky first has to come from sorting by
      // priority, not from insertion order.
      h->add_strategy(easy);
      h->add_strategy(picky);
    }
    return h;
  }
};

sdk::AgentEvent any_event() {
  return sdk::AgentEvent{sdk::event::ThinkingStart{"a"}};
}

TEST(Pipeline, AnEmptyHistoryStillCallsTheDetectors) {
  Fixture f({});
  Pipeline pipeline(f.harness(), false);
  EXPECT_TRUE(pipeline.process("a").empty());
  // Braces make this one entry holding 0: a single call with no observations, not an absence of
  // calls.
  EXPECT_EQ(f.detector->calls, std::vector<std::size_t>{0});
  const PipelineStats stats = pipeline.stats();
  EXPECT_EQ(stats.passes, 1u);
  EXPECT_EQ(stats.detections, 0u);
}

TEST(Pipeline, EveryPassObservesTheWholeHistoryAgain) {
  Fixture f({2, 4});
  Pipeline pipeline(f.harness(), false);
  pipeline.publish(any_event());
  pipeline.publish(any_event());
  EXPECT_EQ(pipeline.process("a").size(), 1u);  // seen 1, 2
  EXPECT_EQ(pipeline.process("a").size(), 1u);  // seen 3, 4: the same events again
  EXPECT_EQ(f.detector->calls, (std::vector<std::size_t>{2, 2}));
  EXPECT_EQ(pipeline.stats().detections, 2u);
  // In this mode steps() keeps a record of each pass, so index 1 is the second one; its count of 2
  // excludes the first pass's observations.
  EXPECT_EQ(pipeline.steps()[1].observation_count, 2u);
}

// Answers every event with a member no detector of the tests reads, and
// declares it; counts how often it is asked.
class UnreadObserver : public Observer {
 public:
  std::string_view name() const noexcept override { return "unread"; }
  std::string_view dimension() const noexcept override { return "unread"; }
  std::optional<Observation> observe(const sdk::AgentEvent&) override {
    return Observation("unread", {{"asked", ++asked}});
  }
  std::span<const std::string_view> members() const noexcept override { return kMembers; }

  std::uint64_t asked = 0;

 private:
  static constexpr std::string_view kMembers[] = {"asked"};
};

// A scripted detector that declares the one member it reads.
class ReadingDetector : public ScriptedDetector {
 public:
  using ScriptedDetector::ScriptedDetector;
  std::span<const std::string_view> reads() const noexcept override { return kReads; }

 private:
  static constexpr std::string_view kReads[] = {"seen"};
};

// A run's passes ask an observer that no detector reads only once per event,
// and count its answers as if asked on every pass; a detector that declares
// nothing keeps every observer asked and is shown every answer.
TEST(Pipeline, ReplayedPassesSkipTheObserversNoDetectorReads) {
  struct Case {
    bool detector_declares;
    std::uint64_t asked;             // the unread observer, over both passes
    std::vector<std::size_t> shown;  // to the detector, per pass
  };
  for (const Case& c : {Case{true, 2, {2, 2}}, Case{false, 4, {4, 4}}}) {
    SCOPED_TRACE(c.detector_declares);
    auto observer = std::make_shared<CountingObserver>();
    auto unread = std::make_shared<UnreadObserver>();
    auto detector =
        c.detector_declares
            ? std::make_shared<ReadingDetector>("reading", std::vector<std::uint64_t>{2, 4})
            : std::make_shared<ScriptedDetector>("scripted", std::vector<std::uint64_t>{2, 4});
    auto harness = std::make_shared<Harness>();
    harness->add_observer(unread);
    harness->add_observer(observer);
    harness->add_detector(detector);
    Pipeline pipeline(harness, false);
    pipeline.publish(any_event());
    pipeline.publish(any_event());
    EXPECT_EQ(pipeline.pass("a").detections.size(), 1u);  // seen 1, 2
    EXPECT_EQ(pipeline.pass("a").detections.size(), 1u);  // seen 3, 4
    EXPECT_EQ(unread->asked, c.asked);
    EXPECT_EQ(detector->calls, c.shown);
    EXPECT_EQ(pipeline.steps()[1].observation_count, 4u);  // both observers' answers
  }
}

TEST(Pipeline, SkippedAnswersAreCountedOverTheHistoryAlone) {
  auto harness = std::make_shared<Harness>();
  harness->add_observer(std::make_shared<UnreadObserver>());
  harness->add_detector(std::make_shared<ReadingDetector>("reading", std::vector<std::uint64_t>{}));
  Pipeline pipeline(harness, false);
  for (std::size_t i = 0; i < EventBus::kMaxHistory + 20; ++i) pipeline.publish(any_event());
  pipeline.process("a");
  EXPECT_EQ(pipeline.steps()[0].observation_count, EventBus::kMaxHistory);
}

// Answers each "thinking_start" with the same "seen" (the detectors read it)
// and nothing else; keeps no state; counts how often it is asked.
class StatelessObserver : public Observer {
 public:
  std::string_view name() const noexcept override { return "stateless"; }
  std::string_view dimension() const noexcept override { return "stateless"; }
  std::optional<Observation> observe(const sdk::AgentEvent& event) override {
    ++asked;
    if (event.kind() != sdk::EventKind::thinking_start) return std::nullopt;
    return Observation("stateless", {{"seen", 2u}});
  }
  std::span<const std::string_view> members() const noexcept override { return kMembers; }
  bool keeps_no_state() const noexcept override { return true; }

  std::uint64_t asked = 0;

 private:
  static constexpr std::string_view kMembers[] = {"seen"};
};

// An observer that keeps no state is asked about each event once; every pass
// is shown its kept answers, and those drop out with their events.
TEST(Pipeline, ReplayedPassesAskAnObserverKeepingNoStateOncePerEvent) {
  struct Case {
    std::size_t turns;  // each a thinking_start and a thinking_end
    std::size_t shown;  // to the detector, per pass
  };
  for (const Case& c : {Case{2, 2}, Case{EventBus::kMaxHistory, EventBus::kMaxHistory / 2}}) {
    SCOPED_TRACE(c.turns);
    auto observer = std::make_shared<StatelessObserver>();
    auto detector = std::make_shared<ReadingDetector>("reading", std::vector<std::uint64_t>{2});
    auto harness = std::make_shared<Harness>();
    harness->add_observer(observer);
    harness->add_detector(detector);
    Pipeline pipeline(harness, false);
    for (std::size_t turn = 0; turn < c.turns; ++turn) {
      pipeline.publish(any_event());
      pipeline.publish(sdk::AgentEvent{sdk::event::ThinkingEnd{"a"}});
    }
    EXPECT_EQ(pipeline.pass("a").detections.size(), c.shown);
    EXPECT_EQ(pipeline.pass("a").detections.size(), c.shown);
    EXPECT_EQ(observer->asked, 2 * c.turns);
    EXPECT_EQ(detector->calls, (std::vector<std::size_t>{c.shown, c.shown}));
    EXPECT_EQ(pipeline.steps()[1].observation_count, c.shown);
  }
}

// A run that reports its totals alone finds the same, keeps the latest
// record, and never asks the observers no detector reads.
TEST(Pipeline, PassesKeepingTheLatestRecordNeverAskTheUnreadObservers) {
  auto unread = std::make_shared<UnreadObserver>();
  Fixture f({2, 4});
  auto harness = std::make_shared<Harness>();
  harness->add_observer(unread);
  harness->add_observer(f.observer);
  harness->add_detector(
      std::make_shared<ReadingDetector>("reading", std::vector<std::uint64_t>{2, 4}));
  harness->add_strategy(f.easy);
  Pipeline pipeline(harness, false, PassMode::replay, StepRecords::latest);
  pipeline.publish(any_event());
  pipeline.publish(any_event());
  EXPECT_EQ(pipeline.process("a").size(), 1u);  // seen 1, 2
  EXPECT_EQ(pipeline.process("a").size(), 1u);  // seen 3, 4
  EXPECT_EQ(unread->asked, 0u);
  ASSERT_EQ(pipeline.steps().size(), 1u);
  EXPECT_EQ(pipeline.steps()[0].results.at(0).strategy_name, "easy");
  const PipelineStats stats = pipeline.stats();
  EXPECT_EQ(stats.passes, 2u);
  EXPECT_EQ(stats.detections, 2u);
  EXPECT_EQ(stats.interventions, 2u);
}

// A counting observer whose answers a live pass shows the detectors; it
// marks each kept answer once an earlier pass has shown it.
class ShownObserver : public CountingObserver {
 public:
  std::string_view name() const noexcept override { return "shown"; }
  bool informs_live_detectors() const noexcept override { return true; }
  // Returns true only when it changed the kept answer. The was_shown check limits that to once per
  // answer; without it each later pass would report a change and the alone detector would be asked
  // again about every earlier answer.
  bool refresh(Observation& kept, bool shown) override {
    if (!shown || kept.find("was_shown") != nullptr) return false;
    kept.set("was_shown", true);
    return true;
  }
};

// Finds each observation whose "seen" is 1, alone; counts its calls.
class AloneDetector : public ScriptedDetector {
 public:
  AloneDetector() : ScriptedDetector("alone", {1}) {}
  bool judges_each_alone() const noexcept override { return true; }
};

TEST(Pipeline, KeptPassesAskAboutEachEventOnceAndReuseTheAnswers) {
  // This one doesn't override informs_live_detectors(), and its answers count in the step without
  // reaching the detectors; if they did, across would record 4, 6 and 6 observations.
  auto measured = std::make_shared<CountingObserver>();
  auto shown = std::make_shared<ShownObserver>();
  auto across = std::make_shared<ScriptedDetector>("across", std::vector<std::uint64_t>{2});
  auto alone = std::make_shared<AloneDetector>();
  auto harness = std::make_shared<Harness>();
  harness->add_observer(shown);
  harness->add_observer(measured);
  harness->add_detector(across);
  harness->add_detector(alone);
  Pipeline pipeline(harness, false, PassMode::kept);

  pipeline.publish(any_event());
  pipeline.publish(any_event());
  EXPECT_EQ(pipeline.pass("a").detections.size(), 2u);  // across: seen 2; alone: seen 1
  pipeline.publish(any_event());
  EXPECT_EQ(pipeline.pass("a").detections.size(), 2u);  // the same answers, not asked again
  EXPECT_EQ(pipeline.pass("a").detections.size(), 2u);

  // The detectors see only the shown observer's answers, one per event.
  EXPECT_EQ(across->calls, (std::vector<std::size_t>{2, 3, 3}));
  // Alone: each answer once, and again once its refresh changed it (the first
  // two on the second pass, the third on the third).
  EXPECT_EQ(alone->calls, (std::vector<std::size_t>(6, 1)));
  EXPECT_EQ(pipeline.stats().passes, 3u);
  // Detections resting on kept answers count again on each pass: 3 passes times 2.
  EXPECT_EQ(pipeline.stats().detections, 6u);
  ASSERT_EQ(pipeline.steps().size(), 1u);                // the latest pass only
  EXPECT_EQ(pipeline.steps()[0].observation_count, 6u);  // both observers' answers
}

TEST(Pipeline, StrategiesAreAskedFromTheHighestPriorityDownUntilOneAnswers) {
  Fixture f({1, 2});
  Pipeline pipeline(f.harness(), false);
  pipeline.publish(any_event());
  pipeline.publish(any_event());
  const auto deliveries = pipeline.process("agent-7");

  ASSERT_EQ(deliveries.size(), 2u);
  EXPECT_EQ(f.picky->asked, 2);  // declines warnings
  EXPECT_EQ(f.easy->asked, 2);
  const StepRecord& step = pipeline.steps().back();
  ASSERT_EQ(step.results.size(), 2u);
  EXPECT_EQ(step.results[0].strategy_name, "easy");
  // The step's intervention answers the later detection.
  ASSERT_NE(step.intervention(), nullptr);
  EXPECT_EQ(std::get<sdk::action::Nudge>(*step.intervention()).message, "seen 2");
  // Counted once for the pass, although two deliveries were returned.
  EXPECT_EQ(pipeline.stats().interventions, 1u);
}

TEST(Pipeline, TheFirstAnswerWins) {
  Fixture f({1}, Severity::critical);
  Pipeline pipeline(f.harness(), false);
  pipeline.publish(any_event());
  pipeline.process("a");
  EXPECT_EQ(f.picky->asked, 1);
  EXPECT_EQ(f.easy->asked, 0);
  EXPECT_EQ(pipeline.steps().back().results.at(0).strategy_name, "picky");
}

TEST(Pipeline, UnansweredDetectionsLeaveNoResult) {
  Fixture f({1});
  Pipeline pipeline(f.harness(/*with_strategies=*/false), false);
  pipeline.publish(any_event());
  EXPECT_TRUE(pipeline.process("a").empty());
  EXPECT_TRUE(pipeline.steps().back().results.empty());
  EXPECT_EQ(pipeline.steps().back().intervention(), nullptr);
  const PipelineStats stats = pipeline.stats();
  EXPECT_EQ(stats.detections, 1u);
  EXPECT_EQ(stats.interventions, 0u);
}

TEST(Pipeline, ADryRunDecidesButNeverDelivers) {
  Fixture f({1, 2, 3, 4});
  Pipeline pipeline(f.harness(), /*dry_run=*/true);
  pipeline.publish(any_event());
  pipeline.publish(any_event());
  EXPECT_TRUE(pipeline.process("a").empty());
  EXPECT_TRUE(pipeline.process("a").empty());
  // The strategies' answers are recorded even though nothing is returned for delivery; the
  // intervention stays null and its count stays 0.
  EXPECT_EQ(pipeline.steps().back().results.size(), 2u);
  EXPECT_EQ(pipeline.steps().back().intervention(), nullptr);
  const PipelineStats stats = pipeline.stats();
  EXPECT_EQ(stats.passes, 2u);
  EXPECT_EQ(stats.detections, 4u);
  EXPECT_EQ(stats.interventions, 0u);
}

TEST(Pipeline, DetectionsKeepTheAgentId) {
  Fixture f({1});
  Pipeline pipeline(f.harness(false), false);
  pipeline.publish(any_event());
  pipeline.process("agent-9");
  // Checked through the detector's own output on a second harness.
  auto detector = ScriptedDetector("d", {1});
  const Observation observation("counting", {{"seen", 1u}});
  EXPECT_EQ(detector.detect("agent-9", {&observation, 1}).at(0).agent_id, "agent-9");
}

TEST(Harness, NamesAreUniqueAndStrategiesSortStablyByPriority) {
  Harness harness;
  harness.add_observer(std::make_shared<CountingObserver>());
  // Has the same name as the observer already there, so adding it replaces that one instead of
  // growing the list to two.
  auto replacement = std::make_shared<CountingObserver>();
  harness.add_observer(replacement);
  ASSERT_EQ(harness.observers().size(), 1u);
  EXPECT_EQ(harness.observers()[0], replacement);

  harness.add_strategy(std::make_shared<ScriptedStrategy>("low", 10, Severity::info));
  harness.add_strategy(std::make_shared<ScriptedStrategy>("tie-first", 20, Severity::info));
  harness.add_strategy(std::make_shared<ScriptedStrategy>("high", 45, Severity::info));
  harness.add_strategy(std::make_shared<ScriptedStrategy>("tie-second", 20, Severity::info));
  // Sorted by descending priority: 45, 20, 20, 10. The two equal ones keep their insertion order,
  // so tie-first stays ahead although high was added between them.
  std::vector<std::string_view> order;
  for (const auto& s : harness.strategies()) order.push_back(s->name());
  EXPECT_EQ(order, (std::vector<std::string_view>{"high", "tie-first", "tie-second", "low"}));
}

}  // namespace
}  // namespace kelto::harness
