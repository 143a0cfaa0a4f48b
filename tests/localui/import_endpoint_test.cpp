// The file import end to end against the fake cloud: the handler with bodies of every shape, and on a real server
// the clients that leave mid-body and mid-upload. Every way out leaves nothing in the temporary directory.

#include "localui/import_endpoint.hpp"

#include <gtest/gtest.h>

#include "import_fixture.hpp"
#include "localui/http/server.hpp"
#include "localui/local_ui_router.hpp"
#include "raw_http.hpp"
#include "runtime_server.hpp"
#include "tests/support/poll/eventually.hpp"

namespace orvit::localui {
namespace {

using fake_cloud::parse_multipart;
using fixtures::FakeReply;
using fixtures::ImportFixture;
using fixtures::multipart_body;
using fixtures::Part;
using testing_support::eventually;
namespace fs = std::filesystem;

std::string file_part(std::string name, std::string file_name, std::string data) {
  return multipart_body({Part{std::move(name), std::move(file_name), std::move(data), "audio/wav"}}, false);
}
std::string text_part(std::string name, std::string text) {
  return multipart_body({Part{std::move(name), std::nullopt, std::move(text)}}, false);
}
constexpr std::string_view kEnd = fixtures::kMultipartEnd;

std::string audio(std::size_t bytes) {
  std::string out(bytes, '\0');
  for (std::size_t i = 0; i < bytes; ++i) out[i] = static_cast<char>((i * 29) >> 2);
  return out;
}

class ImportTest : public ImportFixture {
 protected:
  HttpResponse import(std::string body, std::optional<Error> failure = std::nullopt, bool with_token = true) {
    return call(handle_upload_file(*rt_, import_request({std::move(body)}, std::move(failure), with_token)));
  }
  UploadProgressView progress() {
    return rt_->state->with([](const RuntimeMutableState& s) { return s.upload_progress; });
  }
  // The audio the cloud received through its one multipart request.
  std::optional<fake_cloud::FormPart> sent_part(std::string_view name) {
    const auto sent = cloud_->requests_to("/api/transcribe");
    if (sent.empty()) return std::nullopt;
    for (auto& part : parse_multipart(sent.back())) {
      if (part.name == name) return part;
    }
    return std::nullopt;
  }
};

TEST_F(ImportTest, RefusedBeforeTheBody) {
  EXPECT_EQ(import(file_part("file", "a.wav", "x") + std::string(kEnd), std::nullopt, false).status, 403);
  auto signed_out = import(file_part("file", "a.wav", "x") + std::string(kEnd));
  EXPECT_EQ(signed_out.status, 401);
  EXPECT_EQ(json_of(signed_out)["error"], "Sign in to Orvit Desktop first");
  EXPECT_TRUE(cloud_->requests().empty());
  EXPECT_TRUE(entries(tmp_).empty());
}

TEST_F(ImportTest, ASmallFileGoesInOneRequestByteExact) {
  sign_in();
  const std::string data = audio(4'194'304);
  auto res =
      import(text_part("title", "  Board review  ") + file_part("audio", "../../a b!.wav", data) + std::string(kEnd));
  ASSERT_EQ(res.status, 200) << res.body;
  const json answer = json_of(res);
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["title"], "Board review");
  EXPECT_TRUE(answer["transcriptId"].get<std::string>().starts_with("t_up_"));
  const auto part = sent_part("audio");
  ASSERT_TRUE(part);
  EXPECT_TRUE(part->data == data);
  EXPECT_TRUE(part->filename && part->filename->starts_with("orvit-import-") &&
              part->filename->ends_with("-....ab.wav"))
      << part->filename.value_or("(none)");
  EXPECT_FALSE(sent_part("language"));  // "auto" sends none
  EXPECT_EQ(sent_part("sourcePlatform").value_or(fake_cloud::FormPart{}).data, "Desktop Import");
  EXPECT_TRUE(cloud_->upload_session_ids().empty());
  // The workspace came back (with the new transcript) and nothing stays behind.
  EXPECT_EQ(rt_->state->with([](const RuntimeMutableState& s) { return s.transcripts.size(); }), 4u);
  EXPECT_EQ(progress(), UploadProgressView{});
  EXPECT_TRUE(entries(tmp_).empty());
}

TEST_F(ImportTest, ALargerFileGoesThroughTheChunkedUpload) {
  sign_in();
  rt_->config->with([](DesktopConfig& c) { c.dictation_language = "de"; });
  const std::string data = audio(4'194'305);
  auto res =
      import(file_part("file", "first.wav", "earlier part") + file_part("file", "call.m4a", data) + std::string(kEnd));
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(json_of(res)["title"], "Imported Meeting");
  const auto ids = cloud_->upload_session_ids();
  ASSERT_EQ(ids.size(), 1u);
  const auto session = cloud_->upload_session(ids[0]);
  ASSERT_TRUE(session && session->completed);
  EXPECT_TRUE(session->assembled == data);  // the last file part is the one uploaded
  EXPECT_TRUE(session->init["filename"].get<std::string>().ends_with("-call.m4a"));
  EXPECT_TRUE(entries(tmp_).empty());
}

TEST_F(ImportTest, NoFileAnEmptyFileAndBrokenBodies) {
  sign_in();
  auto other_name = import(file_part("attachment", "a.wav", "x") + std::string(kEnd));
  EXPECT_EQ(other_name.status, 400);
  EXPECT_EQ(json_of(other_name)["error"], "Select an audio or video file");

  auto empty = import(file_part("file", "empty.wav", "") + std::string(kEnd));
  EXPECT_EQ(empty.status, 502);
  EXPECT_EQ(json_of(empty)["error"], "Recording file is empty");
  EXPECT_EQ(progress(), UploadProgressView{});

  const std::string cut = file_part("file", "a.wav", audio(10'000)).substr(0, 5000);
  auto read_error = import(cut, Error("The request body stopped arriving", ErrorKind::kIo));
  EXPECT_EQ(read_error.status, 400);
  EXPECT_EQ(json_of(read_error)["error"], "Failed reading selected file");

  EXPECT_EQ(import(cut, Error("The client closed the connection", ErrorKind::kCancelled)).status, 400);
  EXPECT_TRUE(cloud_->requests_to("/api/transcribe").empty());
  EXPECT_TRUE(entries(tmp_).empty());
}

// A body that arrives whole, then runs `after` when the reader asks for more: the staged file is complete by then
// and its upload has not begun.
class BodyThen final : public RequestBodyReader {
 public:
  BodyThen(std::string body, std::function<void()> after) : body_(std::move(body)), after_(std::move(after)) {}
  boost::asio::awaitable<Result<std::optional<std::string>>> read_some() override {
    if (!given_) {
      given_ = true;
      co_return std::optional<std::string>(body_);
    }
    if (after_) std::exchange(after_, nullptr)();
    co_return std::optional<std::string>();
  }

 private:
  std::string body_;
  std::function<void()> after_;
  bool given_ = false;
};

// The staged file is gone or swapped when its upload starts (another program cleaning or racing in the temporary
// folder): the import fails with a 502 whose text names no local path; only the log carries the path.
TEST_F(ImportTest, AnUploadFailureOfTheStagedFileNamesNoLocalPath) {
  sign_in();
  const auto staged = [this] {
    const auto found = entries(tmp_);
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? fs::path() : tmp_ / found.front();
  };
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"removed", [&] { fs::remove(staged()); }},
      {"another file renamed over it",
       [&] {
         testing_support::write_file(dir_ / "other.wav", "other bytes");
         fs::rename(dir_ / "other.wav", staged());
       }},
      {"replaced by a link",
       [&] {
         const auto path = staged();
         testing_support::write_file(dir_ / "elsewhere.wav", "other bytes");
         fs::remove(path);
         fs::create_symlink(dir_ / "elsewhere.wav", path);
       }},
  };
  for (const auto& [name, swap] : cases) {
    auto req = import_request({});
    req.body_reader = std::make_shared<BodyThen>(file_part("file", "a.wav", audio(10'000)) + std::string(kEnd), swap);
    auto res = call(handle_upload_file(*rt_, std::move(req)));
    EXPECT_EQ(res.status, 502) << name;
    const std::string body = body_of(res);
    const auto answer = parse_json_strict(body);
    EXPECT_EQ(answer ? string_member(*answer, "error") : std::nullopt,
              std::optional<std::string>("Failed reading selected file"))
        << name;
    for (const std::string& local : {tmp_.string(), dir_.string(), std::string("orvit-import-")}) {
      EXPECT_EQ(body.find(local), std::string::npos) << name << ": " << body;
    }
    EXPECT_EQ(progress(), UploadProgressView{}) << name;
    fs::remove(dir_ / "elsewhere.wav");
    for (const auto& left : entries(tmp_)) fs::remove(tmp_ / left);
  }
  EXPECT_TRUE(cloud_->requests_to("/api/transcribe").empty());
}

// The program's routes on a real server, for the ways a client can leave.
class ImportServerTest : public ImportTest {
 protected:
  void SetUp() override {
    ImportTest::SetUp();
    sign_in();
    auto port = server_.start(*async_, build_local_ui_router(*rt_));
    ASSERT_TRUE(port) << port.error().full_chain();
    port_ = *port;
  }
  void TearDown() override {
    server_.end();
    ImportTest::TearDown();
  }
  std::string upload_head(std::size_t length) const {
    return "POST /local-api/upload-file HTTP/1.1\r\n" + orvit::testing::host_line(port_) +
           "x-orvit-desktop-token: " + rt_->ui_token + "\r\nContent-Type: " + std::string(fixtures::kMultipartType) +
           "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
  }

  RuntimeServer server_;
  std::uint16_t port_ = 0;
};

TEST_F(ImportServerTest, AClientLeavingMidBodyLeavesNothing) {
  const std::string body = file_part("file", "a.wav", audio(200'000)) + std::string(kEnd);
  {
    orvit::testing::RawConnection c(port_);
    c.send(upload_head(body.size()) + body.substr(0, 100'000));
    EXPECT_TRUE(eventually([&] { return entries(tmp_).size() == 1; }));
  }
  EXPECT_TRUE(eventually([&] { return entries(tmp_).empty(); }));
  EXPECT_TRUE(cloud_->requests_to("/api/transcribe").empty());
}

TEST_F(ImportServerTest, AClientLeavingMidUploadCancelsItAndCleansUp) {
  FakeReply stall;
  stall.stall_before_head = true;
  cloud_->override_next("POST", "/api/transcribe", stall);
  const std::string body =
      text_part("title", "Stalled") + file_part("file", "a.wav", audio(300'000)) + std::string(kEnd);
  {
    orvit::testing::RawConnection c(port_);
    c.send(upload_head(body.size()) + body);
    ASSERT_TRUE(eventually([&] { return !cloud_->requests_to("/api/transcribe").empty(); }));
    // While the cloud stalls: one staged file, owner-only, and the import's progress.
    const auto staged = entries(tmp_);
    ASSERT_EQ(staged.size(), 1u);
    EXPECT_EQ(mode_of(tmp_ / staged[0]), 0600u);
    EXPECT_EQ(progress().label, "Stalled");
    EXPECT_TRUE(progress().active);
  }
  EXPECT_TRUE(eventually([&] { return entries(tmp_).empty() && progress() == UploadProgressView{}; }));
  EXPECT_TRUE(eventually([&] { return cloud_->client_aborts() >= 1; }));
}

}  // namespace
}  // namespace orvit::localui
