// The meeting control endpoints: what each reads from the request, changes and answers.

#include "localui/meeting_endpoints.hpp"

#include <gtest/gtest.h>

#include "common/async_mutex.hpp"
#include "common/files.hpp"
#include "localui/call_offer_endpoints.hpp"
#include "localui/http/server.hpp"
#include "localui/local_ui_router.hpp"
#include "meetings/meeting_records.hpp"
#include "raw_http.hpp"
#include "runtime_server.hpp"
#include "tests/support/meeting_fixture/meeting_fixture.hpp"

namespace orvit::localui {
namespace {

using fake_cloud::FakeReply;
using testing_support::eventually;
using testing_support::MeetingTest;

const DetectedCall kZoom{"zoom", "Zoom Meeting", "zoom.us", "Zoom call", "coreaudio_process_input", false};

class MeetingEndpointsTest : public MeetingTest {
 protected:
  LocalRequest request(std::optional<json> body = std::nullopt) {
    LocalRequest req;
    req.headers.add("x-orvit-desktop-token", rt_->ui_token);
    req.json_body = std::move(body);
    return req;
  }
  json answer(boost::asio::awaitable<HttpResponse> task, int status = 200) {
    const auto res = run(std::move(task));
    EXPECT_EQ(res.status, status);
    return res.body.empty() ? json() : json::parse(res.body);
  }
  std::string title() const {
    return with_state([](const RuntimeMutableState& s) { return s.active_meeting ? s.active_meeting->title : ""; });
  }
  void stop() { run(stop_meeting_internal(*rt_, true, timing_)); }
  void offer(const DetectedCall& call) {
    rt_->state->with([&](RuntimeMutableState& s) { s.pending_detected_call = call; });
  }
  std::vector<std::string> navigations() {
    std::vector<std::string> out;
    for (const auto& e : page_events()) {
      if (e.name == "navigate") out.push_back(e.data);
    }
    return out;
  }
};

TEST_F(MeetingEndpointsTest, StartTitlesAndItsErrorShape) {
  struct Case {
    std::optional<json> body;
    std::string title;
  };
  const std::string fallback = default_meeting_title(std::chrono::system_clock::now());
  ASSERT_EQ(fallback.size(), std::string("Meeting 09:41").size());
  for (const auto& c : {Case{json{{"title", "  Weekly sync  "}}, "Weekly sync"}, Case{json{{"title", "   "}}, ""},
                        Case{json::object(), ""}, Case{json{{"title", 7}}, ""}}) {
    SCOPED_TRACE(c.body->dump());
    const json res = answer(handle_meeting_start(*rt_, request(c.body)));
    EXPECT_EQ(res["ok"], true);
    EXPECT_EQ(res["sessionId"], active_id());
    if (c.title.empty()) {
      EXPECT_TRUE(title().starts_with("Meeting ")) << title();
      EXPECT_EQ(title().size(), fallback.size());
    } else {
      EXPECT_EQ(title(), c.title);
    }
    stop();
  }
  audio_->set_devices({});
  audio_->set_default_device(std::nullopt);
  EXPECT_EQ(answer(handle_meeting_start(*rt_, request(json::object())), 400),
            (json{{"error", "No microphone input device detected"}}));
  offer(kZoom);
  EXPECT_EQ(answer(handle_meeting_accept(*rt_, request()), 400),
            (json{{"error", "No microphone input device detected"}}));
}

TEST_F(MeetingEndpointsTest, AcceptStartsTheOfferedCallAndAlwaysAutoSwitchesTheModeFirst) {
  EXPECT_EQ(answer(handle_meeting_accept(*rt_, request())), (json{{"ok", true}}));
  EXPECT_FALSE(rt_->audio->flags().meeting_recording.load());

  rt_->config->with([](DesktopConfig& c) { c.call_detection_mode = CallDetectionMode::AskPopup; });
  offer(kZoom);
  EXPECT_EQ(answer(handle_meeting_always_auto(*rt_, request())), (json{{"ok", true}}));
  EXPECT_EQ(title(), "Zoom call");
  EXPECT_EQ(with_state([](const RuntimeMutableState& s) { return s.active_call_signature; }), "zoom");
  EXPECT_EQ(with_state([](const RuntimeMutableState& s) { return s.active_meeting_app_name; }), "zoom.us");
  EXPECT_FALSE(with_state([](const RuntimeMutableState& s) { return s.pending_detected_call.has_value(); }));
  EXPECT_EQ(rt_->config->copy().call_detection_mode, CallDetectionMode::AutoRecord);
  EXPECT_EQ(json::parse(*files::read_all(dir_ / "config.json"))["callDetectionMode"], "auto_record");
  stop();
}

TEST_F(MeetingEndpointsTest, PauseTogglesAndCountsThePause) {
  record(0, 0);
  EXPECT_EQ(answer(handle_meeting_pause(*rt_, request())), (json{{"ok", true}, {"paused", true}}));
  rt_->state->with([](RuntimeMutableState& s) { *s.paused_since -= std::chrono::seconds(3); });
  EXPECT_EQ(answer(handle_meeting_pause(*rt_, request())), (json{{"ok", true}, {"paused", false}}));
  EXPECT_EQ(with_state([](const RuntimeMutableState& s) { return s.paused_total_secs; }), 3u);
  EXPECT_EQ(answer(handle_meeting_stop(*rt_, request())), (json{{"ok", true}}));
  EXPECT_FALSE(rt_->audio->flags().meeting_recording.load());
}

TEST_F(MeetingEndpointsTest, IgnoreAppAddsANameOnceAndDropsTheOfferOrTheRecording) {
  rt_->config->with([](DesktopConfig& c) { c.excluded_apps = {"Zoom.us"}; });
  offer(kZoom);
  answer(handle_meeting_ignore_app(*rt_, request(json{{"appName", "  zoom.US "}})));
  EXPECT_EQ(rt_->config->copy().excluded_apps, (std::vector<std::string>{"Zoom.us"}));
  EXPECT_FALSE(with_state([](const RuntimeMutableState& s) { return s.pending_detected_call.has_value(); }));

  offer(kZoom);
  answer(handle_meeting_ignore_app(*rt_, request(json{{"appName", "  "}})));
  EXPECT_EQ(rt_->config->copy().excluded_apps.size(), 1u);
  EXPECT_FALSE(with_state([](const RuntimeMutableState& s) { return s.pending_detected_call.has_value(); }));

  ASSERT_TRUE(run(start_meeting_session(*rt_, {"Call", "Slack Huddle", "Slack", "slack", false})));
  const std::string id = active_id();
  answer(handle_meeting_ignore_app(*rt_, request(json{{"appName", "Slack"}})));
  EXPECT_EQ(rt_->config->copy().excluded_apps, (std::vector<std::string>{"Zoom.us", "Slack"}));
  EXPECT_FALSE(rt_->audio->flags().meeting_recording.load());
  EXPECT_FALSE(has_file(id + ".wav"));
  EXPECT_TRUE(rt_->call_detector->with([](const CallDetector& d) { return d.is_snoozed("slack", now_epoch_ms()); }));
}

TEST_F(MeetingEndpointsTest, BannerHideSwitchesTheBarOffOnlyForTheBooleanTrue) {
  struct Case {
    const char* name;
    std::optional<json> body;
    bool bar_after;
  };
  for (const auto& c : {Case{"no body", std::nullopt, true}, Case{"string", json{{"always", "true"}}, true},
                        Case{"false", json{{"always", false}}, true}, Case{"true", json{{"always", true}}, false}}) {
    SCOPED_TRACE(c.name);
    offer(kZoom);
    rt_->state->with([](RuntimeMutableState& s) { s.finished_meeting = FinishedMeeting{"a", "b", "t"}; });
    fake_native::take_calls();
    EXPECT_EQ(answer(handle_banner_hide(*rt_, request(c.body))), (json{{"ok", true}}));
    EXPECT_EQ(rt_->config->copy().show_floating_recording_bar, c.bar_after);
    EXPECT_TRUE(with_state([](const RuntimeMutableState& s) {
      return s.recording_banner_dismissed && s.upload_banner_dismissed && !s.finished_meeting &&
             !s.pending_detected_call;
    }));
    EXPECT_EQ(fake_native::calls().front(), "set_banner_visible(false, 296, 54)");
  }
}

TEST_F(MeetingEndpointsTest, SmallBannerAndPillButtons) {
  rt_->state->with([](RuntimeMutableState& s) {
    s.status_banner = StatusBannerMsg{"x", true};
    s.finished_meeting = FinishedMeeting{"a", "b", "t"};
    s.pill.visible = true;
  });
  page_events();
  answer(handle_dismiss_msg(*rt_, request()));
  EXPECT_FALSE(with_state([](const RuntimeMutableState& s) { return s.status_banner.has_value(); }));
  EXPECT_TRUE(page_events().empty());

  answer(handle_banner_compact(*rt_, request(json{{"compact", true}})));
  EXPECT_TRUE(with_state([](const RuntimeMutableState& s) { return s.banner_compact; }));
  answer(handle_banner_compact(*rt_, request(json{{"compact", "yes"}})));
  EXPECT_FALSE(with_state([](const RuntimeMutableState& s) { return s.banner_compact; }));

  answer(handle_open_transcript_from_banner(*rt_, request(json::object())));
  EXPECT_EQ(navigations(), (std::vector<std::string>{R"({"page":"meeting","transcriptId":""})"}));
  EXPECT_FALSE(with_state([](const RuntimeMutableState& s) { return s.finished_meeting.has_value(); }));
  answer(handle_banner_open_live(*rt_, request()));
  EXPECT_EQ(navigations(), (std::vector<std::string>{R"({"page":"live_meeting"})"}));
  answer(handle_pill_open_signin(*rt_, request()));
  EXPECT_EQ(navigations(), (std::vector<std::string>{R"({"page":"meetings"})"}));
  EXPECT_FALSE(with_state([](const RuntimeMutableState& s) { return s.pill.visible; }));

  rt_->state->with([](RuntimeMutableState& s) { s.finished_meeting = FinishedMeeting{"a", "b", "t"}; });
  answer(handle_dismiss_done(*rt_, request()));
  EXPECT_TRUE(
      with_state([](const RuntimeMutableState& s) { return !s.finished_meeting && s.upload_banner_dismissed; }));
}

TEST_F(MeetingEndpointsTest, LiveNotesKeysTargetsAndSignedOut) {
  const std::string id = record(0, 0);
  rt_->state->with([](RuntimeMutableState& s) { s.active_meeting->remote_transcript_id = "t_1"; });
  const auto notes = [&] {
    return with_state([](const RuntimeMutableState& s) {
      return std::pair{s.active_meeting->live_notes, (*s.active_live_transcript)["meetingNotes"].get<std::string>()};
    });
  };
  // Signed out: only the local copies.
  answer(handle_live_notes_save(*rt_, request(json{{"notes", "first"}, {"meetingNotes", "ignored"}})));
  EXPECT_EQ(notes(), (std::pair<std::string, std::string>{"first", "first"}));
  EXPECT_TRUE(cloud_->requests_to("/api/transcripts/t_1").empty());
  const auto on_disk = parse_spool_meta(*files::read_all(rt_->spool.meta_path(id)));
  EXPECT_EQ(on_disk->live_notes, "first");

  sign_in();
  answer(handle_live_notes_save(*rt_, request(json{{"meetingNotes", "second"}, {"transcriptId", "mtg_0123"}})));
  EXPECT_EQ(notes().first, "second");
  auto patches = cloud_->requests_to("/api/transcripts/t_1");
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(json::parse(patches[0].body)["meetingNotes"], "second");

  answer(handle_live_notes_save(*rt_, request(json{{"notes", 5}, {"transcriptId", " t_2 "}})));
  EXPECT_EQ(notes().first, "");
  EXPECT_EQ(cloud_->requests_to("/api/transcripts/t_2").size(), 1u);
  // A failed cloud call is still answered ok.
  cloud_->override_next("PATCH", "/api/transcripts/t_1", FakeReply::json(500, {{"error", "x"}}));
  EXPECT_EQ(answer(handle_live_notes_save(*rt_, request(json{{"notes", "third"}}))), (json{{"ok", true}}));
  rt_->config->with([](DesktopConfig& c) { c.session_token.reset(); });
  stop();
}

// The program's own route table on a real server, with a blocking pool of several threads as the program has.
class MeetingRouterTest : public MeetingTest {
 protected:
  MeetingRouterTest() { blocking_threads_ = 4; }
  void SetUp() override {
    MeetingTest::SetUp();
    auto port = server_.start(*async_, build_local_ui_router(*rt_));
    ASSERT_TRUE(port) << port.error().full_chain();
    port_ = *port;
  }
  void TearDown() override {
    flaky_fs_->hold_creates(false);  // a start held in its files would keep its handler, and the server, running
    server_.end();
    MeetingTest::TearDown();
  }
  std::string post(const std::string& path) const {
    return testing::http_request(port_, "POST", path,
                                 "x-orvit-desktop-token: " + rt_->ui_token + "\r\nContent-Type: application/json\r\n",
                                 "{}");
  }

  RuntimeServer server_;
  std::uint16_t port_ = 0;
};

// A double click (or the menu and an automatic start at once): two starts sent together make one recording, and
// both answers name it.
TEST_F(MeetingRouterTest, TwoStartsSentTogetherMakeOneRecordingThatBothAnswersName) {
  flaky_fs_->hold_creates(true);  // the first start stalls in making its files, the second comes meanwhile
  testing::RawConnection first(port_);
  testing::RawConnection second(port_);
  ASSERT_TRUE(first.send(post("/local-api/meeting/start")));
  ASSERT_TRUE(eventually([&] { return flaky_fs_->held_creates() == 1; }));
  ASSERT_TRUE(second.send(post("/local-api/meeting/start")));
  // The second goes as far as it is let: into a start of its own, or into the wait for the first.
  ASSERT_TRUE(
      eventually([&] { return flaky_fs_->held_creates() == 2 || rt_->meeting_lifecycle_lock->waiting() == 1; }));
  flaky_fs_->hold_creates(false);
  const auto a = first.read_response();
  const auto b = second.read_response();
  ASSERT_EQ(a.status, 200) << a.body;
  ASSERT_EQ(b.status, 200) << b.body;
  const std::string id = active_id();
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(json::parse(a.body), (json{{"ok", true}, {"sessionId", id}}));
  EXPECT_EQ(json::parse(b.body), (json{{"ok", true}, {"sessionId", id}}));
  EXPECT_EQ(entries(dir_ / "spool"), (std::vector<std::string>{id + ".meta.json", id + ".wav"}));
  const auto cancelled = testing::raw_request(port_, post("/local-api/meeting/cancel"));
  EXPECT_EQ(cancelled.status, 200);
  EXPECT_EQ(json::parse(cancelled.body), (json{{"discarded", true}, {"ok", true}}));
  EXPECT_TRUE(entries(dir_ / "spool").empty());
  EXPECT_FALSE(rt_->audio->flags().meeting_recording.load());
  // Nothing records any more (a stop from the tray came first): the answer says nothing was discarded.
  const auto again = testing::raw_request(port_, post("/local-api/meeting/cancel"));
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(json::parse(again.body), (json{{"discarded", false}, {"ok", true}}));
}

}  // namespace
}  // namespace orvit::localui
