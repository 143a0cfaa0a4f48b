// The audio route and sleep flags on Linux. The route flag is set by the sound server's default-device watch (a
// change of the default source or sink, including one appearing where there was none, or of either default
// device's sample rate; the first look after installation records the state without setting it). The sleep flag is set
// by logind's PrepareForSleep(true) signal on the system bus; without a system bus (containers, CI) there is simply no
// sleep notice, and a bus that goes away later only silences it. The meeting monitor loop takes both flags.

#include <gio/gio.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <mutex>

#include "audio/pulse/default_device_watch.hpp"
#include "native/linux/route_flag.hpp"
#include "orvit_native.h"

namespace {

std::atomic<bool> g_audio_route_changed{false};
std::atomic<bool> g_system_will_sleep{false};

void on_prepare_for_sleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* parameters, gpointer) {
  gboolean starting = FALSE;
  if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) {
    g_variant_get(parameters, "(b)", &starting);
  }
  if (starting) {
    g_system_will_sleep.store(true);
  }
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

void orvit::native_linux::note_audio_route_changed() noexcept { g_audio_route_changed.store(true); }

extern "C" {

// Called by the shell's run call on the main thread; the sleep signal is delivered on the thread-default main
// context of that thread (the shell's main loop).
void orvit_macos_install_audio_route_listener(void) noexcept {
  static std::once_flag once;
  try {
    std::call_once(once, [] {
      orvit::audio::pulse::install_default_device_watch([] { orvit::native_linux::note_audio_route_changed(); });
      connect_system_bus();
    });
  } catch (...) {
  }
}

bool orvit_macos_take_audio_route_changed(void) noexcept { return g_audio_route_changed.exchange(false); }

bool orvit_macos_take_system_will_sleep(void) noexcept { return g_system_will_sleep.exchange(false); }

}  // extern "C"
