#pragma once

// The optional `limit` and `offset` query parameters of the lists that grow
// with what clients create (sessions, API keys, MCP servers, the per-session
// analytics): which part of the list to answer. Without them, all of it.

#include <algorithm>
#include <cstddef>
#include <limits>
#include <span>
#include <vector>

#include "http/readers.hpp"

namespace kelto::server::routes {

struct Page {
  std::size_t offset = 0;
  std::size_t limit = std::numeric_limits<std::size_t>::max();

  // The part of `items` this page shows: from `offset`, at most `limit`.
  template <class T>
  std::span<const T> of(const std::vector<T>& items) const {
    const auto first = std::min(offset, items.size());
    return std::span<const T>(items).subspan(first, std::min(limit, items.size() - first));
  }
};

// Reads `limit` and `offset`, each a decimal count of items. A value that is
// not one, or a parameter given twice, is answered 400 as the query readers
// answer it; other parameters are ignored.
http::Read<Page> read_page(const http::Request& request);

}  // namespace kelto::server::routes
