#pragma once

// Tells an HTTP/2 connection (one that opens with the client preface) from an
// HTTP/1 one by its first bytes.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>

namespace kelto::server::net {

inline constexpr std::string_view kHttp2Preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

enum class Protocol : std::uint8_t { http1, http2, need_more };

// `need_more` while the bytes are a proper prefix of the preface (the empty
// text included); `http2` once the whole preface is there; `http1` as soon as
// they differ from it.
Protocol classify(std::string_view first_bytes) noexcept;

struct Detected {
  Protocol protocol = Protocol::need_more;  // need_more: the peer left first
  std::string bytes;                        // everything read so far
};

// Reads until the bytes classify, the peer closes, or `timeout` passes (then
// `protocol` stays `need_more`).
boost::asio::awaitable<Detected> detect_protocol(boost::beast::tcp_stream& stream,
                                                 std::chrono::steady_clock::duration timeout);

}  // namespace kelto::server::net
