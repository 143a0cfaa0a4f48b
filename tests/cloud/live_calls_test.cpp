// Live meeting REST calls and the streaming backup upload.

#include <gmock/gmock.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "runtime/config.hpp"
#include "upload_fixture.hpp"

namespace orvit::cloud::testing {
namespace {

using ::testing::ElementsAre;

// A WAV-looking body: the fake's append endpoint wants one.
std::string wav_bytes(std::size_t pcm_bytes) { return "RIFF" + pattern_bytes(40 + pcm_bytes); }

class LiveCalls : public UploadTest {};

// Compiles de_DE.UTF-8 into the scratch directory (the machine need not have it) and makes it the process
// locale for the scope, as GTK does at start-up.
class ScopedCommaLocale {
 public:
  explicit ScopedCommaLocale(const std::filesystem::path& dir) {
    const std::string out = (dir / "de_DE.UTF-8").string();
    const std::string command = "localedef -i de_DE -f UTF-8 '" + out + "' >/dev/null 2>&1";
    ok_ = std::system(command.c_str()) == 0 && ::setenv("LOCPATH", dir.c_str(), 1) == 0 &&
          std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  }
  ~ScopedCommaLocale() {
    std::setlocale(LC_ALL, "C");
    ::unsetenv("LOCPATH");
  }
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

TEST_F(LiveCalls, AppendWritesTheOffsetWithAPointUnderACommaLocale) {
  const std::string live_id = server_->create_live_meeting("Standup");
  ScopedCommaLocale locale(dir_);
  ASSERT_TRUE(locale.ok()) << "could not build and select de_DE.UTF-8";
  char printed[16];
  std::snprintf(printed, sizeof printed, "%.2f", 12.5);
  ASSERT_STREQ(printed, "12,50") << "the comma locale is in effect";

  CloudSettings settings = signed_in();
  settings.dictation_language = "   ";
  const std::string wav = wav_bytes(6400);
  const auto reply = run(client_.append_live_meeting_chunk(settings, live_id, 12.5, 3, wav));
  ASSERT_TRUE(reply.has_value()) << reply.error().full_chain();
  EXPECT_EQ(reply->at("transcript").at("id"), live_id);
  const auto r = last_request();
  EXPECT_EQ(r.path, "/api/meetings/live/" + live_id + "/append");
  EXPECT_EQ(r.query, "offsetSeconds=12.50&chunkIndex=3&language=auto&mode=flagship");
  EXPECT_EQ(r.header("Content-Type"), "audio/wav");
  EXPECT_EQ(r.body, wav);

  settings.dictation_language = " pt BR ";
  settings.meeting_mode = "ultra";
  ASSERT_TRUE(run(client_.append_live_meeting_chunk(settings, live_id, 0.004, 0, wav)).has_value());
  EXPECT_EQ(last_request().query, "offsetSeconds=0.00&chunkIndex=0&language=pt%20BR&mode=ultra");
}

TEST_F(LiveCalls, TheModeIsTheConfigurationsEffectiveMode) {
  for (const auto& [stored, effective] : std::vector<std::pair<std::string, std::string>>{
           {" 3X ", "ultra"}, {"Ultimate", "ultra"}, {"flagship", "flagship"}, {"turbo", "flagship"}}) {
    DesktopConfig config;
    config.server_url = server_->url();
    config.session_token = FakeCloudServer::kTestToken;
    config.meeting_mode = stored;
    ASSERT_TRUE(run(client_.start_live_meeting(cloud_settings_from(config), "T", "")).has_value());
    EXPECT_EQ(json::parse(last_request().body).at("mode"), effective) << stored;
  }
}

TEST_F(LiveCalls, StartAndUnknownMeetings) {
  CloudSettings settings = signed_in();
  settings.dictation_language = " auto ";
  const auto started = run(client_.start_live_meeting(settings, "Planning", "Google Meet"));
  ASSERT_TRUE(started.has_value()) << started.error().full_chain();
  const std::string id = started->at("transcript").at("id");
  EXPECT_EQ(
      json::parse(last_request().body),
      (json{{"language", " auto "}, {"mode", "flagship"}, {"sourcePlatform", "Google Meet"}, {"title", "Planning"}}));

  const auto unknown = run(client_.append_live_meeting_chunk(settings, "live_missing", 1, 0, wav_bytes(100)));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message(), "Live meeting not found");
  EXPECT_EQ(unknown.error().http_status(), 404);

  server_->override_next("POST", "/api/meetings/live/start", FakeReply::garbled());
  const auto cut = run(client_.start_live_meeting(settings, "Planning", ""));
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().message(), "Failed starting live meeting");
  EXPECT_EQ(cut.error().kind(), ErrorKind::kTransport);
}

TEST_F(LiveCalls, StreamingInitBody) {
  struct Case {
    std::string language;
    json expected;
  };
  const std::vector<Case> cases = {{"auto", nullptr}, {"   ", nullptr}, {"", nullptr}, {" de ", "de"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    CloudSettings settings = signed_in();
    settings.dictation_language = c.language;
    const auto id = run(client_.start_streaming_upload(settings, "mtg_0123456789ab", "Sync", "", std::nullopt, true));
    ASSERT_TRUE(id.has_value()) << id.error().full_chain();
    EXPECT_TRUE(server_->upload_session(*id)->streaming);
    EXPECT_EQ(json::parse(last_request().body), (json{{"autoFinalizeOnOrphan", true},
                                                      {"filename", "mtg_0123456789ab.wav"},
                                                      {"language", c.expected},
                                                      {"mimeType", "audio/wav"},
                                                      {"mode", "flagship"},
                                                      {"repairWavHeader", true},
                                                      {"sourcePlatform", ""},
                                                      {"sourceType", "desktop_meeting"},
                                                      {"streaming", true},
                                                      {"title", "Sync"},
                                                      {"transcriptId", nullptr}}));
  }
  ASSERT_TRUE(run(client_.start_streaming_upload(signed_in(), "mtg_1", "T", "Zoom", "live_9", false)).has_value());
  EXPECT_EQ(json::parse(last_request().body).at("transcriptId"), "live_9");

  server_->override_next("POST", "/api/uploads/init", FakeReply::json(200, json{{"uploadId", 17}}));
  const auto no_id = run(client_.start_streaming_upload(signed_in(), "mtg_1", "T", "", std::nullopt, false));
  ASSERT_FALSE(no_id.has_value());
  EXPECT_EQ(no_id.error().message(), "Server did not return uploadId");
}

// The backup stages the growing WAV; the finalize resumes that session; a later backup chunk then learns that the
// service has finished it.
TEST_F(LiveCalls, StreamingChunksThenAResumedFinalizeThenAlreadyCompleted) {
  const std::string live_id = server_->create_live_meeting("Retro");
  const std::string wav = wav_bytes(5'000'000);
  const auto path = write_file("mtg_1.wav", wav);
  const auto upload_id = run(client_.start_streaming_upload(signed_in(), "mtg_1", "Retro", "", live_id, true));
  ASSERT_TRUE(upload_id.has_value());
  ASSERT_TRUE(run(client_.upload_streaming_chunk(signed_in(), *upload_id, 0, wav.substr(0, 131'072))).has_value());
  ASSERT_TRUE(
      run(client_.upload_streaming_chunk(signed_in(), *upload_id, 1, wav.substr(131'072, 1'000'000))).has_value());
  EXPECT_EQ(last_request().header("Content-Type"), "audio/wav");

  CloudSettings settings = signed_in();
  settings.dictation_language = "fr";
  const auto record = run(
      client_.finalize_live_meeting_resumable(settings, live_id, path, "Retro", "Notes here", *upload_id, recorder()));
  ASSERT_TRUE(record.has_value()) << record.error().full_chain();
  EXPECT_EQ(record->id, live_id);
  EXPECT_EQ(server_->upload_session(*upload_id)->assembled.size(), wav.size());
  EXPECT_EQ(progress().front(), (Progress{0, wav.size()}));
  EXPECT_EQ(progress()[1], (Progress{1'131'072, wav.size()}));
  EXPECT_EQ(json::parse(server_->live_meeting(live_id)->finalize->body), (json{{"generateInsights", true},
                                                                               {"language", "fr"},
                                                                               {"meetingNotes", "Notes here"},
                                                                               {"mode", "flagship"},
                                                                               {"title", "Retro"},
                                                                               {"uploadId", *upload_id}}));

  const auto late = run(client_.upload_streaming_chunk(signed_in(), *upload_id, 5, "RIFF"));
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().message(), "UPLOAD_ALREADY_COMPLETED");
  EXPECT_EQ(late.error().http_status(), 409);

  server_->override_next("PUT", "/api/uploads/{}/chunk", FakeReply::json(413, json{{"error", "Chunk too large"}}));
  const auto refused = run(client_.upload_streaming_chunk(signed_in(), *upload_id, 6, "RIFF"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "Chunk too large");
}

TEST_F(LiveCalls, SmallFinalizeIsOneMultipartRequest) {
  const std::string live_id = server_->create_live_meeting("Demo");
  const std::string wav = wav_bytes(3'000'000);
  const auto path = write_file("demo.wav", wav);
  const auto record =
      run(client_.finalize_live_meeting_resumable(signed_in(), live_id, path, "Demo", "", std::nullopt, recorder()));
  ASSERT_TRUE(record.has_value()) << record.error().full_chain();
  EXPECT_THAT(progress(), ElementsAre(Progress{0, wav.size()}, Progress{wav.size() / 2, wav.size()},
                                      Progress{wav.size(), wav.size()}));
  EXPECT_TRUE(server_->upload_session_ids().empty());
  const auto parts = fake_cloud::parse_multipart(*server_->live_meeting(live_id)->finalize);
  std::vector<std::pair<std::string, std::string>> fields;
  for (const auto& p : parts) fields.emplace_back(p.name, p.name == "audio" ? std::string() : p.data);
  EXPECT_THAT(fields, ElementsAre(std::pair<std::string, std::string>{"audio", ""},
                                  std::pair<std::string, std::string>{"title", "Demo"},
                                  std::pair<std::string, std::string>{"meetingNotes", ""},
                                  std::pair<std::string, std::string>{"mode", "flagship"},
                                  std::pair<std::string, std::string>{"generateInsights", "true"}));
  EXPECT_EQ(parts[0].data, wav);
  EXPECT_EQ(parts[0].filename, "demo.wav");

  const auto empty = write_file("empty.wav", "");
  server_->clear_requests();
  const auto nothing =
      run(client_.finalize_live_meeting_resumable(signed_in(), live_id, empty, "Demo", "", std::nullopt, {}));
  ASSERT_FALSE(nothing.has_value());
  EXPECT_EQ(nothing.error().message(), "Recording file is empty");
  EXPECT_TRUE(server_->requests().empty());

  server_->override_next("POST", "/api/meetings/live/{}/finalize", FakeReply::garbled());
  const auto cut =
      run(client_.finalize_live_meeting_resumable(signed_in(), live_id, path, "Demo", "", std::nullopt, {}));
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().message(), "Failed finalizing live meeting");
}

TEST_F(LiveCalls, HeartbeatSealAndDelete) {
  const auto id = run(client_.start_streaming_upload(signed_in(), "mtg_2", "T", "", std::nullopt, true));
  ASSERT_TRUE(id.has_value());

  ASSERT_TRUE(run(client_.send_upload_heartbeat(signed_in(), *id, true, std::nullopt, "live_3")).has_value());
  EXPECT_EQ(server_->upload_session(*id)->heartbeats.at(0),
            (json{{"paused", true}, {"title", nullptr}, {"transcriptId", "live_3"}}));
  server_->override_next("POST", "/api/uploads/{}/heartbeat", FakeReply::json(500, json{{"error", "x"}}));
  EXPECT_TRUE(run(client_.send_upload_heartbeat(signed_in(), *id, false, "T", std::nullopt)).has_value())
      << "any status counts as sent";

  ASSERT_TRUE(run(client_.seal_streaming_upload_with_transcript(signed_in(), *id, "T", std::nullopt)).has_value());
  EXPECT_EQ(server_->upload_session(*id)->seals.at(0),
            (json{{"immediate", true}, {"paused", false}, {"title", "T"}, {"transcriptId", nullptr}}));
  server_->override_next("POST", "/api/uploads/{}/seal", FakeReply::empty(404));
  EXPECT_TRUE(run(client_.seal_streaming_upload_with_transcript(signed_in(), *id, "T", "x")).has_value());

  CloudSettings unreachable = signed_in();
  unreachable.server_url = "http://127.0.0.1:1";
  const auto lost = run(client_.send_upload_heartbeat(unreachable, *id, false, std::nullopt, std::nullopt));
  ASSERT_FALSE(lost.has_value());
  EXPECT_EQ(lost.error().kind(), ErrorKind::kTransport);
  EXPECT_FALSE(run(client_.seal_streaming_upload_with_transcript(unreachable, *id, std::nullopt, std::nullopt)));

  CloudSettings signed_out = signed_in();
  signed_out.bearer.reset();
  server_->clear_requests();
  run(client_.delete_upload(signed_out, *id));
  EXPECT_TRUE(server_->requests().empty());
  run(client_.delete_upload(signed_in(), *id));
  EXPECT_TRUE(server_->upload_session(*id)->deleted);
  server_->override_next("DELETE", "/api/uploads/{}", FakeReply::garbled());
  run(client_.delete_upload(signed_in(), "up_gone"));  // every outcome is dropped
}

TEST_F(LiveCalls, NothingIsSentSignedOut) {
  CloudSettings settings = signed_in();
  settings.bearer = "  ";
  const auto path = write_file("a.wav", wav_bytes(10));
  auto message = [](const auto& result) { return result ? std::string("<sent>") : result.error().message(); };
  const std::vector<std::pair<std::string, std::string>> results = {
      {"start", message(run(client_.start_live_meeting(settings, "t", "")))},
      {"append", message(run(client_.append_live_meeting_chunk(settings, "l", 0, 0, "RIFF")))},
      {"finalize",
       message(run(client_.finalize_live_meeting_resumable(settings, "l", path, "t", "", std::nullopt, {})))},
      {"streaming init", message(run(client_.start_streaming_upload(settings, "m", "t", "", std::nullopt, false)))},
      {"streaming chunk", message(run(client_.upload_streaming_chunk(settings, "u", 0, "RIFF")))},
      {"heartbeat", message(run(client_.send_upload_heartbeat(settings, "u", false, std::nullopt, std::nullopt)))},
      {"seal", message(run(client_.seal_streaming_upload_with_transcript(settings, "u", std::nullopt, std::nullopt)))},
  };
  for (const auto& [name, text] : results) {
    SCOPED_TRACE(name);
    EXPECT_EQ(text, "Sign in to Orvit Desktop first");
  }
  EXPECT_TRUE(server_->requests().empty());
}

}  // namespace
}  // namespace orvit::cloud::testing
