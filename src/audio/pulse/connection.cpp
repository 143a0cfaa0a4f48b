#include "audio/pulse/connection.hpp"

#include <pulse/error.h>
#include <pulse/proplist.h>
#include <spdlog/spdlog.h>

#include <thread>
#include <vector>

#include "common/version.hpp"

namespace orvit::audio::pulse {

MainloopLock::MainloopLock(const Connection& connection) : mainloop_(connection.mainloop()) {
  pa_threaded_mainloop_lock(mainloop_);
}

MainloopLock::~MainloopLock() { pa_threaded_mainloop_unlock(mainloop_); }

namespace {

struct ConnectWait {
  std::mutex mutex;
  std::condition_variable cv;
  pa_context_state_t state = PA_CONTEXT_UNCONNECTED;
};

}  // namespace

void Connection::on_state(pa_context* context, void* self_ptr) {
  auto* self = static_cast<Connection*>(self_ptr);
  const pa_context_state_t state = pa_context_get_state(context);
  if (state == PA_CONTEXT_READY) {
    self->alive_.store(true, std::memory_order_release);
  } else if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
    self->alive_.store(false, std::memory_order_release);
  }
  pa_threaded_mainloop_signal(self->mainloop_, 0);
}

Result<std::shared_ptr<Connection>> Connection::create(std::chrono::milliseconds timeout) {
  std::shared_ptr<Connection> self(new Connection());
  self->timeout_ = timeout;
  self->mainloop_ = pa_threaded_mainloop_new();
  if (self->mainloop_ == nullptr) {
    return fail("Failed creating the sound server main loop", ErrorKind::kIo);
  }
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Orvit Desktop");
  pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "com.orvit.desktop");
  pa_proplist_sets(props, PA_PROP_APPLICATION_VERSION, std::string(kProgramVersion).c_str());
  self->context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(self->mainloop_), "Orvit Desktop", props);
  pa_proplist_free(props);
  if (self->context_ == nullptr) {
    return fail("Failed creating the sound server context", ErrorKind::kIo);
  }
  pa_context_set_state_callback(self->context_, &Connection::on_state, self.get());
  pa_threaded_mainloop_set_name(self->mainloop_, "orvit-pulse");
  if (pa_threaded_mainloop_start(self->mainloop_) < 0) {
    return fail("Failed starting the sound server main loop", ErrorKind::kIo);
  }
  MainloopLock lock(*self);
  if (pa_context_connect(self->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return fail(std::string("Failed connecting to the sound server: ") + pa_strerror(pa_context_errno(self->context_)),
                ErrorKind::kIo);
  }
  // pa_threaded_mainloop_wait has no deadline, so the state is polled in short slices with the lock released.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const pa_context_state_t state = pa_context_get_state(self->context_);
    if (state == PA_CONTEXT_READY) {
      break;
    }
    if (!PA_CONTEXT_IS_GOOD(state)) {
      return fail(
          std::string("Failed connecting to the sound server: ") + pa_strerror(pa_context_errno(self->context_)),
          ErrorKind::kIo);
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return fail("Failed connecting to the sound server: it did not answer in time", ErrorKind::kIo);
    }
    pa_threaded_mainloop_unlock(self->mainloop_);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    pa_threaded_mainloop_lock(self->mainloop_);
  }
  return self;
}

Connection::~Connection() {
  if (mainloop_ != nullptr) {
    pa_threaded_mainloop_stop(mainloop_);
  }
  if (context_ != nullptr) {
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  if (mainloop_ != nullptr) {
    pa_threaded_mainloop_free(mainloop_);
  }
}

void Connection::add_subscription(pa_subscription_mask_t mask, EventHandler handler) {
  event_handlers_.push_back(std::move(handler));
  subscription_mask_ |= mask;
  pa_context_set_subscribe_callback(context_, &Connection::on_event, this);
  if (pa_operation* op =
          pa_context_subscribe(context_, static_cast<pa_subscription_mask_t>(subscription_mask_), nullptr, nullptr)) {
    pa_operation_unref(op);
  }
}

void Connection::on_event(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index, void* self) {
  for (const EventHandler& handler : static_cast<Connection*>(self)->event_handlers_) handler(context, type, index);
}

std::string Connection::last_error() const {
  MainloopLock lock(*this);
  return pa_strerror(pa_context_errno(context_));
}

bool wait_operation(const Connection& connection, pa_operation* op, std::mutex& slot_mutex,
                    std::condition_variable& slot_cv, const bool& done) {
  const auto deadline = std::chrono::steady_clock::now() + connection.timeout();
  bool finished = false;
  {
    std::unique_lock lock(slot_mutex);
    while (!done) {
      // Short slices so a connection that dies mid-wait (its operations are then never answered) ends the wait.
      const auto slice = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
      slot_cv.wait_until(lock, slice, [&] { return done; });
      if (done || std::chrono::steady_clock::now() >= deadline || !connection.alive()) {
        break;
      }
    }
    finished = done;
  }
  MainloopLock lock(connection);
  if (!finished) {
    pa_operation_cancel(op);
  }
  pa_operation_unref(op);
  std::lock_guard slot_lock(slot_mutex);
  return done;
}

namespace {

using Clock = std::chrono::steady_clock;

struct SharedState {
  std::mutex mutex;
  std::shared_ptr<Connection> current;
  std::vector<std::function<void(const std::shared_ptr<Connection>&)>> hooks;
  // The last connect failure and when it happened; cleared by a successful connect.
  std::optional<Error> last_failure;
  Clock::time_point failed_at{};
  std::function<Clock::time_point()> now;  // empty: the steady clock
  std::atomic<std::uint64_t> attempts{0};
};

SharedState& shared_state() {
  static SharedState* state = new SharedState();  // never destroyed: callbacks may run during exit
  return *state;
}

Clock::time_point now_locked(const SharedState& state) { return state.now ? state.now() : Clock::now(); }

// The live connection, the recent failure (probes only), or a new connection; runs the hooks after a new one.
Result<std::shared_ptr<Connection>> get_shared(bool probe) {
  SharedState& state = shared_state();
  std::vector<std::function<void(const std::shared_ptr<Connection>&)>> hooks;
  std::shared_ptr<Connection> made;
  {
    std::lock_guard lock(state.mutex);
    if (state.current && state.current->alive()) {
      return state.current;
    }
    if (probe && state.last_failure && now_locked(state) - state.failed_at < kProbeConnectBackOff) {
      return fail(*state.last_failure);
    }
    state.attempts.fetch_add(1, std::memory_order_relaxed);
    auto created = Connection::create();
    if (!created) {
      state.last_failure = created.error();
      state.failed_at = now_locked(state);
      return fail(created.error());
    }
    state.last_failure.reset();
    state.current = *created;
    made = *created;
    hooks = state.hooks;
  }
  spdlog::debug("Connected to the sound server");
  for (auto& hook : hooks) {
    hook(made);
  }
  return made;
}

}  // namespace

Result<std::shared_ptr<Connection>> shared_connection() { return get_shared(false); }

Result<std::shared_ptr<Connection>> shared_connection_for_probe() { return get_shared(true); }

std::optional<std::shared_ptr<Connection>> shared_connection_for_probe_at_once() {
  SharedState& state = shared_state();
  std::lock_guard lock(state.mutex);
  if (state.current && state.current->alive()) return state.current;
  if (state.last_failure && now_locked(state) - state.failed_at < kProbeConnectBackOff) {
    return std::shared_ptr<Connection>();
  }
  return std::nullopt;
}

void set_connect_clock_for_testing(std::function<Clock::time_point()> now) {
  SharedState& state = shared_state();
  std::lock_guard lock(state.mutex);
  state.now = std::move(now);
}

std::uint64_t shared_connect_attempts() { return shared_state().attempts.load(std::memory_order_relaxed); }

void reset_shared_connection_for_testing() {
  SharedState& state = shared_state();
  std::shared_ptr<Connection> dropped;
  {
    std::lock_guard lock(state.mutex);
    dropped = std::move(state.current);
    state.last_failure.reset();
  }
}

void on_new_connection(std::function<void(const std::shared_ptr<Connection>&)> hook) {
  SharedState& state = shared_state();
  std::shared_ptr<Connection> current;
  {
    std::lock_guard lock(state.mutex);
    state.hooks.push_back(hook);
    if (state.current && state.current->alive()) {
      current = state.current;
    }
  }
  if (current) {
    hook(current);
  }
}

}  // namespace orvit::audio::pulse
