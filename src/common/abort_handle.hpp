#pragma once
// AbortHandle: lets one task be aborted from elsewhere (the upload task from the cancel endpoint). The task
// registers what aborting means for it (emit its Asio cancellation signal on its executor, abort its curl
// transfer); `abort` runs that once. Thread-safe; no Asio here so the state record stays light.

#include <functional>
#include <memory>
#include <mutex>

namespace orvit {

class AbortHandle {
 public:
  static std::shared_ptr<AbortHandle> create() { return std::make_shared<AbortHandle>(); }

  // Sets what `abort` does; runs it at once when the handle was already aborted. The action must not block.
  void on_abort(std::function<void()> action) {
    std::unique_lock lock(mutex_);
    if (aborted_) {
      lock.unlock();
      if (action) action();
      return;
    }
    action_ = std::move(action);
  }

  // Marks the task aborted and runs its action once (outside the handle's lock).
  void abort() {
    std::function<void()> action;
    {
      std::lock_guard lock(mutex_);
      if (aborted_) return;
      aborted_ = true;
      action = std::move(action_);
    }
    if (action) action();
  }

  bool aborted() const {
    std::lock_guard lock(mutex_);
    return aborted_;
  }

 private:
  mutable std::mutex mutex_;
  bool aborted_ = false;
  std::function<void()> action_;
};

}  // namespace orvit
