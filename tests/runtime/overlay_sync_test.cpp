#include "runtime/overlay_sync.hpp"

#include <gmock/gmock.h>

#include <thread>

#include "runtime/desktop_runtime.hpp"
#include "runtime/pill_autohide.hpp"
#include "tests/support/runtime_fixture/runtime_fixture.hpp"

namespace orvit {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing_support::DesktopRuntimeTest;
using testing_support::eventually;
using testing_support::take_events;

// The panel and menu-bar commands recorded since the last call, without the device probes of a refresh.
std::vector<std::string> take_panel_commands() {
  std::vector<std::string> out;
  for (auto& line : fake_native::take_calls()) {
    if (line.starts_with("set_")) out.push_back(std::move(line));
  }
  return out;
}

SpoolSessionMeta meeting(std::string title) {
  SpoolSessionMeta meta;
  meta.session_id = "mtg_0123456789ab";
  meta.title = std::move(title);
  return meta;
}

TEST(OverlayCommands, PanelSizesAndMenubarTitles) {
  using platform::macos_imp::ShellCmd;
  const std::pair<const char*, ShellCmd::SetBannerVisible> banners[] = {
      {"hidden", {false, 296, 54}}, {"recording", {true, 296, 54}}, {"uploading", {true, 320, 92}},
      {"done", {true, 320, 92}},    {"ask", {true, 344, 112}},
  };
  for (const auto& [mode, command] : banners) {
    EXPECT_EQ(overlay::banner_panel_command(mode), ShellCmd{command}) << mode;
  }
  EXPECT_EQ(overlay::pill_panel_command(true), (ShellCmd{ShellCmd::SetPillVisible{true, 356, 60}}));

  const std::pair<std::optional<std::uint64_t>, const char*> titles[] = {
      {4505, " \u25CF 75:05"}, {187, " \u25CF 03:07"}, {6000, " \u25CF 100:00"},
      {0, " \u25CF 00:00"},    {std::nullopt, ""},
  };
  for (const auto& [elapsed, title] : titles) EXPECT_EQ(overlay::menubar_title(elapsed), title);
}

TEST_F(DesktopRuntimeTest, SyncSendsBannerPillAndBadgeThenOneStateEvent) {
  struct Case {
    const char* name;
    std::function<void(RuntimeMutableState&)> set_up;
    std::vector<std::string> commands;
    const char* banner_mode;
  };
  const std::vector<Case> cases = {
      {"nothing",
       [](RuntimeMutableState&) {},
       {"set_banner_visible(false, 296, 54)", "set_pill_visible(false, 356, 60)", "set_menubar_badge(\"\")"},
       "hidden"},
      {"recording 75 minutes",
       [](RuntimeMutableState& s) {
         s.active_meeting = meeting("Standup");
         s.started_at = std::chrono::steady_clock::now() - seconds(4505) - milliseconds(500);
       },
       {"set_banner_visible(true, 296, 54)", "set_pill_visible(false, 356, 60)",
        "set_menubar_badge(\" \u25CF 75:05\")"},
       "recording"},
      {"recording with the banner dismissed and the pill up",
       [](RuntimeMutableState& s) {
         s.active_meeting = meeting("Standup");
         s.started_at = std::chrono::steady_clock::now() - seconds(187) - milliseconds(500);
         s.recording_banner_dismissed = true;
         s.pill.visible = true;
       },
       {"set_banner_visible(false, 296, 54)", "set_pill_visible(true, 356, 60)",
        "set_menubar_badge(\" \u25CF 03:07\")"},
       "hidden"},
      {"uploading",
       [](RuntimeMutableState& s) {
         s.upload_progress = UploadProgressView{true, "Notes", 42};
       },
       {"set_banner_visible(true, 320, 92)", "set_pill_visible(false, 356, 60)", "set_menubar_badge(\"\")"},
       "uploading"},
      {"done",
       [](RuntimeMutableState& s) {
         s.finished_meeting = FinishedMeeting{"Retro", "Ready", "tx-1"};
       },
       {"set_banner_visible(true, 320, 92)", "set_pill_visible(false, 356, 60)", "set_menubar_badge(\"\")"},
       "done"},
  };
  auto pages = rt_->events->subscribe();
  for (const auto& c : cases) {
    rt_->state->with([&](RuntimeMutableState& s) {
      s = RuntimeMutableState{};
      c.set_up(s);
    });
    take_panel_commands();
    rt_->sync_overlay_windows_and_broadcast();
    EXPECT_EQ(take_panel_commands(), c.commands) << c.name;
    const auto events = take_events(pages);
    ASSERT_EQ(events.size(), 1u) << c.name;
    EXPECT_EQ(events[0].name, "state");
    const json snapshot = *parse_json_strict(events[0].data);
    EXPECT_EQ(snapshot.size(), 24u);
    EXPECT_EQ(snapshot["bannerView"]["mode"], c.banner_mode) << c.name;
  }
}

TEST_F(DesktopRuntimeTest, SyncWithNoPageOpenIsDroppedQuietly) {
  rt_->sync_overlay_windows_and_broadcast();
  EXPECT_EQ(take_panel_commands().size(), 3u);
  EXPECT_EQ(rt_->overlay_sync->copy(), 1u);
}

TEST_F(DesktopRuntimeTest, StatusLineIsCleanedAndNotSynced) {
  struct Case {
    const char* message;
    bool is_error;
    const char* stored;
  };
  const Case cases[] = {
      {"a \u2014 b", false, "a - b"},
      {"  spaced \u2014\u2014 text  ", false, "  spaced -- text  "},
      {"<html><head><title>503 Service Unavailable</title></head><body>down</body></html>", true,
       "Cloud server error (HTTP 503)"},
      {"Upload \u2014  failed\n", true, "Upload - failed"},
      {"   ", true, "Request failed"},
  };
  auto pages = rt_->events->subscribe();
  for (const auto& c : cases) {
    rt_->set_clean_status(c.message, c.is_error);
    EXPECT_EQ(state().status_banner, (StatusBannerMsg{c.stored, c.is_error})) << c.message;
  }
  EXPECT_TRUE(take_events(pages).empty());
  EXPECT_TRUE(take_panel_commands().empty());
}

// Two threads sync while a third changes the status line and syncs after each change; the two stop right before
// the last change. Whatever the interleaving, the pages must end on the newest state: the last "state" event equals
// a fresh snapshot. (Without the serialized sync, a sync that read the state before the last change may send after
// the one that read it after.) The two start a sync at each change, racing it, and otherwise wait for the next: two
// threads that sync without pause would take the serialized sync from the third over and over.
TEST_F(DesktopRuntimeTest, ConcurrentSyncsEndOnTheNewestState) {
  auto pages = rt_->events->subscribe();
  for (int round = 0; round < 100; ++round) {
    std::atomic<int> step{-1};  // the change under way (-1: none yet); at the last one (9) the two stop
    auto syncer = [&] {
      for (int seen = -1; seen < 9;) {
        const int now = step.load();
        if (now == seen) {
          std::this_thread::yield();
          continue;
        }
        seen = now;
        if (now < 9) rt_->sync_overlay_windows_and_broadcast();
      }
    };
    std::thread a(syncer), b(syncer);
    for (int i = 0; i < 10; ++i) {
      step = i;
      rt_->set_clean_status("round " + std::to_string(round) + " step " + std::to_string(i), false);
      rt_->sync_overlay_windows_and_broadcast();
    }
    a.join();
    b.join();
    fake_native::take_calls();
    const auto events = take_events(pages);
    ASSERT_FALSE(events.empty());
    const json last = *parse_json_strict(events.back().data);
    ASSERT_EQ(last["statusBanner"]["message"], rt_->build_state_json()["statusBanner"]["message"]) << round;
  }
}

TEST_F(DesktopRuntimeTest, AutoHideActsOnlyOnItsOwnGenerationAndAnIdlePill) {
  auto pages = rt_->events->subscribe();
  auto show_pill = [&](bool capturing) {
    return rt_->state->with([&](RuntimeMutableState& s) {
      s.pill.visible = true;
      s.pill.capturing = capturing;
      return ++s.pill_generation;
    });
  };
  struct Case {
    const char* name;
    bool capturing;
    bool superseded;
    bool hidden;
  };
  const Case cases[] = {
      {"own generation", false, false, true},
      {"superseded by a newer pill", false, true, false},
      {"capturing", true, false, false},
  };
  for (const auto& c : cases) {
    const std::uint64_t generation = show_pill(c.capturing);
    if (c.superseded) show_pill(false);
    take_panel_commands();
    async_->block_on(pill_autohide_task(*rt_, milliseconds(1), generation));
    EXPECT_EQ(state().pill.visible, !c.hidden) << c.name;
    const auto events = take_events(pages);
    EXPECT_EQ(events.size(), c.hidden ? 1u : 0u) << c.name;
    EXPECT_EQ(take_panel_commands().size(), c.hidden ? 3u : 0u) << c.name;
  }

  // Scheduling bumps the generation, so the hide it spawns acts on the pill as it is now.
  show_pill(false);
  rt_->schedule_pill_autohide(milliseconds(1));
  EXPECT_TRUE(eventually([&] { return !state().pill.visible; }));
  EXPECT_TRUE(eventually([&] { return take_events(pages).size() == 1u; }));
}

}  // namespace
}  // namespace orvit
