// Export and audio endpoints against the fake cloud: saves into the downloads folder, downloads, playback, the
// workspace audio policy and the error mapping.

#include "localui/export_endpoints.hpp"

#include <gtest/gtest.h>

#include "endpoint_fixture.hpp"

// Requests are written with designated initializers that name only the fields a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace orvit::localui {
namespace {

using fixtures::EndpointTest;
using fixtures::FakeReply;
using fixtures::read_file;
using fixtures::wav_bytes;
using testing_support::ScopedEnv;
namespace fs = std::filesystem;

TEST(MapExportError, StatusFirstThenWords) {
  struct Case {
    Error error;
    int status;
    std::string message;
  } cases[] = {
      {Error("Workspace policy", ErrorKind::kHttpStatus, 403), 403, "Workspace policy"},
      {Error("Session expired", ErrorKind::kHttpStatus, 401), 401, "Session expired"},
      {Error("Gone", ErrorKind::kHttpStatus, 404), 404, "Stored audio not found for this meeting"},
      {Error("Server error 500", ErrorKind::kHttpStatus, 500), 502, "Server error 500"},
      {Error("Request FORBIDDEN here"), 403, "Request FORBIDDEN here"},
      {Error("blocked: zero-audio-persist"), 403, "blocked: zero-audio-persist"},
      {Error("code ZERO_AUDIO_PERSIST"), 403, "code ZERO_AUDIO_PERSIST"},
      {Error("external_export_restricted"), 403, "external_export_restricted"},
      {Error("HTTP 403 from upstream"), 403, "HTTP 403 from upstream"},
      {Error("Unauthorized"), 401, "Unauthorized"},
      {Error("status 401"), 401, "status 401"},
      {Error("the file was not found"), 404, "Stored audio not found for this meeting"},
      {Error("failed with 404"), 404, "Stored audio not found for this meeting"},
      {Error("Export download failed", ErrorKind::kTransport), 502, "Export download failed"},
      // A refusal's status decides before its words.
      {Error("Not found in this forbidden place", ErrorKind::kHttpStatus, 401), 401,
       "Not found in this forbidden place"},
  };
  for (const auto& c : cases) {
    const auto res = map_export_error_response(c.error);
    EXPECT_EQ(res.status, c.status) << c.error.message();
    EXPECT_EQ(res.body, dump_compact(json{{"error", c.message}})) << c.error.message();
  }
}

class ExportEndpointsTest : public EndpointTest {
 protected:
  void SetUp() override {
    EndpointTest::SetUp();
    downloads_ = dir_ / "Downloads";
    env_ = std::make_unique<ScopedEnv>("ORVIT_DESKTOP_DOWNLOADS_DIR", downloads_.string());
  }
  void TearDown() override {
    env_.reset();
    EndpointTest::TearDown();
  }

  LocalRequest save_request(std::string id, DesktopExportSavePayload payload, TokenQuery query = {}) {
    auto req = request("POST", std::move(id));
    req.export_payload = std::move(payload);
    req.token_query = std::move(query);
    return req;
  }
  LocalRequest get_request(std::string id, TokenQuery query = {}) {
    auto req = request("GET", std::move(id));
    req.token_query = std::move(query);
    return req;
  }
  HttpResponse save(std::string id, DesktopExportSavePayload payload, TokenQuery query = {}) {
    return call(handle_tx_export_save(*rt_, save_request(std::move(id), std::move(payload), std::move(query))));
  }
  std::vector<std::string> downloads() const {
    return fs::exists(downloads_) ? entries(downloads_) : std::vector<std::string>{};
  }

  fs::path downloads_;
  std::unique_ptr<ScopedEnv> env_;
};

TEST_F(ExportEndpointsTest, TwoSavesOfOneTranscriptGetNumberedNames) {
  sign_in();
  auto first = save("t_1", {.format = "txt", .title = "Weekly sync"});
  ASSERT_EQ(first.status, 200) << first.body;
  const json a = json_of(first);
  EXPECT_EQ(a["filename"], "Weekly sync.txt");
  EXPECT_EQ(a["ok"], true);
  EXPECT_EQ(a["savedPath"], (downloads_ / "Weekly sync.txt").string());
  const std::string content = read_file(downloads_ / "Weekly sync.txt");
  EXPECT_EQ(a["bytesWritten"], content.size());
  EXPECT_EQ(content, "Weekly sync\n\nAlice: Let's start with the roadmap.\n");

  auto second = save("t_1", {.title = "Weekly sync"});  // no format: txt
  EXPECT_EQ(json_of(second)["filename"], "Weekly sync (1).txt");
  EXPECT_EQ(downloads(), (std::vector<std::string>{"Weekly sync (1).txt", "Weekly sync.txt"}));
}

TEST_F(ExportEndpointsTest, StemFallbackExtensionsAndFormatPrecedence) {
  sign_in();
  // No title: the fallback from the path id. The body's format wins over the query's.
  auto res = save("t_2", {.format = " md "}, {.format = "pdf"});
  EXPECT_EQ(json_of(res)["filename"], "transcript-t_2.md");
  EXPECT_EQ(cloud_->requests_to("/api/transcripts/t_2/export").back().query_param("format"), "md");
  // The reply's file name gives the extension, the requested format only when it has none.
  FakeReply unnamed = FakeReply::text(200, "text");
  cloud_->override_next("GET", "/api/transcripts/t_2/export", unnamed);
  EXPECT_EQ(json_of(res = save("t_2", {.format = "srt"}))["filename"], "transcript-t_2.srt");
  unnamed.headers.emplace_back("Content-Disposition", "attachment; filename=\"x.tar.gz\"");
  cloud_->override_next("GET", "/api/transcripts/t_2/export", unnamed);
  EXPECT_EQ(json_of(res = save("t_2", {.format = "txt", .title = "n"}))["filename"], "n.txt");

  // An audio reply without a file name, or named ".bin", is saved as mp3; the fallback stem of an id that climbs
  // directories holds no separator.
  cloud_->override_next("GET", "/api/transcripts/t_1/export", [] {
    auto r = FakeReply::text(200, "ID3 audio", "application/octet-stream");
    r.headers.emplace_back("Content-Disposition", "attachment; filename=\"x.bin\"");
    return r;
  }());
  auto audio = save("t_1", {.format = "AUDIO", .title = "Call"});
  ASSERT_EQ(audio.status, 200) << audio.body;
  EXPECT_EQ(json_of(audio)["filename"], "Call.mp3");
  EXPECT_EQ(read_file(downloads_ / "Call.mp3"), "ID3 audio");
}

TEST_F(ExportEndpointsTest, FailuresLeaveNoFileBehind) {
  sign_in();
  FakeReply cut = FakeReply::text(200, std::string(100'000, 'x'));
  cut.cut_after_bytes = 50'000;
  cloud_->override_next("GET", "/api/transcripts/t_1/export", cut);
  auto res = save("t_1", {.title = "Cut"});
  EXPECT_EQ(res.status, 502);
  EXPECT_TRUE(json_of(res)["error"].get<std::string>().starts_with("Export stream interrupted: ")) << res.body;
  EXPECT_TRUE(downloads().empty());

  cloud_->override_next("GET", "/api/transcripts/t_1/export", FakeReply::text(200, ""));
  auto empty_audio = save("t_1", {.format = "audio"});
  EXPECT_EQ(empty_audio.status, 502);
  EXPECT_EQ(json_of(empty_audio)["error"], "Downloaded audio export was empty");
  EXPECT_TRUE(downloads().empty());

  cloud_->override_next("GET", "/api/transcripts/t_1/export", FakeReply::text(200, ""));
  auto empty_text = save("t_1", {.title = "Empty"});  // an empty text export is a file all the same
  EXPECT_EQ(json_of(empty_text)["bytesWritten"], 0);
  EXPECT_EQ(downloads(), (std::vector<std::string>{"Empty.txt"}));

  auto missing = save("t_missing", {});
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(json_of(missing)["error"], "Stored audio not found for this meeting");
}

// A save is bounded however the cloud answers: in size, in time and by the free space; what it wrote is removed.
TEST_F(ExportEndpointsTest, ASaveStopsAtItsSizeItsDeadlineAndTheFreeSpace) {
  sign_in();
  const auto save_with = [&](ExportSaveLimits limits, DesktopExportSavePayload payload) {
    return call(handle_tx_export_save_within(*rt_, save_request("t_1", std::move(payload)), std::move(limits)));
  };
  ExportSaveLimits small;
  small.other_max_bytes = 100'000;
  small.audio_max_bytes = 150'000;
  struct Case {
    std::string format;
    std::size_t bytes;
    bool announced;  // with Content-Length
    int status;
  };
  for (const auto& c : std::vector<Case>{{"txt", 100'000, true, 200},
                                         {"txt", 100'001, true, 502},
                                         {"txt", 400'000, false, 502},
                                         {"audio", 150'000, false, 200},
                                         {"audio", 150'001, true, 502}}) {
    const std::string name = c.format + " " + std::to_string(c.bytes);
    FakeReply reply =
        FakeReply::text(200, std::string(c.bytes, 'x'), c.format == "audio" ? "audio/mpeg" : "text/plain");
    if (!c.announced) reply.piece_bytes = 64 * 1024;  // chunked, no length
    cloud_->override_next("GET", "/api/transcripts/t_1/export", reply);
    auto res = save_with(small, {.format = c.format, .title = "Big"});
    EXPECT_EQ(res.status, c.status) << name << " " << res.body;
    if (c.status == 502) {
      EXPECT_EQ(json_of(res)["error"], "Export too large") << name;
      EXPECT_TRUE(downloads().empty()) << name;
    }
    for (const auto& entry : downloads()) fs::remove(downloads_ / entry);
  }

  // An endless trickle ends at the deadline.
  ExportSaveLimits short_deadline;
  short_deadline.deadline = std::chrono::milliseconds(300);
  FakeReply trickle = FakeReply::text(200, std::string(1'000'000, 'x'));
  trickle.piece_bytes = 100;
  trickle.piece_delay = std::chrono::milliseconds(50);
  cloud_->override_next("GET", "/api/transcripts/t_1/export", trickle);
  auto timed_out = save_with(short_deadline, {.title = "Slow"});
  EXPECT_EQ(timed_out.status, 502);
  EXPECT_EQ(json_of(timed_out)["error"], "Export timed out");
  EXPECT_TRUE(downloads().empty());

  // An announced length beyond the free space is refused before anything is written.
  ExportSaveLimits full_disk;
  full_disk.free_bytes = [](const fs::path&) { return std::optional<std::uint64_t>(10'000); };
  cloud_->override_next("GET", "/api/transcripts/t_1/export", FakeReply::text(200, std::string(20'000, 'x')));
  auto no_space = save_with(full_disk, {.title = "Full"});
  EXPECT_EQ(no_space.status, 502);
  EXPECT_EQ(json_of(no_space)["error"], "Not enough free space for the export");
  EXPECT_TRUE(downloads().empty());
}

TEST_F(ExportEndpointsTest, DownloadsFolderThatCannotBeMadeIs500) {
  testing_support::write_file(dir_ / "file", "x");
  ScopedEnv blocked("ORVIT_DESKTOP_DOWNLOADS_DIR", (dir_ / "file" / "Downloads").string());
  auto res = save("t_1", {});
  EXPECT_EQ(res.status, 500);
  EXPECT_TRUE(json_of(res)["error"].get<std::string>().starts_with("Could not prepare Downloads directory: "));
}

TEST_F(ExportEndpointsTest, LocalMeetingsWithAndWithoutCloudTranscript) {
  sign_in();
  const auto offline = pending_session(10'044);
  auto text = save(offline.session_id, {});
  EXPECT_EQ(text.status, 400);
  EXPECT_EQ(json_of(text)["error"], "Meeting transcript is not yet synced");

  auto audio = save(offline.session_id, {.format = "audio", .title = "Offline"});
  ASSERT_EQ(audio.status, 200) << audio.body;
  EXPECT_EQ(json_of(audio)["bytesWritten"], 10'044);
  EXPECT_EQ(read_file(downloads_ / "Offline.wav"), wav_bytes(10'044));

  auto none = save("mtg_000000000000", {.format = "audio"});
  EXPECT_EQ(none.status, 404);
  EXPECT_EQ(json_of(none)["error"], "Stored audio not found for this meeting");
  EXPECT_TRUE(cloud_->requests_to("/api/transcripts/mtg_000000000000/export").empty());

  // A synced meeting whose cloud record forbids audio keeps its local WAV to itself.
  const auto synced = pending_session(10'044, "t_1");
  cloud_->override_next("GET", "/api/transcripts/t_1",
                        FakeReply::json(200, json{{"transcript", {{"id", "t_1"}, {"zeroAudioPersist", true}}}}));
  auto refused = save(synced.session_id, {.format = "audio"});
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(json_of(refused)["error"], "Audio export is disabled under workspace Zero-Audio-Persist policy.");
}

TEST_F(ExportEndpointsTest, WorkspacePolicyAndSkipFlags) {
  sign_in();
  set_orgs({{{"id", "org_zero"}, {"settings", {{"audioRetentionDays", 0}}}}});
  auto refused = save("t_1", {.format = "audio", .orgId = "org_zero"});
  EXPECT_EQ(refused.status, 403);
  auto skipped = save("t_1", {.format = "audio", .orgId = "org_zero", .skipOrg = true});
  EXPECT_EQ(skipped.status, 200) << skipped.body;
  EXPECT_EQ(cloud_->requests_to("/api/transcripts/t_1/export").back().query_param("skipOrg"), "1");

  auto audio_get = [&](TokenQuery q) { return call(handle_tx_audio(*rt_, get_request("t_1", std::move(q)))); };
  auto blocked = audio_get({.orgId = "org_zero"});
  EXPECT_EQ(blocked.status, 404);
  EXPECT_EQ(header(blocked, "Cache-Control"), "no-store");
  EXPECT_EQ(audio_get({.orgId = "org_zero", .skipOrg = "yes"}).status, 200);
  EXPECT_EQ(audio_get({.orgId = "org_zero", .skipOrg = "YES"}).status, 404);
  EXPECT_EQ(audio_get({.orgId = "Personal"}).status, 200);

  // The active workspace counts for local ids only.
  sign_in("org_zero");
  EXPECT_EQ(audio_get({}).status, 200);
  const auto offline = pending_session(1000);
  EXPECT_EQ(call(handle_tx_audio(*rt_, get_request(offline.session_id))).status, 404);
}

TEST_F(ExportEndpointsTest, DownloadStreamsTheCloudExportAsAnAttachment) {
  sign_in();
  FakeReply reply = FakeReply::text(200, "body", "text/markdown");
  reply.headers.emplace_back("Content-Disposition", "attachment; filename=\"say \\\"hi\\\".md\"");
  cloud_->override_next("GET", "/api/transcripts/t_1/export", reply);
  auto res = call(handle_tx_export(*rt_, get_request("t_1", {.format = "md"})));
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.content_type, "text/markdown");
  EXPECT_EQ(header(res, "Content-Disposition"), "attachment; filename=\"say _hi_.md\"");
  EXPECT_EQ(res.body_length, 4u);
  EXPECT_EQ(body_of(res), "body");

  const auto offline = pending_session(10'044);
  auto local = call(handle_tx_export(*rt_, get_request(offline.session_id, {.format = "audio"})));
  EXPECT_EQ(local.status, 200);
  EXPECT_EQ(header(local, "Content-Disposition"), "attachment; filename=\"recording-" + offline.session_id + ".wav\"");
  EXPECT_EQ(body_of(local), wav_bytes(10'044));
  EXPECT_EQ(call(handle_tx_export(*rt_, get_request(offline.session_id))).status, 400);
}

// The cloud reply's file name and type count only where the requested format allows them: a saved export keeps an
// extension of its format, and a passed-through answer is never a page of this origin.
TEST_F(ExportEndpointsTest, ACloudReplyChoosesNeitherTheSavedExtensionNorAServedPage) {
  sign_in();
  struct Saved {
    std::string format;
    std::string reply_name;
    std::string saved;
  };
  for (const auto& c : std::vector<Saved>{{"md", "x.html", "s.md"},
                                          {"srt", "x.SRT", "s.srt"},
                                          {"docx", "x.exe", "s.docx"},
                                          {"audio", "x.m4a", "s.m4a"},
                                          {"audio", "x.html", "s.mp3"},
                                          {"pdf", "x.pdf", "s.txt"}}) {
    FakeReply reply = FakeReply::text(200, "bytes", "text/html");
    reply.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + c.reply_name + "\"");
    cloud_->override_next("GET", "/api/transcripts/t_1/export", reply);
    auto res = save("t_1", {.format = c.format, .title = "s"});
    ASSERT_EQ(res.status, 200) << c.format << " " << res.body;
    EXPECT_EQ(json_of(res)["filename"], c.saved) << c.format << " " << c.reply_name;
    std::filesystem::remove(downloads_ / c.saved);
  }

  struct Served {
    std::string path;  // of the cloud call
    std::optional<std::string> format;
    std::string reply_type;
    std::string served_type;
  };
  const std::string octet = "application/octet-stream";
  for (const auto& c : std::vector<Served>{
           {"/api/transcripts/t_1/audio", std::nullopt, "text/html; charset=utf-8", octet},
           {"/api/transcripts/t_1/audio", std::nullopt, "image/svg+xml", octet},
           {"/api/transcripts/t_1/audio", std::nullopt, "audio/ogg", "audio/ogg"},
           {"/api/transcripts/t_1/audio", std::nullopt, "video/webm", "video/webm"},
           {"/api/transcripts/t_1/export", "md", "text/html", octet},
           // A browser takes the last type of a list: a list is never passed on, and parameters are dropped.
           {"/api/transcripts/t_1/audio", std::nullopt, "audio/mpeg, text/html", octet},
           {"/api/transcripts/t_1/audio", std::nullopt, "audio/x-evil, text/html", octet},
           {"/api/transcripts/t_1/audio", std::nullopt, "audio/mpeg; codecs=x, text/html", octet},
           {"/api/transcripts/t_1/audio", std::nullopt, "video/mp4,text/html", octet},
           {"/api/transcripts/t_1/audio", std::nullopt, "audio/mpeg, image/svg+xml", octet},
           {"/api/transcripts/t_1/audio", std::nullopt, "Audio/MPEG; codecs=mp3", "audio/mpeg"},
           {"/api/transcripts/t_1/audio", std::nullopt, "audio/mp eg", octet},
           {"/api/transcripts/t_1/audio", std::nullopt, "audio/\"mpeg\"", octet},
           {"/api/transcripts/t_1/audio", std::nullopt, "audio/", octet},
           {"/api/transcripts/t_1/export", "md", "text/html", octet},
           {"/api/transcripts/t_1/export", "md", "text/plain; charset=utf-8", "text/plain"},
           {"/api/transcripts/t_1/export", "md", "text/markdown, text/html", octet},
           {"/api/transcripts/t_1/export", "json", "application/json", "application/json"},
           {"/api/transcripts/t_1/export", "audio", "audio/mpeg", "audio/mpeg"},
           {"/api/transcripts/t_1/export", "audio", "audio/mpeg;x=1, text/html", octet},
           {"/api/transcripts/t_1/export", "audio", "text/html", octet},
       }) {
    const std::string name = c.path + " " + c.format.value_or("") + " " + c.reply_type;
    cloud_->override_next("GET", c.path, FakeReply::text(200, "<script>alert(1)</script>", c.reply_type));
    auto res = c.format ? call(handle_tx_export(*rt_, get_request("t_1", {.format = *c.format})))
                        : call(handle_tx_audio(*rt_, get_request("t_1")));
    ASSERT_EQ(res.status, 200) << name;
    EXPECT_EQ(res.content_type, c.served_type) << name;
    EXPECT_EQ(header(res, "X-Content-Type-Options"), "nosniff") << name;
    EXPECT_EQ(header(res, "Content-Security-Policy"), "sandbox; default-src 'none'") << name;
  }
}

TEST_F(ExportEndpointsTest, PlaybackPrefersTheLocalRecordingThenPassesTheCloudThrough) {
  sign_in();
  const auto synced = pending_session(10'044, "t_2");
  auto by_remote = get_request("t_2");
  by_remote.headers.add("Range", "bytes=0-99");
  auto local = call(handle_tx_audio(*rt_, std::move(by_remote)));
  EXPECT_EQ(local.status, 206);
  EXPECT_EQ(header(local, "Content-Range"), "bytes 0-99/10044");
  // (the listing that found it by its remote id repaired its header: compare with the file as it is now)
  EXPECT_EQ(body_of(local), read_file(rt_->spool.wav_path(synced.session_id)).substr(0, 100));
  EXPECT_TRUE(cloud_->requests_to("/api/transcripts/t_2/audio").empty());

  auto ranged = get_request("t_1");
  ranged.headers.add("Range", "bytes=10-19");
  auto cloud = call(handle_tx_audio(*rt_, std::move(ranged)));
  EXPECT_EQ(cloud.status, 206);
  EXPECT_EQ(cloud.content_type, "audio/mpeg");
  EXPECT_EQ(header(cloud, "Cache-Control"), "private, max-age=0, must-revalidate");
  EXPECT_EQ(header(cloud, "Content-Range"), "bytes 10-19/65536");
  EXPECT_EQ(header(cloud, "Accept-Ranges"), "bytes");
  EXPECT_EQ(cloud.body_length, 10u);
  EXPECT_EQ(body_of(cloud).size(), 10u);
  EXPECT_EQ(cloud_->requests_to("/api/transcripts/t_1/audio").back().header("Range"), "bytes=10-19");

  auto failed = call(handle_tx_audio(*rt_, get_request("t_missing")));
  EXPECT_EQ(failed.status, 502);
  EXPECT_EQ(header(failed, "Cache-Control"), "no-store");
  auto live_unsynced = call(handle_tx_audio(*rt_, get_request("mtg_000000000000")));
  EXPECT_EQ(live_unsynced.status, 404);
  EXPECT_EQ(header(live_unsynced, "Cache-Control"), "no-store");
}

// A cloud answer that sends the client to another host.
FakeReply moved_elsewhere() {
  FakeReply moved = FakeReply::text(301, "<a href=\"https://elsewhere.example\">moved</a>", "text/html");
  moved.headers.emplace_back("Location", "https://elsewhere.example/x");
  return moved;
}

// The page's audio element gets only what it can play or seek with; any other cloud status is a failed fetch.
TEST_F(ExportEndpointsTest, PlaybackPassesOnlyTheStatusesAnAudioElementReads) {
  sign_in();
  struct Case {
    FakeReply reply;
    int status;
  };
  const FakeReply moved = moved_elsewhere();
  for (const auto& c : std::vector<Case>{{FakeReply::text(200, "abc", "audio/mpeg"), 200},
                                         {FakeReply::text(206, "abc", "audio/mpeg"), 206},
                                         {FakeReply::text(204, "stray body", "audio/mpeg"), 502},
                                         {FakeReply::text(203, "abc", "audio/mpeg"), 502},
                                         {moved, 502}}) {
    cloud_->override_next("GET", "/api/transcripts/t_1/audio", c.reply);
    auto res = call(handle_tx_audio(*rt_, get_request("t_1")));
    EXPECT_EQ(res.status, c.status) << c.reply.status;
    if (c.status == 502) {
      EXPECT_EQ(header(res, "Cache-Control"), "no-store") << c.reply.status;
      const json body = json_of(res);
      EXPECT_TRUE(body.is_object() && !body.value("error", std::string()).empty()) << c.reply.status << body;
      EXPECT_FALSE(header(res, "Location")) << c.reply.status;
    } else {
      body_of(res);
    }
  }
}

// A Range past the end of the cloud's audio reaches the page's audio element as the cloud's 416 with its
// Content-Range, so the element learns the length; the cloud's error page is not passed on.
TEST_F(ExportEndpointsTest, ACloudRangePastTheEndIs416WithTheCloudsContentRange) {
  sign_in();
  FakeReply page = FakeReply::text(416, "<html><img src=\"https://elsewhere.example/x.png\"></html>", "text/html");
  page.headers.emplace_back("Content-Range", "bytes */65536");
  FakeReply bare = FakeReply::empty(416);
  struct Case {
    std::optional<FakeReply> reply;  // none: the fake cloud's own answer to the range
    std::string content_type;
    std::optional<std::string> content_range;
  } cases[] = {
      {std::nullopt, "audio/mpeg", "bytes */65536"},
      {page, "application/octet-stream", "bytes */65536"},
      {bare, "audio/mpeg", std::nullopt},
  };
  for (const auto& c : cases) {
    if (c.reply) cloud_->override_next("GET", "/api/transcripts/t_1/audio", *c.reply);
    auto past_end = get_request("t_1");
    past_end.headers.add("Range", "bytes=70000-");
    auto res = call(handle_tx_audio(*rt_, std::move(past_end)));
    EXPECT_EQ(res.status, 416) << c.content_type << " " << res.body;
    EXPECT_EQ(res.content_type, c.content_type);
    EXPECT_EQ(header(res, "Content-Range"), c.content_range) << c.content_type;
    EXPECT_EQ(header(res, "Content-Security-Policy"), "sandbox; default-src 'none'");
    EXPECT_EQ(header(res, "Accept-Ranges"), "bytes");
    EXPECT_EQ(body_of(res), "") << c.content_type;
  }
  EXPECT_EQ(cloud_->requests_to("/api/transcripts/t_1/audio").back().header("Range"), "bytes=70000-");
}

// An export, saved or passed through, is taken only from an answer that holds it whole: the export asks for no
// range, so a 206 or a 416 holds no export either. Any other cloud status is a failed export, told with the
// cloud's cleaned words, and nothing is saved.
TEST_F(ExportEndpointsTest, AnExportIsTakenOnlyFromTheStatusesThatHoldIt) {
  sign_in();
  struct Case {
    FakeReply reply;
    int status;
  };
  const FakeReply moved = moved_elsewhere();
  for (const auto& c : std::vector<Case>{{FakeReply::text(200, "abc", "text/plain"), 200},
                                         {FakeReply::text(206, "abc", "text/plain"), 502},
                                         {FakeReply::text(416, "abc", "text/plain"), 502},
                                         {FakeReply::text(204, "stray body", "text/plain"), 502},
                                         {FakeReply::text(203, "abc", "text/plain"), 502},
                                         {FakeReply::text(202, "queued", "text/plain"), 502},
                                         {moved, 502}}) {
    cloud_->override_next("GET", "/api/transcripts/t_1/export", c.reply);
    auto passed = call(handle_tx_export(*rt_, get_request("t_1", {.format = "txt"})));
    EXPECT_EQ(passed.status, c.status) << c.reply.status;
    EXPECT_FALSE(header(passed, "Location")) << c.reply.status;
    if (c.status == 502) {
      const json body = json_of(passed);
      EXPECT_TRUE(body.is_object() && !body.value("error", std::string()).empty()) << c.reply.status << body;
    } else {
      EXPECT_EQ(body_of(passed), "abc") << c.reply.status;
    }

    cloud_->override_next("GET", "/api/transcripts/t_1/export", c.reply);
    auto saved = save("t_1", {.format = "txt", .title = "Status"});
    EXPECT_EQ(saved.status, c.status == 502 ? 502 : 200) << c.reply.status << saved.body;
    if (c.status == 502) {
      EXPECT_FALSE(json_of(saved).value("error", std::string()).empty()) << c.reply.status;
      EXPECT_TRUE(downloads().empty()) << c.reply.status;
    } else {
      fs::remove(downloads_ / "Status.txt");
    }
  }
}

TEST_F(ExportEndpointsTest, AccessByHeaderOrQueryToken) {
  auto no_token = tokenless("GET", "t_1");
  no_token.token_query = TokenQuery{};
  EXPECT_EQ(call(handle_tx_audio(*rt_, no_token)).status, 403);
  EXPECT_EQ(call(handle_tx_export(*rt_, no_token)).status, 403);
  EXPECT_EQ(call(handle_tx_export_save(*rt_, no_token)).status, 403);
  EXPECT_TRUE(cloud_->requests().empty());
  const auto offline = pending_session(1000);
  auto by_query = tokenless("GET", offline.session_id);
  by_query.token_query = TokenQuery{.token = rt_->ui_token};
  EXPECT_EQ(call(handle_tx_audio(*rt_, by_query)).status, 200);
}

}  // namespace
}  // namespace orvit::localui
