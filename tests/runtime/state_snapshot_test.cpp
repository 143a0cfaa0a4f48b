#include "runtime/state_snapshot.hpp"

#include <gmock/gmock.h>

#include "audio/spool_meta.hpp"
#include "common/text.hpp"
#include "runtime/desktop_runtime.hpp"
#include "tests/support/runtime_fixture/runtime_fixture.hpp"

namespace orvit {
namespace {

using std::chrono::seconds;
using testing_support::DesktopRuntimeTest;

// True when the keys of every object in `value`, at any depth, appear in sorted order in the text it was read from.
bool keys_sorted_everywhere(const ordered_json& value) {
  if (value.is_object()) {
    std::string previous;
    bool first = true;
    for (const auto& [key, item] : value.items()) {
      if (!first && key <= previous) return false;
      previous = key;
      first = false;
      if (!keys_sorted_everywhere(item)) return false;
    }
  } else if (value.is_array()) {
    for (const auto& item : value) {
      if (!keys_sorted_everywhere(item)) return false;
    }
  }
  return true;
}

SpoolSessionMeta meeting_meta(std::string title) {
  SpoolSessionMeta meta;
  meta.session_id = "mtg_0123456789ab";
  meta.title = std::move(title);
  meta.provider_name = "Zoom";
  meta.created_at = "2026-12-16T09:00:00+00:00";
  meta.updated_at = meta.created_at;
  meta.remote_transcript_id = "tx-9";
  meta.live_notes = "agenda";
  return meta;
}

TEST_F(DesktopRuntimeTest, SnapshotRightAfterStartIsTheGoldenOne) {
  const json golden = *parse_json_strict(R"({
    "activeLiveTranscript": null,
    "activeMeeting": null,
    "activeMicName": "System Default Microphone",
    "authenticated": false,
    "bannerView": {"appName": "", "compact": false, "elapsedSeconds": 0, "mode": "hidden", "paused": false,
                   "providerName": "", "subtitle": "", "title": "", "transcriptId": null},
    "captureState": "idle",
    "config": {"activeOrgId": null, "autoInjectText": true, "autoRecordDetectedCalls": true,
               "callDetectionEnabled": true, "callDetectionMode": "auto_record", "detectionConfirmMs": 1500,
               "dictationLanguage": "auto", "dictationStyle": "clean", "dictationTapMode": "hold_or_single_tap_latch",
               "excludedApps": [], "hotkey": "fn_or_right_alt", "meetingMode": "flagship",
               "minimizeToTrayOnClose": true, "pauseMediaDuringDictation": false, "preferredMicDevice": null,
               "saveDictationsToVault": false, "serverUrl": "https://cloud.orvit.example",
               "showFloatingRecordingBar": true, "stereoDualBusMeetings": true, "userEmail": null, "userName": null},
    "detectedCall": null,
    "dictationHistory": [],
    "emailMagicCodeAvailable": true,
    "glossary": [],
    "hotkeyLabel": "Right Alt",
    "inputDevices": [],
    "micSilenceWarning": false,
    "noMicWarning": false,
    "orgs": [],
    "pendingSpool": [],
    "permissions": {"accessibility": "granted", "microphone": "granted", "platform": "linux", "systemAudio": "ready"},
    "pillState": {"capturing": false, "kind": "listening", "label": "", "latched": false, "showEnablePaste": false,
                  "visible": false},
    "sessionExpired": false,
    "statusBanner": null,
    "transcripts": [],
    "uploadProgress": {"active": false, "label": "", "percent": 0},
    "user": null
  })");
  const json snapshot = rt_->build_state_json();
  EXPECT_EQ(snapshot.size(), 24u);
  EXPECT_EQ(snapshot["config"].size(), 21u);
  EXPECT_EQ(dump_compact(snapshot), dump_compact(golden));
  EXPECT_TRUE(keys_sorted_everywhere(*parse_ordered_json_strict(dump_compact(snapshot))));
}

TEST_F(DesktopRuntimeTest, SnapshotShowsTheSignInButNeverItsSecrets) {
  struct Case {
    std::optional<std::string> api_key, session_token;
  };
  const Case cases[] = {{"key-secret-1", std::nullopt}, {std::nullopt, "session-secret-2"}, {"key-3", "session-4"}};
  for (const auto& c : cases) {
    rt_->config->with([&](DesktopConfig& cfg) {
      cfg.api_key = c.api_key;
      cfg.session_token = c.session_token;
    });
    const json snapshot = rt_->build_state_json();
    const std::string text = dump_compact(snapshot);
    EXPECT_EQ(snapshot["authenticated"], true) << text;
    EXPECT_EQ(snapshot["config"].size(), 21u);
    const std::vector<std::string> secrets = {"sessionToken", "apiKey", c.api_key.value_or("sessionToken"),
                                              c.session_token.value_or("apiKey")};
    for (const auto& secret : secrets) {
      EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
  }
}

TEST_F(DesktopRuntimeTest, SnapshotCopiesTheWholeStateSortedAndStaysValidJsonOnBrokenText) {
  DictationHistoryEntry entry{"dct_0123456789", "hello", 1.5, "chat", std::nullopt, "2026-12-16T09:00:00+00:00"};
  SpoolSessionMeta pending = meeting_meta("Earlier");
  pending.session_id = "mtg_00000000000f";
  pending.status = SpoolStatus::kPendingUpload;
  rt_->audio->shared_state()->flags.system_audio_active = true;
  rt_->state->with([&](RuntimeMutableState& s) {
    s.active_meeting = meeting_meta("Weekly \xFF sync");
    s.active_meeting_app_name = "zoom\xC3";
    const auto now = std::chrono::steady_clock::now();
    s.started_at = now - seconds(100);
    s.paused_since = now - seconds(30);
    s.paused_total_secs = 10;
    s.dictation_history = {entry};
    s.pending_spool = {pending};
    s.transcripts = {json{{"id", "tx-1"}, {"title", "Bad \xE2\x82 title"}}};
    s.orgs = {json{{"id", "org-1"}}};
    s.user = json{{"email", "a@b.example"}};
    s.active_live_transcript = json{{"turns", json::array({json{{"text", "hi"}, {"speaker", 1}}})}};
    s.status_banner = StatusBannerMsg{"Saved", false};
    s.pending_detected_call =
        DetectedCall{"google_meet", "Google Meet", "Chrome\xFF", "Google Meet Call", "browser_meeting_title", false};
  });

  const std::string text = dump_compact(rt_->build_state_json());
  EXPECT_TRUE(text::is_valid_utf8(text));
  const auto reread = parse_ordered_json_strict(text);
  ASSERT_TRUE(reread) << text;
  EXPECT_TRUE(keys_sorted_everywhere(*reread));
  const json snapshot = json(*reread);
  EXPECT_EQ(snapshot["activeMeeting"], (json{{"appName", "zoom\xEF\xBF\xBD"},
                                             {"elapsedSeconds", 60},
                                             {"hasLoopback", true},
                                             {"liveNotes", "agenda"},
                                             {"paused", true},
                                             {"providerName", "Zoom"},
                                             {"remoteTranscriptId", "tx-9"},
                                             {"sessionId", "mtg_0123456789ab"},
                                             {"title", "Weekly \xEF\xBF\xBD sync"}}));
  EXPECT_EQ(snapshot["bannerView"]["mode"], "recording");
  EXPECT_EQ(snapshot["bannerView"]["paused"], true);
  EXPECT_EQ(snapshot["dictationHistory"], json::array({json(to_json(entry))}));
  EXPECT_EQ(snapshot["pendingSpool"], json::array({spool_meta_to_json(pending)}));
  EXPECT_EQ(snapshot["transcripts"][0]["title"], "Bad \xEF\xBF\xBD title");
  EXPECT_EQ(snapshot["orgs"], json::array({json{{"id", "org-1"}}}));
  EXPECT_EQ(snapshot["user"]["email"], "a@b.example");
  EXPECT_EQ(snapshot["activeLiveTranscript"]["turns"][0]["speaker"], 1);
  EXPECT_EQ(snapshot["statusBanner"], (json{{"isError", false}, {"message", "Saved"}}));
  EXPECT_EQ(snapshot["detectedCall"], (json{{"appName", "Chrome\xEF\xBF\xBD"},
                                            {"isVoiceNoteCandidate", false},
                                            {"providerName", "Google Meet"},
                                            {"signatureKey", "google_meet"},
                                            {"sourceSignal", "browser_meeting_title"},
                                            {"suggestedTitle", "Google Meet Call"}}));
}

TEST_F(DesktopRuntimeTest, SystemAudioNeedsPermissionWhileTheLastOpeningGotNone) {
  EXPECT_EQ(rt_->build_state_json()["permissions"]["systemAudio"], "ready");
  rt_->audio->shared_state()->flags.system_audio_missing = true;
  EXPECT_EQ(rt_->build_state_json()["permissions"]["systemAudio"], "needs_permission");
}

TEST(BannerView, FollowsTheRulesInOrder) {
  // Half a second in, so whole seconds stay put while the cases run.
  const auto now = std::chrono::steady_clock::now() - std::chrono::milliseconds(500);
  auto recording = [&](bool dismissed, bool paused) {
    RuntimeMutableState s;
    s.active_meeting = meeting_meta("Standup");
    s.active_meeting_app_name = "zoom.us";
    s.started_at = now - seconds(100);
    s.paused_total_secs = 10;
    if (paused) s.paused_since = now - seconds(30);
    s.recording_banner_dismissed = dismissed;
    s.banner_compact = true;
    return s;
  };
  auto uploading = [](bool dismissed) {
    RuntimeMutableState s;
    s.upload_progress = UploadProgressView{true, "Notes", 42};
    s.upload_banner_dismissed = dismissed;
    s.finished_meeting = FinishedMeeting{"Retro", "Transcript ready", "tx-5"};
    return s;
  };
  RuntimeMutableState finished;
  finished.finished_meeting = FinishedMeeting{"Retro", "Transcript ready", "tx-5"};
  const DetectedCall call{"zoom", "Zoom Meeting", "Zoom", "Zoom Meeting", "coreaudio_process_input", false};
  auto offered = [&](RuntimeMutableState s) {
    s.pending_detected_call = call;
    return s;
  };

  BannerViewState recorded;
  recorded.mode = "recording";
  recorded.title = "Standup";
  recorded.provider_name = "Zoom";
  recorded.app_name = "zoom.us";
  recorded.compact = true;
  recorded.elapsed_seconds = 90;
  recorded.transcript_id = "tx-9";
  BannerViewState paused = recorded;
  paused.paused = true;
  paused.elapsed_seconds = 60;
  BannerViewState upload;
  upload.mode = "uploading";
  upload.title = "Finalizing meeting";
  upload.subtitle = "Notes (42%)";
  BannerViewState done;
  done.mode = "done";
  done.title = "Retro";
  done.subtitle = "Transcript ready";
  done.transcript_id = "tx-5";
  const BannerViewState hidden;
  BannerViewState ask;
  ask.mode = "ask";
  ask.title = "Zoom Meeting";
  ask.subtitle = "Record both sides with speaker separation?";
  ask.provider_name = "Zoom Meeting";
  ask.app_name = "Zoom";

  struct Case {
    const char* name;
    RuntimeMutableState state;
    bool show_floating;
    BannerViewState expected;
  };
  const Case cases[] = {
      {"recording", recording(false, false), true, recorded},
      {"recording, bar off", recording(false, false), false, hidden},
      {"recording dismissed", recording(true, false), true, hidden},
      {"paused", recording(false, true), true, paused},
      {"upload shown", uploading(false), true, upload},
      {"upload with the bar off", uploading(false), false, hidden},
      {"upload dismissed", uploading(true), true, done},
      {"finished", finished, true, done},
      {"finished, bar off", finished, false, hidden},
      {"nothing", RuntimeMutableState{}, true, hidden},
      {"recording with a call offered", offered(recording(false, false)), true, recorded},
      {"upload shown with a call offered", offered(uploading(false)), true, upload},
      {"upload dismissed with a call offered", offered(uploading(true)), true, ask},
      {"call offered, bar off", offered(RuntimeMutableState{}), false, ask},
      {"finished with a call offered", offered(finished), true, ask},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DesktopRuntime::build_banner_view(c.state, c.show_floating), c.expected) << c.name;
  }
  EXPECT_EQ(to_json(hidden), *parse_json_strict(R"({"appName":"","compact":false,"elapsedSeconds":0,
      "mode":"hidden","paused":false,"providerName":"","subtitle":"","title":"","transcriptId":null})"));
}

}  // namespace
}  // namespace orvit
