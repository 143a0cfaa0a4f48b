// The detection cascade, the keep-alive test and the name tables of call detection.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "detect/call_detector.hpp"
#include "tests/detect/call_test_snapshots.hpp"

namespace orvit {
namespace {

using namespace call_detector;
using detect_test::input;
using detect_test::output_only;
using detect_test::Snap;

DetectedCall call(std::string key, std::string provider, std::string app, std::string title, std::string signal,
                  bool voice_note = false) {
  return {key, provider, app, title, signal, voice_note};
}

struct CascadeCase {
  std::string name;
  EnvironmentSnapshot snapshot;
  std::optional<DetectedCall> expected;
  std::vector<std::string> excluded = {};
};

TEST(CallCascade, FindsTheCallOfEachRule) {
  const std::string kInput = "coreaudio_process_input";
  const auto chrome = [] { return input("com.google.Chrome", "Google Chrome"); };
  const std::vector<CascadeCase> cases = {
      {"telegram recording alone is a voice note", Snap().client(input("ru.keepcoder.Telegram", "Telegram")).mic(),
       call("telegram", "Telegram", "Telegram", "Telegram Voice Note", kInput, true)},
      {"telegram with output is a call", Snap().client(input("ru.keepcoder.Telegram", "Telegram", true)).mic(),
       call("telegram", "Telegram", "Telegram", "Telegram Call", kInput)},
      {"chrome with a meet title",
       Snap().client(chrome()).mic().title("Meet - Weekly sync").window("Google Chrome", "Meet - Weekly sync"),
       call("google_meet", "Google Meet", "Google Chrome", "Google Meet Call", kInput)},
      {"chrome: a listed meeting title counts after the window title",
       Snap().client(chrome()).mic().title("Inbox").window("Google Chrome", "Inbox").window("Slack", "Huddle with Ann"),
       call("slack_huddle", "Slack Huddle", "Google Chrome", "Slack Huddle", kInput)},
      {"chrome without a meeting title",
       Snap().client(chrome()).mic().title("Inbox - Mail").window("Google Chrome", "Inbox - Mail"),
       call("browser_meeting", "Google Chrome", "Google Chrome", "Online Meeting (Chrome)", kInput)},
      {"firefox names itself in the fallback title", Snap().client(input("org.mozilla.firefox", "Firefox")).mic(),
       call("browser_meeting", "Firefox", "Firefox", "Online Meeting (Firefox)", kInput)},
      {"an unknown recorder", Snap().client(input("", "Voice Memos")).mic(),
       call("voice_memos", "Voice Memos", "Voice Memos", "Voice Memos Voice Note", kInput, true)},
      {"an unnamed recorder takes its bundle's last part", Snap().client(input("com.example.Recorder", "")).mic(),
       call("recorder", "Recorder", "Recorder", "Recorder Voice Note", kInput, true)},
      {"zoom's meeting companion alone", Snap().companion("ZoomCptHost"),
       call("zoom", "Zoom Meeting", "Zoom", "Zoom Meeting", "confirmed_call_process")},
      {"a meet window with the camera on", Snap().camera().title("meet.google.com/abc").front("Firefox"),
       call("google_meet", "Google Meet", "Firefox", "Google Meet Call", "browser_meeting_title")},
      {"a meet window without a frontmost application", Snap().mic().title("Google Meet"),
       call("google_meet", "Google Meet", "Browser", "Google Meet Call", "browser_meeting_title")},
      {"a teams window while a browser plays", Snap().client(output_only("", "firefox")).title("Microsoft Teams"),
       call("microsoft_teams", "Microsoft Teams", "Microsoft Teams", "Microsoft Teams Call", "window_and_audio")},
      {"a meeting window with no activity", Snap().title("Zoom Meeting"), std::nullopt},
      {"a meeting window while only a non-browser plays",
       Snap().client(output_only("", "Spotify")).title("Zoom Meeting"), std::nullopt},
      {"microphone only, slack in front", Snap().mic().front("Slack"),
       call("slack_huddle", "Slack Huddle", "Slack", "Slack Huddle Call", "mic_active_foreground")},
      {"microphone only, chrome in front without a meeting title", Snap().mic().front("Google Chrome").title("Inbox"),
       std::nullopt},
      {"microphone only, chrome in front with a listed meeting title",
       Snap().mic().front("Google Chrome").window("Google Chrome", "Inbox").window("Zoom", "whereby.com/room"),
       call("browser_meeting", "Browser", "Browser", "Online Meeting (Browser)", "mic_active_foreground")},
      {"microphone only, whatsapp running in the background", Snap().mic().front("Terminal").companion("WhatsApp"),
       call("whatsapp", "WhatsApp", "WhatsApp", "WhatsApp Call", "mic_active_companion", true)},
      {"microphone only is ignored when clients are known",
       Snap().mic().front("Slack").client(output_only("", "Spotify")), std::nullopt},
      {"this program, Siri and audio utilities never call",
       Snap()
           .client(input("com.orvit.desktop", "Orvit"))
           .client(input("", "orvit-desktop"))
           .client(input("com.apple.siri", "Siri"))
           .client(input("com.rogueamoeba.soundsource", "SoundSource"))
           .client(input("", "coreaudiod"))
           .client(input("", "Wispr Flow"))
           .mic(),
       std::nullopt},
      {"a daemon is skipped, the next client found",
       Snap().client(input("", "siri")).client(input("", "Discord")).mic(),
       call("discord_voice", "Discord Voice", "Discord", "Discord Voice Call", kInput)},
      {"nothing", Snap(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(evaluate_call_signals_with_exclusions(c.snapshot, c.excluded), c.expected);
  }
}

TEST(CallCascade, ExcludingZoomRemovesZoomFromEveryRule) {
  const std::vector<std::pair<std::string, EnvironmentSnapshot>> zoom_everywhere = {
      {"audio input", Snap().client(input("us.zoom.xos", "zoom.us")).mic()},
      {"browser tab", Snap().client(input("com.google.Chrome", "Google Chrome")).mic().title("Zoom Meeting")},
      {"companion", Snap().companion("CptHost")},
      {"meeting window", Snap().camera().title("Zoom Workplace")},
      {"microphone with zoom in front", Snap().mic().front("zoom.us")},
      {"microphone with zoom in the background", Snap().mic().companion("zoom.us")},
  };
  for (const auto& [name, snapshot] : zoom_everywhere) {
    SCOPED_TRACE(name);
    const auto found = evaluate_call_signals(snapshot);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->signature_key, "zoom");
    EXPECT_EQ(evaluate_call_signals_with_exclusions(snapshot, {"  ZOOM "}), std::nullopt);
  }
  // An excluded candidate lets the cascade go on to the next client; blank entries exclude nothing.
  const EnvironmentSnapshot both = Snap().client(input("us.zoom.xos", "zoom.us")).client(input("", "Slack")).mic();
  EXPECT_EQ(evaluate_call_signals_with_exclusions(both, {"zoom"})->signature_key, "slack_huddle");
  EXPECT_EQ(evaluate_call_signals_with_exclusions(both, {"", "  "})->signature_key, "zoom");
}

TEST(CallKeepAlive, FollowsTheSignsOfTheKnownCall) {
  const auto chrome_helper = [] { return output_only("com.google.Chrome.helper", "Google Chrome Helper (Audio)"); };
  struct Case {
    std::string name;
    EnvironmentSnapshot snapshot;
    std::string signature;
    bool alive;
  };
  const std::vector<Case> cases = {
      {"chrome output with no titles keeps meet", Snap().client(chrome_helper()), "google_meet", true},
      {"chrome output with only other titles", Snap().client(chrome_helper()).title("Inbox"), "google_meet", false},
      {"chrome output with a blank title", Snap().client(chrome_helper()).title("  ").window("Chrome", " "),
       "google_meet", true},
      {"chrome output keeps a web-hosted call", Snap().client(chrome_helper()), "zoom", true},
      {"slack output keeps its huddle whatever the titles", Snap().client(output_only("", "Slack")).title("Inbox"),
       "slack_huddle", true},
      {"slack output does not keep a browser call", Snap().client(output_only("", "Slack")), "google_meet", false},
      {"the zoom companion keeps zoom", Snap().companion("CptHost"), "zoom", true},
      {"the zoom companion keeps a browser call", Snap().companion("ZoomCptHost"), "browser_meeting", true},
      {"atmgr keeps webex", Snap().companion("atmgr"), "webex", true},
      {"atmgr does not keep slack", Snap().companion("atmgr"), "slack_huddle", false},
      {"camera with nothing titled", Snap().camera(), "facetime", true},
      {"camera with other titles", Snap().camera().window("Mail", "Inbox"), "facetime", false},
      {"camera with a listed meeting title", Snap().camera().window("Zoom", "Zoom Meeting"), "slack_huddle", true},
      {"the cascade finds a web-hosted call for a browser signature", Snap().client(input("", "zoom")).mic(),
       "browser_meeting", true},
      {"the cascade finds a browser call for a web-hosted signature",
       Snap().client(input("com.google.Chrome", "Google Chrome")).mic(), "telegram", true},
      {"another call is not this one", Snap().client(input("", "Discord")).mic(), "zoom", false},
      {"a daemon's sound proves nothing", Snap().client(output_only("", "coreaudiod")), "zoom", false},
      {"nothing", Snap(), "zoom", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_detected_session_still_alive(c.snapshot, c.signature), c.alive);
  }
}

TEST(CallIdentity, KnownApplicationsIncludingTheLinuxAliases) {
  struct Case {
    std::string bundle;
    std::string process;
    std::string key;
    std::string app;
    bool browser;
  };
  const std::vector<Case> cases = {
      // What the Linux probes report for the usual applications.
      {"us.zoom.xos", "zoom.us", "zoom", "Zoom", false},
      {"com.microsoft.teams2", "Microsoft Teams", "microsoft_teams", "Microsoft Teams", false},
      {"com.tinyspeck.slackmacgap", "Slack", "slack_huddle", "Slack", false},
      {"com.hnc.Discord", "Discord", "discord_voice", "Discord", false},
      {"ru.keepcoder.Telegram", "Telegram", "telegram", "Telegram", false},
      {"Cisco-Systems.Spark", "Webex", "webex", "Cisco Webex", false},
      {"com.google.Chrome", "Google Chrome", "google_chrome", "Google Chrome", true},
      {"com.google.Chrome", "Chromium", "google_chrome", "Google Chrome", true},
      {"org.mozilla.firefox", "Firefox", "firefox", "Firefox", true},
      {"com.microsoft.edgemac", "Microsoft Edge", "edge", "Microsoft Edge", true},
      {"com.brave.Browser", "Brave Browser", "brave", "Brave", true},
      // Other names of the table's rows.
      {"", "ZOOM", "zoom", "Zoom", false},
      {"", "slack-helper", "slack_huddle", "Slack", false},
      {"com.apple.WebKit.GPU", "", "safari", "Safari", true},
      {"", "plugin-container", "firefox", "Firefox", true},
      {"", "avconferenced", "facetime", "FaceTime", false},
      {"com.whatsapp.WhatsApp", "WhatsApp", "whatsapp", "WhatsApp", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bundle + " / " + c.process);
    const AudioClientIdentity id = normalize_audio_client_identity(c.bundle, c.process);
    EXPECT_EQ(id.signature_key, c.key);
    EXPECT_EQ(id.app_name, c.app);
    EXPECT_EQ(id.is_browser, c.browser);
  }
}

TEST(CallIdentity, UnknownApplicationsGetADisplayNameAndDerivedKey) {
  struct Case {
    std::string bundle;
    std::string process;
    std::string display;
    std::string key;
  };
  const std::vector<Case> cases = {
      {"", " Voice Memos ", "Voice Memos", "voice_memos"},
      {"", "Recorder.exe.exe", "Recorder", "recorder"},
      {"", "Notes Helper Helper", "Notes", "notes"},
      {"", "Notes Helper (Renderer)", "Notes Helper", "notes_helper"},
      {"com.example.Recorder", "", "Recorder", "recorder"},
      {"com.example.Recorder.", "  ", "Recorder", "recorder"},
      {"", "", "Microphone App", "microphone_app"},
      {"com.example..", "", "Microphone App", "microphone_app"},
      {"", "Caf\xc3\xa9 2", "Caf\xc3\xa9 2", "caf__2"},  // one "_" per code point
      {"", "A\xff", "A\xff", "a_"},
      {"", "...", "...", "___"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bundle + " / " + c.process);
    const AudioClientIdentity id = normalize_audio_client_identity(c.bundle, c.process);
    EXPECT_EQ(id.app_name, c.display);
    EXPECT_EQ(id.provider_name, c.display);
    EXPECT_EQ(id.signature_key, c.key);
    EXPECT_TRUE(id.is_voice_note_candidate);
    EXPECT_FALSE(id.is_browser);
  }
}

TEST(CallNames, ForegroundClassificationAndTitleTests) {
  const std::vector<std::pair<std::string, DictationContext>> apps = {
      {"Visual Studio Code", DictationContext::Code},
      {"Slack", DictationContext::Chat},
      {"", DictationContext::General},
      {"  ", DictationContext::General},
      {"Microsoft Word", DictationContext::Document},
      {"Outlook", DictationContext::Email},
      {"gnome-terminal-server", DictationContext::Code},
      {"Thunderbird", DictationContext::Email},
      {"Firefox", DictationContext::General},
  };
  for (const auto& [app, context] : apps) EXPECT_EQ(classify_foreground_app(app), context) << app;
  EXPECT_EQ(to_string(DictationContext::General), "general");
  EXPECT_EQ(to_string(DictationContext::Document), "document");

  EXPECT_TRUE(platform::looks_like_meeting_window_title("Meet - Weekly sync"));
  EXPECT_FALSE(platform::looks_like_meeting_window_title(" Meet - Weekly sync"));  // not trimmed
  EXPECT_TRUE(platform::looks_like_meeting_window_title("Daily HUDDLE"));
  EXPECT_FALSE(platform::looks_like_meeting_window_title("Meeting notes"));

  EXPECT_TRUE(signatures_in_same_call_class("google_meet", "browser_meeting"));
  EXPECT_TRUE(signatures_in_same_call_class("zoom", "zoom"));
  EXPECT_FALSE(signatures_in_same_call_class("zoom", "google_meet"));
  EXPECT_FALSE(is_browser_call_signature("Google_Meet"));
}

TEST(DetectedCallJson, KeepsTheSnapshotKeyOrder) {
  const DetectedCall c = call("zoom", "Zoom Meeting", "Zoom", "Zoom Meeting", "coreaudio_process_input");
  EXPECT_EQ(to_json(c).dump(),
            R"({"signatureKey":"zoom","providerName":"Zoom Meeting","appName":"Zoom","suggestedTitle":"Zoom Meeting",)"
            R"("sourceSignal":"coreaudio_process_input","isVoiceNoteCandidate":false})");
}

}  // namespace
}  // namespace orvit
