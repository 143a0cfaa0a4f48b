#pragma once
// Endpoint tests. EndpointTest: a signed-out runtime (scratch data directory, one fake microphone, the fake native
// layer) beside the fake cloud, with a client of short time-outs; handlers are called as the router calls them and
// their answers read whole, streamed bodies included. LocalEndpointTest: a signed-in runtime and JSON-body calls.

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <fstream>
#include <memory>
#include <string>

#include "cloud/api_client.hpp"
#include "common/async_runtime.hpp"
#include "common/json.hpp"
#include "common/time.hpp"
#include "common/uuid.hpp"
#include "localui/auth.hpp"
#include "localui/http/http_types.hpp"
#include "runtime/desktop_runtime.hpp"
#include "tests/support/dictation_fixture/dictation_fixture.hpp"
#include "tests/support/fake_audio/fake_audio_backend.hpp"
#include "tests/support/fake_cloud/fake_cloud_server.hpp"
#include "tests/support/fake_native/fake_native.hpp"
#include "tests/support/runtime_fixture/runtime_fixture.hpp"

namespace orvit::localui::fixtures {

using fake_cloud::FakeCloudServer;
using fake_cloud::FakeReply;
using fake_cloud::RecordedRequest;
namespace fs = std::filesystem;

inline cloud::CloudClientSettings short_cloud_timeouts() {
  auto s = cloud::CloudClientSettings::defaults();
  s.http.connect_timeout = std::chrono::milliseconds{2000};
  s.http.total_timeout = std::chrono::milliseconds{5000};
  s.download_http.read_timeout = std::chrono::milliseconds{2000};
  s.translate_timeout = std::chrono::milliseconds{5000};
  s.reconciliation_timeout = std::chrono::milliseconds{5000};
  return s;
}

// A WAV file of `total_bytes` (header included) whose data bytes count up, so any span can be checked.
inline std::string wav_bytes(std::size_t total_bytes) {
  std::string bytes(total_bytes, '\0');
  for (std::size_t i = 0; i < total_bytes; ++i) bytes[i] = static_cast<char>(i * 7 + 3);
  if (total_bytes >= 4) bytes.replace(0, 4, "RIFF");
  return bytes;
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class EndpointTest : public testing_support::DesktopRuntimeTest {
 protected:
  void SetUp() override {
    DesktopRuntimeTest::SetUp();
    cloud_ = FakeCloudServer::start();
    audio_->set_devices({audio::testing::i16_device("mic1", "Test Microphone")});
    audio_->set_default_device("mic1");
    rt_->api = std::make_shared<cloud::OrvitDesktopApiClient>(short_cloud_timeouts());
    rt_->config->with([&](DesktopConfig& c) { c.server_url = cloud_->url(); });
  }
  void TearDown() override {
    DesktopRuntimeTest::TearDown();
    cloud_.reset();
  }

  void sign_in(std::optional<std::string> org = std::nullopt) {
    rt_->config->with([&](DesktopConfig& c) {
      c.session_token = FakeCloudServer::kTestToken;
      c.active_org_id = std::move(org);
    });
  }
  void set_orgs(std::vector<json> orgs) {
    rt_->state->with([&](RuntimeMutableState& s) { s.orgs = std::move(orgs); });
  }

  // A request with the UI token in its header.
  LocalRequest request(std::string method, std::optional<std::string> id = std::nullopt) {
    LocalRequest req;
    req.method = std::move(method);
    req.id = std::move(id);
    req.headers.add(std::string(kUiTokenHeader), rt_->ui_token);
    return req;
  }
  LocalRequest tokenless(std::string method, std::optional<std::string> id = std::nullopt) {
    LocalRequest req;
    req.method = std::move(method);
    req.id = std::move(id);
    return req;
  }

  HttpResponse call(boost::asio::awaitable<HttpResponse> task) { return async_->block_on(std::move(task)); }

  // The whole body of an answer, a streamed one read to its end (a failing source fails the test).
  std::string body_of(HttpResponse& res) {
    if (!res.body_source) return res.body;
    return async_->block_on([](BodySource& src) -> boost::asio::awaitable<std::string> {
      std::string out;
      for (;;) {
        auto piece = co_await src.next();
        if (!piece) {
          ADD_FAILURE() << "body source failed: " << piece.error().full_chain();
          co_return out;
        }
        if (!*piece) co_return out;
        EXPECT_LE((*piece)->size(), kMaxBodyPiece);
        out += **piece;
      }
    }(*res.body_source));
  }
  json json_of(HttpResponse& res) {
    auto parsed = parse_json_strict(body_of(res));
    return parsed ? *parsed : json("<not JSON>");
  }
  json json_of(HttpResponse&& res) { return json_of(res); }
  static std::optional<std::string> header(const HttpResponse& res, std::string_view name) {
    for (const auto& [n, v] : res.headers) {
      if (n == name) return v;
    }
    return std::nullopt;
  }

  // A pending (stopped) spool session with a WAV of `wav_total_bytes` and the given remote transcript id.
  SpoolSessionMeta pending_session(std::size_t wav_total_bytes, std::optional<std::string> remote_id = std::nullopt,
                                   std::string title = "Weekly sync") {
    SpoolSessionMeta meta;
    meta.session_id = "mtg_" + uuid::v4_simple().substr(0, 12);
    meta.title = std::move(title);
    meta.provider_name = "Zoom";
    meta.created_at = timefmt::rfc3339_utc_now();
    meta.updated_at = meta.created_at;
    meta.status = SpoolStatus::kPendingUpload;
    meta.remote_transcript_id = std::move(remote_id);
    EXPECT_TRUE(rt_->spool.write_meta(meta));
    testing_support::write_file(rt_->spool.wav_path(meta.session_id), wav_bytes(wav_total_bytes));
    return meta;
  }

  // Starts recording a meeting on the fake microphone and makes it the active meeting, with `live_transcript` as
  // its live transcript. The recording stops when the test ends.
  SpoolSessionMeta start_recording(std::optional<std::string> remote_id = std::nullopt,
                                   std::optional<json> live_transcript = std::nullopt) {
    auto meta = rt_->audio->start_meeting_recording(rt_->spool, "Live meeting", "Zoom", false, std::nullopt);
    EXPECT_TRUE(meta) << meta.error().full_chain();
    if (remote_id) {
      ActiveMeetingMetaChange change;
      change.remote_transcript_id = remote_id;
      rt_->audio->update_active_meeting_meta(rt_->spool, change);
      meta->remote_transcript_id = remote_id;
    }
    rt_->state->with([&](RuntimeMutableState& s) {
      s.active_meeting = *meta;
      s.active_live_transcript = std::move(live_transcript);
    });
    return *meta;
  }
  // Feeds `frames` samples of a tone into the recording.
  void feed_microphone(std::size_t frames) { audio_->feed_i16("mic1", std::vector<std::int16_t>(frames, 1000)); }
  std::optional<SpoolSessionMeta> meta_on_disk(const std::string& id) {
    auto parsed = parse_spool_meta(read_file(rt_->spool.meta_path(id)));
    if (!parsed) return std::nullopt;
    return *parsed;
  }

  std::unique_ptr<FakeCloudServer> cloud_;
};

}  // namespace orvit::localui::fixtures

namespace orvit::testing_support {

class LocalEndpointTest : public SignedInRuntimeTest {
 protected:
  using CoroutineHandler = boost::asio::awaitable<localui::HttpResponse> (*)(DesktopRuntime, localui::LocalRequest);

  localui::HttpResponse call(CoroutineHandler handler, std::optional<json> body = json::object(),
                             bool with_token = true) {
    localui::LocalRequest request;
    request.method = "POST";
    if (with_token) request.headers.add("x-orvit-desktop-token", rt_->ui_token);
    request.json_body = std::move(body);
    return async_->block_on(handler(*rt_, std::move(request)));
  }
  static json body_of(const localui::HttpResponse& response) {
    auto parsed = parse_json_strict(response.body);
    return parsed ? *parsed : json("(not JSON) " + response.body);
  }
  static json ok() { return json{{"ok", true}}; }
};

}  // namespace orvit::testing_support
