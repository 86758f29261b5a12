// The console log line and the once-per-process writer.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "kelto/server/server.hpp"
#include "log/log.hpp"

namespace kelto::server::log {
namespace {

using std::chrono::system_clock;

// The quarter second makes the millisecond part visible: a formatter that dropped or rounded it
// would not print .250Z.
system_clock::time_point at_noon() {
  // 2026-03-01T12:00:00.250Z
  return system_clock::time_point(std::chrono::seconds(1'772'366'400)) +
         std::chrono::milliseconds(250);
}

struct LineCase {
  const char* name;
  Level level;
  Fields fields;
  bool colour;
  std::string expected;
};

TEST(ConsoleLog, FormatsTimeLevelTargetMessageAndFields) {
  const LineCase cases[] = {
      {"plain info",
       Level::info,
       {},
       false,
       "2026-03-01T12:00:00.250Z  INFO kelto_server: Hello\n"},
      {"warning",
       Level::warning,
       {},
       false,
       "2026-03-01T12:00:00.250Z  WARN kelto_server: Hello\n"},
      {"error with fields",
       Level::error,
       {{"session_id", "abc"}, {"error", "bad \"thing\""}},
       false,
       "2026-03-01T12:00:00.250Z ERROR kelto_server: Hello session_id=\"abc\" "
       "error=\"bad \\\"thing\\\"\"\n"},
      {"control characters cannot forge lines",
       Level::info,
       {{"task", "one\ntwo\x1b[31m\tthree\\"}},
       false,
       "2026-03-01T12:00:00.250Z  INFO kelto_server: Hello "
       "task=\"one\\ntwo\\u{1b}[31m\\tthree\\\\\"\n"},
      {"non-ASCII text stays as it is",
       Level::info,
       {{"task", "café — ok"}},
       false,
       "2026-03-01T12:00:00.250Z  INFO kelto_server: Hello task=\"café — ok\"\n"},
      {"C1 controls, bidirectional marks and bytes that are not UTF-8 are escaped",
       Level::info,
       {{"task", "a\xc2\x9b" "31m\xe2\x80\xae" "b\xe2\x81\xa6\xd8\x9c\xe2\x80\x8f\x9b\xff\xc3"}},
       false,
       "2026-03-01T12:00:00.250Z  INFO kelto_server: Hello "
       "task=\"a\\u{9b}31m\\u{202e}b\\u{2066}\\u{61c}\\u{200f}\\x{9b}\\x{ff}\\x{c3}\"\n"},
      {"long values keep their first 200 characters",
       Level::info,
       {{"task", std::string(199, 'a') + "\xc3\xa9" + "tail"}, {"short", std::string(200, 'b')}},
       false,
       "2026-03-01T12:00:00.250Z  INFO kelto_server: Hello task=\"" + std::string(199, 'a') +
           "\xc3\xa9\xe2\x80\xa6\" short=\"" + std::string(200, 'b') + "\"\n"},
      {"colour",
       Level::info,
       {},
       true,
       "\x1b[2m2026-03-01T12:00:00.250Z\x1b[0m \x1b[32m INFO\x1b[0m \x1b[2mkelto_server:\x1b[0m "
       "Hello\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(format_line(at_noon(), c.level, "kelto_server", "Hello", c.fields, c.colour),
              c.expected);
  }
}

// Installing is process-wide and cannot be undone here, so this must be the first install in its
// process; an earlier one would make `first` false.
TEST(ConsoleLog, OnlyTheFirstInstallTakesEffect) {
  ::testing::internal::CaptureStdout();
  // No writer exists yet, so this line is dropped, not kept for the writer installed next.
  emit(Level::info, "t", "before any writer");
  const bool first = install_console_writer(false);
  const bool second = install_console_writer(true);
  emit(Level::warning, "t", "after", {{"k", "v"}});
  // The sink reaches the same installed writer as emit, with the same line format.
  process_sink()(Level::error, "t2", "through the sink", {});
  const auto out = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(first);
  EXPECT_FALSE(second);
  EXPECT_EQ(out.find("before any writer"), std::string::npos);
  EXPECT_NE(out.find("  WARN t: after k=\"v\"\n"), std::string::npos) << out;
  EXPECT_NE(out.find("ERROR t2: through the sink\n"), std::string::npos) << out;
  // Had the second install won, its colour choice of true would have put escape sequences in the
  // output.
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << "the first writer's colour choice stays";
}

}  // namespace
}  // namespace kelto::server::log
