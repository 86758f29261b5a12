#pragma once

// Helpers shared by the route handlers' tests.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "http/router.hpp"
#include "session/event_channel.hpp"
#include "session/store.hpp"

namespace kelto::server::testing {

// The JSON value a handler answered, as a value or as JSON text it wrote
// itself; any other full response is a test failure.
inline nlohmann::json answer(http::HandlerResult result) {
  if (auto* value = std::get_if<nlohmann::json>(&result)) return *value;
  const auto& response = std::get<http::Response>(result);
  const auto* type = response.header("content-type");
  if (response.status != 200 || type == nullptr || *type != "application/json") {
    ADD_FAILURE() << "expected a JSON answer, got " << response.status;
    return nlohmann::json();
  }
  return nlohmann::json::parse(response.body);
}

// A request carrying `body` with the given content type.
inline http::Request json_request(http::Method method, std::string body,
                                  std::string content_type = "application/json") {
  http::Request request;
  request.method = method;
  request.headers = {{"Content-Type", std::move(content_type)}};
  request.body = std::move(body);
  return request;
}

// Every update the listener holds now, each as the JSON it is sent as.
inline std::vector<nlohmann::json> received_updates(session::SessionListener& listener) {
  std::vector<nlohmann::json> updates;
  for (;;) {
    auto received = listener.try_receive();
    auto* update = std::get_if<session::SessionUpdate>(&received);
    if (update == nullptr) break;
    std::string text;
    EXPECT_TRUE(session::append_update_json(text, *update));
    updates.push_back(nlohmann::json::parse(text));
  }
  return updates;
}

}  // namespace kelto::server::testing
