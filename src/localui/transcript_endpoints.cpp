#include "localui/transcript_endpoints.hpp"

#include "cloud/api_client.hpp"
#include "common/async_runtime.hpp"
#include "common/text.hpp"
#include "localui/auth.hpp"
#include "localui/endpoint_support.hpp"
#include "localui/transcript_ids.hpp"
#include "runtime/cached_workspace.hpp"
#include "runtime/session_expiry.hpp"

namespace orvit::localui {

namespace {

bool is_live_meeting(const RuntimeMutableState& s, const std::string& id) {
  return s.active_meeting && (s.active_meeting->session_id == id || s.active_meeting->remote_transcript_id == id);
}

// Members of `names` set into `target` ("speakerNames"): null removes a key, any other value sets it.
void merge_speaker_names(json& target, const json& names) {
  if (!target.is_object()) target = json::object();
  for (const auto& [key, value] : names.items()) {
    if (value.is_null()) {
      target.erase(key);
    } else {
      target[key] = value;
    }
  }
}

// The local part of an edit of the live meeting, under the state mutex.
struct LiveEdit {
  bool live = false;
  std::string session_id;  // of the live meeting, when live
  std::optional<std::string> remote_id;
  std::optional<json> local_answer;
};

LiveEdit apply_live_edit(RuntimeMutableState& s, const std::string& id, const json& body) {
  LiveEdit edit;
  if (!is_live_meeting(s, id)) return edit;
  edit.live = true;
  edit.session_id = s.active_meeting->session_id;
  edit.remote_id = s.active_meeting->remote_transcript_id;
  const auto title = string_member(body, "title");
  const auto notes = string_member(body, "meetingNotes");
  if (title && !text::trim(*title).empty()) s.active_meeting->title = std::string(text::trim(*title));
  if (notes) s.active_meeting->live_notes = *notes;
  if (s.active_live_transcript && s.active_live_transcript->is_object()) {
    json& live = *s.active_live_transcript;
    if (title) live["title"] = std::string(text::trim(*title));
    if (notes) live["meetingNotes"] = *notes;
    const auto names = body.is_object() ? body.find("speakerNames") : body.end();
    if (body.is_object() && names != body.end() && names->is_object())
      merge_speaker_names(live["speakerNames"], *names);
  }
  if (s.active_live_transcript) edit.local_answer = *s.active_live_transcript;
  return edit;
}

// Adds the local audio flags to a cloud record.
asio::awaitable<void> enrich_record(const DesktopRuntime& runtime, json& record, const std::string& effective_id,
                                    const std::string& path_id) {
  if (!record.is_object()) co_return;
  const auto flag = record.find("zeroAudioPersist");
  const bool zero_audio = (flag != record.end() && flag->is_boolean() && flag->get<bool>()) ||
                          is_org_zero_audio_persist_desktop(runtime, string_member(record, "orgId"), false);
  auto find = [&runtime, &effective_id, &path_id] {
    auto local = find_local_spool_wav_for_id(runtime, effective_id);
    return local ? local : find_local_spool_wav_for_id(runtime, path_id);
  };
  const bool local_audio = (co_await run_blocking(runtime.runtime->blocking_pool(), find)).has_value();
  if (local_audio && !zero_audio) record["hasLocalAudio"] = true;
  if (zero_audio) {
    record["zeroAudioPersist"] = true;
    record["audioFile"] = nullptr;
  }
}

}  // namespace

asio::awaitable<HttpResponse> handle_tx_list(DesktopRuntime runtime, LocalRequest request) {
  if (!check_ui_auth(runtime.ui_token, request.headers, query_token(request))) co_return forbidden();
  const auto settings = cloud_settings_of(runtime);
  if (!settings.bearer) co_return HttpResponse::json_value(json::array());
  const TokenQuery query = request.token_query.value_or(TokenQuery{});
  const bool starred = query.starred == "1" || query.starred == "true";
  auto list = co_await runtime.api->list_transcripts(settings, query.q, starred);
  if (!list) {
    note_session_refused(runtime, settings.bearer, list.error());
    co_return error_answer(502, list.error());
  }
  co_return HttpResponse::json_value(json(std::move(*list)));
}

asio::awaitable<HttpResponse> handle_tx_get(DesktopRuntime runtime, LocalRequest request) {
  if (!check_ui_auth(runtime.ui_token, request.headers, std::nullopt)) co_return forbidden();
  const std::string& id = *request.id;
  auto live = runtime.state->with([&](const RuntimeMutableState& s) -> std::optional<json> {
    if (is_local_meeting_id(id) && is_live_meeting(s, id) && s.active_live_transcript) return s.active_live_transcript;
    return std::nullopt;
  });
  if (live) co_return HttpResponse::json_value(*live);

  auto resolve = [&runtime, &id] { return resolve_effective_transcript_id(runtime, id); };
  const std::string effective = (co_await run_blocking(runtime.runtime->blocking_pool(), resolve)).value_or(id);
  auto record = co_await with_personal_retry(runtime, [&](cloud::CloudSettings settings) {
    return runtime.api->get_transcript(std::move(settings), effective);
  });
  if (record) {
    co_await enrich_record(runtime, *record, effective, id);
    co_return HttpResponse::json_value(*record);
  }
  auto fallback = runtime.state->with([&](const RuntimeMutableState& s) -> std::optional<json> {
    if (s.active_live_transcript && string_member(*s.active_live_transcript, "id") == id) {
      return s.active_live_transcript;
    }
    return std::nullopt;
  });
  if (fallback) co_return HttpResponse::json_value(*fallback);
  co_return error_answer(502, record.error());
}

asio::awaitable<HttpResponse> handle_tx_patch(DesktopRuntime runtime, LocalRequest request) {
  if (!check_ui_auth(runtime.ui_token, request.headers, std::nullopt)) co_return forbidden();
  const std::string& id = *request.id;
  const json& body = *request.json_body;
  const LiveEdit edit = runtime.state->with([&](RuntimeMutableState& s) { return apply_live_edit(s, id, body); });
  // The answer of an edit that stays local: the live transcript after it, or the plain success.
  auto local_answer = [&edit] { return edit.local_answer ? HttpResponse::json_value(*edit.local_answer) : json_ok(); };
  if (edit.live) {
    const auto change =
        ActiveMeetingMetaChange::transcript_update(string_member(body, "title"), string_member(body, "meetingNotes"));
    auto update = [&runtime, &change, &edit] { runtime.audio->update_active_meeting_meta(edit.session_id, change); };
    co_await run_blocking(runtime.runtime->blocking_pool(), update);
    runtime.sync_overlay_windows_and_broadcast();
    if (!edit.remote_id && is_local_meeting_id(id)) co_return local_answer();
  }
  const std::string target = edit.remote_id.value_or(id);
  if (is_local_meeting_id(target)) co_return local_answer();

  auto updated = co_await runtime.api->patch_transcript(cloud_settings_of(runtime), target, body);
  if (!updated) co_return error_answer(502, updated.error());
  runtime.state->with([&](RuntimeMutableState& s) {
    if (edit.live) s.active_live_transcript = *updated;
    upsert_transcript_in_list(s.transcripts, *updated);
  });
  runtime.sync_overlay_windows_and_broadcast();
  co_return HttpResponse::json_value(*updated);
}

asio::awaitable<HttpResponse> handle_tx_delete(DesktopRuntime runtime, LocalRequest request) {
  if (!check_ui_auth(runtime.ui_token, request.headers, std::nullopt)) co_return forbidden();
  const std::string& id = *request.id;
  auto deleted = co_await runtime.api->delete_transcript(cloud_settings_of(runtime), id);
  if (!deleted) co_return error_answer(502, deleted.error());
  runtime.state->with([&](RuntimeMutableState& s) {
    std::erase_if(s.transcripts, [&](const json& t) { return string_member(t, "id") == id; });
  });
  runtime.sync_overlay_windows_and_broadcast();
  co_return json_ok();
}

}  // namespace orvit::localui
