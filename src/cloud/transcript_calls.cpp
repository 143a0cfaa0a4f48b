// Transcript, glossary, vault and dictation calls.

#include <fmt/format.h>

#include <boost/asio/use_awaitable.hpp>

#include "cloud/api_client.hpp"
#include "cloud/call_helpers.hpp"
#include "cloud/url.hpp"
#include "common/text.hpp"

namespace orvit::cloud {

namespace {

using detail::authed_request;
using detail::send_json_call;
using detail::unwrap;

std::string transcript_path(std::string_view id, std::string_view suffix = {}) {
  return fmt::format("/api/transcripts/{}{}", encode_id(id), suffix);
}

// A JSON call with a JSON body; the reply goes through read_json_response.
Task<Result<json>> json_call(const HttpClient& client, const CloudSettings& settings, std::string method,
                             std::string path, std::optional<json> body, std::string_view sentence,
                             std::optional<std::chrono::milliseconds> timeout = {}) {
  auto request = authed_request(settings, std::move(method), path, sentence);
  if (!request) co_return fail(std::move(request.error()));
  if (body) request->json_body(dump_compact(*body));
  request->timeout = timeout;
  co_return co_await send_json_call(client, std::move(*request), sentence);
}

// A DELETE whose 2xx body is not read.
Task<Status> delete_call(const HttpClient& client, const CloudSettings& settings, std::string path,
                         std::string_view sentence) {
  auto request = authed_request(settings, "DELETE", path, sentence);
  if (!request) co_return fail(std::move(request.error()));
  auto reply = co_await detail::send_call(client, std::move(*request), sentence);
  if (!reply) co_return fail(std::move(reply.error()));
  if (reply->head.is_success()) co_return Status{};
  auto text = detail::reply_text(*reply);
  co_return fail(detail::refusal(reply->status(), text.value_or(std::string())));
}

}  // namespace

Task<Result<std::vector<json>>> OrvitDesktopApiClient::list_transcripts(CloudSettings settings,
                                                                        std::optional<std::string> search,
                                                                        bool starred) const {
  std::string path = "/api/transcripts?limit=100";
  const std::string_view query = search ? text::trim(*search) : std::string_view();
  if (!query.empty()) path += "&q=" + percent_encode(query);
  if (starred) path += "&starred=1";
  auto value = co_await json_call(http, settings, "GET", path, std::nullopt, "Failed listing meetings");
  if (!value) co_return fail(std::move(value.error()));
  const json* list = &*value;
  if (!list->is_array()) {
    auto it = value->is_object() ? value->find("transcripts") : value->end();
    if (it == value->end() || !it->is_array()) co_return std::vector<json>{};
    list = &*it;
  }
  co_return std::vector<json>(list->begin(), list->end());
}

Task<Result<json>> OrvitDesktopApiClient::get_transcript(CloudSettings settings, std::string id) const {
  auto value = co_await json_call(http, settings, "GET", transcript_path(id), std::nullopt, "Failed loading meeting");
  if (!value) co_return fail(std::move(value.error()));
  co_return unwrap(std::move(*value), "transcript");
}

Task<Result<json>> OrvitDesktopApiClient::patch_transcript(CloudSettings settings, std::string id, json patch) const {
  auto value =
      co_await json_call(http, settings, "PATCH", transcript_path(id), std::move(patch), "Failed updating meeting");
  if (!value) co_return fail(std::move(value.error()));
  co_return unwrap(std::move(*value), "transcript");
}

Task<Result<json>> OrvitDesktopApiClient::update_meeting_notes(CloudSettings settings, std::string id,
                                                               std::string notes) const {
  const json body = {{"meetingNotes", notes}};
  auto value = co_await json_call(http, settings, "PATCH", transcript_path(id), body, "Failed saving meeting notes");
  if (!value) co_return fail(std::move(value.error()));
  co_return unwrap(std::move(*value), "transcript");
}

Task<Status> OrvitDesktopApiClient::delete_transcript(CloudSettings settings, std::string id) const {
  co_return co_await delete_call(http, settings, transcript_path(id), "Failed deleting meeting");
}

Task<Result<json>> OrvitDesktopApiClient::create_share_link(CloudSettings settings, std::string id) const {
  co_return co_await json_call(http, settings, "POST", transcript_path(id, "/share"), json::object(),
                               "Failed creating share link");
}

Task<Result<json>> OrvitDesktopApiClient::share_transcript_to_org(CloudSettings settings, std::string id,
                                                                  std::optional<std::string> org_id) const {
  const json body = {{"orgId", org_id.value_or(std::string())}};
  co_return co_await json_call(http, settings, "POST", transcript_path(id, "/share-to-org"), body,
                               "Failed updating meeting access");
}

Task<Result<json>> OrvitDesktopApiClient::generate_insights(CloudSettings settings, std::string id) const {
  auto value = co_await json_call(http, settings, "POST", transcript_path(id, "/insights"), json::object(),
                                  "Failed generating summary");
  if (!value) co_return fail(std::move(value.error()));
  co_return unwrap(std::move(*value), "insights");
}

Task<Result<json>> OrvitDesktopApiClient::translate_transcript(CloudSettings settings, std::string id,
                                                               std::string target_language) const {
  const json body = {{"targetLanguage", target_language}};
  co_return co_await json_call(http, settings, "POST", transcript_path(id, "/translate"), body,
                               "Failed translating transcript", settings_.translate_timeout);
}

Task<Result<json>> OrvitDesktopApiClient::upgrade_transcript_reconciliation(CloudSettings settings, std::string id,
                                                                            std::string mode) const {
  static constexpr std::string_view kSentence = "Failed upgrading transcript with multi-engine reconciliation";
  const std::string step = text::iequals_ascii(text::trim(mode), "flagship") ? "flagship" : "ultra";
  json body = {{"mode", step}, {"stream", false}, {"transcriptId", id}};
  const std::string& language = settings.dictation_language;
  if (language != "auto" && !text::trim(language).empty()) body["language"] = language;

  auto first = authed_request(settings, "POST", transcript_path(id, "/" + step), kSentence);
  if (!first) co_return fail(std::move(first.error()));
  first->json_body(dump_compact(body));
  first->timeout = settings_.reconciliation_timeout;
  HttpRequest fallback = *first;
  fallback.url = cloud_url(settings.server_url, "/api/transcribe?stream=false");

  auto reply = co_await detail::send_call(http, std::move(*first), kSentence);
  if (reply && reply->status() == 404) reply = co_await detail::send_call(http, std::move(fallback), kSentence);
  if (!reply) co_return fail(std::move(reply.error()));
  auto value = read_json_response(*reply);
  if (!value) co_return fail(detail::with_call_context(std::move(value.error()), kSentence));
  co_return unwrap(std::move(*value), "transcript");
}

Task<Result<json>> OrvitDesktopApiClient::ask_vault(CloudSettings settings, std::string id,
                                                    std::string question) const {
  const json body = {{"question", std::string(text::trim(question))}, {"transcriptId", id}};
  co_return co_await json_call(http, settings, "POST", "/api/vault/ask", body, "Failed asking Orvit AI");
}

Task<Result<json>> OrvitDesktopApiClient::add_glossary_term(CloudSettings settings, std::string term) const {
  const json body = {{"pronunciationOrHint", nullptr}, {"term", std::string(text::trim(term))}};
  co_return co_await json_call(http, settings, "POST", "/api/glossary", body, "Failed adding glossary term");
}

Task<Status> OrvitDesktopApiClient::delete_glossary_term(CloudSettings settings, std::string id) const {
  // No sentence of its own: a transport failure reads as the HTTP client's text.
  co_return co_await delete_call(http, settings, "/api/glossary/" + encode_id(id), {});
}

Task<Result<DictationResponse>> OrvitDesktopApiClient::transcribe_dictation(CloudSettings settings,
                                                                            std::string wav_bytes,
                                                                            std::string context_hint) const {
  static constexpr std::string_view kSentence = "Dictation request failed";
  const std::string path =
      fmt::format("/api/dictation?language={}&style={}&contextHint={}&saveToVault={}",
                  percent_encode(settings.dictation_language), percent_encode(settings.dictation_style),
                  percent_encode(context_hint), settings.save_dictations_to_vault ? "true" : "false");
  auto request = authed_request(settings, "POST", path, kSentence);
  if (!request) co_return fail(std::move(request.error()));
  request->header("Content-Type", "audio/wav");
  request->body = std::move(wav_bytes);
  auto reply = co_await detail::send_call(http, std::move(*request), kSentence);
  if (!reply) co_return fail(std::move(reply.error()));
  // A body that failed half-way reads as the HTTP client's own text.
  if (reply->body_error) co_return fail(*reply->body_error);
  if (!reply->head.is_success()) {
    co_return fail(detail::refusal(reply->status(), text::to_valid_utf8(reply->body)));
  }
  auto parsed = DictationResponse::parse(reply->body);
  if (!parsed) co_return fail("Invalid dictation JSON response", ErrorKind::kParse);
  co_return parsed;
}

}  // namespace orvit::cloud
