// The live cloud meeting: the event merge into the live transcript, the chunk-append step against the fake cloud,
// and the single live start when the start at the recording's beginning is slow.

#include "meetings/live_meeting.hpp"

#include <gtest/gtest.h>

#include "common/async_mutex.hpp"
#include "common/wake_signal.hpp"
#include "meetings/live_state.hpp"
#include "meetings/live_transcript_merge.hpp"
#include "tests/support/meeting_fixture/meeting_fixture.hpp"

namespace orvit {
namespace {

using std::chrono::seconds;
using testing_support::eventually;
using testing_support::MeetingTest;

json turn_event(json turn) { return json{{"type", "turn"}, {"turn", std::move(turn)}}; }

TEST(LiveTranscriptMerge, TurnsBecomeSegmentsJoinedTextAndTheLargerDuration) {
  json transcript = {{"livePartialText", "hel"}, {"speakerNames", {{"A", "You"}}}};
  append_live_turn(transcript, *parse_live_turn(turn_event({{"text", " hi "}, {"start", 1.5}})));
  EXPECT_EQ(transcript["segments"],
            json::parse(R"([{"end": 2.0, "id": "0", "speaker": "A", "start": 1.5, "text": "hi"}])"));
  EXPECT_EQ(transcript["text"], "hi");
  EXPECT_EQ(transcript["duration"], 2.0);
  EXPECT_FALSE(transcript.contains("livePartialText"));

  append_live_turn(transcript, *parse_live_turn(turn_event({{"text", "there"}, {"end", 1.0}, {"speaker", "B"}})));
  EXPECT_EQ(transcript["segments"][1]["id"], "1");
  EXPECT_EQ(transcript["segments"][1]["start"], 0.0);
  EXPECT_EQ(transcript["text"], "hi\n\nthere");
  EXPECT_EQ(transcript["duration"], 2.0);
}

// Appending to the text keeps it the join of every segment; a text changed elsewhere (a transcript replaced by the
// service's) is joined again from the segments.
TEST(LiveTranscriptMerge, TheIncrementalJoinMatchesTheFullJoin) {
  json incremental = {{"text", ""}};
  json full = incremental;
  LiveTextJoin join;
  for (const char* text : {"one", "two", "three"}) {
    const auto turn = *parse_live_turn(turn_event({{"text", text}}));
    append_live_turn(incremental, turn, &join);
    append_live_turn(full, turn);
    EXPECT_EQ(incremental, full);
  }
  incremental["text"] = "replaced by the service";
  incremental["segments"].push_back(json{{"text", "four"}});
  const auto turn = *parse_live_turn(turn_event({{"text", "five"}}));
  append_live_turn(incremental, turn, &join);
  EXPECT_EQ(incremental["text"], "one\n\ntwo\n\nthree\n\nfour\n\nfive");
}

TEST(LiveTranscriptMerge, YouIsNamedOnceAndAUsersNameStays) {
  json fresh = json::object();
  const auto you = *parse_live_turn(turn_event({{"text", "x"}, {"speaker", "YOU"}}));
  append_live_turn(fresh, you);
  append_live_turn(fresh, you);
  EXPECT_EQ(fresh["speakerNames"], (json{{"YOU", "You"}}));
  json named = {{"speakerNames", {{"YOU", "Dana"}}}};
  append_live_turn(named, you);
  EXPECT_EQ(named["speakerNames"]["YOU"], "Dana");
}

TEST(LiveTranscriptMerge, BlankOrMalformedInputChangesNothing) {
  EXPECT_FALSE(partial_event_text(json{{"type", "partial"}, {"text", "  \n "}}));
  EXPECT_FALSE(partial_event_text(json{{"type", "partial"}, {"text", 3}}));
  EXPECT_EQ(partial_event_text(json{{"text", " so "}}), "so");
  EXPECT_FALSE(parse_live_turn(turn_event({{"text", " "}})));
  EXPECT_FALSE(parse_live_turn(json{{"type", "turn"}}));
  // Segments of another type stay as they are; the duration still follows the turn.
  json odd = {{"segments", "not a list"}};
  append_live_turn(odd, *parse_live_turn(turn_event({{"text", "a"}, {"end", 4}})));
  EXPECT_EQ(odd["segments"], "not a list");
  EXPECT_EQ(odd["duration"], 4.0);
}

TEST(LiveTranscriptMerge, LocalNotesFillOnlyMissingOrBlankNotesOfTheService) {
  struct Case {
    json transcript;
    std::string local;
    json notes;  // null: no notes
  };
  const std::vector<Case> cases = {
      {json::object(), "mine", "mine"},
      {json{{"meetingNotes", "theirs"}}, "mine", "theirs"},
      {json{{"meetingNotes", ""}}, "mine", "mine"},
      {json{{"meetingNotes", "theirs"}}, "", "theirs"},
      {json::object(), "", nullptr},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.transcript.dump() + " + " + c.local);
    fill_missing_meeting_notes(c.transcript, c.local);
    EXPECT_EQ(c.transcript.value("meetingNotes", json()), c.notes);
  }
}

TEST(LiveTranscriptMerge, AnswerTranscriptAndId) {
  const json wrapped = {{"transcript", {{"id", "t1"}}}, {"transcriptId", "t2"}};
  EXPECT_EQ(answer_transcript(wrapped), (json{{"id", "t1"}}));
  EXPECT_EQ(answer_transcript_id(wrapped), "t1");
  const json bare = {{"transcriptId", "t3"}, {"status", "live"}};
  EXPECT_EQ(answer_transcript(bare), bare);
  EXPECT_EQ(answer_transcript_id(bare), "t3");
  EXPECT_FALSE(answer_transcript_id(json{{"transcript", {{"id", 5}}}}));
}

class LiveMeetingTest : public MeetingTest {
 protected:
  void SetUp() override {
    MeetingTest::SetUp();
    options_.now = [this] { return clock_; };
  }
  void TearDown() override {
    // A recording left running would keep its streamer and start task busy against the fake.
    if (rt_->audio->flags().meeting_recording.load()) {
      rt_->config->with([](DesktopConfig& c) { c.session_token.reset(); });
      run(stop_and_upload_meeting(*rt_, timing_));
    }
    MeetingTest::TearDown();
  }

  // A recording (started signed out, so no live meeting opens by itself) tied to a live meeting of the fake; then
  // signed in, with the last progress at the test clock's now.
  std::string live_recording(std::size_t samples, std::int16_t level) {
    const std::string id = record(samples, level);
    live_id_ = cloud_->create_live_meeting("Standup");
    rt_->state->with([&](RuntimeMutableState& s) {
      s.active_meeting->remote_transcript_id = live_id_;
      s.live_last_progress_at = clock_;
    });
    sign_in();
    return id;
  }
  // One step after `wait` on the test clock.
  void step_after(std::chrono::seconds wait) {
    clock_ += wait;
    run(run_live_progressive_chunk_step(*rt_, options_));
  }
  std::uint64_t cursor() const {
    return with_state([](const RuntimeMutableState& s) { return s.live_pcm_cursor; });
  }
  void feed(std::size_t samples, std::int16_t level) {
    audio_->feed_i16(kMic, std::vector<std::int16_t>(samples, level));
    written();
  }

  Instant clock_ = std::chrono::steady_clock::now();
  LiveChunkOptions options_;
  std::string live_id_;
};

// The loop sleeps while nothing records and is woken by the meeting's start; from then on it runs its steps.
TEST_F(LiveMeetingTest, TheChunkLoopSleepsUntilAMeetingStarts) {
  std::stop_source stop;
  LiveChunkOptions options;
  options.period = std::chrono::milliseconds(50);
  options.now = [later = clock_ + seconds(20)] { return later; };  // the progress is then 20 s old
  auto loop =
      asio::co_spawn(rt_->runtime->io(), live_chunk_append_loop(*rt_, options, stop.get_token()), asio::use_future);
  ASSERT_TRUE(eventually([&] { return rt_->activity_wake->waiting() == 1; }));
  live_recording(7 * kSamplesPerSecond, kSpeech);
  EXPECT_TRUE(eventually([&] { return !cloud_->live_meeting(live_id_)->appends.empty(); }));
  stop.request_stop();
  EXPECT_EQ(loop.wait_for(seconds(10)), std::future_status::ready);
}

TEST_F(LiveMeetingTest, ChunksGoOnlyAfterFifteenSecondsWithoutProgressAndSixSecondsOfAudio) {
  live_recording(5 * kSamplesPerSecond, kSpeech);
  step_after(seconds(14));
  EXPECT_TRUE(cloud_->live_meeting(live_id_)->appends.empty());
  step_after(seconds(2));  // 16 s without progress, but only 5 s of audio
  EXPECT_TRUE(cloud_->live_meeting(live_id_)->appends.empty());
  EXPECT_EQ(cursor(), 0u);

  feed(kSamplesPerSecond, kSpeech);
  step_after(seconds(0));
  ASSERT_EQ(cloud_->live_meeting(live_id_)->appends.size(), 1u);
  EXPECT_EQ(cursor(), 6u * 64'000);
  feed(7 * kSamplesPerSecond, kSpeech);
  step_after(seconds(10));  // progress was just made: nothing yet
  EXPECT_EQ(cloud_->live_meeting(live_id_)->appends.size(), 1u);
  step_after(seconds(6));
  const auto appends = cloud_->live_meeting(live_id_)->appends;
  ASSERT_EQ(appends.size(), 2u);
  EXPECT_NE(appends[0].query.find("offsetSeconds=0.00&chunkIndex=0"), std::string::npos) << appends[0].query;
  EXPECT_NE(appends[1].query.find("offsetSeconds=6.00&chunkIndex=1"), std::string::npos) << appends[1].query;
  const auto live = with_state([](const RuntimeMutableState& s) { return *s.active_live_transcript; });
  EXPECT_EQ(live["text"], "[chunk 0] [chunk 1] ");
  bool sent = false;
  for (const auto& e : page_events()) sent |= e.name == "live_transcript" && e.data == dump_compact(live);
  EXPECT_TRUE(sent);
}

TEST_F(LiveMeetingTest, NothingIsSentWhileTheWebSocketCarriesTheAudioOrTheLockIsTaken) {
  const std::string id = live_recording(8 * kSamplesPerSecond, kSpeech);
  rt_->state->with([&](RuntimeMutableState& s) { s.live_ws_session_id = id; });
  step_after(seconds(600));
  rt_->state->with([&](RuntimeMutableState& s) { s.live_ws_session_id.reset(); });
  {
    AsyncMutex::Guard held = rt_->live_cloud_lock->try_lock();
    ASSERT_TRUE(held.owns_lock());
    step_after(seconds(0));
  }
  EXPECT_TRUE(cloud_->live_meeting(live_id_)->appends.empty());
  step_after(seconds(0));
  EXPECT_EQ(cloud_->live_meeting(live_id_)->appends.size(), 1u);
}

TEST_F(LiveMeetingTest, SilenceMovesTheCursorOnlyAndUltraModeTakesOnlyMorePatches) {
  live_recording(10 * kSamplesPerSecond, 0);
  rt_->config->with([](DesktopConfig& c) { c.meeting_mode = "fast"; });
  step_after(seconds(16));
  EXPECT_EQ(cursor(), 10u * 64'000);
  EXPECT_TRUE(cloud_->live_meeting(live_id_)->appends.empty());
  EXPECT_TRUE(cloud_->requests_to("/api/transcripts/" + live_id_).empty());

  rt_->config->with([](DesktopConfig& c) { c.meeting_mode = "ultra"; });
  ASSERT_EQ(rt_->config->with([](const DesktopConfig& c) { return std::string(c.effective_meeting_mode()); }), "ultra");
  auto patches = [&](int n) {
    json t = {{"id", live_id_}, {"retrospectivePatches", json::array()}};
    for (int i = 0; i < n; ++i) t["retrospectivePatches"].push_back(i);
    cloud_->override_next("GET", "/api/transcripts/" + live_id_, fake_cloud::FakeReply::json(200, t));
  };
  rt_->state->with([](RuntimeMutableState& s) { (*s.active_live_transcript)["retrospectivePatches"] = {1}; });
  for (const auto& [n, replaced] : std::vector<std::pair<int, bool>>{{1, false}, {2, true}}) {
    patches(n);
    feed(7 * kSamplesPerSecond, 0);
    step_after(seconds(16));
    const auto live = with_state([](const RuntimeMutableState& s) { return *s.active_live_transcript; });
    EXPECT_EQ(retrospective_patch_count(live), replaced ? 2u : 1u);
    EXPECT_EQ(live.contains("isLive"), !replaced);
  }
  EXPECT_TRUE(cloud_->live_meeting(live_id_)->appends.empty());
}

TEST_F(LiveMeetingTest, TheLoopOpensTheLiveMeetingItselfFromATranscriptIdOnlyAnswer) {
  record(7 * kSamplesPerSecond, kSpeech);
  sign_in();
  live_id_ = cloud_->create_live_meeting("Standup");
  fake_cloud::LiveWsScript silent;  // the streamer never registers: the cursor stays the loop's
  silent.first = fake_cloud::LiveWsScript::FirstEvent::kNone;
  cloud_->script_live_ws(live_id_, silent);
  const json answer = {{"transcriptId", live_id_}, {"status", "live"}};
  cloud_->override_next("POST", "/api/meetings/live/start", fake_cloud::FakeReply::json(200, answer));
  rt_->state->with([&](RuntimeMutableState& s) { s.live_last_progress_at = clock_; });
  step_after(seconds(15));
  EXPECT_EQ(with_state([](const RuntimeMutableState& s) { return s.active_meeting->remote_transcript_id; }), live_id_);
  // The chunk went in the same tick; its answer is now the live transcript.
  EXPECT_EQ(cloud_->live_meeting(live_id_)->appends.size(), 1u);
  EXPECT_EQ(with_state([](const RuntimeMutableState& s) { return (*s.active_live_transcript)["text"]; }), "[chunk 0] ");
  EXPECT_TRUE(eventually([&] { return cloud_->live_ws_connections(live_id_).size() == 1; }));
}

TEST_F(LiveMeetingTest, ASlowLiveStartIsNotDoubledByTheLoopWhichSendsTheFirstChunkOnceItAnswers) {
  sign_in();
  const std::string slow_id = cloud_->create_live_meeting("Standup");
  fake_cloud::LiveWsScript silent;  // the streamer never registers: the chunks stay the loop's
  silent.first = fake_cloud::LiveWsScript::FirstEvent::kNone;
  cloud_->script_live_ws(slow_id, silent);
  fake_cloud::FakeReply slow = fake_cloud::FakeReply::json(200, {{"transcript", {{"id", slow_id}}}});
  slow.head_gate = std::make_shared<fake_cloud::ReplyGate>();
  cloud_->override_next("POST", "/api/meetings/live/start", slow);
  record(8 * kSamplesPerSecond, kSpeech);
  live_id_ = slow_id;
  step_after(seconds(20));  // the start has not answered yet
  slow.head_gate->open = true;
  ASSERT_TRUE(eventually([&] {
    return with_state([](const RuntimeMutableState& s) { return s.active_meeting->remote_transcript_id; }) == slow_id;
  }));
  EXPECT_EQ(cloud_->requests_to("/api/meetings/live/start").size(), 1u);
  EXPECT_TRUE(eventually([&] { return cloud_->live_ws_connections(slow_id).size() == 1; }));
  // Waiting for the start was no progress of the loop's: the next tick sends the first chunk.
  step_after(seconds(0));
  EXPECT_EQ(cloud_->live_meeting(slow_id)->appends.size(), 1u);
}

TEST_F(LiveMeetingTest, AFailedLiveStartIsOpenedByTheLoopLater) {
  sign_in();
  cloud_->override_next("POST", "/api/meetings/live/start", fake_cloud::FakeReply::json(503, {{"error", "busy"}}));
  record(8 * kSamplesPerSecond, kSpeech);
  // The start at the recording's beginning was answered and gave up its claim.
  ASSERT_TRUE(eventually([&] {
    return cloud_->requests_to("/api/meetings/live/start").size() == 1 &&
           !with_state([](const RuntimeMutableState& s) { return s.live_start_in_flight.has_value(); });
  }));
  step_after(seconds(30));
  EXPECT_EQ(cloud_->requests_to("/api/meetings/live/start").size(), 2u);
  EXPECT_TRUE(with_state([](const RuntimeMutableState& s) { return s.active_meeting->remote_transcript_id; }));
}

TEST_F(LiveMeetingTest, OneLiveStartIsClaimedAtATimeAndNoneOnceTheMeetingHasItsId) {
  const std::string id = record(kSamplesPerSecond, kSpeech);  // signed out: no start of its own
  EXPECT_FALSE(live_state::claim_live_start(*rt_, "mtg_000000000000"));
  EXPECT_TRUE(live_state::claim_live_start(*rt_, id));
  EXPECT_FALSE(live_state::claim_live_start(*rt_, id));
  live_state::release_live_start(*rt_, id);
  rt_->state->with([](RuntimeMutableState& s) { s.active_meeting->remote_transcript_id = "t_live"; });
  EXPECT_FALSE(live_state::claim_live_start(*rt_, id));
}

// A burst of live events reaches the pages as a few coalesced sends; the last holds every change, and the cached
// list every turn (but not the partial text).
TEST_F(LiveMeetingTest, ABurstOfLiveEventsIsCoalescedAndTheLastChangeAlwaysGoesOut) {
  const std::string id = live_recording(kSamplesPerSecond, kSpeech);
  const DesktopConfig config = rt_->config->copy();
  page_events();
  const auto began = std::chrono::steady_clock::now();
  constexpr int kTurns = 50;
  for (int i = 0; i < kTurns; ++i) {
    run(apply_live_ws_event(*rt_, id, live_id_, config, turn_event({{"text", "turn " + std::to_string(i)}})));
    run(apply_live_ws_event(*rt_, id, live_id_, config, json{{"type", "partial"}, {"text", "next"}}));
  }
  const std::string last =
      with_state([](const RuntimeMutableState& s) { return dump_compact(*s.active_live_transcript); });
  std::vector<std::string> sent;
  auto collect = [&] {
    for (const auto& e : page_events()) {
      if (e.name == "live_transcript") sent.push_back(e.data);
    }
  };
  ASSERT_TRUE(eventually([&] {
    collect();
    return !sent.empty() && sent.back() == last;
  }));
  // One more change after the burst went out is sent at least a window after any send the burst asked for, so
  // every one of those has arrived before it.
  const std::size_t burst_sends = sent.size();
  run(apply_live_ws_event(*rt_, id, live_id_, config, json{{"type", "partial"}, {"text", "after"}}));
  ASSERT_TRUE(eventually([&] {
    collect();
    return json::parse(sent.back())["livePartialText"] == "after";
  }));
  // Sends are at least 250 ms apart, however slow the machine: that bounds their number over the time taken.
  const auto windows = (std::chrono::steady_clock::now() - began) / std::chrono::milliseconds(250);
  EXPECT_LE(sent.size() - 1, static_cast<std::size_t>(windows) + 1) << "burst sends: " << burst_sends;
  EXPECT_LT(sent.size(), static_cast<std::size_t>(kTurns));
  const json live = json::parse(last);
  EXPECT_EQ(live["segments"].size(), static_cast<std::size_t>(kTurns));
  EXPECT_EQ(live["livePartialText"], "next");
  EXPECT_TRUE(eventually([&] {
    const auto cached = with_state([](const RuntimeMutableState& s) { return s.transcripts.front(); });
    return cached["segments"].size() == static_cast<std::size_t>(kTurns) && !cached.contains("livePartialText");
  }));
}

// The network stops carrying data as the user stops: the stop sequence gives up within its limit, frees the live
// cloud lock, and the finalize uploads the recording.
TEST_F(LiveMeetingTest, AStopAgainstAStalledStreamFreesTheLockAndTheUploadProceeds) {
  auto client = cloud::CloudClientSettings::defaults();
  client.live_ws.send_buffer_bytes = 4'096;  // the 2 s final frame cannot all wait in the system's buffers
  rt_->api = std::make_shared<cloud::OrvitDesktopApiClient>(client);
  sign_in();
  live_id_ = cloud_->create_live_meeting("Stalled");
  fake_cloud::LiveWsScript stalled;
  stalled.read_nothing = true;
  cloud_->script_live_ws(live_id_, stalled);
  fake_cloud::FakeReply late = fake_cloud::FakeReply::json(200, {{"transcript", {{"id", live_id_}}}});
  late.head_delay = std::chrono::milliseconds(1'000);  // the audio below is in the spool before the stream opens
  cloud_->override_next("POST", "/api/meetings/live/start", late);
  const std::string id = record(4 * kSamplesPerSecond, kSpeech);
  toggle_meeting_pause(*rt_);  // no regular frames: the stop's 2 s final frame is the first, and it cannot pass
  ASSERT_TRUE(
      eventually([&] { return with_state([&](const RuntimeMutableState& s) { return s.live_ws_session_id == id; }); }));
  run(stop_and_upload_meeting(*rt_, timing_));
  EXPECT_TRUE(eventually([&] { return cloud_->live_meeting(live_id_)->finalize.has_value(); }, seconds(30)));
  EXPECT_TRUE(eventually([&] { return !uploading(); }));
  EXPECT_TRUE(rt_->live_cloud_lock->try_lock().owns_lock());
}

TEST_F(LiveMeetingTest, EventsApplyOnlyToTheirSession) {
  const std::string id = live_recording(kSamplesPerSecond, kSpeech);
  const DesktopConfig config = rt_->config->with([](const DesktopConfig& c) { return c; });
  page_events();
  run(apply_live_ws_event(*rt_, "mtg_000000000000", live_id_, config, turn_event({{"text", "lost"}})));
  run(apply_live_ws_event(*rt_, id, live_id_, config, json{{"type", "partial"}, {"text", " "}}));
  run(apply_live_ws_event(*rt_, id, live_id_, config, json{{"type", "other"}, {"text", "x"}}));
  EXPECT_TRUE(page_events().empty());

  run(apply_live_ws_event(*rt_, id, live_id_, config, json{{"type", "partial"}, {"text", " hel "}}));
  auto events = page_events();
  ASSERT_EQ(events.size(), 1u);  // the first send goes at once; no sync for a partial
  EXPECT_EQ(json::parse(events[0].data)["livePartialText"], "hel");

  // Inside the 250 ms after that send: the turn goes out at the window's end, with its sync.
  run(apply_live_ws_event(*rt_, id, live_id_, config, turn_event({{"text", "hello"}, {"speaker", "YOU"}})));
  events.clear();
  ASSERT_TRUE(eventually([&] {
    for (auto& e : page_events()) events.push_back(std::move(e));
    return events.size() >= 2;
  }));
  EXPECT_EQ(events[0].name, "live_transcript");
  EXPECT_EQ(events[1].name, "state");
  const auto cached = with_state([&](const RuntimeMutableState& s) { return s.transcripts.front(); });
  EXPECT_EQ(cached["text"], "hello");
  EXPECT_FALSE(cached.contains("livePartialText"));

  // A patch fetches the transcript and carries the local notes into it.
  rt_->state->with([](RuntimeMutableState& s) { s.active_meeting->live_notes = "agenda"; });
  run(apply_live_ws_event(*rt_, id, live_id_, config, json{{"type", "retrospective_patch"}}));
  const auto live = with_state([](const RuntimeMutableState& s) { return *s.active_live_transcript; });
  EXPECT_EQ(live["id"], live_id_);
  EXPECT_EQ(live["meetingNotes"], "agenda");
}

// The live meeting's id reaches the blocking pool late (the pool is busy): meanwhile the meeting stopped and the
// next one records. The late change names its meeting, so it is dropped rather than written into the next one.
TEST_F(MeetingTest, ALateMetadataChangeOfAStoppedMeetingNeverLandsOnTheNextOne) {
  const std::string first = record(kSamplesPerSecond, kSpeech, "First");
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> pool_busy;
  boost::asio::post(rt_->runtime->blocking_pool(), [released, &pool_busy] {
    pool_busy.set_value();
    released.wait();
  });
  pool_busy.get_future().wait();
  std::thread late([&] { run(live_state::set_remote_id_in_spool(*rt_, first, "tr_first")); });

  ASSERT_TRUE(rt_->audio->stop_meeting_recording());
  auto second = rt_->audio->start_meeting_recording(rt_->spool, "Second", "P", false, std::nullopt);
  ASSERT_TRUE(second);
  release.set_value();
  late.join();

  auto stopped = rt_->audio->stop_meeting_recording();
  ASSERT_TRUE(stopped && *stopped);
  EXPECT_EQ((**stopped).remote_transcript_id, std::nullopt) << "the first meeting's live id landed on the second";
  EXPECT_EQ(parse_spool_meta(*files::read_all(rt_->spool.meta_path(second->session_id)))->remote_transcript_id,
            std::nullopt);
}

}  // namespace
}  // namespace orvit
