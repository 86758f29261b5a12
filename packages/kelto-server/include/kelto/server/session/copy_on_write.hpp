#pragma once

// A value that readers take whole without waiting for writers.
//
// Readers load the current version, an immutable shared value, and work on it
// outside any lock; it stays valid for as long as they hold it. Writers take
// turns: each copies the current version, changes the copy and publishes it.
// The copy is cheap when T holds its bulk behind shared pointers, so a writer
// copies pointers rather than records.

#include <atomic>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

namespace kelto::server::session {

template <class T>
class CopyOnWrite {
 public:
  explicit CopyOnWrite(T initial = T{}) : current_(std::make_shared<const T>(std::move(initial))) {}

  // The version published last. Never waits for a writer.
  std::shared_ptr<const T> load() const { return current_.load(std::memory_order_acquire); }

  // Calls change(copy) on a copy of the current version, publishes the copy
  // and returns what `change` returned. Nothing is published when `change`
  // throws. The replaced version is released after the writers' lock, so its
  // records are never destroyed under it.
  template <class Change>
  auto write(Change&& change) {
    std::shared_ptr<const T> replaced;
    const std::lock_guard lock(writer_);
    auto next = std::make_shared<T>(*current_.load(std::memory_order_relaxed));
    if constexpr (std::is_void_v<std::invoke_result_t<Change&, T&>>) {
      change(*next);
      replaced = current_.exchange(std::move(next), std::memory_order_acq_rel);
    } else {
      auto result = change(*next);
      replaced = current_.exchange(std::move(next), std::memory_order_acq_rel);
      return result;
    }
  }

 private:
  std::mutex writer_;
  std::atomic<std::shared_ptr<const T>> current_;
};

}  // namespace kelto::server::session
