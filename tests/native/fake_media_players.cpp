#include "tests/native/fake_media_players.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <future>

namespace orvit::native_test {
namespace {

constexpr const char* kPlayerXml =
    "<node><interface name='org.mpris.MediaPlayer2.Player'>"
    "<method name='Play'/><method name='Pause'/><method name='PlayPause'/>"
    "<property name='PlaybackStatus' type='s' access='read'/>"
    "</interface></node>";

}  // namespace

struct FakeMediaPlayers::Callbacks {
  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                        GDBusMethodInvocation* invocation, gpointer data) {
    auto* player = static_cast<Player*>(data);
    {
      std::lock_guard lock(player->owner->mutex_);
      player->owner->calls_.push_back(player->name + " " + method);
      std::string& status = player->owner->statuses_[player->name];
      const std::string m = method;
      status = m == "Play" ? "Playing" : m == "Pause" ? "Paused" : status == "Playing" ? "Paused" : "Playing";
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                          gpointer data) {
    auto* player = static_cast<Player*>(data);
    std::lock_guard lock(player->owner->mutex_);
    return g_variant_new_string(player->owner->statuses_[player->name].c_str());
  }
};

FakeMediaPlayers::FakeMediaPlayers(std::string address, std::map<std::string, std::string> statuses)
    : address_(std::move(address)), statuses_(std::move(statuses)) {
  std::promise<void> ready;
  auto started = ready.get_future();
  thread_ = std::thread([this, &ready] { serve(&ready); });
  started.wait();
}

FakeMediaPlayers::~FakeMediaPlayers() {
  g_main_loop_quit(loop_);
  thread_.join();
}

std::vector<std::string> FakeMediaPlayers::calls() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> sorted = calls_;
  std::sort(sorted.begin(), sorted.end());
  return sorted;
}

std::string FakeMediaPlayers::status(const std::string& name) {
  std::lock_guard lock(mutex_);
  return statuses_.at(name);
}

void FakeMediaPlayers::set_status(const std::string& name, std::string status) {
  std::lock_guard lock(mutex_);
  statuses_.at(name) = std::move(status);
}

void FakeMediaPlayers::serve(void* ready) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  loop_ = g_main_loop_new(context, FALSE);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kPlayerXml, nullptr);
  const GDBusInterfaceVTable vtable{&Callbacks::on_method, &Callbacks::on_get, nullptr, {}};
  std::vector<GDBusConnection*> connections;
  for (const auto& [name, status] : statuses_) players_.push_back(Player{this, name});
  for (Player& player : players_) {
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (c == nullptr) continue;
    connections.push_back(c);
    if (!statuses_[player.name].empty()) {
      g_dbus_connection_register_object(c, "/org/mpris/MediaPlayer2", node->interfaces[0], &vtable, &player, nullptr,
                                        nullptr);
    }
    const std::string bus_name = "org.mpris.MediaPlayer2." + player.name;
    GVariant* reply = g_dbus_connection_call_sync(
        c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", bus_name.c_str(), 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply != nullptr) g_variant_unref(reply);
  }
  // Ready only once the loop runs: a quit from the destructor that came before g_main_loop_run would be lost, and
  // the loop would never end.
  GSource* running = g_idle_source_new();
  g_source_set_callback(
      running,
      [](gpointer promise) -> gboolean {
        static_cast<std::promise<void>*>(promise)->set_value();
        return G_SOURCE_REMOVE;
      },
      ready, nullptr);
  g_source_attach(running, context);
  g_source_unref(running);
  g_main_loop_run(loop_);
  for (GDBusConnection* c : connections) {
    g_dbus_connection_close_sync(c, nullptr, nullptr);
    g_object_unref(c);
  }
  g_dbus_node_info_unref(node);
  g_main_loop_unref(loop_);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

}  // namespace orvit::native_test
