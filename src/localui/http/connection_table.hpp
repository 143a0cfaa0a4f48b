#pragma once
// The open connections of the local UI server and what each is doing, so that a connection past the cap can
// shed the one whose loss costs least: the longest-idle keep-alive connection first, then the request that has
// been read for longest (a slow client's), never one whose request is being handled or whose event stream is
// open. Thread-safe: one short mutex, never held while a closer runs.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace orvit::localui {

enum class ConnectionPhase {
  kIdle,     // waiting for the first byte of a request
  kReading,  // reading a request head or body
  kBusy,     // handling a request, writing its answer, or serving an event stream
};

class ConnectionTable {
 public:
  using Id = std::uint64_t;
  // Asks a connection to close; called on the admitting thread, so it must only post to the connection's own
  // executor.
  using Closer = std::function<void()>;

  explicit ConnectionTable(std::size_t max_connections) : max_connections_(max_connections) {}

  // Registers a new connection as idle. When that puts more than the cap open, the closer of the connection to
  // shed is called (and that connection no longer counts); when there is none to shed, the newcomer is not
  // registered and none is returned: the caller closes it.
  std::optional<Id> admit(Closer close);
  void set_phase(Id id, ConnectionPhase phase);
  // Whether `id` is still idle or reading (a connection chosen for shedding checks this on its own executor, as it
  // may have moved on since).
  bool sheddable(Id id) const;
  void remove(Id id);
  // Calls the closer of every registered connection (outside the lock); they stay registered until removed.
  void close_all();
  // Registered connections, the ones being shed included.
  std::size_t size() const;

 private:
  struct Entry {
    Id id;
    ConnectionPhase phase;
    std::uint64_t phase_order;  // when the phase began, in admission and phase-change order
    bool shedding;
    Closer close;
  };
  const std::size_t max_connections_;
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  Id next_id_ = 1;
  std::uint64_t next_order_ = 0;
};

}  // namespace orvit::localui
