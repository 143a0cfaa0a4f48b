// The pure rules of uploads, retries and meeting records.

#include "meetings/upload_rules.hpp"

#include <gtest/gtest.h>
#include <time.h>

#include "meetings/meeting_records.hpp"
#include "tests/support/runtime_fixture/runtime_test_support.hpp"

namespace orvit {
namespace {

TEST(UploadProgress, PercentTable) {
  struct Case {
    std::uint64_t done, total;
    std::uint8_t percent;
  };
  for (const Case& c :
       {Case{0, 0, 50}, Case{0, 1000, 5}, Case{500, 1000, 46}, Case{999, 1000, 92}, Case{1000, 1000, 96},
        Case{2000, 1000, 96}, Case{10, 1000, 5}, Case{99, 100, 91}, Case{200, 100, 96}, Case{1, 1000, 5}}) {
    EXPECT_EQ(upload_progress_percent(c.done, c.total), c.percent) << c.done << " of " << c.total;
  }
}

TEST(UploadRetry, CountsAndDelays) {
  EXPECT_EQ(retry_count_after_failure(7, true), 2u);
  EXPECT_EQ(retry_count_after_failure(1, true), 1u);
  EXPECT_EQ(retry_count_after_failure(0, false), 1u);
  EXPECT_EQ(retry_count_after_failure(UINT32_MAX, false), UINT32_MAX);
  const std::vector<std::pair<std::uint32_t, int>> delays = {{1, 10}, {2, 20}, {3, 40}, {4, 80}, {5, 120}, {21, 120}};
  for (const auto& [count, secs] : delays) EXPECT_EQ(upload_retry_delay(count, false).count(), secs) << count;
  EXPECT_EQ(upload_retry_delay(2, true).count(), 65);
  EXPECT_TRUE(is_rate_limited("Rate Limit exceeded"));
}

TEST(UploadRetry, FailureClassByKindStatusAndWords) {
  struct Case {
    Error error;
    std::string_view failure_class;
  };
  const std::vector<Case> cases = {
      {Error("Invalid token", ErrorKind::kHttpStatus, 401), "auth"},
      {Error("Unauthorized", ErrorKind::kHttpStatus, 401), "auth"},
      {Error("Payment required", ErrorKind::kHttpStatus, 402), "quota"},
      {Error("Upload chunk 401 failed: Cloud server error (HTTP 500)", ErrorKind::kHttpStatus, 500), "http"},
      {Error("Sign in to Orvit Desktop first"), "auth"},
      {Error("Monthly quota reached", ErrorKind::kHttpStatus, 403), "quota"},
      {Error("Please UPGRADE", ErrorKind::kHttpStatus, 400), "quota"},
      {Error("Failed reaching the service 401 times", ErrorKind::kTransport), "transport"},
      {Error("Unexpected reply", ErrorKind::kParse), "http"},
      {Error("Failed opening the recording", ErrorKind::kIo), "io"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(upload_failure_class_name(classify_upload_failure(c.error)), c.failure_class) << c.error.message();
  }
  // The stored-text rule of records without a class still reads digits.
  EXPECT_TRUE(is_auth_or_quota_error("HTTP 401"));
  EXPECT_FALSE(is_auth_or_quota_error(std::nullopt));
  EXPECT_FALSE(is_auth_or_quota_error("Service busy"));
}

TEST(UploadRetry, ALiveMeetingIsGoneOnA404OrNotFound) {
  EXPECT_TRUE(live_meeting_is_gone(Error("Gone", ErrorKind::kHttpStatus, 404)));
  EXPECT_TRUE(live_meeting_is_gone(Error("Live meeting Not Found", ErrorKind::kHttpStatus, 400)));
  EXPECT_FALSE(live_meeting_is_gone(Error("Upload chunk 404 failed: busy", ErrorKind::kHttpStatus, 500)));
  EXPECT_FALSE(live_meeting_is_gone(Error("Internal error", ErrorKind::kHttpStatus, 500)));
}

SpoolSessionMeta session(std::string id, std::uint32_t retries, std::optional<std::string> error = std::nullopt,
                         std::optional<std::string> failure_class = std::nullopt) {
  SpoolSessionMeta m;
  m.session_id = std::move(id);
  m.retry_count = retries;
  m.last_error = std::move(error);
  m.last_failure_class = std::move(failure_class);
  return m;
}

TEST(UploadRetry, PicksTheFirstRetryableSession) {
  const std::vector<SpoolSessionMeta> list = {session("a", 25), session("b", 3, "quota exceeded"), session("c", 4),
                                              session("d", 0)};
  EXPECT_EQ(find_retryable_spool_session(list)->session_id, "c");
  EXPECT_EQ(next_session_after_upload(list, "c")->session_id, "d");
  EXPECT_FALSE(find_retryable_spool_session({session("a", 20), session("b", 0, "HTTP 402")}));
  EXPECT_EQ(find_retryable_spool_session({session("a", 19)})->session_id, "a");
}

// The stored class decides, not the cleaned text; a record of an older version (no class) is read by its text.
TEST(UploadRetry, TheStoredClassDecidesAndANewCredentialClearsIt) {
  const std::vector<SpoolSessionMeta> list = {
      session("a", 1, "Unauthorized", "auth"), session("b", 1, "Upgrade needed", "quota"),
      session("c", 1, "Upload chunk 401 failed: busy", "http"), session("d", 1, "HTTP 401")};
  EXPECT_EQ(find_retryable_spool_session(list)->session_id, "c");
  std::vector<std::string> cleared;
  for (const SpoolSessionMeta& before : list) {
    SpoolSessionMeta m = before;
    if (!clear_credential_refusal(m)) {
      EXPECT_EQ(m, before) << "changed although not refused";
      continue;
    }
    cleared.push_back(m.session_id);
    EXPECT_EQ(m.retry_count, 0u);
    EXPECT_FALSE(m.last_error);
    EXPECT_FALSE(m.last_failure_class);
    EXPECT_EQ(find_retryable_spool_session({m})->session_id, m.session_id);
  }
  EXPECT_EQ(cleared, (std::vector<std::string>{"a", "b", "d"}));
}

TEST(MeetingRecords, MergeTable) {
  SpoolSessionMeta engine;
  engine.title = "Engine title";
  engine.staged_upload_id = "up_engine";
  engine.staged_byte_cursor = 1000;
  engine.staged_chunk_index = 1;
  SpoolSessionMeta state = engine;
  state.title = "Edited title";
  state.live_notes = "notes";
  state.remote_transcript_id = "live_1";
  state.staged_upload_id = "up_state";
  state.staged_byte_cursor = 3000;
  state.staged_chunk_index = 3;

  const auto stop = merge_state_copy(engine, state, MergeRule::kStop);
  EXPECT_EQ(stop.title, "Edited title");
  EXPECT_EQ(stop.live_notes, "notes");
  EXPECT_EQ(stop.remote_transcript_id, "live_1");
  EXPECT_EQ(stop.staged_upload_id, "up_engine");
  EXPECT_EQ(stop.staged_byte_cursor, 3000u);
  EXPECT_EQ(stop.staged_chunk_index, 3u);

  const auto quit = merge_state_copy(engine, state, MergeRule::kQuit);
  EXPECT_EQ(quit.staged_upload_id, "up_engine");
  EXPECT_EQ(quit.staged_byte_cursor, 1000u);
  EXPECT_EQ(quit.staged_chunk_index, 1u);

  SpoolSessionMeta own = engine;
  own.live_notes = "engine notes";
  own.remote_transcript_id = "live_engine";
  own.staged_upload_id.reset();
  const auto kept = merge_state_copy(own, state, MergeRule::kStop);
  EXPECT_EQ(kept.live_notes, "engine notes");
  EXPECT_EQ(kept.remote_transcript_id, "live_engine");
  EXPECT_EQ(kept.staged_upload_id, "up_state");
  EXPECT_EQ(kept.staged_byte_cursor, 3000u);
  state.staged_byte_cursor = 10;
  EXPECT_EQ(merge_state_copy(engine, state, MergeRule::kStop).staged_byte_cursor, 1000u);
}

TEST(MeetingRecords, TranscriptListFilters) {
  EXPECT_FALSE(keep_other_transcript_ids(json{{"id", "t1"}}, "t1"));
  EXPECT_TRUE(keep_other_transcript_ids(json{{"id", "t2"}}, "t1"));
  EXPECT_TRUE(keep_other_transcript_ids(json{{"id", 1}}, "1"));
  EXPECT_TRUE(keep_other_transcript_ids(json("t1"), "t1"));
  std::vector<json> list = {json{{"id", "a"}}, json{{"id", "b"}}, json{{"id", 1}}};
  remove_transcript(list, "a");
  EXPECT_EQ(list, (std::vector<json>{json{{"id", "b"}}, json{{"id", 1}}}));
}

TEST(DefaultMeetingTitle, IsTheLocalTimeAsHoursAndMinutes) {
  const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1'797'429'959));  // 14:05:59 UTC
  struct Case {
    const char* tz;
    const char* title;
  };
  for (const Case c : {Case{"UTC", "Meeting 14:05"}, Case{"Asia/Kolkata", "Meeting 19:35"}}) {
    testing_support::ScopedEnv tz("TZ", c.tz);
    tzset();
    EXPECT_EQ(default_meeting_title(at), c.title) << c.tz;
  }
  tzset();
}

}  // namespace
}  // namespace orvit
