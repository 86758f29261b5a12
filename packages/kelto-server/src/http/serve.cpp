/*
 * Turns a handler's result into a response and applies the closing steps; serve_request calls
 * write_answer first, then finish_response.
 */
#include "http/serve.hpp"

namespace kelto::server::http {

Response write_answer(HandlerResult result) {
  if (auto* response = std::get_if<Response>(&result)) return std::move(*response);
  const auto& value = std::get<nlohmann::json>(result);
  std::string text;
  try {
    text = value.dump();
  } catch (const nlohmann::json::exception& error) {
    return text_response(500, error.what());
  }
  return json_text_response(std::move(text));
}

Response misdirected_response() {
  return text_response(421, "This server answers only to 127.0.0.1, localhost and [::1]");
}

Response finish_response(Method method, Response response) {
  allow_any_origin(response);
  if (method == Method::head) {
    // Must precede the clearing of the body. A streamed body's length is not known, so
    // `head_length` is left as it was.
    if (!response.stream) response.head_length = response.body.size();
    response.body.clear();
    response.stream.reset();
  }
  return response;
}

}  // namespace kelto::server::http
