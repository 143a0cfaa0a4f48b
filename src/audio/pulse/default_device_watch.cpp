#include "audio/pulse/default_device_watch.hpp"

#include <pulse/introspect.h>
#include <pulse/subscribe.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "audio/pulse/connection.hpp"

namespace orvit::audio::pulse {

namespace {

std::atomic<std::uint64_t> g_syncs{0};

struct RouteSnapshot {
  std::string default_sink;
  std::string default_source;
  std::uint32_t sink_rate_hz = 0;
  std::uint32_t source_rate_hz = 0;
  bool operator==(const RouteSnapshot&) const = default;
};

// Lives for the whole process once installed (its address is libpulse's user data on every connection).
class Watch {
 public:
  // Each handler is set once per kind here and read on the mainloop thread.
  void set_route_handler(std::function<void()> on_change) {
    std::lock_guard lock(mutex_);
    if (!on_change_) on_change_ = std::move(on_change);
  }
  void set_source_handler(std::function<void()> on_change) {
    std::lock_guard lock(mutex_);
    on_source_change_ = std::move(on_change);
  }

  // On the caller's thread, for each new connection.
  void attach(const std::shared_ptr<Connection>& connection) {
    MainloopLock lock(*connection);
    const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SINK |
                                                          PA_SUBSCRIPTION_MASK_SOURCE);
    connection->add_subscription(mask, [this](pa_context* context, pa_subscription_event_type_t type,
                                              std::uint32_t index) { on_event(context, type, index, this); });
    start_sync(connection->context());
  }

 private:
  // Mainloop thread: one chain of three queries per event. The server answers in order, so chains complete in
  // the order they were started and the last one to complete reflects the newest state.
  struct Sync {
    Watch* watch;
    RouteSnapshot seen;
  };

  static void on_event(pa_context* context, pa_subscription_event_type_t type, uint32_t, void* self) {
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SOURCE) static_cast<Watch*>(self)->source_changed();
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER || facility == PA_SUBSCRIPTION_EVENT_SINK ||
        facility == PA_SUBSCRIPTION_EVENT_SOURCE) {
      static_cast<Watch*>(self)->start_sync(context);
    }
  }

  void start_sync(pa_context* context) {
    auto* sync = new Sync{this, {}};
    pa_operation* op = pa_context_get_server_info(context, &Watch::on_server_info, sync);
    if (op == nullptr) {
      delete sync;
      return;
    }
    pa_operation_unref(op);
  }

  static void on_server_info(pa_context* context, const pa_server_info* info, void* user) {
    auto* sync = static_cast<Sync*>(user);
    if (info == nullptr) {
      delete sync;
      return;
    }
    sync->seen.default_sink = info->default_sink_name != nullptr ? info->default_sink_name : "";
    sync->seen.default_source = info->default_source_name != nullptr ? info->default_source_name : "";
    pa_operation* op =
        pa_context_get_sink_info_by_name(context, sync->seen.default_sink.c_str(), &Watch::on_sink, sync);
    if (op == nullptr) {
      sync->watch->finish(sync);
      return;
    }
    pa_operation_unref(op);
  }

  static void on_sink(pa_context* context, const pa_sink_info* info, int eol, void* user) {
    auto* sync = static_cast<Sync*>(user);
    if (eol == 0 && info != nullptr) {
      sync->seen.sink_rate_hz = info->sample_spec.rate;
      return;
    }
    pa_operation* op =
        pa_context_get_source_info_by_name(context, sync->seen.default_source.c_str(), &Watch::on_source, sync);
    if (op == nullptr) {
      sync->watch->finish(sync);
      return;
    }
    pa_operation_unref(op);
  }

  static void on_source(pa_context*, const pa_source_info* info, int eol, void* user) {
    auto* sync = static_cast<Sync*>(user);
    if (eol == 0 && info != nullptr) {
      sync->seen.source_rate_hz = info->sample_spec.rate;
      return;
    }
    sync->watch->finish(sync);
  }

  // New, removed and changed sources alike: a microphone's name or presence may differ afterwards.
  void source_changed() {
    std::function<void()> handler;
    {
      std::lock_guard lock(mutex_);
      handler = on_source_change_;
    }
    if (handler) handler();
  }

  void finish(Sync* sync) {
    bool changed = false;
    std::function<void()> handler;
    {
      std::lock_guard lock(mutex_);
      changed = last_.has_value() && *last_ != sync->seen;
      last_ = sync->seen;
      handler = on_change_;
    }
    delete sync;
    g_syncs.fetch_add(1);
    if (changed) {
      spdlog::info("Audio route changed");
      if (handler) handler();
    }
  }

  // The mutex guards the handlers and last_, which an old and a new connection's mainloop threads may both touch
  // around a reconnect.
  std::mutex mutex_;
  std::function<void()> on_change_;
  std::function<void()> on_source_change_;
  std::optional<RouteSnapshot> last_;
};

// The process-wide watch, attached to every connection from its first use on.
Watch& the_watch() {
  static Watch* const watch = [] {
    auto* w = new Watch;  // never freed: libpulse holds its address
    on_new_connection([w](const std::shared_ptr<Connection>& connection) { w->attach(connection); });
    return w;
  }();
  return *watch;
}

}  // namespace

void install_default_device_watch(std::function<void()> on_change) {
  static std::once_flag once;
  std::call_once(once, [&] {
    the_watch().set_route_handler(std::move(on_change));
    (void)shared_connection();
  });
}

void set_source_change_handler(std::function<void()> on_change) {
  the_watch().set_source_handler(std::move(on_change));
  (void)shared_connection();
}

std::uint64_t default_device_watch_syncs() { return g_syncs.load(); }

}  // namespace orvit::audio::pulse
