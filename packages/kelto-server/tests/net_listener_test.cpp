/*
 * Checks how a connection's first bytes are classified, how the port search steps past busy ports,
 * and what the startup banner prints. The search runs against real loopback sockets: a test
 * occupies a run of ports, starts the search at the first of them, then compares the bound port or
 * the error with the console and log output. Blocker and search share one io_context per test, and
 * the blocker must stay alive while the search runs. Where the needed ports are taken by other
 * processes, the test skips instead of failing.
 */
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "net/detect.hpp"
#include "net/listener.hpp"

namespace kelto::server::net {
namespace {

using boost::asio::ip::tcp;

TEST(NetDetect, ClassifiesFirstBytes) {
  const std::string preface(kHttp2Preface);
  struct Case {
    std::string bytes;
    Protocol expected;
  };
  // An answer is due as soon as the bytes settle it: "G" differs from the preface at byte one and
  // is http1 at once, while "P" could still become either. "PRI * HTTP/1.1" follows the preface up
  // to the version digit and must still end as http1.
  const std::vector<Case> cases = {
      {"", Protocol::need_more},
      {"P", Protocol::need_more},
      {preface.substr(0, 16), Protocol::need_more},
      {preface.substr(0, preface.size() - 1), Protocol::need_more},
      {preface, Protocol::http2},
      {preface + "\x00\x00\x12\x04", Protocol::http2},
      {"GET / HTTP/1.1\r\n", Protocol::http1},
      {"POST /x HTTP/1.1\r\n", Protocol::http1},  // shares the first letter only
      {"PRI * HTTP/1.1\r\n", Protocol::http1},
      {"G", Protocol::http1},
  };
  for (const auto& c : cases) EXPECT_EQ(classify(c.bytes), c.expected) << c.bytes;
}

// Holds listening sockets on a run of consecutive loopback ports so that the
// search finds them busy.
class PortBlocker {
 public:
  explicit PortBlocker(boost::asio::io_context& context) : context_(context) {}

  // Blocks `count` ports starting at `first`; false (and nothing held) if one
  // of them is taken by someone else.
  bool block(int first, int count) {
    // Releases the previous run first, so a loop can call this again with another base.
    held_.clear();
    for (int port = first; port < first + count; ++port) {
      auto acceptor = std::make_unique<tcp::acceptor>(context_);
      boost::system::error_code error;
      const tcp::endpoint endpoint(boost::asio::ip::make_address_v4("127.0.0.1"),
                                   static_cast<std::uint16_t>(port));
      acceptor->open(endpoint.protocol(), error);
      // After a failed step the later ones are skipped, which keeps the first error for the check
      // below.
      if (!error) acceptor->bind(endpoint, error);
      if (!error) acceptor->listen(16, error);
      if (error) {
        held_.clear();
        return false;
      }
      held_.push_back(std::move(acceptor));
    }
    return true;
  }

  bool is_free(int port) {
    // The probe closes on return, so the port can be bound again straight away. The answer is a
    // snapshot: another process may take the port afterwards.
    tcp::acceptor probe(context_);
    boost::system::error_code error;
    probe.open(tcp::v4(), error);
    probe.bind({boost::asio::ip::make_address_v4("127.0.0.1"), static_cast<std::uint16_t>(port)},
               error);
    return !error;
  }

 private:
  boost::asio::io_context& context_;
  std::vector<std::unique_ptr<tcp::acceptor>> held_;
};

// Builds the expected console text: busy_lines(41000, 2) names 41000 trying 41001, then 41001
// trying 41002.
std::string busy_lines(int first, int count) {
  std::string lines;
  for (int port = first; port < first + count; ++port) {
    lines += "Port " + std::to_string(port) + " is in use, trying port " +
             std::to_string(port + 1) + "...\n";
  }
  return lines;
}

struct Logged {
  std::vector<std::string> warnings;
  // The sink captures this object by pointer, so the Logged must outlive it and stay where it is.
  log::Sink fn() {
    return [this](log::Level level, std::string_view target, std::string_view message,
                  const log::Fields&) {
      EXPECT_EQ(target, kServerLogTarget);
      if (level == log::Level::warning) warnings.emplace_back(message);
    };
  }
};

TEST(NetListener, SkipsBusyPortsAndPrintsEachOne) {
  boost::asio::io_context context;
  PortBlocker blocker(context);
  // Twenty bases, 41000 to 46700, get a chance. One that has the two blocked ports and a free
  // third is enough, and the test returns after it.
  for (int base = 41000; base < 47000; base += 300) {
    if (!blocker.block(base, 2) || !blocker.is_free(base + 2)) continue;
    std::ostringstream console;
    Logged logged;
    auto acceptor =
        bind_with_search(context, static_cast<std::uint16_t>(base), console, logged.fn());
    EXPECT_EQ(acceptor.local_endpoint().port(), base + 2);
    EXPECT_EQ(console.str(), busy_lines(base, 2));
    // Has to stop the test on a mismatch, as the next check indexes the second entry. The logged
    // text has no line break, unlike the console line.
    ASSERT_EQ(logged.warnings.size(), 2U);
    EXPECT_EQ(logged.warnings[1], "Port " + std::to_string(base + 1) + " is in use, trying port " +
                                      std::to_string(base + 2) + "...");
    return;
  }
  GTEST_SKIP() << "no run of free ports";
}

TEST(NetListener, FreeStartPortPrintsNothing) {
  boost::asio::io_context context;
  PortBlocker blocker(context);
  for (int base = 47000; base < 50000; base += 100) {
    if (!blocker.is_free(base)) continue;
    std::ostringstream console;
    auto acceptor = bind_with_search(context, static_cast<std::uint16_t>(base), console, {});
    EXPECT_EQ(acceptor.local_endpoint().port(), base);
    EXPECT_EQ(console.str(), "");
    return;
  }
  GTEST_SKIP() << "no free port";
}

// Has to return void, because the skip and FAIL macros return from the function they stand in.
void expect_search_fails(int start, int busy, const std::string& failure) {
  boost::asio::io_context context;
  PortBlocker blocker(context);
  if (!blocker.block(start, busy)) GTEST_SKIP() << "ports taken by others";
  std::ostringstream console;
  Logged logged;
  try {
    bind_with_search(context, static_cast<std::uint16_t>(start), console, logged.fn());
    FAIL() << "bound although every port was busy";
  } catch (const ServerError& error) {
    EXPECT_EQ(std::string(error.what()), failure);
  }
  EXPECT_EQ(console.str(), busy_lines(start, busy));
  EXPECT_EQ(logged.warnings.size(), static_cast<std::size_t>(busy));
}

TEST(NetListener, FailsAfterOneHundredAndOnePorts) {
  // start … start + 100 are tried; start + 101 is named but never tried.
  expect_search_fails(50000, 101, "No free port found between 50000 and 50101");
}

// Ports 65500 to 65535 make 36 attempts. The failure text ends at 65536, one past the 16-bit
// range; a wrapped counter would show 0 there.
TEST(NetListener, StopsAtTheHighestPortInsteadOfWrapping) {
  expect_search_fails(65500, 36, "No free port found between 65500 and 65536");
}

TEST(NetListener, BannerCarriesTheBoundAddress) {
  std::ostringstream console;
  print_banner(console, {boost::asio::ip::make_address_v4("127.0.0.1"), 3002});
  const std::string rule(40, '=');
  EXPECT_EQ(console.str(), rule + "\n  Kelto Dashboard\n  http://127.0.0.1:3002\n" + rule +
                               "\n  Press Ctrl+C to stop\n\n");
}

}  // namespace
}  // namespace kelto::server::net
