#pragma once

// The one entry both transports call for every request they decode.

#include <functional>

#include <boost/asio/awaitable.hpp>

#include "http/request.hpp"
#include "http/response.hpp"

namespace kelto::server::net {

using RequestHandler = std::function<boost::asio::awaitable<http::Response>(http::Request)>;

}  // namespace kelto::server::net
