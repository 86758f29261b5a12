#pragma once

// A value that readers take whole without waiting for writers.
//
// Readers load the current version, an immutable shared value, and work on it
// outside any lock; it stays valid for as long as they hold it. Writers take
// turns: each copies the current version, changes the copy and publishes it.
// The copy is cheap when T holds its bulk behind shared pointers, so a writer
// copies pointers rather than records.
//
// The published pointer has a lock of its own, held only to copy or swap that
// one pointer, never while a version is built or released. (GCC 12's
// std::atomic<std::shared_ptr> reads the pointer without ordering its unlock,
// which ThreadSanitizer rightly reports.)

#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

namespace kelto::server::session {

template <class T>
class CopyOnWrite {
 public:
  explicit CopyOnWrite(T initial = T{}) : current_(std::make_shared<const T>(std::move(initial))) {}

  // The version published last. Never waits for a writer's change.
  std::shared_ptr<const T> load() const {
    const std::lock_guard lock(pointer_);
    return current_;
  }

  // Calls change(copy) on a copy of the current version, publishes the copy
  // and returns what `change` returned. Nothing is published when `change`
  // throws. The replaced version is released after the writers' lock, so its
  // records are never destroyed under it.
  template <class Change>
  auto write(Change&& change) {
    std::shared_ptr<const T> replaced;
    const std::lock_guard lock(writer_);
    auto next = std::make_shared<T>(*load());
    if constexpr (std::is_void_v<std::invoke_result_t<Change&, T&>>) {
      change(*next);
      replaced = publish(std::move(next));
    } else {
      auto result = change(*next);
      replaced = publish(std::move(next));
      return result;
    }
  }

 private:
  std::shared_ptr<const T> publish(std::shared_ptr<const T> next) {
    const std::lock_guard lock(pointer_);
    current_.swap(next);
    return next;
  }

  std::mutex writer_;
  mutable std::mutex pointer_;
  std::shared_ptr<const T> current_;
};

}  // namespace kelto::server::session
