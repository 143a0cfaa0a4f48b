// The MPRIS media players on the session bus, for pausing what plays while the user dictates: exactly the players
// whose PlaybackStatus is "Playing" are paused, and those still "Paused" at the end are resumed. A game or a
// notification sound makes the output active without any player playing; a toggle key would then start a paused player.
//
// Each pause and resume opens a connection of its own to the session bus and closes it before it returns: GLib's
// shared connection would end the process when the bus goes away, and an unset bus address must not start a bus.
// The calls to the players go out together and are awaited on a private main context, so a player that does not
// answer costs at most one reply limit, not one per player.

#include <gio/gio.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "orvit_native.h"

namespace {

constexpr int kReplyLimitMs = 500;
constexpr const char* kPlayerNamePrefix = "org.mpris.MediaPlayer2.";
constexpr const char* kPlayerPath = "/org/mpris/MediaPlayer2";
constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";

std::mutex g_mutex;                 // one pause or resume at a time; guards g_paused
std::vector<std::string> g_paused;  // the players the last pause paused

struct BusCloser {
  void operator()(GDBusConnection* bus) const noexcept {
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
};
using BusPtr = std::unique_ptr<GDBusConnection, BusCloser>;

struct VariantUnref {
  void operator()(GVariant* v) const noexcept { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

BusPtr connect_session_bus() {
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (address == nullptr) return nullptr;
  GDBusConnection* bus = nullptr;
  if (!g_str_has_prefix(address, "autolaunch:")) {
    bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }
  g_free(address);
  if (bus != nullptr) g_dbus_connection_set_exit_on_close(bus, FALSE);
  return BusPtr(bus);
}

// The bus names of the players now on the bus.
std::vector<std::string> player_names(GDBusConnection* bus) {
  std::vector<std::string> names;
  VariantPtr reply(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                               "org.freedesktop.DBus", "ListNames", nullptr, G_VARIANT_TYPE("(as)"),
                                               G_DBUS_CALL_FLAGS_NONE, kReplyLimitMs, nullptr, nullptr));
  if (!reply) return names;
  GVariantIter* iter = nullptr;
  const gchar* name = nullptr;
  g_variant_get(reply.get(), "(as)", &iter);
  while (g_variant_iter_next(iter, "&s", &name)) {
    if (g_str_has_prefix(name, kPlayerNamePrefix)) names.emplace_back(name);
  }
  g_variant_iter_free(iter);
  return names;
}

struct Calls {
  std::vector<VariantPtr> replies;  // per name; null for an error or no reply in time
  std::size_t outstanding = 0;
};

struct CallSlot {
  Calls* calls;
  std::size_t index;
};

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  const auto* slot = static_cast<const CallSlot*>(data);
  slot->calls->replies[slot->index].reset(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
  --slot->calls->outstanding;
}

// Calls `method` with `parameters` (floating, or null; used for every call) on every player at once and waits for
// all replies, each at most kReplyLimitMs.
std::vector<VariantPtr> call_players(GDBusConnection* bus, const std::vector<std::string>& names, const char* interface,
                                     const char* method, GVariant* parameters, const GVariantType* reply_type) {
  Calls calls;
  calls.replies.resize(names.size());
  std::vector<CallSlot> slots;
  for (std::size_t i = 0; i < names.size(); ++i) slots.push_back(CallSlot{&calls, i});
  if (parameters != nullptr) g_variant_ref_sink(parameters);
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  for (std::size_t i = 0; i < names.size(); ++i) {
    ++calls.outstanding;
    g_dbus_connection_call(bus, names[i].c_str(), kPlayerPath, interface, method, parameters, reply_type,
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, kReplyLimitMs, nullptr, &on_reply, &slots[i]);
  }
  while (calls.outstanding > 0) g_main_context_iteration(context, TRUE);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  if (parameters != nullptr) g_variant_unref(parameters);
  return std::move(calls.replies);
}

// Each player's PlaybackStatus; empty for a player that did not answer.
std::vector<std::string> playback_statuses(GDBusConnection* bus, const std::vector<std::string>& names) {
  std::vector<std::string> statuses(names.size());
  auto replies = call_players(bus, names, "org.freedesktop.DBus.Properties", "Get",
                              g_variant_new("(ss)", kPlayerInterface, "PlaybackStatus"), G_VARIANT_TYPE("(v)"));
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!replies[i]) continue;
    GVariant* value = nullptr;
    g_variant_get(replies[i].get(), "(v)", &value);
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) statuses[i] = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
  }
  return statuses;
}

std::int32_t pause_playing_players() {
  std::lock_guard lock(g_mutex);
  g_paused.clear();
  const BusPtr bus = connect_session_bus();
  if (!bus) return -1;
  const std::vector<std::string> names = player_names(bus.get());
  const std::vector<std::string> statuses = playback_statuses(bus.get(), names);
  bool answered = false;
  std::vector<std::string> playing;
  for (std::size_t i = 0; i < names.size(); ++i) {
    answered = answered || !statuses[i].empty();
    if (statuses[i] == "Playing") playing.push_back(names[i]);
  }
  if (!answered) return -1;
  const auto replies = call_players(bus.get(), playing, kPlayerInterface, "Pause", nullptr, nullptr);
  for (std::size_t i = 0; i < playing.size(); ++i) {
    if (replies[i]) g_paused.push_back(playing[i]);
  }
  return static_cast<std::int32_t>(g_paused.size());
}

bool resume_paused_players() {
  std::lock_guard lock(g_mutex);
  const std::vector<std::string> paused = std::exchange(g_paused, {});
  if (paused.empty()) return false;
  if (const BusPtr bus = connect_session_bus()) {
    // Only what is still paused: a player the user stopped or played again meanwhile is the user's choice.
    const std::vector<std::string> statuses = playback_statuses(bus.get(), paused);
    std::vector<std::string> still_paused;
    for (std::size_t i = 0; i < paused.size(); ++i) {
      if (statuses[i] == "Paused") still_paused.push_back(paused[i]);
    }
    (void)call_players(bus.get(), still_paused, kPlayerInterface, "Play", nullptr, nullptr);
  }
  return true;
}

}  // namespace

extern "C" {

int32_t orvit_macos_pause_playing_media_players(void) noexcept {
  try {
    return pause_playing_players();
  } catch (...) {
    return -1;
  }
}

bool orvit_macos_resume_paused_media_players(void) noexcept {
  try {
    return resume_paused_players();
  } catch (...) {
    return false;
  }
}

}  // extern "C"
