#include "native/core/native_event_channel.hpp"

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <deque>
#include <mutex>

namespace orvit::ui::macos_launcher {
namespace detail {

// An unbounded FIFO behind a mutex, plus a one-slot Asio channel used only as a wake-up signal: a send queues the
// event and leaves at most one pending signal, the receiver drains the FIFO and waits on the signal only when it
// finds it empty. The signal's completion is posted to the receiver's executor, never run on the sender's thread.
class NativeEventQueue {
 public:
  using Signal = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

  explicit NativeEventQueue(boost::asio::any_io_executor executor)
      : signal_(std::make_unique<Signal>(std::move(executor), 1)) {}

  bool push(MacNativeEvent&& event) noexcept {
    try {
      std::lock_guard lock(mutex_);
      if (!signal_) return false;
      items_.push_back(std::move(event));
      wake_locked();
      return true;
    } catch (...) {
      return false;  // out of memory: the event is dropped, the shell goes on
    }
  }

  void close_senders() noexcept {
    std::lock_guard lock(mutex_);
    senders_gone_ = true;
    wake_locked();
  }

  void close_receiver() noexcept {
    std::lock_guard lock(mutex_);
    items_.clear();
    signal_.reset();
  }

  // The next event, or nullopt with `ended` telling whether the stream is over or merely empty for now.
  std::optional<MacNativeEvent> try_pop(bool& ended) {
    std::lock_guard lock(mutex_);
    ended = false;
    if (!items_.empty()) {
      MacNativeEvent event = std::move(items_.front());
      items_.pop_front();
      return event;
    }
    ended = senders_gone_;
    return std::nullopt;
  }

  // Only the receiver calls this, and only while it holds the queue, so the signal outlives the wait.
  Signal& signal() { return *signal_; }

 private:
  void wake_locked() noexcept {
    if (!signal_) return;
    try {
      // False means a wake-up is already pending, which covers this event too.
      (void)signal_->try_send(boost::system::error_code{});
    } catch (...) {
    }
  }

  std::mutex mutex_;
  std::deque<MacNativeEvent> items_;
  bool senders_gone_ = false;
  std::unique_ptr<Signal> signal_;  // null once the receiver is gone
};

// Shared by every copy of a sender; its end is the end of all senders.
class SenderGroup {
 public:
  explicit SenderGroup(std::shared_ptr<NativeEventQueue> queue) : queue_(std::move(queue)) {}
  SenderGroup(const SenderGroup&) = delete;
  SenderGroup& operator=(const SenderGroup&) = delete;
  ~SenderGroup() { queue_->close_senders(); }

  NativeEventQueue& queue() const { return *queue_; }

 private:
  std::shared_ptr<NativeEventQueue> queue_;
};

}  // namespace detail

bool NativeEventSender::send(MacNativeEvent event) const noexcept {
  if (!group_) return false;
  return group_->queue().push(std::move(event));
}

NativeEventReceiver& NativeEventReceiver::operator=(NativeEventReceiver&& other) noexcept {
  if (this != &other) {
    if (queue_) queue_->close_receiver();
    queue_ = std::move(other.queue_);
  }
  return *this;
}

NativeEventReceiver::~NativeEventReceiver() {
  if (queue_) queue_->close_receiver();
}

boost::asio::awaitable<std::optional<MacNativeEvent>> NativeEventReceiver::receive() {
  if (!queue_) co_return std::nullopt;
  for (;;) {
    bool ended = false;
    if (auto event = queue_->try_pop(ended)) co_return event;
    if (ended) co_return std::nullopt;
    co_await queue_->signal().async_receive(boost::asio::use_awaitable);
  }
}

NativeEventChannel make_native_event_channel(boost::asio::any_io_executor executor) {
  auto queue = std::make_shared<detail::NativeEventQueue>(std::move(executor));
  return NativeEventChannel{NativeEventSender(std::make_shared<detail::SenderGroup>(queue)),
                            NativeEventReceiver(queue)};
}

}  // namespace orvit::ui::macos_launcher
