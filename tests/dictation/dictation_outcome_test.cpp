// The transcription of a committed dictation with the fakes: the request, paste or copy with the clipboard restore,
// the history entry, the "done" pill, the "dictation" event, and the failures.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "common/json.hpp"
#include "common/time.hpp"
#include "dictation/dictation_pills.hpp"
#include "runtime/dictation_history.hpp"
#include "tests/support/dictation_fixture/dictation_fixture.hpp"

namespace orvit {
namespace {

using fake_cloud::FakeReply;
using ::testing::ElementsAre;
using testing_support::eventually;
using testing_support::SignedInRuntimeTest;
using A = HotkeyAction;
using namespace std::chrono_literals;

constexpr const char* kCloudText = "Hello from the fake cloud.";
constexpr std::size_t kSpeech = 38'400;  // 2.4 s at 16 kHz

class DictationOutcome : public SignedInRuntimeTest {
 protected:
  void SetUp() override {
    SignedInRuntimeTest::SetUp();
    fake_native::Fixtures f;
    f.clipboard_text = "before";
    fake_native::set_fixtures(f);
    rt_->wall_clock = [] {
      return std::chrono::system_clock::time_point(std::chrono::milliseconds(1'781'604'484'120));
    };
  }

  // A whole dictation: start, `samples` of speech, commit; then waits until the transcription has ended (the pill
  // left "transcribing").
  void dictate(std::size_t samples = kSpeech, bool sandbox_only = false) {
    act(A::StartSpeculativeCapture, sandbox_only);
    speak(samples);
    act(A::CommitDictation);
    ASSERT_TRUE(eventually([&] {
      const auto pill = full_state().pill;
      return pill.kind != "transcribing" || !pill.visible;
    }));
  }
  std::vector<std::string> clipboard_and_paste_calls() {
    std::vector<std::string> out;
    for (auto& c : fake_native::calls()) {
      if (c.find("clipboard") != std::string::npos || c.starts_with("post_paste") ||
          c.starts_with("set_pill_visible(false, 356, 60)")) {
        out.push_back(c);
      }
    }
    return out;
  }
};

TEST_F(DictationOutcome, AReplyIsPastedRecordedAnnouncedAndTheClipboardComesBack) {
  rt_->state->with([](RuntimeMutableState& s) {
    s.last_foreground_app = "Mail";
    s.dictation_context = DictationContext::Email;
  });
  dictate();

  const auto requests = dictation_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].body.starts_with("RIFF"));
  EXPECT_EQ(requests[0].query_param("contextHint"), "email");
  EXPECT_EQ(requests[0].query_param("language"), "auto");

  const auto s = full_state();
  EXPECT_EQ(s.pill, dictation::done_pill("Pasted (2.4s)"));
  ASSERT_EQ(s.dictation_history.size(), 1u);
  const DictationHistoryEntry& entry = s.dictation_history[0];
  EXPECT_TRUE(entry.id.starts_with("dct_"));
  EXPECT_EQ(entry.id.size(), 14u);
  EXPECT_EQ(entry.id.find_first_not_of("0123456789abcdef", 4), std::string::npos);
  EXPECT_EQ(entry.text, kCloudText);
  EXPECT_DOUBLE_EQ(entry.duration_seconds, 2.4);
  EXPECT_EQ(entry.context_hint, "email");
  EXPECT_EQ(entry.target_app, "Mail");
  EXPECT_EQ(entry.created_at, "2026-06-16T10:08:04.120+00:00");
  EXPECT_EQ(load_dictation_history(dir_), s.dictation_history);

  const auto events = wait_ui_events("dictation");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].data, R"({"pasted":true,"sandboxOnly":false,"text":"Hello from the fake cloud."})");

  // Hidden before the paste; the earlier text back once the paste is done.
  EXPECT_TRUE(eventually([] { return fake_native::clipboard_text() == "before"; }));
  EXPECT_THAT(clipboard_and_paste_calls(),
              ElementsAre("set_pill_visible(false, 356, 60)", "save_clipboard()",
                          R"(write_clipboard_text("Hello from the fake cloud."))", "post_paste_shortcut()",
                          "read_clipboard_text()", R"(restore_clipboard("before"))"));
}

TEST_F(DictationOutcome, WithoutAutoInjectTheTextIsOnlyCopied) {
  rt_->config->with([](DesktopConfig& c) { c.auto_inject_text = false; });
  dictate();
  EXPECT_EQ(full_state().pill, dictation::done_pill("Copied \u00B7 Ctrl+V to paste"));
  EXPECT_EQ(fake_native::clipboard_text(), kCloudText);
  EXPECT_THAT(clipboard_and_paste_calls(),
              ElementsAre("set_pill_visible(false, 356, 60)", R"(write_clipboard_text("Hello from the fake cloud."))"));
  EXPECT_EQ(wait_ui_events("dictation").at(0).data,
            R"({"pasted":false,"sandboxOnly":false,"text":"Hello from the fake cloud."})");
  EXPECT_EQ(full_state().dictation_history.size(), 1u);
}

TEST_F(DictationOutcome, WithoutTrustTheTextStaysOnTheClipboardAndNothingIsRestored) {
  fake_native::Fixtures f;
  f.clipboard_text = "before";
  f.accessibility_trusted = false;
  fake_native::set_fixtures(f);
  dictate();
  EXPECT_EQ(full_state().pill.label, "Copied \u00B7 Ctrl+V to paste");
  std::this_thread::sleep_for(600ms);  // past the restore delay, had a restore been started
  EXPECT_EQ(fake_native::clipboard_text(), kCloudText);
  EXPECT_THAT(fake_native::calls(), ::testing::Not(::testing::Contains("post_paste_shortcut()")));
}

// Ctrl+Alt of the chord may still be down when the text comes back: the paste waits for every modifier to go up.
TEST_F(DictationOutcome, ThePasteWaitsUntilNoModifierIsHeld) {
  fake_native::Fixtures f;
  f.clipboard_text = "before";
  f.modifiers_held = true;
  fake_native::set_fixtures(f);
  act(A::StartSpeculativeCapture);
  speak(kSpeech);
  act(A::CommitDictation);
  ASSERT_TRUE(eventually([] {
    const auto calls = fake_native::calls();
    return std::count(calls.begin(), calls.end(), "wait_modifiers_released(1000)") == 1;
  }));
  EXPECT_THAT(fake_native::calls(), ::testing::Not(::testing::Contains("post_paste_shortcut()")));
  fake_native::release_modifiers();
  EXPECT_TRUE(eventually([&] { return full_state().pill == dictation::done_pill("Pasted (2.4s)"); }));
  EXPECT_TRUE(eventually([] { return fake_native::clipboard_text() == "before"; }));
  EXPECT_THAT(clipboard_and_paste_calls(),
              ElementsAre("set_pill_visible(false, 356, 60)", "save_clipboard()",
                          R"(write_clipboard_text("Hello from the fake cloud."))", "post_paste_shortcut()",
                          "read_clipboard_text()", R"(restore_clipboard("before"))"));
}

TEST_F(DictationOutcome, AModifierStillHeldAfterASecondLeavesTheTextCopied) {
  fake_native::Fixtures f;
  f.clipboard_text = "before";
  f.modifiers_held = true;
  fake_native::set_fixtures(f);
  dictate();
  EXPECT_EQ(full_state().pill, dictation::done_pill("Copied \u00B7 Ctrl+V to paste"));
  EXPECT_EQ(wait_ui_events("dictation").at(0).data,
            R"({"pasted":false,"sandboxOnly":false,"text":"Hello from the fake cloud."})");
  EXPECT_EQ(fake_native::clipboard_text(), kCloudText);  // no paste, so no restore either
  EXPECT_THAT(fake_native::calls(), ::testing::Contains("wait_modifiers_released(1000)"));
  EXPECT_THAT(fake_native::calls(), ::testing::Not(::testing::Contains("post_paste_shortcut()")));
}

TEST_F(DictationOutcome, ATextTheUserCopiesRightAfterThePasteIsKept) {
  fake_native::Fixtures f;
  f.clipboard_text = "before";
  f.clipboard_after_paste = "copied by the user";
  fake_native::set_fixtures(f);
  dictate();
  // The restore has looked (its read) and left the user's text alone.
  EXPECT_TRUE(eventually([] {
    const auto calls = fake_native::calls();
    return std::count(calls.begin(), calls.end(), "read_clipboard_text()") == 1;
  }));
  EXPECT_EQ(fake_native::clipboard_text(), "copied by the user");
  EXPECT_THAT(fake_native::calls(), ::testing::Not(::testing::Contains(R"(restore_clipboard("before"))")));
}

TEST_F(DictationOutcome, SandboxTextIsShownOnlyOnThePage) {
  dictate(kSpeech, true);
  EXPECT_EQ(full_state().pill, dictation::done_pill("Pasted (2.4s)"));
  EXPECT_EQ(wait_ui_events("dictation").at(0).data,
            R"({"pasted":true,"sandboxOnly":true,"text":"Hello from the fake cloud."})");
  EXPECT_EQ(clipboard_and_paste_calls(), std::vector<std::string>{"set_pill_visible(false, 356, 60)"});
  EXPECT_EQ(fake_native::clipboard_text(), "before");
  EXPECT_FALSE(full_state().dictation_sandbox_only);
}

TEST_F(DictationOutcome, ABlankReplyHidesThePillAndRecordsNothing) {
  cloud_->override_next("POST", "/api/dictation", FakeReply::json(200, json{{"ok", true}, {"text", " \n\t "}}));
  dictate();
  const auto s = full_state();
  EXPECT_FALSE(s.pill.visible);
  EXPECT_EQ(s.pill.kind, "transcribing");
  EXPECT_TRUE(s.dictation_history.empty());
  EXPECT_FALSE(s.status_banner);
  EXPECT_TRUE(take_ui_events("dictation").empty());
  EXPECT_EQ(fake_native::clipboard_text(), "before");
}

TEST_F(DictationOutcome, AFailedRequestSetsTheDictationErrorAndRecordsNothing) {
  struct Case {
    const char* name;
    FakeReply reply;
    std::string status;
  };
  FakeReply cut = FakeReply::json(200, json{{"ok", true}, {"text", kCloudText}, {"durationSeconds", 1.0}});
  cut.cut_after_bytes = 10;
  const Case cases[] = {
      {"refusal", FakeReply::json(500, json{{"error", "Transcriber \u2014 overloaded"}}),
       "Dictation error: Transcriber - overloaded"},
      {"not JSON", FakeReply::text(200, "<<not json>>"), "Dictation error: Invalid dictation JSON response"},
      {"cut reply", cut, ""},
  };
  for (const auto& c : cases) {
    cloud_->override_next("POST", "/api/dictation", c.reply);
    rt_->state->with([](RuntimeMutableState& s) { s.status_banner.reset(); });
    dictate();
    const auto s = full_state();
    EXPECT_FALSE(s.pill.visible) << c.name;
    ASSERT_TRUE(s.status_banner) << c.name;
    EXPECT_TRUE(s.status_banner->is_error) << c.name;
    EXPECT_TRUE(s.status_banner->message.starts_with("Dictation error: ")) << c.name;
    if (!c.status.empty()) {
      EXPECT_EQ(s.status_banner->message, c.status) << c.name;
    }
    EXPECT_TRUE(s.dictation_history.empty()) << c.name;
    EXPECT_TRUE(take_ui_events("dictation").empty()) << c.name;
  }
  EXPECT_EQ(fake_native::clipboard_text(), "before");
}

TEST_F(DictationOutcome, TheHistoryKeepsTheNewestHundred) {
  std::vector<DictationHistoryEntry> full;
  for (int i = 0; i < 100; ++i) {
    full.push_back({"dct_" + std::to_string(1000000000 + i), "old " + std::to_string(i), 1.0, "general", std::nullopt,
                    "2026-01-01T00:00:00+00:00"});
  }
  rt_->state->with([&](RuntimeMutableState& s) { s.dictation_history = full; });
  dictate();
  const auto history = full_state().dictation_history;
  ASSERT_EQ(history.size(), 100u);
  EXPECT_EQ(history.front().text, kCloudText);
  EXPECT_EQ(history[1].text, "old 0");
  EXPECT_EQ(history.back().text, "old 98");
  EXPECT_EQ(load_dictation_history(dir_), history);
}

TEST_F(DictationOutcome, AFailedHistorySaveKeepsTheEntryInMemory) {
  std::filesystem::create_directory(dir_ / "dictation_history.json");  // the file cannot be replaced
  dictate();
  EXPECT_EQ(full_state().dictation_history.size(), 1u);
  EXPECT_EQ(full_state().pill, dictation::done_pill("Pasted (2.4s)"));
}

TEST_F(DictationOutcome, AnEarlierAutoHideDoesNotHideANewerPill) {
  dictate();  // "done", hidden after 1.35 s unless the pill changes
  rt_->config->with([](DesktopConfig& c) { c.session_token.reset(); });
  const auto asked_at = std::chrono::steady_clock::now();
  act(A::StartSpeculativeCapture);                               // the sign-in pill, shown for 4.2 s
  std::this_thread::sleep_for(dictation::kPastedShown + 500ms);  // past the earlier hide, which has no trace
  const auto pill = full_state().pill;
  EXPECT_EQ(pill.kind, "needs_auth");
  // A machine that stalled past the sign-in pill's own time hides it rightly.
  if (std::chrono::steady_clock::now() - asked_at < dictation::kNeedsAuthShown) {
    EXPECT_TRUE(pill.visible);
  }
}

}  // namespace
}  // namespace orvit
