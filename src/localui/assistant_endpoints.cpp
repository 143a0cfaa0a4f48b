#include "localui/assistant_endpoints.hpp"

#include <unistd.h>

#include "cloud/api_client.hpp"
#include "common/async_runtime.hpp"
#include "common/text.hpp"
#include "localui/auth.hpp"
#include "localui/endpoint_support.hpp"
#include "localui/transcript_ids.hpp"
#include "native/core/platform_services.hpp"
#include "runtime/cached_workspace.hpp"

namespace orvit::localui {

namespace {

constexpr std::string_view kInsightsNotSynced =
    "Speak for a few seconds first so live transcript turns are synced before generating a summary.";
constexpr std::string_view kTranslateNotSynced =
    "Speak for a few seconds first so live transcript turns are synced before translating.";
constexpr std::string_view kUpgradeNotSynced = "Finish the live recording before running multi-engine reconciliation.";
constexpr std::string_view kAskNotSynced = "Waiting for the first live transcript segment before answering questions.";
constexpr std::string_view kShareToOrgNotSynced =
    "Live cloud session is still initializing; try changing access in a moment.";
constexpr std::string_view kShareNotSynced =
    "Live cloud session is still initializing; try copying the link in a moment.";

asio::awaitable<std::optional<std::string>> cloud_id_of(const DesktopRuntime& runtime, const std::string& path_id) {
  auto resolve = [&runtime, &path_id] { return resolve_effective_transcript_id(runtime, path_id); };
  co_return co_await run_blocking(runtime.runtime->blocking_pool(), resolve);
}

void cache_transcript(const DesktopRuntime& runtime, const json& record) {
  runtime.state->with([&](RuntimeMutableState& s) { upsert_transcript_in_list(s.transcripts, record); });
}

// Deletes the local WAV of a meeting moved into a workspace that keeps no audio, for the cloud id and then the
// path id. The recording in progress is never touched; a failed deletion is ignored.
void delete_local_audio(const DesktopRuntime& runtime, const std::string& effective_id, const std::string& path_id) {
  const auto recording = runtime.state->with([](const RuntimeMutableState& s) -> std::optional<std::string> {
    if (s.active_meeting) return s.active_meeting->session_id;
    return std::nullopt;
  });
  for (const std::string* id : {&effective_id, &path_id}) {
    const auto local = find_local_spool_wav_for_id(runtime, *id);
    if (!local || local->session_id == recording || runtime.spool.is_live(local->session_id)) continue;
    (void)::unlink(local->path.c_str());
  }
}

}  // namespace

asio::awaitable<HttpResponse> handle_tx_insights(DesktopRuntime runtime, LocalRequest request) {
  if (!check_ui_auth(runtime.ui_token, request.headers, std::nullopt)) co_return forbidden();
  const auto id = co_await cloud_id_of(runtime, *request.id);
  if (!id) co_return json_err(400, kInsightsNotSynced);
  auto insights = co_await runtime.api->generate_insights(cloud_settings_of(runtime), *id);
  if (!insights) co_return error_answer(502, insights.error());
  co_return HttpResponse::json_value(*insights);
}

asio::awaitable<HttpResponse> handle_tx_translate(DesktopRuntime runtime, LocalRequest request) {
  if (!check_ui_auth(runtime.ui_token, request.headers, std::nullopt)) co_return forbidden();
  const auto id = co_await cloud_id_of(runtime, *request.id);
  if (!id) co_return json_err(400, kTranslateNotSynced);
  const json& body = request_json(request);
  const char* key = body.is_object() && body.contains("targetLanguage") ? "targetLanguage" : "language";
  const std::string target = trimmed_member(body, key).value_or("en");
  auto reply = co_await runtime.api->translate_transcript(cloud_settings_of(runtime), *id, target);
  if (!reply) co_return error_answer(502, reply.error());
  if (reply->is_object() && reply->contains("transcript")) cache_transcript(runtime, (*reply)["transcript"]);
  runtime.sync_overlay_windows_and_broadcast();
  co_return HttpResponse::json_value(*reply);
}

asio::awaitable<HttpResponse> handle_tx_upgrade_ultimate(DesktopRuntime runtime, LocalRequest request) {
  if (!check_ui_auth(runtime.ui_token, request.headers, std::nullopt)) co_return forbidden();
  const auto id = co_await cloud_id_of(runtime, *request.id);
  if (!id) co_return json_err(400, kUpgradeNotSynced);
  const std::string mode = string_member(request_json(request), "mode").value_or("");
  auto updated = co_await runtime.api->upgrade_transcript_reconciliation(cloud_settings_of(runtime), *id, mode);
  if (!updated) co_return error_answer(502, updated.error());
  cache_transcript(runtime, *updated);
  runtime.sync_overlay_windows_and_broadcast();
  co_return HttpResponse::json_value(*updated);
}

asio::awaitable<HttpResponse> handle_tx_ask(DesktopRuntime runtime, LocalRequest request) {
  if (!check_ui_auth(runtime.ui_token, request.headers, std::nullopt)) co_return forbidden();
  const auto question = trimmed_member(request_json(request), "question");
  if (!question) co_return json_err(400, "Enter a question for Orvit.");
  const auto id = co_await cloud_id_of(runtime, *request.id);
  if (!id) co_return json_err(400, kAskNotSynced);
  auto answer = co_await runtime.api->ask_vault(cloud_settings_of(runtime), *id, *question);
  if (!answer) co_return error_answer(502, answer.error());
  co_return HttpResponse::json_value(*answer);
}

asio::awaitable<HttpResponse> handle_tx_share_to_org(DesktopRuntime runtime, LocalRequest request) {
  if (!check_ui_auth(runtime.ui_token, request.headers, std::nullopt)) co_return forbidden();
  const std::string& path_id = *request.id;
  const auto id = co_await cloud_id_of(runtime, path_id);
  if (!id) co_return json_err(400, kShareToOrgNotSynced);
  const auto org = trimmed_member(request_json(request), "orgId");
  auto reply = co_await runtime.api->share_transcript_to_org(cloud_settings_of(runtime), *id, org);
  if (!reply) co_return error_answer(502, reply.error());

  std::optional<json> record;
  if (reply->is_object() && reply->contains("transcript")) record = (*reply)["transcript"];
  const bool record_zero = record && record->is_object() && record->value("zeroAudioPersist", json()) == true;
  if (record_zero || is_org_zero_audio_persist_desktop(runtime, org, false)) {
    auto remove = [&runtime, &id, &path_id] { delete_local_audio(runtime, *id, path_id); };
    co_await run_blocking(runtime.runtime->blocking_pool(), remove);
  }
  if (record) {
    runtime.state->with([&](RuntimeMutableState& s) {
      if (s.active_live_transcript && string_member(*s.active_live_transcript, "id") == *id) {
        s.active_live_transcript = *record;
      }
      upsert_transcript_in_list(s.transcripts, *record);
    });
  }
  runtime.sync_overlay_windows_and_broadcast();
  co_return HttpResponse::json_value(*reply);
}

asio::awaitable<HttpResponse> handle_tx_public_share(DesktopRuntime runtime, LocalRequest request) {
  if (!check_ui_auth(runtime.ui_token, request.headers, std::nullopt)) co_return forbidden();
  const auto id = co_await cloud_id_of(runtime, *request.id);
  if (!id) co_return json_err(400, kShareNotSynced);
  auto link = co_await with_personal_retry(
      runtime, [&](cloud::CloudSettings settings) { return runtime.api->create_share_link(std::move(settings), *id); });
  if (!link) co_return error_answer(502, link.error());
  if (const auto url = string_member(*link, "shareUrl")) {
    auto copy = [&url] { (void)platform::macos_imp::write_clipboard_text(*url); };
    co_await run_blocking(runtime.runtime->blocking_pool(), copy);
  }
  co_return HttpResponse::json_value(*link);
}

asio::awaitable<HttpResponse> handle_glossary_add(DesktopRuntime runtime, LocalRequest request) {
  if (!check_ui_auth(runtime.ui_token, request.headers, std::nullopt)) co_return forbidden();
  const std::string term = string_member(request_json(request), "term").value_or("");
  const auto settings = cloud_settings_of(runtime);
  auto added = co_await runtime.api->add_glossary_term(settings, term);
  if (!added) co_return error_answer(502, added.error());
  const auto generation = session_generation_for(runtime, settings);
  if (auto workspace = co_await runtime.api->fetch_workspace_bootstrap(settings)) {
    store_workspace(runtime, generation, std::move(*workspace));
  }
  runtime.sync_overlay_windows_and_broadcast();
  co_return json_ok();
}

asio::awaitable<HttpResponse> handle_glossary_delete(DesktopRuntime runtime, LocalRequest request) {
  if (!check_ui_auth(runtime.ui_token, request.headers, std::nullopt)) co_return forbidden();
  const std::string& id = *request.id;
  auto deleted = co_await runtime.api->delete_glossary_term(cloud_settings_of(runtime), id);
  if (!deleted) co_return error_answer(502, deleted.error());
  runtime.state->with([&](RuntimeMutableState& s) {
    std::erase_if(s.glossary, [&](const json& g) { return string_member(g, "id") == id; });
  });
  runtime.sync_overlay_windows_and_broadcast();
  co_return json_ok();
}

}  // namespace orvit::localui
