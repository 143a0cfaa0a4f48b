// Pausing and resuming the MPRIS media players: exactly the players that play are paused and exactly those are
// resumed; without any player that answers the caller is told to fall back to the media key. A private dbus-daemon
// stands in for the session bus, and fake players answer as media players do.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "orvit_native.h"
#include "tests/native/fake_media_players.hpp"
#include "tests/native/test_process.hpp"

namespace {

using FakePlayers = orvit::native_test::FakeMediaPlayers;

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
