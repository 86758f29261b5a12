#include <gtest/gtest.h>

#include "kelto/harness/event_bus.hpp"

namespace kelto::harness {
namespace {

sdk::AgentEvent numbered(int n) {
  return sdk::AgentEvent{sdk::event::ThinkingDelta{"a", std::to_string(n)}};
}

std::string text_of(const sdk::AgentEvent& event) {
  return event.get_if<sdk::event::ThinkingDelta>()->text;
}

TEST(EventBus, KeepsTheLastFiveHundredEventsOldestFirst) {
  EventBus bus;
  for (int i = 1; i <= 501; ++i) bus.publish(numbered(i));
  ASSERT_EQ(bus.history().size(), 500u);
  EXPECT_EQ(text_of(bus.history().front()), "2");
  EXPECT_EQ(text_of(bus.history().back()), "501");
}

TEST(EventBus, OffersEventsToListenersOnlyOnceAttached) {
  EventBus bus;
  bus.publish(numbered(1));  // no sender: only recorded
  auto sender = BroadcastSender<sdk::AgentEvent>::create(256);
  bus.attach_broadcast(sender);
  bus.publish(numbered(2));  // a sender but no listener: discarded
  auto listener = sender.subscribe();
  bus.publish(numbered(3));

  EXPECT_EQ(bus.history().size(), 3u);
  auto got = listener.try_receive();
  ASSERT_TRUE(std::holds_alternative<sdk::AgentEvent>(got));
  EXPECT_EQ(text_of(std::get<sdk::AgentEvent>(got)), "3");
  EXPECT_TRUE(std::holds_alternative<broadcast::Empty>(listener.try_receive()));
}

TEST(EventBus, AttachingANewSenderReleasesThePreviousOne) {
  EventBus bus;
  auto listener = [&] {
    auto first = BroadcastSender<sdk::AgentEvent>::create(8);
    bus.attach_broadcast(first);
    return first.subscribe();  // the bus now holds the channel's only sender
  }();
  bus.attach_broadcast(BroadcastSender<sdk::AgentEvent>::create(8));
  EXPECT_TRUE(std::holds_alternative<broadcast::Closed>(listener.try_receive()));
}

}  // namespace
}  // namespace kelto::harness
