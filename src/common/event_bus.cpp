#include "common/event_bus.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

namespace orvit {

// The ring is shared by all receivers: slot `seq % capacity` holds pair number `seq` while
// `seq >= next_seq - min(next_seq, capacity)`. Receivers keep the sequence number they read next.
struct UiEventBus::Core {
  explicit Core(std::size_t cap) : capacity(std::max<std::size_t>(cap, 1)), ring(capacity) {}
  mutable std::mutex mutex;
  const std::size_t capacity;
  std::vector<std::shared_ptr<const UiEvent>> ring;
  std::uint64_t next_seq = 0;
  bool closed = false;
  std::vector<UiEventReceiver::State*> receivers;

  std::uint64_t oldest_seq() const { return next_seq - std::min<std::uint64_t>(next_seq, capacity); }
};

struct UiEventReceiver::State {
  std::shared_ptr<UiEventBus::Core> core;
  std::uint64_t next = 0;       // guarded by core->mutex
  std::function<void()> waker;  // guarded by core->mutex
};

UiEventReceiver::UiEventReceiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
UiEventReceiver::UiEventReceiver(UiEventReceiver&&) noexcept = default;
UiEventReceiver& UiEventReceiver::operator=(UiEventReceiver&& other) noexcept {
  if (this != &other) {
    UiEventReceiver old(std::move(*this));
    state_ = std::move(other.state_);
  }
  return *this;
}

UiEventReceiver::~UiEventReceiver() {
  if (!state_) return;
  auto& core = *state_->core;
  std::lock_guard lock(core.mutex);
  std::erase(core.receivers, state_.get());
}

UiEventReceiver::Status UiEventReceiver::try_recv(std::shared_ptr<const UiEvent>& out) {
  auto& core = *state_->core;
  std::lock_guard lock(core.mutex);
  const std::uint64_t oldest = core.oldest_seq();
  if (state_->next < oldest) {
    state_->next = oldest;
    return Status::kLagged;
  }
  if (state_->next == core.next_seq) return core.closed ? Status::kClosed : Status::kEmpty;
  out = core.ring[state_->next % core.capacity];
  ++state_->next;
  return Status::kEvent;
}

void UiEventReceiver::set_waker(std::function<void()> waker) {
  std::lock_guard lock(state_->core->mutex);
  state_->waker = std::move(waker);
}

UiEventBus::UiEventBus(std::size_t capacity) : core_(std::make_shared<Core>(capacity)) {}
UiEventBus::~UiEventBus() = default;

std::shared_ptr<UiEventBus> UiEventBus::create(std::size_t capacity) {
  return std::shared_ptr<UiEventBus>(new UiEventBus(capacity));
}

void UiEventBus::send(std::string name, std::string data) {
  std::lock_guard lock(core_->mutex);
  if (core_->closed || core_->receivers.empty()) return;
  // Built under the lock only because the receiver list decides whether the pair is kept at all; the
  // allocation is one small object per send, shared by every receiver.
  core_->ring[core_->next_seq % core_->capacity] =
      std::make_shared<const UiEvent>(UiEvent{std::move(name), std::move(data)});
  ++core_->next_seq;
  for (auto* receiver : core_->receivers) {
    if (receiver->waker) receiver->waker();
  }
}

UiEventReceiver UiEventBus::subscribe() {
  auto state = std::make_shared<UiEventReceiver::State>();
  state->core = core_;
  std::lock_guard lock(core_->mutex);
  state->next = core_->next_seq;
  core_->receivers.push_back(state.get());
  return UiEventReceiver(std::move(state));
}

void UiEventBus::close() {
  std::lock_guard lock(core_->mutex);
  core_->closed = true;
  for (auto* receiver : core_->receivers) {
    if (receiver->waker) receiver->waker();
  }
}

std::size_t UiEventBus::receiver_count() const {
  std::lock_guard lock(core_->mutex);
  return core_->receivers.size();
}

}  // namespace orvit
