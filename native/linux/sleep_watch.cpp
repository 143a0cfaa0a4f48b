// The sleep notice and the sleep delay lock on Linux, both through logind on the system bus. PrepareForSleep(true)
// sets the will-sleep flag and calls the core's sleep callback; PrepareForSleep(false) (the wake-up) does neither.
// The delay lock is a logind "delay" inhibitor for sleep: a file descriptor that logind hands out and that holds
// the sleep back until it is closed (or logind's own limit passes). Without a system bus (containers, CI) there is
// simply no notice and no lock, and a bus that goes away later only silences both.
//
// Threads: the connection, the signal and the Inhibit replies live on the global default main context (the shell's
// loop): the watch is installed there, and the Inhibit call is made without a thread-default context of its own.
// The core's calls come from any thread and only take a short lock.

#include "native/linux/sleep_watch.hpp"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "orvit_native.h"

namespace orvit::native_linux {
namespace {

struct SleepWatch {
  std::mutex mutex;
  GDBusConnection* bus = nullptr;  // once connected; kept for the life of the process
  bool lock_wanted = false;        // the core holds the sleep back
  bool asking = false;             // an Inhibit call is on its way
  int lock_fd = -1;                // the held inhibitor
  orvit_macos_sleep_callback callback = nullptr;
  void* context = nullptr;
};

// Never destroyed: the core may call in until the process ends.
SleepWatch& watch() {
  static SleepWatch* const w = new SleepWatch();
  return *w;
}

std::atomic<bool> g_system_will_sleep{false};

void on_inhibit_reply(GObject* source, GAsyncResult* result, gpointer);

// Asks logind for the delay lock when it is wanted, not held and not already asked for. Caller holds the lock.
void ask_for_lock_locked(SleepWatch& w) {
  if (w.bus == nullptr || !w.lock_wanted || w.lock_fd >= 0 || w.asking) return;
  w.asking = true;
  g_dbus_connection_call_with_unix_fd_list(
      w.bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit",
      g_variant_new("(ssss)", "sleep", "Orvit Desktop", "Saving the meeting recording", "delay"), G_VARIANT_TYPE("(h)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, &on_inhibit_reply, nullptr);
}

void on_inhibit_reply(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  GUnixFDList* fds = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(source), &fds, result, &error);
  int fd = -1;
  if (reply != nullptr) {
    gint32 index = -1;
    g_variant_get(reply, "(h)", &index);
    fd = fds != nullptr ? g_unix_fd_list_get(fds, index, &error) : -1;  // a duplicate of our own
    g_variant_unref(reply);
  }
  if (fds != nullptr) g_object_unref(fds);
  if (fd < 0) {
    spdlog::debug("No sleep delay lock: {}", error != nullptr ? error->message : "no descriptor");
  }
  g_clear_error(&error);
  auto& w = watch();
  {
    std::lock_guard lock(w.mutex);
    w.asking = false;
    // Kept only while still wanted: a let-go that came meanwhile wins.
    if (fd >= 0 && w.lock_wanted && w.lock_fd < 0) std::swap(fd, w.lock_fd);
  }
  if (fd >= 0) ::close(fd);
}

void on_prepare_for_sleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* parameters, gpointer) {
  gboolean starting = FALSE;
  if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) {
    g_variant_get(parameters, "(b)", &starting);
  }
  if (!starting) return;
  g_system_will_sleep.store(true);
  auto& w = watch();
  orvit_macos_sleep_callback callback = nullptr;
  void* context = nullptr;
  {
    std::lock_guard lock(w.mutex);
    callback = w.callback;
    context = w.context;
  }
  if (callback != nullptr) callback(context);
}

void on_system_bus(GObject*, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_finish(result, &error);
  if (bus == nullptr) {
    spdlog::debug("No system bus, so no sleep notice: {}", error != nullptr ? error->message : "unknown");
    g_clear_error(&error);
    return;
  }
  // The subscription and the connection are kept for the whole process.
  g_dbus_connection_signal_subscribe(bus, "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
                                     "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                     &on_prepare_for_sleep, nullptr, nullptr);
  auto& w = watch();
  std::lock_guard lock(w.mutex);
  w.bus = bus;
  ask_for_lock_locked(w);  // a recording that started before the bus was there
}

// Connects to the system bus on a connection of the watch's own. GLib's shared system-bus connection would end
// the whole process with SIGTERM when the bus goes away (its daemon restarting); losing the sleep notice must not
// take the program with it. An own connection just falls silent then.
void connect_system_bus() {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (address == nullptr) {
    spdlog::debug("No system bus, so no sleep notice: {}", error != nullptr ? error->message : "unknown");
    g_clear_error(&error);
    return;
  }
  g_dbus_connection_new_for_address(address,
                                    static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                    nullptr, nullptr, &on_system_bus, nullptr);
  g_free(address);
}

}  // namespace

void install_sleep_watch() noexcept {
  static std::once_flag once;
  try {
    std::call_once(once, [] { connect_system_bus(); });
  } catch (...) {
  }
}

}  // namespace orvit::native_linux

using orvit::native_linux::watch;

extern "C" {

bool orvit_macos_take_system_will_sleep(void) noexcept {
  return orvit::native_linux::g_system_will_sleep.exchange(false);
}

void orvit_macos_register_sleep_callback(orvit_macos_sleep_callback callback, void* context) noexcept {
  auto& w = watch();
  std::lock_guard lock(w.mutex);
  w.callback = callback;
  w.context = context;
}

void orvit_macos_set_sleep_delay_held(bool held) noexcept {
  auto& w = watch();
  int released = -1;
  {
    std::lock_guard lock(w.mutex);
    w.lock_wanted = held;
    if (held) {
      orvit::native_linux::ask_for_lock_locked(w);
    } else {
      std::swap(released, w.lock_fd);
    }
  }
  if (released >= 0) ::close(released);
}

}  // extern "C"
