#pragma once
// UiEventBus: the broadcast channel of (event name, data) pairs from the core to the pages.
// - `send` never waits on readers: it appends to one shared ring of `capacity` pairs and wakes the receivers.
//   A send with no receiver is dropped.
// - A receiver sees only pairs sent after it subscribed, in send order.
// - A receiver more than `capacity` pairs behind has lost the oldest ones: its next `try_recv` reports
//   kLagged once and then goes on with the oldest pair still held.
// Thread-safe: any thread may send; each receiver is used by one task at a time.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace orvit {

struct UiEvent {
  std::string name;
  std::string data;
};

inline constexpr std::size_t kUiEventBusCapacity = 256;

class UiEventBus;

class UiEventReceiver {
 public:
  enum class Status { kEvent, kLagged, kEmpty, kClosed };

  UiEventReceiver(UiEventReceiver&&) noexcept;
  UiEventReceiver& operator=(UiEventReceiver&&) noexcept;
  UiEventReceiver(const UiEventReceiver&) = delete;
  UiEventReceiver& operator=(const UiEventReceiver&) = delete;
  // Unsubscribes; pairs sent afterwards are no longer kept for this receiver.
  ~UiEventReceiver();

  // Takes the next pair without waiting. kEvent fills `out` (shared, immutable); kLagged means pairs were lost
  // and the next call continues with the oldest retained one; kEmpty means nothing new; kClosed means the bus
  // was closed and everything sent before has been read.
  Status try_recv(std::shared_ptr<const UiEvent>& out);

  // Called (from the sending thread, with the bus lock held) after each send and at close. It must only signal,
  // never block nor touch the bus. Set it before waiting; replaces any earlier waker.
  void set_waker(std::function<void()> waker);

 private:
  friend class UiEventBus;
  struct State;
  explicit UiEventReceiver(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

class UiEventBus {
 public:
  static std::shared_ptr<UiEventBus> create(std::size_t capacity = kUiEventBusCapacity);
  ~UiEventBus();

  void send(std::string name, std::string data);
  UiEventReceiver subscribe();
  // Ends every receiver once it has read what was sent before; later sends are dropped.
  void close();
  std::size_t receiver_count() const;

  struct Core;

 private:
  explicit UiEventBus(std::size_t capacity);
  std::shared_ptr<Core> core_;
};

}  // namespace orvit
