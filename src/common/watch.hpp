#pragma once
// WatchValue<T>: a single shared value whose readers can learn that it changed (a watch channel). The writer
// `send`s; readers `get` the latest value and register a waker that `send` calls after each change (the waker
// only signals, e.g. try_send on a one-slot Asio channel). Thread-safe; no Asio here.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace orvit {

template <class T>
class WatchValue {
 public:
  explicit WatchValue(T initial) : value_(std::move(initial)) {}
  static std::shared_ptr<WatchValue> create(T initial) { return std::make_shared<WatchValue>(std::move(initial)); }

  void send(T value) {
    std::function<void()> waker;
    {
      std::lock_guard lock(mutex_);
      value_ = std::move(value);
      ++version_;
      waker = waker_;
    }
    if (waker) waker();
  }

  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  // Bumped by every send; a reader compares it with the one it saw last.
  std::uint64_t version() const {
    std::lock_guard lock(mutex_);
    return version_;
  }

  // One waker at a time (the single reader task); replaces an earlier one.
  void set_waker(std::function<void()> waker) {
    std::lock_guard lock(mutex_);
    waker_ = std::move(waker);
  }

 private:
  mutable std::mutex mutex_;
  T value_;
  std::uint64_t version_ = 0;
  std::function<void()> waker_;
};

}  // namespace orvit
