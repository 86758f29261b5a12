// A session's live-event channel: kept while its run may send or someone
// listens, let go otherwise, and never visibly different to a listener.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <variant>

#include "session/event_channel.hpp"

namespace kelto::server::session {
namespace {

namespace broadcast = harness::broadcast;

// The tests look at the kind of update and not its content, so one fixed event is enough.
sdk::AgentEvent thinking() {
  return {sdk::event::ThinkingDelta{"agent-1", "step"}};
}

// Does not wait, and takes the update it finds, so repeated calls step through what the listener
// has queued.
template <class Kind>
bool next_is(SessionListener& listener) {
  return std::holds_alternative<Kind>(listener.try_receive());
}

// The run's clone is still alive here, so it is the end of the run without listeners that makes
// the channel drop its sender. From then on it hands out no new ones.
TEST(EventChannelTest, AFinishedRunNobodyListensToIsLetGo) {
  auto channel = std::make_shared<EventChannel>();
  auto run = channel->sender();
  ASSERT_TRUE(run.has_value());
  channel->end_run();
  EXPECT_FALSE(channel->holds_sender());
  EXPECT_FALSE(channel->sender().has_value());
}

TEST(EventChannelTest, AListenerOfTheRunKeepsItOpenUntilItLeaves) {
  auto channel = std::make_shared<EventChannel>();
  auto run = channel->sender();
  auto listener = channel->subscribe();
  ASSERT_TRUE(listener.has_value());
  run->send(thinking());
  channel->end_run();
  run.reset();  // the run's own clone goes with the run
  EXPECT_TRUE(channel->holds_sender());
  EXPECT_TRUE(next_is<SessionUpdate>(*listener));
  // Waits for more, as it would while the session exists.
  EXPECT_TRUE(next_is<broadcast::Empty>(*listener));
  // With the run over, this listener was the last reason to keep the sender, so its leaving lets
  // the sender go.
  listener.reset();
  EXPECT_FALSE(channel->holds_sender());
}

// Subscribing after the run has ended still works: the listener finds nothing queued and is not
// told the channel is closed.
TEST(EventChannelTest, ALaterListenerWaitsUntilTheSessionIsGone) {
  auto channel = std::make_shared<EventChannel>();
  channel->end_run();
  auto first = channel->subscribe();
  auto second = channel->subscribe();
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_TRUE(next_is<broadcast::Empty>(*first));
  first.reset();
  EXPECT_TRUE(channel->holds_sender());  // the second still listens
  channel->close();
  // No run holds a clone, so closing the channel drops the last sender and the listener sees the
  // end at once.
  EXPECT_TRUE(next_is<broadcast::Closed>(*second));
  EXPECT_FALSE(channel->subscribe().has_value());
}

// Closing drops the channel's own sender but not the run's clone. The listener therefore still
// gets what the run sends, and sees Closed only after that clone is gone.
TEST(EventChannelTest, ClosingEndsListenersOnceTheRunStopsSending) {
  auto channel = std::make_shared<EventChannel>();
  auto run = channel->sender();
  auto listener = channel->subscribe();
  channel->close();
  EXPECT_FALSE(channel->sender().has_value());
  run->send(thinking());
  EXPECT_TRUE(next_is<SessionUpdate>(*listener));
  EXPECT_TRUE(next_is<broadcast::Empty>(*listener));
  run.reset();
  EXPECT_TRUE(next_is<broadcast::Closed>(*listener));
}

TEST(EventChannelTest, AListenerMadeFromABareReceiverBelongsToNoChannel) {
  auto sender = EventSender::create(4);
  std::optional<SessionListener> listener(sender.subscribe());
  sender.send(thinking());
  EXPECT_TRUE(next_is<SessionUpdate>(*listener));
  // Destroying the moved-from listener must not disturb the one that took over its receiver.
  std::optional<SessionListener> moved(std::move(*listener));
  listener.reset();
  { auto gone = std::move(sender); }
  EXPECT_TRUE(next_is<broadcast::Closed>(*moved));
}

}  // namespace
}  // namespace kelto::server::session
