// Pausing and resuming the MPRIS media players: exactly the players that play are paused and exactly those are
// resumed; without any player that answers the caller is told to fall back to the media key. A private dbus-daemon
// stands in for the session bus, and fake players (GDBus objects of the test, each on a connection of its own and
// served by a thread of the test) answer as media players do.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "orvit_native.h"
#include "tests/native/test_process.hpp"

namespace {

constexpr const char* kPlayerXml =
    "<node><interface name='org.mpris.MediaPlayer2.Player'>"
    "<method name='Play'/><method name='Pause'/><method name='PlayPause'/>"
    "<property name='PlaybackStatus' type='s' access='read'/>"
    "</interface></node>";

// Players named org.mpris.MediaPlayer2.<short name> with a PlaybackStatus each; a player given the status "" owns
// its name but serves no player object (it answers every call with an error).
class FakePlayers {
 public:
  FakePlayers(std::string address, std::map<std::string, std::string> statuses)
      : address_(std::move(address)), statuses_(std::move(statuses)) {
    std::promise<void> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, &ready] { serve(ready); });
    started.wait();
  }
  ~FakePlayers() {
    g_main_loop_quit(loop_);
    thread_.join();
  }
  FakePlayers(const FakePlayers&) = delete;
  FakePlayers& operator=(const FakePlayers&) = delete;

  // "<short name> <method>" for every player method called, sorted (players answer in any order).
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> sorted = calls_;
    std::sort(sorted.begin(), sorted.end());
    return sorted;
  }
  std::string status(const std::string& name) {
    std::lock_guard lock(mutex_);
    return statuses_.at(name);
  }
  // The user plays, pauses or stops a player from its own window.
  void set_status(const std::string& name, std::string status) {
    std::lock_guard lock(mutex_);
    statuses_.at(name) = std::move(status);
  }

 private:
  struct Player {
    FakePlayers* owner;
    std::string name;
  };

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

  void serve(std::promise<void>& ready) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kPlayerXml, nullptr);
    const GDBusInterfaceVTable vtable{&on_method, &on_get, nullptr, {}};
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
        &ready, nullptr);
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

  std::string address_;
  std::mutex mutex_;
  std::map<std::string, std::string> statuses_;
  std::vector<std::string> calls_;
  std::vector<Player> players_;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
};

class MediaPlayers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(bus_.address().empty()) << "dbus-daemon did not start";
    setenv("DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str(), 1);
  }
  void TearDown() override { (void)orvit_macos_resume_paused_media_players(); }

  orvit::native_test::PrivateDBusDaemon bus_;
};

TEST_F(MediaPlayers, ExactlyThePlayingPlayersArePausedAndResumed) {
  FakePlayers players(
      bus_.address(),
      {{"spotify", "Playing"}, {"vlc", "Paused"}, {"mpv", "Stopped"}, {"firefox", "Playing"}, {"broken", ""}});
  EXPECT_EQ(orvit_macos_pause_playing_media_players(), 2);
  EXPECT_EQ(players.calls(), (std::vector<std::string>{"firefox Pause", "spotify Pause"}));
  EXPECT_EQ(players.status("spotify"), "Paused");

  EXPECT_TRUE(orvit_macos_resume_paused_media_players());
  EXPECT_EQ(players.calls(),
            (std::vector<std::string>{"firefox Pause", "firefox Play", "spotify Pause", "spotify Play"}));
  EXPECT_EQ(players.status("vlc"), "Paused");
  EXPECT_EQ(players.status("mpv"), "Stopped");
  EXPECT_FALSE(orvit_macos_resume_paused_media_players());  // forgotten once resumed
  EXPECT_EQ(players.calls().size(), 4u);
}

// The resume plays only what is still paused: a player the user stopped, or played again, meanwhile is left alone.
TEST_F(MediaPlayers, APlayerTheUserStoppedOrPlayedMeanwhileIsNotResumed) {
  FakePlayers players(bus_.address(), {{"spotify", "Playing"}, {"vlc", "Playing"}, {"mpv", "Playing"}});
  EXPECT_EQ(orvit_macos_pause_playing_media_players(), 3);
  players.set_status("vlc", "Stopped");
  players.set_status("mpv", "Playing");
  EXPECT_TRUE(orvit_macos_resume_paused_media_players());
  EXPECT_EQ(players.calls(), (std::vector<std::string>{"mpv Pause", "spotify Pause", "spotify Play", "vlc Pause"}));
  EXPECT_EQ(players.status("vlc"), "Stopped");
}

TEST_F(MediaPlayers, PlayersThatDoNotPlayArePausedNeverAndResumedNever) {
  FakePlayers players(bus_.address(), {{"vlc", "Paused"}, {"mpv", "Stopped"}});
  EXPECT_EQ(orvit_macos_pause_playing_media_players(), 0);
  EXPECT_FALSE(orvit_macos_resume_paused_media_players());
  EXPECT_TRUE(players.calls().empty());
}

TEST_F(MediaPlayers, WithoutAPlayerThatAnswersTheMediaKeyIsTheFallback) {
  EXPECT_EQ(orvit_macos_pause_playing_media_players(), -1);  // no player on the bus
  {
    FakePlayers players(bus_.address(), {{"broken", ""}});
    EXPECT_EQ(orvit_macos_pause_playing_media_players(), -1);
  }
  bus_.stop();
  EXPECT_EQ(orvit_macos_pause_playing_media_players(), -1);  // no bus
  EXPECT_FALSE(orvit_macos_resume_paused_media_players());
}

}  // namespace
