#include "runtime/desktop_runtime.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "common/async_runtime.hpp"
#include "tests/support/fake_native/fake_native.hpp"
#include "tests/support/runtime_fixture/runtime_fixture.hpp"

namespace orvit {
namespace {

using testing_support::DesktopRuntimeTest;
using testing_support::fake_audio;
using testing_support::ScopedEnv;

TEST_F(DesktopRuntimeTest, StartsWithTheInitialStateAndAFreshToken) {
  EXPECT_TRUE(std::regex_match(rt_->ui_token, std::regex("[0-9a-f]{64}")));
  auto other = DesktopRuntime::create(dir_ / "second", async_, fake_audio());
  ASSERT_TRUE(other);
  EXPECT_NE(other->ui_token, rt_->ui_token);
  EXPECT_EQ(rt_->local_ui_port->copy(), 0);
  EXPECT_FALSE(rt_->capture_streams_warm->load());
  EXPECT_EQ(rt_->events->receiver_count(), 0u);
  rt_->state->with([](const RuntimeMutableState& s) {
    EXPECT_EQ(s.pill, PillViewState{});
    EXPECT_EQ(s.pill.kind, "listening");
    EXPECT_TRUE(s.email_magic_code_available);
    EXPECT_TRUE(s.user.is_null());
    EXPECT_FALSE(s.status_banner);
    EXPECT_EQ(s.live_pcm_cursor, 0u);
    EXPECT_FALSE(s.active_meeting);
    EXPECT_TRUE(s.pending_spool.empty());
    EXPECT_FALSE(s.pending_detected_call);
    EXPECT_EQ(s.dictation_context, DictationContext::General);
  });
  // The snooze path holds the state while it snoozes: that nesting is the one allowed.
  rt_->state->with([&](RuntimeMutableState&) {
    rt_->call_detector->with([](CallDetector& d) {
      EXPECT_FALSE(d.confirmed_signature());
      EXPECT_FALSE(d.candidate_signature());
      d.snooze_signature("zoom", 0);
    });
  });
}

TEST_F(DesktopRuntimeTest, LoadsWhatTheLastRunLeftAndFailsOnlyWithoutItsDirectories) {
  {
    auto spool = *CrashSafeAudioSpool::create(dir_ / "last-run");
    auto begun = *spool.begin_session("Standup", "Zoom", 16000, 2);
    const std::vector<std::int16_t> samples(3200, 7);
    ASSERT_TRUE(begun.writer.append_pcm16(samples));
    // The writer is dropped without finalizing, as a crash would leave it.
  }
  DesktopConfig settings;
  settings.dictation_tap_mode = DictationTapMode::HoldOnly;
  ASSERT_TRUE(settings.save_to_dir(dir_ / "last-run"));
  auto rt = DesktopRuntime::create(dir_ / "last-run", async_, fake_audio());
  ASSERT_TRUE(rt) << rt.error().full_chain();
  const auto pending = rt->state->with([](const RuntimeMutableState& s) { return s.pending_spool; });
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].title, "Standup");
  EXPECT_EQ(rt->hotkey_fsm->with([](const HotkeyFsm& f) { return f.mode; }), DictationTapMode::HoldOnly);
  EXPECT_TRUE(rt->hotkey_fsm->with([](const HotkeyFsm& f) { return f.state.is<HotkeyState::Idle>(); }));

  testing_support::write_file(dir_ / "a-file", "x");
  EXPECT_FALSE(DesktopRuntime::create(dir_ / "a-file", async_, fake_audio()));
  std::filesystem::create_directories(dir_ / "spool-blocked");
  testing_support::write_file(dir_ / "spool-blocked" / "spool", "x");
  EXPECT_FALSE(DesktopRuntime::create(dir_ / "spool-blocked", async_, fake_audio()));
}

// What other users could have put into a data folder open to them before the start is not trusted.
TEST_F(DesktopRuntimeTest, AStartMakesTheUsersOpenFoldersPrivateAndReadsNoFileOfAnotherUser) {
  namespace fs = std::filesystem;
  const fs::path home = dir_ / "open";
  fs::create_directories(home / "spool");
  DesktopConfig theirs;
  theirs.session_token = "their_session";
  theirs.dictation_tap_mode = DictationTapMode::HoldOnly;
  ASSERT_TRUE(theirs.save_to_dir(home));
  const bool as_root = ::geteuid() == 0;
  if (as_root) {
    ASSERT_EQ(::chown((home / "config.json").c_str(), 12345, 12345), 0);
  }
  ASSERT_EQ(::chmod(home.c_str(), 0777), 0);
  ASSERT_EQ(::chmod((home / "spool").c_str(), 0777), 0);

  auto rt = DesktopRuntime::create(home, async_, fake_audio());
  ASSERT_TRUE(rt) << rt.error().full_chain();
  const auto mode = [](const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  };
  EXPECT_EQ(mode(home), 0700u);
  EXPECT_EQ(mode(home / "spool"), 0700u);
  if (as_root) {
    const DesktopConfig loaded = rt->config->copy();
    EXPECT_FALSE(loaded.is_authenticated());
    EXPECT_EQ(loaded.dictation_tap_mode, DictationTapMode::HoldOrSingleTapLatch);
  }

  // A spool that links elsewhere stops the start, naming the folder.
  const fs::path linked = dir_ / "linked";
  fs::create_directories(linked);
  fs::create_directory_symlink(home / "spool", linked / "spool");
  auto refused = DesktopRuntime::create(linked, async_, fake_audio());
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().full_chain().find((linked / "spool").string()), std::string::npos);
}

TEST_F(DesktopRuntimeTest, DeepLinksSignInWithTheirTokenAndOrganization) {
  struct Case {
    const char* url;
    std::optional<std::string> token;  // none: nothing happens
    std::optional<std::string> org;
  };
  const Case cases[] = {
      {"orvit://auth?token=abc&orgId=%20%20", "abc", "org-old"},
      {"orvit://auth?sessionToken=", std::nullopt, "org-old"},
      {"orvit://auth?token=one&token=two", "two", "org-old"},
      {"orvit://x?sessionToken=t&activeOrgId=+org+7+", "t", "org 7"},
      {"orvit://x?token=a%2Bb+c&orgId=o1&activeOrgId=o2", "a+b c", "o2"},
      {"orvit://x?token=%20padded%20", " padded ", "org-old"},
      {"orvit://x?orgId=o", std::nullopt, "org-old"},
      {"not a url", std::nullopt, "org-old"},
      {"orvit://x?token=%FF", "\xEF\xBF\xBD", "org-old"},
  };
  for (const auto& c : cases) {
    rt_->config->with([](DesktopConfig& cfg) {
      cfg = DesktopConfig{};
      cfg.active_org_id = "org-old";
    });
    fake_native::take_calls();
    rt_->handle_deep_link_url(c.url);
    const auto cfg = config();
    EXPECT_EQ(cfg.session_token, c.token) << c.url;
    EXPECT_EQ(cfg.active_org_id, c.org) << c.url;
    // Signing in syncs the overlays (nothing to show yet), then the main window comes up.
    const std::vector<std::string> shown = {"set_banner_visible(false, 296, 54)", "set_pill_visible(false, 356, 60)",
                                            "set_menubar_badge(\"\")", "show_main_window()"};
    EXPECT_EQ(fake_native::take_calls(), c.token ? shown : std::vector<std::string>{}) << c.url;
    if (c.token) {
      EXPECT_EQ(DesktopConfig::load_from_dir(dir_).session_token, c.token) << c.url;
    }
  }
}

TEST_F(DesktopRuntimeTest, SessionKeepsAStoredApiKeyAndHidesOnlyASignInPill) {
  rt_->config->with([](DesktopConfig& c) { c.api_key = "key-1"; });
  rt_->state->with([](RuntimeMutableState& s) {
    s.pill.kind = "needs_auth";
    s.pill.visible = true;
  });
  auto pages = rt_->events->subscribe();
  rt_->apply_authenticated_session({"tok", "a@b.example", std::nullopt, std::nullopt});
  std::shared_ptr<const UiEvent> event;
  ASSERT_EQ(pages.try_recv(event), UiEventReceiver::Status::kEvent);
  EXPECT_EQ(event->name, "state");
  const json snapshot = *parse_json_strict(event->data);
  EXPECT_EQ(snapshot["authenticated"], true);
  EXPECT_EQ(snapshot["statusBanner"], (json{{"isError", false}, {"message", "Connected to Orvit"}}));
  EXPECT_EQ(snapshot["pillState"]["visible"], false);
  auto cfg = config();
  EXPECT_EQ(cfg.session_token, "tok");
  EXPECT_EQ(cfg.user_email, "a@b.example");
  EXPECT_EQ(cfg.bearer_credential(), "key-1");
  EXPECT_FALSE(state().pill.visible);
  EXPECT_EQ(state().status_banner, (StatusBannerMsg{"Connected to Orvit", false}));

  rt_->state->with([](RuntimeMutableState& s) {
    s.pill.kind = "error";
    s.pill.visible = true;
  });
  rt_->apply_authenticated_session({"tok2", std::nullopt, std::nullopt, std::nullopt});
  EXPECT_TRUE(state().pill.visible);
  EXPECT_EQ(config().user_email, "a@b.example");
}

TEST(ElapsedSeconds, SubtractsPausesAndNeverGoesBelowZero) {
  using std::chrono::seconds;
  const Instant t0{};
  const Instant now = t0 + seconds(100);
  struct Case {
    std::optional<Instant> started, paused_since;
    std::uint64_t paused_total;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, 0, 0},
      {t0, std::nullopt, 0, 100},
      {t0, std::nullopt, 30, 70},
      {t0, t0 + seconds(90), 30, 60},
      {t0, t0 + seconds(10), 30, 0},
      {t0, std::nullopt, std::numeric_limits<std::uint64_t>::max(), 0},
      {t0, t0 + seconds(50), std::numeric_limits<std::uint64_t>::max(), 0},
      {now + seconds(5), std::nullopt, 0, 0},
  };
  for (const auto& c : cases) {
    RuntimeMutableState s;
    s.started_at = c.started;
    s.paused_since = c.paused_since;
    s.paused_total_secs = c.paused_total;
    EXPECT_EQ(DesktopRuntime::current_meeting_elapsed_secs(s, now), c.expected);
  }
}

TEST_F(DesktopRuntimeTest, DownloadsFolderFromEnvironmentHomeOrDataDir) {
  struct Case {
    std::optional<std::string> downloads, home;
    std::filesystem::path expected;
  };
  const Case cases[] = {
      {"/x/exports", "/home/u", "/x/exports"},        {"", "/home/u", "/home/u/Downloads"},
      {std::nullopt, "/home/u", "/home/u/Downloads"}, {"", std::nullopt, dir_ / "Exports"},
      {std::nullopt, "", dir_ / "Exports"},
  };
  for (const auto& c : cases) {
    ScopedEnv downloads("ORVIT_DESKTOP_DOWNLOADS_DIR", c.downloads);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(rt_->resolve_downloads_dir(), c.expected);
  }
}

}  // namespace
}  // namespace orvit
