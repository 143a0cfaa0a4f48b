// The start, latch, commit and cancel of a dictation with the fakes: what the pill, the hotkey machine, the capture
// and the media key do, and when a request goes to the cloud.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>

#include "common/wake_signal.hpp"
#include "dictation/dictation_pills.hpp"
#include "tests/support/dictation_fixture/dictation_fixture.hpp"

namespace orvit {
namespace {

using ::testing::Contains;
using ::testing::Not;
using testing_support::SignedInRuntimeTest;
using A = HotkeyAction;

class DictationFlow : public SignedInRuntimeTest {
 protected:
  void hold_key() {
    rt_->hotkey_fsm->with([](HotkeyFsm& m) { m.state = HotkeyState::Holding{100}; });
  }
  bool capturing() const { return rt_->audio->flags().dictation_capturing.load(); }
  void set_fixtures(const std::function<void(fake_native::Fixtures&)>& change) {
    fake_native::Fixtures f;
    change(f);
    fake_native::set_fixtures(f);
  }
};

TEST_F(DictationFlow, ARefusedStartExplainsOnThePillAndResetsTheMachine) {
  struct Case {
    const char* name;
    bool signed_in;
    std::int32_t mic_status;
    std::string kind, label;
  };
  const Case cases[] = {
      {"signed out", false, 1, "needs_auth", "Sign in to Orvit to dictate"},
      {"microphone denied", true, 2, "needs_mic", "Microphone permission needed"},
  };
  for (const auto& c : cases) {
    rt_->config->with([&](DesktopConfig& cfg) {
      cfg.session_token = c.signed_in ? std::optional<std::string>("tok_test") : std::nullopt;
    });
    set_fixtures([&](auto& f) { f.mic_auth_status = c.mic_status; });
    hold_key();
    const auto generation = full_state().pill_generation;
    act(A::StartSpeculativeCapture);
    const auto s = full_state();
    EXPECT_EQ(s.pill.kind, c.kind) << c.name;
    EXPECT_EQ(s.pill.label, c.label) << c.name;
    EXPECT_TRUE(s.pill.visible) << c.name;
    EXPECT_FALSE(s.pill.capturing || s.pill.latched || s.pill.show_enable_paste) << c.name;
    EXPECT_GT(s.pill_generation, generation) << c.name;
    EXPECT_TRUE(machine_state().is<HotkeyState::Idle>()) << c.name;
    EXPECT_FALSE(capturing()) << c.name;
    EXPECT_EQ(audio_->streams_built(), 0u) << c.name;
  }
}

TEST_F(DictationFlow, AnUndeterminedMicrophoneIsAskedForAndTheCaptureGoesOn) {
  set_fixtures([](auto& f) { f.mic_auth_status = 0; });
  act(A::StartSpeculativeCapture);
  EXPECT_THAT(fake_native::calls(), Contains("request_mic_access()"));
  EXPECT_TRUE(capturing());
  EXPECT_EQ(full_state().pill, dictation::listening_pill(false));
}

TEST_F(DictationFlow, ACaptureFailureSetsTheStatusLineAndLeavesThePill) {
  audio_->set_devices({});
  audio_->set_default_device(std::nullopt);
  hold_key();
  const PillViewState before = full_state().pill;
  act(A::StartSpeculativeCapture);
  const auto s = full_state();
  ASSERT_TRUE(s.status_banner);
  EXPECT_EQ(s.status_banner->message, "Microphone error: No microphone input device detected");
  EXPECT_TRUE(s.status_banner->is_error);
  EXPECT_EQ(s.pill, before);
  EXPECT_TRUE(machine_state().is<HotkeyState::Idle>());
  EXPECT_FALSE(rt_->capture_streams_warm->load());
}

TEST_F(DictationFlow, StartLatchAndCommitWithoutEnoughAudioSendsNothing) {
  const std::uint64_t asleep = rt_->activity_wake->generation();
  act(A::StartSpeculativeCapture);
  EXPECT_TRUE(capturing());
  EXPECT_GT(rt_->activity_wake->generation(), asleep);  // the level loop wakes for the capture
  EXPECT_TRUE(rt_->capture_streams_warm->load());
  EXPECT_EQ(full_state().pill, dictation::listening_pill(false));
  EXPECT_EQ(full_state().pill.label, "Listening \u00B7 Release or tap Right Alt");

  act(A::LatchHandsFree);
  auto pill = full_state().pill;
  EXPECT_TRUE(pill.latched && pill.capturing && pill.visible);
  EXPECT_EQ(pill.kind, "listening");
  EXPECT_EQ(pill.label, "Hands-free \u00B7 Tap Right Alt");

  speak(2'399);  // just under 150 ms
  const std::uint64_t generation = full_state().pill_generation;
  act(A::CommitDictation);
  // The pill says why nothing is transcribed (a microphone that was slow to start delivers too little), then hides.
  pill = full_state().pill;
  EXPECT_TRUE(pill.visible);
  EXPECT_FALSE(pill.capturing || pill.latched);
  EXPECT_EQ(pill.kind, "done");
  EXPECT_EQ(pill.label, "Too little audio to transcribe");
  EXPECT_GT(full_state().pill_generation, generation);
  EXPECT_FALSE(capturing());
  EXPECT_FALSE(rt_->capture_streams_warm->load());
  EXPECT_TRUE(dictation_requests().empty());
  EXPECT_TRUE(full_state().dictation_history.empty());
}

TEST_F(DictationFlow, ALatchWithoutACaptureOnlySyncs) {
  act(A::LatchHandsFree);
  EXPECT_EQ(full_state().pill, PillViewState{});
  EXPECT_EQ(take_ui_events("state").size(), 1u);
}

TEST_F(DictationFlow, SandboxStartIsLatchedAndSaysClickDone) {
  act(A::StartSpeculativeCapture, true);
  const auto s = full_state();
  EXPECT_EQ(s.pill, dictation::listening_pill(true));
  EXPECT_EQ(s.pill.label, "Listening \u00B7 Click Done");
  EXPECT_TRUE(s.pill.latched);
  EXPECT_TRUE(s.dictation_sandbox_only);
}

TEST_F(DictationFlow, CancelDiscardsTheCaptureAndHidesThePill) {
  act(A::StartSpeculativeCapture);
  speak(8'000);
  act(A::CancelCapture);
  const auto pill = full_state().pill;
  EXPECT_FALSE(pill.visible || pill.capturing || pill.latched);
  EXPECT_FALSE(capturing());
  EXPECT_TRUE(dictation_requests().empty());
}

TEST_F(DictationFlow, MediaPausesOnlyWhenNothingElseNeedsTheAudioAndResumesAtTheEnd) {
  // `players`: what the MPRIS players answer (-1 none answers, else how many were playing and got paused).
  struct Case {
    const char* name;
    bool setting, output_active, meeting, offer;
    std::int32_t players;
    bool paused, by_key;
  };
  const Case cases[] = {
      {"all clear, no player", true, true, false, false, -1, true, true},
      {"setting off", false, true, false, false, 1, false, false},
      {"nothing plays", true, false, false, false, -1, false, false},
      {"a meeting records", true, true, true, false, 1, false, false},
      {"a call is offered", true, true, false, true, 1, false, false},
      {"a player plays", true, true, false, false, 1, true, false},
      {"players answer, none plays (a game sounds)", true, true, false, false, 0, false, false},
  };
  for (const auto end : {A::CommitDictation, A::CancelCapture}) {
    for (const auto& c : cases) {
      rt_->config->with([&](DesktopConfig& cfg) { cfg.pause_media_during_dictation = c.setting; });
      audio_->set_default_output_running(c.output_active);
      rt_->audio->shared_state()->flags.meeting_recording.store(c.meeting);
      rt_->state->with([&](RuntimeMutableState& s) {
        s.pending_detected_call.reset();
        if (c.offer)
          s.pending_detected_call = DetectedCall{"zoom", "Zoom Meeting", "zoom", "Zoom call", "audio", false};
      });
      fake_native::Fixtures f;
      f.media_players_paused = c.players;
      fake_native::set_fixtures(f);
      fake_native::take_calls();
      act(A::StartSpeculativeCapture);
      const auto count = [](const char* call) {
        const auto calls = fake_native::calls();
        return std::count(calls.begin(), calls.end(), call);
      };
      const auto media_keys = [&] { return count("send_media_play_pause()"); };
      const auto player_resumes = [&] { return count("resume_paused_media_players()"); };
      // The pause follows the pill, off the start's path.
      EXPECT_TRUE(testing_support::eventually([&] { return media_keys() == (c.by_key ? 1 : 0); })) << c.name;
      EXPECT_TRUE(testing_support::eventually([&] { return full_state().media_paused_for_dictation == c.paused; }))
          << c.name;
      act(end);
      EXPECT_TRUE(testing_support::eventually([&] { return media_keys() == (c.by_key ? 2 : 0); })) << c.name;
      EXPECT_TRUE(testing_support::eventually([&] { return player_resumes() == (c.paused ? 1 : 0); })) << c.name;
      EXPECT_FALSE(full_state().media_paused_for_dictation) << c.name;
      EXPECT_EQ(rt_->capture_streams_warm->load(), c.meeting) << c.name;
    }
  }
  rt_->audio->shared_state()->flags.meeting_recording.store(false);
}

// Players that are slow to answer hold up neither the start nor the pill; a dictation that ends before they have
// paused resumes them as soon as they have.
TEST_F(DictationFlow, ThePillShowsBeforeTheMediaPausesAndAnEndedDictationResumesWhatPausedLate) {
  rt_->config->with([](DesktopConfig& cfg) { cfg.pause_media_during_dictation = true; });
  audio_->set_default_output_running(true);
  std::promise<void> answer;
  std::shared_future<void> answered = answer.get_future().share();
  std::atomic<bool> asked{false};
  fake_native::Fixtures f;
  f.media_players_paused = 1;
  f.on_media_pause = [&asked, answered] {
    asked = true;
    answered.wait();
  };
  fake_native::set_fixtures(f);
  fake_native::take_calls();
  auto start = std::async(std::launch::async, [&] { act(A::StartSpeculativeCapture); });
  const bool start_returned = start.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  EXPECT_TRUE(start_returned) << "the start waited for the players";
  EXPECT_EQ(full_state().pill.kind, "listening");
  EXPECT_TRUE(full_state().pill.visible);
  EXPECT_TRUE(testing_support::eventually([&] { return asked.load(); }));
  EXPECT_FALSE(full_state().media_paused_for_dictation);
  if (start_returned) act(A::CancelCapture);
  answer.set_value();
  start.wait();
  if (!start_returned) act(A::CancelCapture);
  const auto resumes = [] {
    const auto calls = fake_native::calls();
    return std::count(calls.begin(), calls.end(), "resume_paused_media_players()");
  };
  EXPECT_TRUE(testing_support::eventually([&] { return resumes() == 1; }));
  EXPECT_FALSE(full_state().media_paused_for_dictation);
}

}  // namespace
}  // namespace orvit
