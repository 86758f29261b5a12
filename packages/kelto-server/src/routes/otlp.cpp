// The OTLP/HTTP receivers (session/telemetry.hpp): trace and log exports in
// protobuf or JSON, compressed or not, answered as exporters expect: 200 with the
// export response in the request's encoding (its partial success naming what
// was refused), 400 for a body that does not read, 413 past the size limit
// and 415 for an encoding or content type not spoken here, each of these
// with a status message.

#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "http/readers.hpp"
#include "otlp/inflate.hpp"
#include "otlp/telemetry.hpp"
#include "routes/handlers.hpp"
#include "session/run_executor.hpp"
#include "session/telemetry.hpp"

namespace kelto::server::routes {
namespace {

using otlp::Encoding;

// Cuts the value at the first ';' and trims spaces and tabs, so "application/json; charset=utf-8"
// gives "application/json". Without a ';' the find yields npos and substr keeps the whole text.
// The result is a view into the argument and lives only as long as the header string behind it.
// Case is kept, so callers compare without regard to it.
std::string_view media_type(std::string_view value) {
  value = value.substr(0, value.find(';'));
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  return value;
}

http::Response otlp_response(int status, Encoding encoding, std::string body) {
  http::Response response;
  response.status = status;
  response.headers.emplace_back(
      "content-type", encoding == Encoding::json ? "application/json" : "application/x-protobuf");
  response.body = std::move(body);
  return response;
}

// Puts the message into an error status written in the given encoding, so that the body always
// agrees with the content type otlp_response sets.
http::Response refusal(int status, Encoding encoding, std::string_view message) {
  return otlp_response(status, encoding, otlp::error_status(encoding, message));
}

// The body as sent, inflated when it is gzip or deflate; else the refusal.
std::variant<std::string, http::Response> plain_body(const http::Request& request,
                                                     Encoding encoding) {
  const std::string* header = request.header("content-encoding");
  // A missing header and an empty one both give an empty name, which counts as no compression. A
  // list such as "gzip, deflate" is compared as one name, matches nothing and ends in the 415
  // below.
  const std::string_view name = header ? media_type(*header) : std::string_view();
  if (name.empty() || http::equal_ignoring_ascii_case(name, "identity")) return request.body;
  otlp::Coding coding = otlp::Coding::gzip;
  if (http::equal_ignoring_ascii_case(name, "deflate")) {
    coding = otlp::Coding::deflate;
  } else if (!http::equal_ignoring_ascii_case(name, "gzip")) {
    return refusal(415, encoding, "content encoding " + std::string(name) +
                                      " is not supported; send gzip, deflate or no encoding");
  }
  // The limit is applied again to the inflated size, because the check in receive sees only the
  // bytes as sent, and a small compressed body can grow far past it.
  auto inflated = otlp::inflate_body(request.body, coding, http::kMaxOtlpBodyBytes);
  if (auto* error = std::get_if<otlp::InflateError>(&inflated)) {
    // Only exceeding the limit is a 413; every other inflate error means the data itself is bad
    // and becomes a 400.
    if (*error == otlp::InflateError::too_large) {
      return refusal(413, encoding, "the body inflates past " +
                                        std::to_string(http::kMaxOtlpBodyBytes) + " bytes");
    }
    return refusal(400, encoding, "the body is not valid " + std::string(name));
  }
  return std::move(std::get<std::string>(inflated));
}

template <class Read, class Receive>
http::HandlerResult receive(App& app, const http::Request& request, otlp::Signal signal,
                            Read read, Receive receive_export) {
  const std::string* type = request.header("content-type");
  const std::string_view media = type ? media_type(*type) : std::string_view();
  Encoding encoding = Encoding::protobuf;
  if (http::equal_ignoring_ascii_case(media, "application/json")) {
    encoding = Encoding::json;
  } else if (!http::equal_ignoring_ascii_case(media, "application/x-protobuf")) {
    return refusal(415, Encoding::protobuf,
                   "send application/x-protobuf or application/json, not " +
                       (media.empty() ? std::string("no content type") : std::string(media)));
  }
  if (request.body_over_limit || request.body.size() > http::kMaxOtlpBodyBytes) {
    return refusal(413, encoding,
                   "the body is over " + std::to_string(http::kMaxOtlpBodyBytes) + " bytes");
  }
  auto query = http::read_query_map(request);
  if (auto* refused = std::get_if<http::Response>(&query)) {
    return refusal(400, encoding, refused->body);
  }
  auto settings = session::read_hook_settings(std::get<http::QueryMap>(query), "");
  if (auto* refused = std::get_if<session::HookRefusal>(&settings)) {
    return refusal(400, encoding, refused->message);
  }
  auto body = plain_body(request, encoding);
  if (auto* refused = std::get_if<http::Response>(&body)) return std::move(*refused);

  auto decoded = read(std::get<std::string>(body), encoding);
  if (auto* error = std::get_if<otlp::DecodeError>(&decoded)) {
    return refusal(400, encoding, error->message);
  }
  auto outcome = receive_export(app.telemetry, app.sessions, decoded,
                                std::get<session::HookSettings>(settings), app.log);
  if (auto* refused = std::get_if<session::HookRefusal>(&outcome)) {
    auto response = refusal(refused->status, encoding, refused->message);
    // An exporter retries a 429 after the time it is told.
    if (refused->status == 429) response.headers.emplace_back("retry-after", "30");
    return response;
  }
  const auto& done = std::get<session::TelemetryOutcome>(outcome);
  return otlp_response(200, encoding,
                       otlp::export_response(signal, encoding, done.rejected, done.message));
}

}  // namespace

// Exports are decoded and recorded off the connections' threads, on one
// thread of the run executor: an export of many spans takes a while, and the
// exports of one conversation are recorded in the order they came.
boost::asio::awaitable<http::HandlerResult> otlp_traces(App& app, const http::Request& request) {
  co_return co_await session::run_in_order(app.runs, [&app, &request] {
    return receive(app, request, otlp::Signal::traces, otlp::read_traces,
                   [](session::TelemetrySessions& sessions, session::SessionStore& store,
                      const auto& decoded, const session::HookSettings& settings,
                      const log::Sink& log) {
                     return sessions.traces(store, std::get<otlp::Traces>(decoded), settings, log);
                   });
  });
}

boost::asio::awaitable<http::HandlerResult> otlp_logs(App& app, const http::Request& request) {
  co_return co_await session::run_in_order(app.runs, [&app, &request] {
    return receive(app, request, otlp::Signal::logs, otlp::read_logs,
                   [](session::TelemetrySessions& sessions, session::SessionStore& store,
                      const auto& decoded, const session::HookSettings& settings,
                      const log::Sink& log) {
                     return sessions.logs(store, std::get<otlp::Logs>(decoded), settings, log);
                   });
  });
}

}  // namespace kelto::server::routes
