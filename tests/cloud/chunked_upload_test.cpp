// Resumable chunked upload and the meeting file upload roads, against the fake service's upload sessions.

#include <gmock/gmock.h>
#include <sys/stat.h>

#include "upload_fixture.hpp"

namespace orvit::cloud::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ms = std::chrono::milliseconds;
using Puts = std::vector<std::pair<std::string, std::size_t>>;

constexpr std::uint64_t kMiB = 1'048'576;
constexpr std::uint64_t kFile = 2'500'000;

class ChunkedUpload : public UploadTest {
 protected:
  Result<ChunkedUploadResult> upload(const std::filesystem::path& path, std::uint64_t size,
                                     std::optional<std::string> stored = std::nullopt) {
    return run(client_.upload_file_in_chunks_resumable(signed_in(), path, path.filename().string(), "audio/wav", size,
                                                       std::move(stored), recorder()));
  }
  // The bytes the service put together for `id`.
  std::string assembled(const std::string& id) const {
    const auto session = server_->upload_session(id);
    return session ? session->assembled : std::string();
  }
};

TEST_F(ChunkedUpload, SendsEveryChunkInOrderAndCompletes) {
  const std::string bytes = pattern_bytes(kFile);
  const auto path = write_file("call.wav", bytes);
  const auto result = upload(path, kFile);
  ASSERT_TRUE(result.has_value()) << result.error().full_chain();
  EXPECT_FALSE(result->replaced_transcript_id);

  EXPECT_EQ(chunk_puts(), (Puts{{"0", kMiB}, {"1", kMiB}, {"2", 402'848}}));
  EXPECT_THAT(progress(), ElementsAre(Progress{kMiB, kFile}, Progress{2 * kMiB, kFile}, Progress{kFile, kFile}));
  EXPECT_EQ(assembled(result->upload_id), bytes);

  const auto init = server_->requests_to("/api/uploads/init");
  ASSERT_EQ(init.size(), 1u);
  EXPECT_EQ(json::parse(init[0].body),
            (json{{"filename", "call.wav"}, {"mimeType", "audio/wav"}, {"repairWavHeader", true}, {"size", kFile}}));
  // One connection for the whole run, and no request waits for a "100 Continue" before its body.
  const auto requests = server_->requests();
  for (const auto& r : requests) {
    SCOPED_TRACE(r.method + " " + r.target);
    if (r.method == "PUT") {
      EXPECT_EQ(r.header("Content-Type"), "application/octet-stream");
    }
    EXPECT_EQ(r.header("Expect"), std::nullopt);
    EXPECT_EQ(r.connection, requests.front().connection);
  }
  const auto complete = server_->requests_to("/api/uploads/" + result->upload_id + "/complete");
  ASSERT_EQ(complete.size(), 1u);
  EXPECT_EQ(json::parse(complete[0].body), (json{{"repairWavHeader", true}}));
  EXPECT_TRUE(waits().empty());
}

TEST_F(ChunkedUpload, ChunkSizeFromTheServiceIsClamped) {
  struct Case {
    json chunk_bytes;
    std::size_t first_chunk;
  };
  const std::vector<Case> cases = {{100'000, 524'288}, {4'000'000, kMiB}, {600'000, 600'000}, {nullptr, kMiB},
                                   {"600000", kMiB},   {-5, 524'288},     {600'000.5, kMiB}};
  const auto path = write_file("call.wav", pattern_bytes(kFile));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chunk_bytes.dump());
    server_->clear_requests();
    server_->set_upload_chunk_bytes(c.chunk_bytes);
    ASSERT_TRUE(upload(path, kFile).has_value());
    const auto puts = chunk_puts();
    ASSERT_FALSE(puts.empty());
    EXPECT_EQ(puts.front().second, c.first_chunk);
  }
}

// The service's status of a stored session decides where a run starts. Each case stages a session holding the
// file's first chunks; `status` replaces the service's own status reply when set.
TEST_F(ChunkedUpload, ResumesFromTheServiceStatus) {
  struct Case {
    const char* name;
    std::vector<std::size_t> staged;
    std::optional<json> status;
    std::size_t inits;
    Puts puts;
    std::vector<Progress> progress;
    std::optional<std::string> replaced;
    bool completes;
  };
  const std::vector<Case> cases = {
      {"contiguous bytes and next index",
       {131'072, 1'966'080},
       std::nullopt,
       0,
       {{"2", 402'848}},
       {{2 * kMiB, kFile}, {kFile, kFile}},
       {},
       true},
      {"received bytes only",
       {131'072, 1'966'080},
       json{{"completed", false}, {"receivedBytes", 2 * kMiB}, {"nextChunkIndex", 2}},
       0,
       {{"2", 402'848}},
       {{2 * kMiB, kFile}, {kFile, kFile}},
       {},
       true},
      {"contiguous bytes win over received bytes",
       {kMiB},
       json{
           {"completed", false}, {"contiguousReceivedBytes", kMiB}, {"receivedBytes", 2 * kMiB}, {"nextChunkIndex", 1}},
       0,
       {{"1", kMiB}, {"2", 402'848}},
       {{kMiB, kFile}, {2 * kMiB, kFile}, {kFile, kFile}},
       {},
       true},
      {"completed and whole",
       {kFile},
       json{{"completed", true}, {"contiguousReceivedBytes", kFile}},
       0,
       {},
       {{kFile, kFile}},
       {},
       false},
      {"completed but shorter",
       {kMiB},
       json{{"completed", true}, {"contiguousReceivedBytes", 1000}, {"finalizedTranscriptId", " t_old "}},
       1,
       {{"0", kMiB}, {"1", kMiB}, {"2", 402'848}},
       {{kMiB, kFile}, {2 * kMiB, kFile}, {kFile, kFile}},
       "t_old",
       true},
      {"received more than the file",
       {kMiB, kMiB, kMiB},
       json{{"completed", false}, {"contiguousReceivedBytes", 3 * kMiB}, {"nextChunkIndex", 3}},
       0,
       {{"0", kMiB}, {"1", kMiB}, {"2", 402'848}},
       {{kMiB, kFile}, {2 * kMiB, kFile}, {kFile, kFile}},
       {},
       true},
      // The two counts contradict each other: the whole file again, into the same session.
      {"received bytes without a next index",
       {kMiB, kMiB},
       json{{"completed", false}, {"receivedBytes", 2 * kMiB}},
       0,
       {{"0", kMiB}, {"1", kMiB}, {"2", 402'848}},
       {{kMiB, kFile}, {2 * kMiB, kFile}, {kFile, kFile}},
       {},
       true},
      {"a next index without received bytes",
       {kMiB, kMiB},
       json{{"completed", false}, {"contiguousReceivedBytes", 0}, {"nextChunkIndex", 2}},
       0,
       {{"0", kMiB}, {"1", kMiB}, {"2", 402'848}},
       {{kMiB, kFile}, {2 * kMiB, kFile}, {kFile, kFile}},
       {},
       true},
      {"status refused",
       {kMiB},
       json{{"error", "boom"}},
       1,
       {{"0", kMiB}, {"1", kMiB}, {"2", 402'848}},
       {{kMiB, kFile}, {2 * kMiB, kFile}, {kFile, kFile}},
       {},
       true},
  };
  const std::string bytes = pattern_bytes(kFile);
  const auto path = write_file("call.wav", bytes);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->clear_requests();
    {
      std::lock_guard lock(mutex_);
      progress_.clear();
    }
    const std::string staged = server_->stage_upload_session(bytes, c.staged);
    if (c.status) {
      const int status = c.status->contains("error") ? 500 : 200;
      server_->override_next("GET", "/api/uploads/" + staged, FakeReply::json(status, *c.status));
    }
    const auto result = upload(path, kFile, " " + staged + " ");
    ASSERT_TRUE(result.has_value()) << result.error().full_chain();
    EXPECT_EQ(server_->requests_to("/api/uploads/" + staged).size(), 1u) << "one status request";
    EXPECT_EQ(server_->requests_to("/api/uploads/init").size(), c.inits);
    EXPECT_EQ(result->upload_id == staged, c.inits == 0);
    EXPECT_EQ(chunk_puts(), c.puts);
    EXPECT_EQ(progress(), c.progress);
    EXPECT_EQ(result->replaced_transcript_id, c.replaced);
    EXPECT_EQ(count_requests("POST", "/complete"), c.completes ? 1u : 0u);
    if (c.completes) {
      EXPECT_EQ(assembled(result->upload_id), bytes) << "byte-exact, whatever the staged sizes";
    }
  }
}

TEST_F(ChunkedUpload, BlankStoredIdStartsAFreshSessionWithoutAStatusRequest) {
  const auto path = write_file("small.wav", pattern_bytes(1000));
  const auto record =
      run(client_.upload_meeting_file_resumable(signed_in(), path, "Standup", std::nullopt, "   ", recorder()));
  ASSERT_TRUE(record.has_value()) << record.error().full_chain();
  for (const auto& r : server_->requests()) EXPECT_FALSE(r.method == "GET" && r.path.starts_with("/api/uploads/"));
  EXPECT_EQ(server_->requests_to("/api/uploads/init").size(), 1u);
  EXPECT_EQ(chunk_puts(), (Puts{{"0", 1000}}));
}

TEST_F(ChunkedUpload, RetriesAChunkTwiceWithGrowingWaits) {
  const std::string bytes = pattern_bytes(600'000);
  const auto path = write_file("one-chunk.wav", bytes);
  const FakeReply cut = FakeReply::garbled();
  FakeReply disk_full = FakeReply::json(500, json{{"error", "Disk full"}});

  server_->override_next("PUT", "/api/uploads/{}/chunk", cut, 2);
  const auto recovered = upload(path, bytes.size());
  ASSERT_TRUE(recovered.has_value()) << recovered.error().full_chain();
  EXPECT_EQ(waits(), (std::vector<ms>{ms{600}, ms{1200}}));
  EXPECT_EQ(assembled(recovered->upload_id), bytes);

  struct Case {
    FakeReply reply;
    std::string message_start;
    ErrorKind kind;
    std::optional<int> status;
  };
  FakeReply unauthorized = FakeReply::json(401, json{{"error", "Token expired"}});
  const std::vector<Case> cases = {
      {cut, "Upload chunk 0 network error: ", ErrorKind::kTransport, std::nullopt},
      {disk_full, "Upload chunk 0 failed: Disk full", ErrorKind::kHttpStatus, 500},
      {unauthorized, "Upload chunk 0 failed: Token expired", ErrorKind::kHttpStatus, 401},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message_start);
    server_->clear_requests();
    {
      std::lock_guard lock(mutex_);
      waits_.clear();
    }
    server_->override_next("PUT", "/api/uploads/{}/chunk", c.reply, 3);
    const auto failed = upload(path, bytes.size());
    ASSERT_FALSE(failed.has_value());
    EXPECT_THAT(failed.error().message(), ::testing::StartsWith(c.message_start));
    EXPECT_EQ(failed.error().kind(), c.kind);
    EXPECT_EQ(failed.error().http_status(), c.status);
    EXPECT_EQ(chunk_puts().size(), 3u);
    EXPECT_EQ(waits(), (std::vector<ms>{ms{600}, ms{1200}}));
    EXPECT_EQ(count_requests("POST", "/complete"), 0u);
  }
}

// A chunk whose bytes cannot be read from the file is a local failure: no retry, no complete request.
TEST_F(ChunkedUpload, AFileThatShrankEndsTheRunWithoutRetries) {
  const auto path = write_file("shrunk.wav", pattern_bytes(1'500'000));
  const auto result = upload(path, kFile);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ErrorKind::kIo);
  EXPECT_EQ(result.error().message(), "The request body file ended early");
  EXPECT_TRUE(waits().empty());
  EXPECT_EQ(count_requests("POST", "/complete"), 0u);

  server_->clear_requests();
  const auto missing = upload(dir_ / "gone.wav", kFile);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), ErrorKind::kIo);
  EXPECT_TRUE(chunk_puts().empty()) << "no chunk for a file that cannot be opened";
}

FakeReply already_completed(std::uint64_t assembled, std::optional<std::string> transcript = std::nullopt) {
  json body = {{"error", "UPLOAD_ALREADY_COMPLETED"}, {"assembledSize", assembled}};
  if (transcript) body["finalizedTranscriptId"] = *transcript;
  return FakeReply::json(409, body);
}

TEST_F(ChunkedUpload, AlreadyCompletedSessions) {
  const std::string one_chunk = pattern_bytes(600'000);
  const auto small = write_file("small.wav", one_chunk);
  const std::string two_chunks = pattern_bytes(1'500'000, 3);
  const auto large = write_file("large.wav", two_chunks);

  // The last chunk refused as already completed: the service has the file; no complete request.
  server_->override_next("PUT", "/api/uploads/{}/chunk", already_completed(600'000, "t_prev"));
  auto result = upload(small, one_chunk.size());
  ASSERT_TRUE(result.has_value()) << result.error().full_chain();
  EXPECT_EQ(result->replaced_transcript_id, "t_prev");
  EXPECT_EQ(count_requests("POST", "/complete"), 0u);

  // The last chunk refused, but the service assembled less than the file: a fresh session from byte 0, so the
  // transcript covers the whole recording.
  server_->clear_requests();
  server_->override_next("PUT", "/api/uploads/{}/chunk", already_completed(300'000));
  result = upload(small, one_chunk.size());
  ASSERT_TRUE(result.has_value()) << result.error().full_chain();
  EXPECT_EQ(server_->requests_to("/api/uploads/init").size(), 2u);
  EXPECT_EQ(chunk_puts(), (Puts{{"0", 600'000}, {"0", 600'000}}));
  EXPECT_EQ(assembled(result->upload_id), one_chunk);

  // An earlier chunk: one fresh session from byte 0, completed normally.
  server_->clear_requests();
  server_->override_next("PUT", "/api/uploads/{}/chunk", already_completed(0));
  result = upload(large, two_chunks.size());
  ASSERT_TRUE(result.has_value()) << result.error().full_chain();
  EXPECT_EQ(server_->requests_to("/api/uploads/init").size(), 2u);
  EXPECT_EQ(chunk_puts(), (Puts{{"0", kMiB}, {"0", kMiB}, {"1", 1'500'000 - kMiB}}));
  EXPECT_EQ(assembled(result->upload_id), two_chunks);

  // Twice in one run: the second counts as completion.
  server_->clear_requests();
  server_->override_next("PUT", "/api/uploads/{}/chunk", already_completed(0), 2);
  result = upload(large, two_chunks.size());
  ASSERT_TRUE(result.has_value()) << result.error().full_chain();
  EXPECT_EQ(server_->requests_to("/api/uploads/init").size(), 2u);
  EXPECT_EQ(chunk_puts().size(), 2u);
  EXPECT_EQ(count_requests("POST", "/complete"), 0u);

  // The complete request refused as already completed counts as success; another refusal does not.
  server_->override_next("POST", "/api/uploads/{}/complete",
                         FakeReply::text(409, "conflict: UPLOAD_ALREADY_COMPLETED"));
  EXPECT_TRUE(upload(small, one_chunk.size()).has_value());
  server_->override_next("POST", "/api/uploads/{}/complete", FakeReply::json(422, json{{"error", "Corrupt WAV"}}));
  const auto refused = upload(small, one_chunk.size());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "Corrupt WAV");
  EXPECT_EQ(refused.error().http_status(), 422);
}

class MeetingUpload : public UploadTest {};

TEST_F(MeetingUpload, FourMebibytesGoAsOneMultipartRequestOneByteMoreInChunks) {
  const std::string exact = pattern_bytes(4'194'304);
  const auto small = write_file("exact.wav", exact);
  CloudSettings settings = signed_in();
  settings.dictation_language = "de";
  auto record =
      run(client_.upload_meeting_file_resumable(settings, small, "Weekly", " Zoom ", std::nullopt, recorder()));
  ASSERT_TRUE(record.has_value()) << record.error().full_chain();
  EXPECT_EQ(record->title, "Weekly");
  EXPECT_EQ(server_->requests_to("/api/uploads/init").size(), 0u);
  EXPECT_THAT(progress(), ElementsAre(Progress{0, exact.size()}, Progress{exact.size() / 2, exact.size()},
                                      Progress{exact.size(), exact.size()}));
  const auto posts = server_->requests_to("/api/transcribe");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].query, "stream=false");
  const auto parts = fake_cloud::parse_multipart(posts[0]);
  std::vector<std::string> names;
  for (const auto& p : parts) names.push_back(p.name);
  EXPECT_THAT(names, ElementsAre("audio", "mode", "title", "sourceType", "sourcePlatform", "language"));
  EXPECT_EQ(parts[0].data, exact);
  EXPECT_EQ(parts[0].filename, "exact.wav");
  EXPECT_EQ(parts[0].content_type, "audio/wav");
  EXPECT_EQ(parts[1].data, "flagship");
  EXPECT_EQ(parts[3].data, "desktop_meeting");
  EXPECT_EQ(parts[4].data, "Zoom");
  EXPECT_EQ(parts[5].data, "de");

  server_->clear_requests();
  const std::string one_more = pattern_bytes(4'194'305);
  const auto large = write_file("larger.wav", one_more);
  settings.meeting_mode = "ultra";
  record = run(client_.upload_meeting_file_resumable(settings, large, "Weekly", std::nullopt, std::nullopt, {}));
  ASSERT_TRUE(record.has_value()) << record.error().full_chain();
  EXPECT_EQ(server_->requests_to("/api/uploads/init").size(), 1u);
  const auto transcribe = server_->requests_to("/api/transcribe");
  ASSERT_EQ(transcribe.size(), 1u);
  const json body = json::parse(transcribe[0].body);
  const std::string upload_id = body.at("uploadId");
  EXPECT_EQ(body, (json{{"language", "de"},
                        {"mode", "ultra"},
                        {"sourceType", "desktop_meeting"},
                        {"stream", false},
                        {"title", "Weekly"},
                        {"uploadId", upload_id}}));
  EXPECT_EQ(server_->upload_session(upload_id)->assembled, one_more);
}

TEST_F(MeetingUpload, AFreshSessionReplacesTheTranscriptOfAShorterCompletedOne) {
  const std::string bytes = pattern_bytes(700'000);
  const auto path = write_file("call.wav", bytes);
  const std::string staged = server_->stage_upload_session(bytes, {300'000});
  server_->override_next("GET", "/api/uploads/" + staged,
                         FakeReply::json(200, json{{"completed", true},
                                                   {"contiguousReceivedBytes", 300'000},
                                                   {"finalizedTranscriptId", "t_partial"}}));
  const auto record = run(client_.upload_meeting_file_resumable(signed_in(), path, "Call", std::nullopt, staged, {}));
  ASSERT_TRUE(record.has_value()) << record.error().full_chain();
  const json body = json::parse(server_->requests_to("/api/transcribe").at(0).body);
  EXPECT_EQ(body.value("replacesTranscriptId", ""), "t_partial");
  EXPECT_NE(body.value("uploadId", ""), staged);
  EXPECT_EQ(server_->transcript(record->id)->value("replacesTranscriptId", ""), "t_partial");
}

TEST_F(MeetingUpload, FailuresNameTheirStep) {
  const auto good = write_file("call.wav", pattern_bytes(1000));
  const auto big = write_file("big.wav", pattern_bytes(4'194'305));
  const auto empty = write_file("empty.wav", "");
  const auto fifo = dir_ / "fifo.wav";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const FakeReply cut = FakeReply::garbled();

  struct Case {
    std::string name;
    std::filesystem::path path;
    std::function<void()> arrange;
    std::string message;
    bool signed_in = true;
  };
  const std::vector<Case> cases = {
      {"empty", empty, [] {}, "Recording file is empty"},
      {"missing", dir_ / "missing.wav", [] {}, "Failed inspecting recording " + (dir_ / "missing.wav").string()},
      {"fifo", fifo, [] {}, "Failed inspecting recording " + fifo.string()},
      {"signed out, small", good, [] {}, "Sign in to Orvit Desktop first", false},
      {"signed out, chunked", big, [] {}, "Sign in to Orvit Desktop first", false},
      {"init cut", big, [&] { server_->override_next("POST", "/api/uploads/init", cut); },
       "Failed initializing chunked upload"},
      {"init without id", big,
       [&] {
         server_->override_next("POST", "/api/uploads/init", FakeReply::json(200, json{{"id", "x"}}));
       },
       "Server did not return an uploadId"},
      {"complete cut", big, [&] { server_->override_next("POST", "/api/uploads/{}/complete", cut); },
       "Failed completing chunked upload"},
      {"chunked transcription cut", big, [&] { server_->override_next("POST", "/api/transcribe", cut); },
       "Meeting transcription failed"},
      {"multipart transcription cut", good, [&] { server_->override_next("POST", "/api/transcribe", cut); },
       "Meeting upload failed"},
      {"transcription refused", good,
       [&] {
         server_->override_next("POST", "/api/transcribe", FakeReply::json(402, json{{"error", "Quota"}}));
       },
       "Quota"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->clear_requests();
    server_->clear_overrides();
    c.arrange();
    CloudSettings settings = signed_in();
    if (!c.signed_in) settings.bearer.reset();
    const auto result = run(client_.upload_meeting_file(settings, c.path, "Call", std::nullopt, {}));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), c.message);
    if (c.message.starts_with("Recording") || c.message.starts_with("Failed inspecting") || !c.signed_in) {
      EXPECT_TRUE(server_->requests().empty());
    }
  }
}

// A staged file pinned to its device and inode is sent only while its path still leads to it: a link put in its
// place or another file renamed over it fails the upload before a byte of the other file leaves.
TEST_F(MeetingUpload, APinnedFileIsSentOnlyWhileItsPathStillLeadsToIt) {
  const std::string secret = "private bytes " + pattern_bytes(6'000'000, 3);
  const auto private_file = write_file("private.key", secret);
  enum class Swap { kNone, kLink, kRenamedOver };
  struct Case {
    std::string name;
    std::size_t size;
    Swap swap;
  };
  const std::vector<Case> cases = {
      {"small, untouched", 1000, Swap::kNone},
      {"chunked, untouched", 4'194'305, Swap::kNone},
      {"small, link", 1000, Swap::kLink},
      {"chunked, link", 4'194'305, Swap::kLink},
      {"small, renamed over", 1000, Swap::kRenamedOver},
      {"chunked, renamed over", 4'194'305, Swap::kRenamedOver},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->clear_requests();
    const std::string staged_bytes = pattern_bytes(c.size);
    const auto staged = write_file("orvit-import-staged.wav", staged_bytes);
    struct stat st {};
    ASSERT_EQ(::stat(staged.c_str(), &st), 0);
    const UploadSource source(staged, FileIdentity{st.st_dev, st.st_ino});
    if (c.swap == Swap::kLink) {
      std::filesystem::remove(staged);
      std::filesystem::create_symlink(private_file, staged);
    } else if (c.swap == Swap::kRenamedOver) {
      std::filesystem::copy_file(private_file, dir_ / "other.wav");
      std::filesystem::rename(dir_ / "other.wav", staged);
    }

    const auto result = run(client_.upload_meeting_file(signed_in(), source, "Import", std::nullopt, {}));
    std::filesystem::remove(staged);
    if (c.swap == Swap::kNone) {
      ASSERT_TRUE(result.has_value()) << result.error().full_chain();
      continue;
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), ErrorKind::kIo);
    EXPECT_NE(result.error().full_chain().find("The file to upload was replaced"), std::string::npos)
        << result.error().full_chain();
    for (const auto& r : server_->requests()) {
      EXPECT_EQ(r.body.find("private bytes"), std::string::npos) << r.method << " " << r.path;
    }
  }
}

TEST(InferAudioFilenameAndMime, ByLowerCasedExtension) {
  struct Case {
    std::filesystem::path path;
    std::string filename;
    std::string mime;
  };
  const std::vector<Case> cases = {
      {"/imports/Call.MP3", "Call.MP3", "audio/mpeg"},
      {"/imports/voice.m4a", "voice.m4a", "audio/mp4"},
      {"/imports/screen.Mp4", "screen.Mp4", "video/mp4"},
      {"/imports/a.ogg", "a.ogg", "audio/ogg"},
      {"/imports/a.opus", "a.opus", "audio/ogg"},
      {"/imports/a.webm", "a.webm", "audio/webm"},
      {"/imports/a.FLAC", "a.FLAC", "audio/flac"},
      {"/imports/a.wav", "a.wav", "audio/wav"},
      {"/imports/noext", "noext", "audio/wav"},
      {"/imports/a.aiff", "a.aiff", "audio/wav"},
      {"/imports/.hidden", ".hidden", "audio/wav"},
      {"/imports/dir/", "desktop_meeting.wav", "audio/wav"},
      {"/imports/bad\xff.mp3", "desktop_meeting.wav", "audio/wav"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    const auto identity = infer_audio_filename_and_mime(c.path);
    EXPECT_EQ(identity.filename, c.filename);
    EXPECT_EQ(identity.mime_type, c.mime);
  }
}

TEST_F(MeetingUpload, AnImportIsSentUnderItsOwnNameAndType) {
  const auto path = write_file("Interview.MP3", pattern_bytes(5000));
  const auto record = run(client_.upload_meeting_file(signed_in(), path, "Interview", std::nullopt, {}));
  ASSERT_TRUE(record.has_value()) << record.error().full_chain();
  const auto parts = fake_cloud::parse_multipart(server_->requests_to("/api/transcribe").at(0));
  ASSERT_FALSE(parts.empty());
  EXPECT_EQ(parts[0].filename, "Interview.MP3");
  EXPECT_EQ(parts[0].content_type, "audio/mpeg");
}

}  // namespace
}  // namespace orvit::cloud::testing
