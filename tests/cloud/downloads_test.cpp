// Export and audio downloads: workspace scoping, file names, streamed bodies and the download read time-out.

#include <gmock/gmock.h>

#include "cloud/url.hpp"
#include "cloud_fixture.hpp"

namespace orvit::cloud::testing {
namespace {

class Downloads : public CloudTest {
 protected:
  boost::asio::awaitable<Result<std::string>> read_body(BodyStream& body) { co_return co_await body.read_all(1 << 26); }
};

TEST_F(Downloads, WorkspaceScopingMatrix) {
  struct Case {
    std::optional<std::string> setting, org_id;
    bool skip;
    std::optional<std::string> workspace;  // none: skip
    std::string query_part;
  };
  const std::vector<Case> cases = {
      {"org_1", "org_2", true, std::nullopt, "skipOrg=1"},
      {"org_1", " PERSONAL ", false, std::nullopt, "skipOrg=1"},
      {"org_1", " org_2 ", false, "org_2", "orgId=org_2"},
      {"personal", "a b", false, "a b", "orgId=a%20b"},
      {" org_1 ", "   ", false, "org_1", "orgId=org_1"},
      {"Personal", std::nullopt, false, std::nullopt, "skipOrg=1"},
      {std::nullopt, std::nullopt, false, std::nullopt, "skipOrg=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting.value_or("<none>") + " / " + c.org_id.value_or("<none>") + (c.skip ? " / skip" : ""));
    {
      auto export_result =
          run(client_.download_transcript_export(signed_in(c.setting), "t_1", "txt", c.org_id, c.skip));
      ASSERT_TRUE(export_result.has_value()) << export_result.error().full_chain();
      const auto r = last_request();
      EXPECT_EQ(r.target, "/api/transcripts/t_1/export?format=txt&" + c.query_part);
      EXPECT_EQ(r.header("X-Orvit-Org-Id"), c.workspace);
      EXPECT_EQ(r.header("X-Orvit-Skip-Org"), c.workspace ? std::nullopt : std::optional<std::string>("1"));
    }
    {
      auto audio = run(client_.fetch_transcript_audio(signed_in(c.setting), "t_1", c.org_id, c.skip, std::nullopt));
      ASSERT_TRUE(audio.has_value()) << audio.error().full_chain();
      const auto r = last_request();
      EXPECT_EQ(r.target, "/api/transcripts/t_1/audio?compat=mp3&" + c.query_part);
      EXPECT_EQ(r.header("X-Orvit-Org-Id"), c.workspace);
    }
  }
}

TEST(DispositionFilename, Table) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"attachment; filename=\"plain.txt\"; filename*=UTF-8''caf%C3%A9%20notes.txt", "caf\xC3\xA9 notes.txt"},
      {"attachment; FILENAME*=\"utf-8''a%2Fb.txt\"", "ab.txt"},
      {"attachment; filename=\"../../etc/pass\\wd\"", "....etcpasswd"},
      {"attachment; filename*=UTF-8''%FF%FE; filename=\"fallback.txt\"", "fallback.txt"},
      {"attachment; filename*=UTF-8''%2F%2F; filename*=UTF-8''second.txt", "second.txt"},
      {"attachment; filename*=UTF-8''evil%0D%0ASet-Cookie%3A%20x.txt", "evilSet-Cookie: x.txt"},
      {"attachment; filename=\"tab\there.txt\"", "tabhere.txt"},
      {"attachment; filename*=UTF-8''%20padded%20", " padded "},
      {"attachment; Filename=\"wrong-case.txt\"", std::nullopt},
      {"attachment; filename=\"  \"", std::nullopt},
      {"attachment", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [header, expected] : cases) {
    EXPECT_EQ(parse_disposition_filename(header), expected) << header;
  }
}

TEST_F(Downloads, ExportNamesAndBody) {
  auto named = run(client_.download_transcript_export(signed_in(), "t_1", "txt", std::nullopt, false));
  ASSERT_TRUE(named.has_value());
  EXPECT_EQ(named->filename, "Weekly sync.txt");
  EXPECT_EQ(named->content_type, "text/plain; charset=utf-8");
  const auto body = run(read_body(named->body));
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(*body, "Weekly sync\n\nAlice: Let's start with the roadmap.\n");
  EXPECT_EQ(named->content_length, body->size());

  struct Case {
    std::string id, format, content_type, filename;
  };
  for (const auto& c :
       std::vector<Case>{{"t_1", "docx", "application/octet-stream", "transcript-t_1.docx"},
                         {"t_1", "AUDIO", "audio/webm; codecs=opus", "transcript-t_1.webm"},
                         {"t_1", "audio", "audio/x-wav", "transcript-t_1.wav"},
                         {"t_1", "audio", "audio/mp4", "transcript-t_1.m4a"},
                         {"t_1", "audio", "application/octet-stream", "transcript-t_1.mp3"},
                         // The fallback name is a file name that is safe in a header, whatever the format holds.
                         {"abX: 1", "t\tx/t", "text/plain", "transcript-abX: 1.txt"}}) {
    server_->override_next("GET", "/api/transcripts/" + percent_encode(c.id) + "/export",
                           FakeReply::text(200, "bytes", c.content_type));
    auto result = run(client_.download_transcript_export(signed_in(), c.id, c.format, std::nullopt, false));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->filename, c.filename);
  }

  auto missing = run(client_.download_transcript_export(signed_in(), "nope", "txt", std::nullopt, false));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "Transcript not found");
  EXPECT_EQ(missing.error().http_status(), 404);
}

TEST_F(Downloads, AudioRangesAndRefusals) {
  auto partial = run(client_.fetch_transcript_audio(signed_in(), "t_1", std::nullopt, false, "bytes=10-19"));
  ASSERT_TRUE(partial.has_value());
  EXPECT_EQ(last_request().header("Range"), "bytes=10-19");
  EXPECT_EQ(partial->status, 206);
  EXPECT_EQ(partial->content_range, "bytes 10-19/65536");
  EXPECT_EQ(partial->accept_ranges, "bytes");
  EXPECT_EQ(partial->content_length, 10u);
  EXPECT_EQ(partial->content_type, "audio/mpeg");
  EXPECT_EQ(run(read_body(partial->body)).value_or("").size(), 10u);

  auto no_range = run(client_.fetch_transcript_audio(signed_in(), "t_1", std::nullopt, false, ""));
  ASSERT_TRUE(no_range.has_value());
  EXPECT_EQ(last_request().header("Range"), std::nullopt);
  EXPECT_EQ(no_range->status, 200);

  // A range past the end is the answer the page's audio element needs, not a refusal.
  auto past_end = run(client_.fetch_transcript_audio(signed_in(), "t_1", std::nullopt, false, "bytes=70000-"));
  ASSERT_TRUE(past_end.has_value()) << past_end.error().full_chain();
  EXPECT_EQ(past_end->status, 416);
  EXPECT_EQ(past_end->content_range, "bytes */65536");

  auto missing = run(client_.fetch_transcript_audio(signed_in(), "nope", std::nullopt, false, std::nullopt));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "Audio unavailable (HTTP 404): Audio not found");
  EXPECT_EQ(missing.error().http_status(), 404);

  // A huge error page is read only as far as its message needs; the rest of the transfer is dropped.
  server_->override_next("GET", "/api/transcripts/t_1/audio", FakeReply::text(500, std::string(8 << 20, 'e')));
  auto huge = run(client_.fetch_transcript_audio(signed_in(), "t_1", std::nullopt, false, std::nullopt));
  ASSERT_FALSE(huge.has_value());
  EXPECT_EQ(huge.error().message(), "Audio unavailable (HTTP 500): " + std::string(180, 'e') + "...");

  FakeReply untyped = FakeReply::empty(200);
  untyped.body = "abc";
  server_->override_next("GET", "/api/transcripts/t_1/audio", untyped);
  auto defaulted = run(client_.fetch_transcript_audio(signed_in(), "t_1", std::nullopt, false, std::nullopt));
  ASSERT_TRUE(defaulted.has_value());
  EXPECT_EQ(defaulted->content_type, "audio/mpeg");
}

// The refusal edge of the audio download: 399 is passed on as delivered, 400 is a refusal and never audio.
TEST_F(Downloads, AudioRefusalStartsAt400) {
  server_->override_next("GET", "/api/transcripts/t_1/audio", FakeReply::text(399, "edge", "audio/mpeg"));
  auto delivered = run(client_.fetch_transcript_audio(signed_in(), "t_1", std::nullopt, false, std::nullopt));
  ASSERT_TRUE(delivered.has_value()) << delivered.error().full_chain();
  EXPECT_EQ(delivered->status, 399);
  EXPECT_EQ(run(read_body(delivered->body)).value_or(""), "edge");

  server_->override_next("GET", "/api/transcripts/t_1/audio",
                         FakeReply::json(400, json{{"error", "Bad audio request"}}));
  auto refused = run(client_.fetch_transcript_audio(signed_in(), "t_1", std::nullopt, false, std::nullopt));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "Audio unavailable (HTTP 400): Bad audio request");
  EXPECT_EQ(refused.error().http_status(), 400);
}

// A read time-out of 1 s here (60 s in the program): pieces 80 ms apart keep a download alive, a stall ends it.
TEST_F(Downloads, StalledDownloadFailsWhileSlowSteadyOneSucceeds) {
  CloudClientSettings settings = short_timeouts();
  settings.download_http.read_timeout = std::chrono::milliseconds{1000};
  OrvitDesktopApiClient client(settings);
  std::string big(64 * 1024, 'a');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);

  FakeReply slow = FakeReply::text(200, big, "audio/mpeg");
  slow.piece_bytes = 4096;
  slow.piece_delay = std::chrono::milliseconds{80};  // 16 pieces: longer in all than the read time-out
  server_->override_next("GET", "/api/transcripts/t_1/audio", slow);
  auto steady = run(client.fetch_transcript_audio(signed_in(), "t_1", std::nullopt, false, std::nullopt));
  ASSERT_TRUE(steady.has_value());
  const auto steady_body = run(read_body(steady->body));
  ASSERT_TRUE(steady_body.has_value()) << steady_body.error().full_chain();
  EXPECT_EQ(*steady_body, big);

  FakeReply stalled = FakeReply::text(200, big, "audio/mpeg");
  stalled.stall_after_bytes = 1000;
  server_->override_next("GET", "/api/transcripts/t_1/audio", stalled);
  auto stuck = run(client.fetch_transcript_audio(signed_in(), "t_1", std::nullopt, false, std::nullopt));
  ASSERT_TRUE(stuck.has_value());
  const auto stuck_body = run(read_body(stuck->body));
  ASSERT_FALSE(stuck_body.has_value());
  EXPECT_EQ(stuck_body.error().kind(), ErrorKind::kTransport);

  FakeReply silent = FakeReply::empty(200);
  silent.stall_before_head = true;
  server_->override_next("GET", "/api/transcripts/t_1/export", silent);
  auto no_head = run(client.download_transcript_export(signed_in(), "t_1", "txt", std::nullopt, false));
  ASSERT_FALSE(no_head.has_value());
  EXPECT_EQ(no_head.error().message(), "Export download failed");
  EXPECT_EQ(no_head.error().kind(), ErrorKind::kTransport);
}

// A reader slower than the read time-out, with a buffer far smaller than the body: the transfer pauses and resumes
// many times, the pauses do not count as silence, and every byte arrives once and in order.
TEST(DownloadBackPressure, SlowReaderGetsWholeBodyIntact) {
  auto server = FakeCloudServer::start();
  CloudClientSettings settings = short_timeouts();
  settings.download_http.stream_buffer_bytes = 16 * 1024;
  settings.download_http.read_timeout = std::chrono::milliseconds{400};
  OrvitDesktopApiClient client(settings);
  Runtime runtime;
  std::string big(3 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) >> 3);
  server->override_next("GET", "/api/transcripts/t_1/audio", FakeReply::text(200, big, "audio/mpeg"));
  CloudSettings s;
  s.server_url = server->url();
  s.bearer = FakeCloudServer::kTestToken;

  const auto received = runtime.run([&]() -> boost::asio::awaitable<Result<std::string>> {
    auto audio = co_await client.fetch_transcript_audio(s, "t_1", std::nullopt, false, std::nullopt);
    if (!audio) co_return fail(audio.error());
    std::string out;
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    for (int pieces = 0;; ++pieces) {
      if (pieces == 3) {
        timer.expires_after(std::chrono::milliseconds{600});  // longer than the 400 ms read time-out
        co_await timer.async_wait(boost::asio::use_awaitable);
      }
      auto piece = co_await audio->body.next();
      if (!piece) co_return fail(piece.error());
      if (!*piece) co_return out;
      out += **piece;
    }
  }());
  ASSERT_TRUE(received.has_value()) << received.error().full_chain();
  EXPECT_EQ(received->size(), big.size());
  EXPECT_TRUE(*received == big);
}

}  // namespace
}  // namespace orvit::cloud::testing
