/*
 * Decides a connection's protocol by comparing its first bytes with the HTTP/2 preface, reading
 * more until the answer is clear.
 */
#include "net/detect.hpp"

#include <array>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kelto::server::net {

Protocol classify(std::string_view first_bytes) noexcept {
  const auto common =
      first_bytes.size() < kHttp2Preface.size() ? first_bytes.size() : kHttp2Preface.size();
  // "PR" agrees so far and needs more; "PO" differs at its second byte and is HTTP/1.
  if (first_bytes.substr(0, common) != kHttp2Preface.substr(0, common)) return Protocol::http1;
  return common == kHttp2Preface.size() ? Protocol::http2 : Protocol::need_more;
}

boost::asio::awaitable<Detected> detect_protocol(boost::beast::tcp_stream& stream,
                                                 std::chrono::steady_clock::duration timeout) {
  Detected detected;
  std::array<char, 1024> chunk{};
  // Set once, so the timeout covers all the reads together.
  stream.expires_after(timeout);
  while (detected.protocol == Protocol::need_more) {
    auto [error, count] = co_await stream.async_read_some(
        boost::asio::buffer(chunk), boost::asio::as_tuple(boost::asio::use_awaitable));
    // Bytes are kept and classified before the error is looked at.
    detected.bytes.append(chunk.data(), count);
    if (count > 0) detected.protocol = classify(detected.bytes);
    if (error) break;
  }
  stream.expires_never();
  co_return detected;
}

}  // namespace kelto::server::net
