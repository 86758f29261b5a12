#pragma once

// serve_request: the one entry both transports call for every request.

#include <cstdint>
#include <exception>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <span>
#include <utility>

#include "http/cors.hpp"
#include "http/host.hpp"
#include "http/router.hpp"

namespace kelto::server::http {

// The JSON writer: a JSON value becomes status 200 with content type
// `application/json` (object keys in ascending byte order); a value that
// cannot be written (text that is not UTF-8) becomes 500 with the writer's
// error text. A full response passes through unchanged.
Response write_answer(HandlerResult result);

// The last steps every answer takes: the cross-origin fields, and for HEAD
// the body dropped (its length kept for the content-length field).
Response finish_response(Method method, Response response);

// The answer to a request whose Host names another server: 421.
Response misdirected_response();

// Applies, in order: the host check (421 unless every Host names this server
// at `port`, the port it is bound to), limits, preflight (answered by the
// cross-origin layer without reaching the router), router (404, 405, 400 for
// a path parameter, HEAD through GET), handler (whose readers answer
// 400/413/415/422), JSON writer (500), cross-origin fields.
//
// Limits: the transports stop reading a body at kMaxBodyBytes and mark the
// request; the JSON body reader answers 413 for it, because routes that never
// read a body serve such a request as usual.
template <class State>
boost::asio::awaitable<Response> serve_request(const Router<State>& router, State& state,
                                               Request request, std::uint16_t port) {
  if (!addressed_to_this_server(request, port)) {
    co_return finish_response(request.method, misdirected_response());
  }
  if (is_preflight(request)) co_return preflight_response();
  auto routed = router.route(request);
  if (routed.route == nullptr) {
    co_return finish_response(request.method, std::move(routed.refusal));
  }
  Response response;
  // Handlers answer failures as values; an escaped exception is a fault,
  // answered like a value the writer could not write.
  std::string fault;
  try {
    if (routed.route->async_handler != nullptr) {
      response = write_answer(co_await routed.route->async_handler(state, request));
    } else {
      response = write_answer(routed.route->handler(state, request));
    }
  } catch (const std::exception& error) {
    fault = error.what();
  }
  if (!fault.empty()) response = text_response(500, std::move(fault));
  co_return finish_response(request.method, std::move(response));
}

}  // namespace kelto::server::http
