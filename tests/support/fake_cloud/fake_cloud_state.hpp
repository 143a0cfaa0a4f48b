#pragma once
// The in-memory service behind the default routes (internal to the fake cloud).

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "fake_cloud/fake_cloud_server.hpp"

namespace orvit::fake_cloud {

struct FakeCloudState {
  std::mutex mutex;  // guards every member below; handlers run on the server thread, checks on test threads
  std::set<std::string> tokens;
  std::vector<orvit::json> transcripts;
  std::vector<orvit::json> glossary;
  std::vector<orvit::json> orgs;
  std::map<std::string, UploadSessionView> uploads;
  std::map<std::string, LiveMeetingView> live_meetings;
  orvit::json chunk_bytes = 1'048'576;  // "chunkBytes" of init and status replies; null leaves it out
  int next_id = 1;
};

// Seeds the state and installs the endpoints of the service on `server`.
void install_default_routes(FakeCloudServer& server, FakeCloudState& state);
// The upload-session and live-meeting endpoints (fake_upload_routes.cpp).
void install_upload_routes(FakeCloudServer& server, FakeCloudState& state);
void install_live_routes(FakeCloudServer& server, FakeCloudState& state);

using Locked = std::function<FakeReply(FakeCloudState&, const RecordedRequest&, const PathParams&)>;
// Runs `fn` under the state mutex, after the auth check when `authed`.
Handler guarded(FakeCloudState& state, bool authed, Locked fn);
// The request body as JSON (an empty object when it is not JSON); a string member or "".
orvit::json body_json(const RecordedRequest& request);
std::string str(const orvit::json& object, const char* key);

// Bearer check and workspace header check of every authenticated endpoint; none when they pass. State mutex held.
std::optional<FakeReply> check_auth(FakeCloudState& state, const RecordedRequest& request);
FakeReply error_reply(int status, std::string message);
// The transcription endpoint's upload roads (state mutex held): by "uploadId" in a JSON body, or multipart.
FakeReply transcribe_uploaded(FakeCloudState& state, const orvit::json& body);
FakeReply transcribe_multipart(FakeCloudState& state, const RecordedRequest& request);
// Stores a new transcript made from `bytes` of audio; returns it.
orvit::json add_audio_transcript(FakeCloudState& state, const std::string& title, std::size_t bytes);

}  // namespace orvit::fake_cloud
