#pragma once

// Helpers shared by the route handlers' tests.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "http/router.hpp"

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

}  // namespace kelto::server::testing
