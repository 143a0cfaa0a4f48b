// Start, stop, cancel, pause and quit of a recording on the fake audio backend, spool and cloud.

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <condition_variable>
#include <mutex>

#include "common/async_mutex.hpp"
#include "common/files.hpp"
#include "meetings/meeting_monitor.hpp"
#include "meetings/meeting_ops.hpp"
#include "meetings/spool_tasks.hpp"
#include "tests/support/meeting_fixture/meeting_fixture.hpp"

namespace orvit {
namespace {

using testing_support::eventually;
using testing_support::MeetingTest;

TEST_F(MeetingTest, AStartWhileRecordingChangesNothing) {
  const std::string id = record(8'000, 500);
  page_events();
  auto again = run(start_meeting_session(*rt_, {"Other", "Menu Bar", "", std::nullopt, false}));
  EXPECT_TRUE(again);
  EXPECT_EQ(active_id(), id);
  EXPECT_TRUE(page_events().empty());
  const auto spool_files = entries(dir_ / "spool");
  EXPECT_EQ(spool_files, (std::vector<std::string>{id + ".meta.json", id + ".wav"}));
  run(stop_meeting_internal(*rt_, true, timing_));
}

TEST_F(MeetingTest, AStartSignedOutRecordsWithTheInitialLiveTranscriptAndAsksForTheMicrophone) {
  fake_native::set_fixtures({.mic_auth_status = 0});
  const std::string id = record(0, 0, "Planning");
  EXPECT_TRUE(rt_->audio->flags().meeting_recording.load());
  const json live = with_state([](const RuntimeMutableState& s) { return *s.active_live_transcript; });
  EXPECT_EQ(live["id"], id);
  EXPECT_EQ(live["title"], "Planning");
  EXPECT_EQ(live["isLive"], true);
  EXPECT_EQ(live["sourceType"], "desktop_meeting");
  EXPECT_EQ(live["sourcePlatform"], "Desktop Meeting");
  EXPECT_EQ(live["speakerNames"], (json{{"A", "You"}}));
  EXPECT_EQ(live["segments"], json::array());
  EXPECT_EQ(live.size(), 10u);
  const auto calls = fake_native::calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "request_mic_access()"), calls.end());
  EXPECT_TRUE(cloud_->requests().empty());
  run(stop_meeting_internal(*rt_, true, timing_));
}

TEST_F(MeetingTest, AFailedStartLeavesTheStateAlone) {
  audio_->set_devices({});
  audio_->set_default_device(std::nullopt);
  page_events();
  auto started = run(start_meeting_session(*rt_, {"T", "Desktop Meeting", "", std::nullopt, false}));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message(), "No microphone input device detected");
  EXPECT_EQ(active_id(), "");
  EXPECT_TRUE(page_events().empty());
}

// Which stops keep a recording: forced or not, its length, speech, and whether its WAV could be read.
TEST_F(MeetingTest, StopTableKeepsAllButShortSilentAutomaticStops) {
  struct Case {
    const char* name;
    bool forced;
    std::size_t samples;
    std::int16_t level;
    bool unreadable;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"3.9 s silent, automatic", false, 62'400, 0, false, false},
      {"3.9 s with speech, automatic", false, 62'400, 1'000, false, true},
      {"4.0 s silent, automatic", false, 64'000, 0, false, true},
      {"1 s silent, by the user", true, kSamplesPerSecond, 0, false, true},
      {"3.9 s silent, WAV not openable", false, 62'400, 0, true, true},
  };
  sign_in();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string remote = cloud_->create_live_meeting("Standup");
    const std::string staged = cloud_->stage_upload_session(std::string(64'000, 'x'), {64'000});
    refuse_next_live_start();  // the case's own live meeting stands in for the one the start would open
    const std::string id = record(c.samples, c.level);
    rt_->state->with([&](RuntimeMutableState& s) {
      s.active_meeting->remote_transcript_id = remote;
      s.active_meeting->staged_upload_id = staged;
      s.transcripts = {json{{"id", remote}}, json{{"id", "t_other"}}};
    });
    if (c.unreadable) flaky_fs_->make_unreadable(id + ".wav");
    rt_->set_clean_status("before", false);
    // Hold the upload back: a kept session is only checked for being pending.
    cloud_->override_next("POST", "/api/meetings/live/{}/finalize", fake_cloud::FakeReply::json(500, {{"error", "x"}}));
    run(stop_meeting_internal(*rt_, c.forced, timing_));
    EXPECT_EQ(active_id(), "");
    ASSERT_TRUE(eventually([&] { return !uploading(); }));
    const auto cached = with_state([](const RuntimeMutableState& s) { return s.transcripts; });
    if (c.kept) {
      EXPECT_TRUE(has_file(id + ".wav"));
      EXPECT_EQ(cached.size(), 2u);
      EXPECT_FALSE(cloud_->upload_session(staged)->deleted);
    } else {
      EXPECT_FALSE(has_file(id + ".wav"));
      EXPECT_FALSE(has_file(id + ".meta.json"));
      EXPECT_EQ(cached, (std::vector<json>{json{{"id", "t_other"}}}));
      EXPECT_EQ(with_state([](const RuntimeMutableState& s) { return s.status_banner; }),
                (StatusBannerMsg{"before", false}));
      EXPECT_TRUE(eventually([&] { return cloud_->upload_session(staged)->deleted; }));
      EXPECT_TRUE(eventually([&] { return !cloud_->transcript(remote); }));
      EXPECT_TRUE(cloud_->requests_to("/api/meetings/live/" + remote + "/finalize").empty());
    }
    cloud_->clear_overrides();
  }
}

TEST_F(MeetingTest, AStopSignedOutSavesOfflineWithTheTitleFromTheState) {
  const std::string id = record(kSamplesPerSecond, 800, "Old title");
  rt_->state->with([](RuntimeMutableState& s) { s.active_meeting->title = "Board review"; });
  run(stop_and_upload_meeting(*rt_, timing_));
  EXPECT_EQ(with_state([](const RuntimeMutableState& s) { return s.status_banner; }),
            (StatusBannerMsg{"Saved 'Board review' offline. Sign in to sync and generate summary.", false}));
  const auto pending = with_state([](const RuntimeMutableState& s) { return s.pending_spool; });
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].session_id, id);
  EXPECT_EQ(pending[0].title, "Board review");
  EXPECT_EQ(pending[0].status, SpoolStatus::kPendingUpload);
  EXPECT_TRUE(cloud_->requests().empty());
}

// The disk is full at the stop: the stop is answered, the meeting leaves the live view and the status says why the
// recording is not saved yet; a start meanwhile is refused with the same reason. Once writes work, the recording is
// saved pending with the state's title and the usual status follows.
TEST_F(MeetingTest, AStopOnAFullDiskAnswersAndSavesTheRecordingOnceWritesWork) {
  const std::string id = record(kSamplesPerSecond, kSpeech, "Old title");
  rt_->state->with([](RuntimeMutableState& s) { s.active_meeting->title = "Board review"; });
  auto status = [&] {
    return with_state([](const RuntimeMutableState& s) { return s.status_banner.value_or(StatusBannerMsg{}); });
  };
  flaky_fs_->fail_writes(true);  // the final metadata cannot be written
  run(stop_and_upload_meeting(*rt_, timing_));
  EXPECT_EQ(active_id(), "");
  EXPECT_TRUE(status().is_error);
  EXPECT_TRUE(status().message.starts_with("Recording is not saved yet: ")) << status().message;
  EXPECT_EQ(parse_spool_meta(*files::read_all(rt_->spool.meta_path(id)))->status, SpoolStatus::kRecording);
  auto refused = run(start_meeting_session(*rt_, {"Next", "Desktop Meeting", "", std::nullopt, false}));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("Recording is not saved yet: ")) << refused.error().message();
  EXPECT_EQ(active_id(), "");

  flaky_fs_->fail_writes(false);
  ASSERT_TRUE(eventually([&] {
    return status() == StatusBannerMsg{"Saved 'Board review' offline. Sign in to sync and generate summary.", false};
  })) << status().message;
  const auto pending = with_state([](const RuntimeMutableState& s) { return s.pending_spool; });
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].session_id, id);
  EXPECT_EQ(pending[0].status, SpoolStatus::kPendingUpload);
  EXPECT_EQ(entries(dir_ / "spool"), (std::vector<std::string>{id + ".meta.json", id + ".wav"})) << "no temporary";
}

TEST_F(MeetingTest, AStopWithoutARecordingBroadcastsNothing) {
  page_events();
  run(stop_meeting_internal(*rt_, false, timing_));
  EXPECT_TRUE(page_events().empty());
}

TEST_F(MeetingTest, AStopTellsTheLiveStreamToStopBeforeTheEngineStops) {
  record(kSamplesPerSecond, 800);
  auto stop = WatchValue<bool>::create(false);
  bool recording_when_stopped = false;
  stop->set_waker([&] { recording_when_stopped = rt_->audio->flags().meeting_recording.load(); });
  rt_->state->with([&](RuntimeMutableState& s) { s.live_stream_stop = stop; });
  run(stop_meeting_internal(*rt_, true, timing_));
  EXPECT_TRUE(stop->get());
  EXPECT_TRUE(recording_when_stopped);
  EXPECT_FALSE(with_state([](const RuntimeMutableState& s) { return s.live_stream_stop.has_value(); }));
}

TEST_F(MeetingTest, CancelDiscardsTheRecordingAndSnoozesOnlyADetectedCall) {
  sign_in();
  for (const bool detected : {false, true}) {
    SCOPED_TRACE(detected ? "detected call" : "manual meeting");
    const auto signature = detected ? std::optional<std::string>("zoom") : std::nullopt;
    ASSERT_TRUE(run(start_meeting_session(*rt_, {"Call", "Zoom Meeting", "zoom.us", signature, false})));
    const std::string id = active_id();
    audio_->feed_i16(kMic, std::vector<std::int16_t>(8'000, 900));
    run(cancel_and_discard_meeting(*rt_));
    EXPECT_FALSE(has_file(id + ".wav"));
    EXPECT_FALSE(has_file(id + ".meta.json"));
    EXPECT_EQ(active_id(), "");
    const auto snoozed = rt_->call_detector->with([](CallDetector& d) { return d.is_snoozed("zoom", now_epoch_ms()); });
    EXPECT_EQ(snoozed, detected);
  }
}

TEST_F(MeetingTest, PauseTogglesAndBooksWholePausedSeconds) {
  record(0, 0);
  EXPECT_TRUE(toggle_meeting_pause(*rt_));
  EXPECT_TRUE(rt_->audio->flags().meeting_paused.load());
  rt_->state->with([](RuntimeMutableState& s) { *s.paused_since -= std::chrono::milliseconds(2'500); });
  EXPECT_FALSE(toggle_meeting_pause(*rt_));
  EXPECT_EQ(with_state([](const RuntimeMutableState& s) { return s.paused_total_secs; }), 2u);
  EXPECT_FALSE(with_state([](const RuntimeMutableState& s) { return s.paused_since.has_value(); }));
  run(stop_meeting_internal(*rt_, true, timing_));
  // Without a meeting the flag still flips.
  EXPECT_TRUE(toggle_meeting_pause(*rt_));
  EXPECT_FALSE(toggle_meeting_pause(*rt_));
}

TEST_F(MeetingTest, CancelUploadFreesTheSlotAndHidesTheBanner) {
  rt_->state->with([](RuntimeMutableState& s) {
    s.upload_progress = UploadProgressView{true, "x", 40};
    s.uploading_session_id = "mtg_000000000001";
  });
  fake_native::take_calls();
  page_events();
  cancel_active_upload(*rt_);
  EXPECT_FALSE(uploading());
  EXPECT_EQ(with_state([](const RuntimeMutableState& s) { return s.upload_progress; }), UploadProgressView{});
  EXPECT_TRUE(with_state([](const RuntimeMutableState& s) { return s.upload_banner_dismissed; }));
  const auto calls = fake_native::calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), "set_banner_visible(false, 296, 54)");
  EXPECT_FALSE(page_events().empty());
}

TEST_F(MeetingTest, QuitKeepsTheRecordingPendingAndSealsOnlyAStagedUploadWithChunks) {
  sign_in();
  struct Case {
    const char* name;
    std::uint64_t chunk_index;
    bool service_silent;
    std::size_t seals;
  };
  for (const Case& c : {Case{"no chunk staged", 0, false, 0}, Case{"one chunk staged", 1, false, 1},
                        Case{"silent service", 1, true, 0}}) {
    SCOPED_TRACE(c.name);
    const std::string staged = cloud_->stage_upload_session(std::string(64'000, 'x'), {64'000});
    refuse_next_live_start();
    const std::string id = record(kSamplesPerSecond, 700, "Quit test");
    rt_->state->with([&](RuntimeMutableState& s) {
      s.active_meeting->staged_upload_id = staged;
      s.active_meeting->staged_chunk_index = c.chunk_index;
      s.active_meeting->staged_byte_cursor = 64'000;
    });
    if (c.service_silent) {
      fake_cloud::FakeReply stall;
      stall.stall_before_head = true;
      cloud_->override_next("POST", "/api/uploads/" + staged + "/seal", stall);
    }
    page_events();
    run(graceful_shutdown_active_meeting(*rt_, timing_));  // with a silent service, the 300 ms limit ends it
    EXPECT_FALSE(rt_->audio->flags().meeting_recording.load());
    EXPECT_EQ(cloud_->upload_session(staged)->seals.size(), c.seals);
    EXPECT_TRUE(page_events().empty());
    const auto listed = run(list_pending_sessions(*rt_));
    const auto it = std::find_if(listed.begin(), listed.end(), [&](const auto& m) { return m.session_id == id; });
    ASSERT_NE(it, listed.end());
    EXPECT_EQ(it->staged_upload_id, staged);
    EXPECT_EQ(it->staged_chunk_index, c.chunk_index);
    if (c.service_silent) {
      EXPECT_TRUE(eventually([&] { return cloud_->client_aborts() > 0; }));
    }
    cloud_->clear_overrides();
    rt_->state->with([](RuntimeMutableState& s) { s.active_meeting.reset(); });
  }
  // Nothing records: the quit returns at once.
  const auto requests = cloud_->requests().size();
  run(graceful_shutdown_active_meeting(*rt_, timing_));
  EXPECT_EQ(cloud_->requests().size(), requests);
}

// As the program runs them: several threads in the blocking pool, so engine calls of overlapping operations may
// run side by side.
class OverlappingMeetingTest : public MeetingTest {
 protected:
  OverlappingMeetingTest() { blocking_threads_ = 4; }

  template <class T>
  std::future<T> spawn(boost::asio::awaitable<T> task) {
    return boost::asio::co_spawn(async_->io(), std::move(task), boost::asio::use_future);
  }
  static boost::asio::awaitable<void> then_note(boost::asio::awaitable<void> task, std::atomic<bool>& ended) {
    co_await std::move(task);
    ended = true;
  }
};

// A stop or a cancel sent while a start still runs (its session's files not yet made) waits for that start and
// then ends what it began: nothing records afterwards, the microphone is let go and the state shows no meeting.
TEST_F(OverlappingMeetingTest, AStopOrCancelDuringAStartEndsTheMeetingThatStartBegan) {
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancel" : "stop");
    flaky_fs_->hold_creates(true);
    auto start = spawn(start_meeting_session(*rt_, {"Standup", "Desktop Meeting", "", std::nullopt, false}));
    ASSERT_TRUE(eventually([&] { return flaky_fs_->held_creates() == 1; }));
    std::atomic<bool> ended{false};
    auto end =
        spawn(then_note(cancel ? cancel_and_discard_meeting(*rt_) : stop_and_upload_meeting(*rt_, timing_), ended));
    // The stop goes as far as it is let: to its end when nothing holds it back, else into the wait for the start.
    ASSERT_TRUE(eventually([&] { return ended.load() || rt_->meeting_lifecycle_lock->waiting() == 1; }));
    flaky_fs_->hold_creates(false);
    ASSERT_TRUE(start.get());
    end.get();
    EXPECT_FALSE(rt_->audio->flags().meeting_recording.load());
    EXPECT_EQ(active_id(), "");
    EXPECT_TRUE(eventually([&] { return audio_->playing_streams(kMic) == 0; }));
    const auto files = entries(dir_ / "spool");
    if (cancel) {
      EXPECT_TRUE(files.empty());
    } else {
      // The one session, finalized: it waits for its upload.
      ASSERT_EQ(files.size(), 2u);
      const std::string id = files[1].substr(0, files[1].size() - 4);
      EXPECT_EQ(files[0], id + ".meta.json");
      const auto meta = parse_spool_meta(*files::read_all(rt_->spool.meta_path(id)));
      ASSERT_TRUE(meta);
      EXPECT_EQ(meta->status, SpoolStatus::kPendingUpload);
      ASSERT_TRUE(rt_->spool.discard_session(id));
    }
  }
}

// What reads the recording flag decides under the lifecycle lock, so a start in progress is never missed: a sleep
// notice stops the meeting that start began, and the tray's toggle stops it rather than starting a second one.
TEST_F(OverlappingMeetingTest, ASleepNoticeOrTheTrayToggleDuringAStartStopsTheMeetingThatStartBegan) {
  for (const bool sleep : {false, true}) {
    SCOPED_TRACE(sleep ? "sleep notice" : "tray toggle");
    flaky_fs_->hold_creates(true);
    auto start = spawn(start_meeting_session(*rt_, {"Standup", "Desktop Meeting", "", std::nullopt, false}));
    ASSERT_TRUE(eventually([&] { return flaky_fs_->held_creates() == 1; }));
    fake_native::Fixtures fixtures;
    fixtures.system_will_sleep = sleep;
    fake_native::set_fixtures(fixtures);
    std::future<bool> stopped =
        sleep ? spawn(stop_recording_for_sleep(*rt_, timing_))
              : spawn(toggle_meeting_recording(*rt_, {"Menu", "Menu Bar", "", std::nullopt, false}, timing_));
    ASSERT_TRUE(eventually([&] {
      return stopped.wait_for(std::chrono::seconds(0)) == std::future_status::ready ||
             rt_->meeting_lifecycle_lock->waiting() == 1;
    }));
    flaky_fs_->hold_creates(false);
    ASSERT_TRUE(start.get());
    EXPECT_EQ(stopped.get(), sleep) << "the sleep stop stopped; the toggle did not start";
    EXPECT_FALSE(rt_->audio->flags().meeting_recording.load());
    EXPECT_EQ(active_id(), "");
    const auto files = entries(dir_ / "spool");
    if (sleep) {
      EXPECT_TRUE(files.empty()) << "an automatic stop drops a short silent recording";
    } else {
      ASSERT_EQ(files.size(), 2u) << "one session, kept by the user's stop";
      ASSERT_TRUE(rt_->spool.discard_session(files[0].substr(0, files[0].find('.'))));
    }
  }
}

// Answers a Zoom call that records; while held, a poll waits in its probe of the audio clients until the release.
class HeldCallProbe final : public EnvironmentProbe {
 public:
  std::optional<std::string> audio_processes_json() override {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !held_; });
    --waiting_;
    return R"([{"pid": 51, "bundleId": "us.zoom.xos", "processName": "zoom.us", "runningInput": true,
               "runningOutput": true}])";
  }
  std::optional<std::string> companion_processes_json() override { return "[]"; }
  std::optional<std::string> window_list_json() override { return "[]"; }
  bool camera_running_somewhere() override { return false; }
  std::string system_audio_permission() override { return "ready"; }
  bool default_mic_running_somewhere() override { return false; }

  void hold(bool held) {
    std::lock_guard lock(mutex_);
    held_ = held;
    changed_.notify_all();
  }
  int waiting() {
    std::lock_guard lock(mutex_);
    return waiting_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  int waiting_ = 0;
};

// The monitor's tick reads the recording flag under the lifecycle lock, so a start that runs beside it is never
// missed: whether the start still holds the lock when the tick comes to it, begins and ends while the tick's probes
// run, or comes between the tick's read of the flag and what it does (held there by the detector's clock), the tick
// offers no call beside the meeting that start began, and its automatic start begins no second meeting.
TEST_F(OverlappingMeetingTest, AMonitorTickBesideAStartOffersNoCallAndStartsNoSecondMeeting) {
  enum class StartRuns { kHoldingTheLock, kDuringTheProbes, kAfterTheRead };
  struct Case {
    const char* name;
    CallDetectionMode mode;
    StartRuns start_runs;
  };
  const Case cases[] = {
      {"ask, the start holds the lock", CallDetectionMode::AskPopup, StartRuns::kHoldingTheLock},
      {"ask, the start runs during the probes", CallDetectionMode::AskPopup, StartRuns::kDuringTheProbes},
      {"ask, the start comes after the read", CallDetectionMode::AskPopup, StartRuns::kAfterTheRead},
      {"auto-record, the start holds the lock", CallDetectionMode::AutoRecord, StartRuns::kHoldingTheLock},
      {"auto-record, the start runs during the probes", CallDetectionMode::AutoRecord, StartRuns::kDuringTheProbes},
      {"auto-record, the start comes after the read", CallDetectionMode::AutoRecord, StartRuns::kAfterTheRead},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rt_->config->with([&](DesktopConfig& config) {
      config.call_detection_enabled = true;
      config.call_detection_mode = c.mode;
      config.detection_confirm_ms = 0;
    });
    rt_->call_detector->with([](CallDetector& detector) { detector = CallDetector(); });
    const MeetingStartRequest request{"Standup", "Desktop Meeting", "", std::nullopt, false};
    std::future<Status> start;
    auto probe = std::make_shared<HeldCallProbe>();
    MeetingMonitorOptions options;
    options.probe = probe;
    options.list_processes = [] { return std::vector<proc::ProcessEntry>{}; };
    // The detector's clock is read after the flag and before the offer or the automatic start.
    // The start runs to its end there, or, when the tick holds the lock (nothing else does), into the wait for it.
    options.now_epoch_ms = [&, armed = c.start_runs == StartRuns::kAfterTheRead]() mutable -> std::uint64_t {
      if (std::exchange(armed, false)) {
        const bool tick_holds_the_lock = !rt_->meeting_lifecycle_lock->try_lock().owns_lock();
        start = spawn(start_meeting_session(*rt_, request));
        EXPECT_TRUE(eventually([&] {
          return tick_holds_the_lock ? rt_->meeting_lifecycle_lock->waiting() == 1
                                     : start.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        }));
      }
      return 0;
    };
    MeetingMonitor monitor(*rt_, options);

    std::future<void> tick;
    switch (c.start_runs) {
      case StartRuns::kHoldingTheLock:
        flaky_fs_->hold_creates(true);
        start = spawn(start_meeting_session(*rt_, request));
        ASSERT_TRUE(eventually([&] { return flaky_fs_->held_creates() == 1; }));
        tick = spawn(monitor.tick());
        // The tick goes as far as it is let: to its end, or into the wait for the lock the start holds.
        ASSERT_TRUE(eventually([&] {
          return tick.wait_for(std::chrono::seconds(0)) == std::future_status::ready ||
                 rt_->meeting_lifecycle_lock->waiting() == 1;
        }));
        flaky_fs_->hold_creates(false);
        break;
      case StartRuns::kDuringTheProbes:
        probe->hold(true);
        tick = spawn(monitor.tick());
        ASSERT_TRUE(eventually([&] { return probe->waiting() == 1; }));
        start = spawn(start_meeting_session(*rt_, request));
        ASSERT_TRUE(start.wait_for(std::chrono::seconds(30)) == std::future_status::ready);
        probe->hold(false);
        break;
      case StartRuns::kAfterTheRead:
        tick = spawn(monitor.tick());
        break;
    }
    tick.get();
    ASSERT_TRUE(start.valid()) << "the tick did not come to its action";
    ASSERT_TRUE(start.get());

    EXPECT_TRUE(rt_->audio->flags().meeting_recording.load());
    EXPECT_FALSE(with_state([](const RuntimeMutableState& s) { return s.pending_detected_call.has_value(); }))
        << "a call offered beside the recording";
    const auto files = entries(dir_ / "spool");
    EXPECT_EQ(files.size(), 2u) << "one session";
    EXPECT_EQ(files.empty() ? "" : files[0], active_id() + ".meta.json");
    spawn(cancel_and_discard_meeting(*rt_)).get();
    rt_->state->with([](RuntimeMutableState& s) { s.pending_detected_call.reset(); });
    ASSERT_TRUE(entries(dir_ / "spool").empty());
  }
}

}  // namespace
}  // namespace orvit
