#pragma once
// AsyncMutex: a mutex without data that coroutines may hold across waits (the live cloud lock, the meeting
// lifecycle lock). Waiters are served first come, first served. Built on a channel of capacity 1: holding the lock
// is an item in the channel.
//
// Thread-safe; `lock` suspends the caller, `try_lock` never waits.

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <memory>

namespace orvit {

class AsyncMutex {
  using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

 public:
  // Releases the lock when destroyed (or at `unlock`). Move-only.
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& o) noexcept : chan_(std::move(o.chan_)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        unlock();
        chan_ = std::move(o.chan_);
      }
      return *this;
    }
    ~Guard() { unlock(); }
    bool owns_lock() const { return chan_ != nullptr; }
    void unlock() {
      if (chan_) {
        chan_->try_receive([](boost::system::error_code) {});
        chan_.reset();
      }
    }

   private:
    friend class AsyncMutex;
    explicit Guard(std::shared_ptr<Channel> chan) : chan_(std::move(chan)) {}
    std::shared_ptr<Channel> chan_;
  };

  explicit AsyncMutex(boost::asio::any_io_executor executor) : chan_(std::make_shared<Channel>(executor, 1)) {}

  // Waits until the lock is free, in arrival order.
  boost::asio::awaitable<Guard> lock() {
    struct Waiting {
      std::atomic<std::size_t>& count;
      explicit Waiting(std::atomic<std::size_t>& c) : count(c) { count.fetch_add(1); }
      ~Waiting() { count.fetch_sub(1); }
    };
    {
      Waiting waiting(waiting_);
      co_await chan_->async_send(boost::system::error_code{}, boost::asio::use_awaitable);
    }
    co_return Guard(chan_);
  }

  // How many callers of `lock` wait for the lock right now (a holder does not count).
  std::size_t waiting() const { return waiting_.load(); }

  // Takes the lock when it is free; an empty guard otherwise.
  Guard try_lock() {
    if (chan_->try_send(boost::system::error_code{})) return Guard(chan_);
    return Guard();
  }

 private:
  std::shared_ptr<Channel> chan_;
  std::atomic<std::size_t> waiting_{0};
};

}  // namespace orvit
