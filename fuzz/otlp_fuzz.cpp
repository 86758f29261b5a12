// libFuzzer target for the trace and log receivers, called directly (no
// sockets).
//
// Each input is read four ways: as a protobuf trace export, a protobuf log
// export, and the same two in JSON. Whatever reads goes through the readers
// of what spans say and into a fresh set of live sessions, as the receivers
// do. The input is also inflated as a gzip and as a deflate body under a
// small limit.
//
// Beyond what the sanitizers catch: no reader throws (that would be a 500 for
// the exporter); every id read from protobuf is lower-case hex of twice its
// bytes; a value nested past the limit is never read; the inflater never
// gives more than its limit, and gives "too large" only for a body that
// gives more than it under a larger limit, and the same bytes whenever it
// gives any.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "app.hpp"
#include "checks.hpp"
#include "otlp/genai.hpp"
#include "otlp/inflate.hpp"
#include "otlp/telemetry.hpp"

namespace {

namespace otlp = kelto::server::otlp;
namespace session = kelto::server::session;
using nlohmann::json;

constexpr std::size_t kMaxInputBytes = 64 * 1024;
constexpr std::size_t kSmallLimit = 4096;

[[noreturn]] void fail(std::string_view what, std::string_view input) {
  kelto::fuzz::fail("otlp_fuzz", what, "input", input);
}

bool lower_hex(const std::string& text) {
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return text.size() % 2 == 0;
}

std::size_t depth_of(const json& value) {
  if (!value.is_structured()) return 0;
  std::size_t deepest = 0;
  for (const auto& item : value) deepest = std::max(deepest, depth_of(item));
  return deepest + 1;
}

void check_attributes(const otlp::Attributes& attributes, std::string_view input) {
  for (const auto& item : attributes.items) {
    if (depth_of(item.value) > otlp::kMaxValueDepth) fail("a value nested past the limit", input);
  }
}

// What the receivers read of a span, all of it.
void read_span(const otlp::Span& span) {
  (void)otlp::role_of(span);
  (void)otlp::agent_of(span);
  (void)otlp::agent_task(span);
  (void)otlp::agent_answer(span);
  (void)otlp::tool_of(span);
  (void)otlp::tool_arguments(span).dump();
  (void)otlp::tool_result(span);
  (void)otlp::failure(span);
  (void)otlp::first_user_text(otlp::input_messages(span));
  for (const auto& message : otlp::output_messages(span)) {
    for (const auto& part : message.parts) (void)part.arguments.dump();
  }
  (void)otlp::usage_of(span);
}

void check_traces(otlp::Encoding encoding, std::string_view input) {
  const auto read = otlp::read_traces(input, encoding);
  const auto* traces = std::get_if<otlp::Traces>(&read);
  if (traces == nullptr) return;
  for (const auto& span : traces->spans) {
    if (encoding == otlp::Encoding::protobuf &&
        !(lower_hex(span.trace_id) && lower_hex(span.span_id) && lower_hex(span.parent_span_id))) {
      fail("an id read from protobuf that is not lower-case hex", input);
    }
    if (span.resource >= traces->resources.size()) fail("a span of no resource", input);
    check_attributes(span.attributes, input);
    for (const auto& event : span.events) check_attributes(event.attributes, input);
    read_span(span);
  }
  kelto::server::App app;
  app.log = [](auto&&...) {};
  (void)app.telemetry.traces(app.sessions, *traces, {"", json::object()}, app.log);
}

void check_logs(otlp::Encoding encoding, std::string_view input) {
  const auto read = otlp::read_logs(input, encoding);
  const auto* logs = std::get_if<otlp::Logs>(&read);
  if (logs == nullptr) return;
  for (const auto& record : logs->records) {
    if (record.resource >= logs->resources.size()) fail("a record of no resource", input);
    check_attributes(record.attributes, input);
    if (depth_of(record.body) > otlp::kMaxValueDepth) fail("a body nested past the limit", input);
  }
  kelto::server::App app;
  app.log = [](auto&&...) {};
  (void)app.telemetry.logs(app.sessions, *logs, {"", json::object()}, app.log);
}

void check_inflate(std::string_view input, otlp::Coding coding) {
  const auto small = otlp::inflate_body(input, coding, kSmallLimit);
  const auto large = otlp::inflate_body(input, coding, kMaxInputBytes * 16);
  if (const auto* bytes = std::get_if<std::string>(&small)) {
    if (bytes->size() > kSmallLimit) fail("inflated past the limit", input);
    const auto* again = std::get_if<std::string>(&large);
    if (again == nullptr || *again != *bytes) fail("inflated differently under another limit", input);
  } else if (std::get<otlp::InflateError>(small) == otlp::InflateError::too_large) {
    // Under a larger limit it may still turn out damaged further on.
    const auto* bytes_large = std::get_if<std::string>(&large);
    if (bytes_large && bytes_large->size() <= kSmallLimit) {
      fail("too large under a limit it does not pass", input);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInputBytes) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  try {
    for (const auto encoding : {otlp::Encoding::protobuf, otlp::Encoding::json}) {
      check_traces(encoding, input);
      check_logs(encoding, input);
    }
  } catch (const std::exception& error) {
    fail(std::string("a reader threw: ") + error.what(), input);
  }
  check_inflate(input, otlp::Coding::gzip);
  check_inflate(input, otlp::Coding::deflate);
  return 0;
}
