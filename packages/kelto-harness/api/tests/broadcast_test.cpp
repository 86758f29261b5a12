/*
 * Tests the broadcast channel: which values a listener gets, what it learns when it falls behind,
 * and when it sees the end. The first tests poll with try_receive() on one thread; the later ones
 * wait in a coroutine on receive(), woken from the same thread and then from another.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <string>
#include <thread>

#include "kelto/harness/broadcast.hpp"

namespace kelto::harness {
namespace {

namespace asio = boost::asio;

template <class T>
std::optional<T> value_of(const broadcast::TryReceived<T>& got) {
  // Empty, Lagged and Closed all become nullopt, so comparing the result with an expected value
  // fails for them.
  if (const T* value = std::get_if<T>(&got)) return *value;
  return std::nullopt;
}

TEST(Broadcast, EveryListenerReceivesEveryLaterValueInOrder) {
  auto sender = BroadcastSender<int>::create(8);
  // send() returns the number of listeners reached, which rises to 1 and 2 with the subscriptions
  // below.
  EXPECT_EQ(sender.send(0), 0u);  // nobody listens: discarded
  auto first = sender.subscribe();
  EXPECT_EQ(sender.send(1), 1u);
  // Subscribed after the 1 was sent, so its first value is the 2.
  auto second = sender.subscribe();
  EXPECT_EQ(sender.send(2), 2u);

  EXPECT_EQ(value_of(first.try_receive()), 1);
  EXPECT_EQ(value_of(first.try_receive()), 2);
  EXPECT_TRUE(std::holds_alternative<broadcast::Empty>(first.try_receive()));
  EXPECT_EQ(value_of(second.try_receive()), 2);
  EXPECT_TRUE(std::holds_alternative<broadcast::Empty>(second.try_receive()));
}

TEST(Broadcast, ASlowListenerSkipsTheOldestValuesAndLearnsHowMany) {
  auto sender = BroadcastSender<int>::create(256);
  auto slow = sender.subscribe();
  for (int i = 0; i < 300; ++i) sender.send(i);

  const auto lagged = slow.try_receive();
  ASSERT_TRUE(std::holds_alternative<broadcast::Lagged>(lagged));
  // 300 values went through 256 places, so the oldest 300 - 256 = 44 are gone and reading resumes
  // at 44.
  EXPECT_EQ(std::get<broadcast::Lagged>(lagged).skipped, 44u);
  for (int expected = 44; expected < 300; ++expected) {
    ASSERT_EQ(value_of(slow.try_receive()), expected);
  }
  EXPECT_TRUE(std::holds_alternative<broadcast::Empty>(slow.try_receive()));
}

TEST(Broadcast, ClosesWhenTheLastSenderIsReleasedAfterTheRemainingValues) {
  // Both senders are gone once the lambda returns: one is moved into the inner block and dies
  // there, the clone dies at the end. The listener outlives them and must still get both values
  // before Closed.
  auto receiver = [] {
    auto sender = BroadcastSender<std::string>::create(4);
    auto listener = sender.subscribe();
    auto clone = sender;
    sender.send("a");
    { auto released = std::move(sender); }
    clone.send("b");  // one sender is still alive
    return listener;
  }();
  EXPECT_EQ(value_of(receiver.try_receive()), "a");
  EXPECT_EQ(value_of(receiver.try_receive()), "b");
  EXPECT_TRUE(std::holds_alternative<broadcast::Closed>(receiver.try_receive()));
}

TEST(Broadcast, ReplacingASenderByAssignmentReleasesTheOldChannel) {
  auto old_sender = BroadcastSender<int>::create(4);
  auto listener = old_sender.subscribe();
  // The old channel had this one sender, so the assignment leaves it with none.
  old_sender = BroadcastSender<int>::create(4);
  EXPECT_TRUE(std::holds_alternative<broadcast::Closed>(listener.try_receive()));
}

TEST(Broadcast, WaitingListenersWakeForValuesAndForTheEnd) {
  asio::io_context context;
  // Held in an optional so that reset() can release the sender while the listener waits.
  auto sender = std::optional(BroadcastSender<int>::create(16));
  std::vector<std::string> seen;
  auto listener = sender->subscribe();
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        for (;;) {
          auto got = co_await listener.receive();
          if (auto* value = std::get_if<int>(&got)) {
            seen.push_back(std::to_string(*value));
          } else {
            seen.push_back("end");
            co_return;
          }
        }
      },
      asio::detached);
  // Nothing runs before context.run(), so the coroutine and both sends take place on this thread.
  asio::post(context, [&] { sender->send(1); });
  asio::post(context, [&] {
    sender->send(2);
    // Released right after sending: the 2 must still arrive before the end.
    sender.reset();
  });
  context.run();
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "2", "end"}));
}

TEST(Broadcast, SendersOnAnotherThreadWakeAWaitingListener) {
  asio::io_context context;
  auto sender = std::optional(BroadcastSender<int>::create(1024));
  auto listener = sender->subscribe();
  long sum = 0;
  std::uint64_t lost = 0;
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        for (;;) {
          auto got = co_await listener.receive();
          if (auto* value = std::get_if<int>(&got)) {
            sum += *value;
          } else if (auto* lagged = std::get_if<broadcast::Lagged>(&got)) {
            // How far the listener lags depends on thread timing, so skipped values are added up
            // instead of expected in a fixed number.
            lost += lagged->skipped;
          } else {
            co_return;
          }
        }
      },
      asio::detached);
  std::thread producer([&] {
    for (int i = 1; i <= 10000; ++i) sender->send(1);
    // Releasing the last sender is what ends the coroutine's loop and lets context.run() return.
    sender.reset();
  });
  context.run();
  producer.join();
  // Each value is 1, so the sum is the number received; with the skipped ones it must account for
  // all 10000.
  EXPECT_EQ(static_cast<std::uint64_t>(sum) + lost, 10000u);
}

TEST(Broadcast, ZeroCapacityIsRefused) {
  EXPECT_THROW(BroadcastSender<int>::create(0), std::invalid_argument);
}

}  // namespace
}  // namespace kelto::harness
