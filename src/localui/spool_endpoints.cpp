#include "localui/spool_endpoints.hpp"

#include "common/async_runtime.hpp"
#include "localui/auth.hpp"
#include "localui/endpoint_support.hpp"
#include "localui/local_audio.hpp"
#include "localui/transcript_ids.hpp"
#include "meetings/finalize.hpp"
#include "meetings/meeting_ops.hpp"

namespace orvit::localui {

namespace {

bool confirmed(const std::string& body) {
  const auto parsed = parse_json_strict(body);
  if (!parsed || !parsed->is_object()) return false;
  const auto it = parsed->find("confirmed");
  return it != parsed->end() && it->is_boolean() && it->get<bool>();
}

HttpResponse confirmation_required() {
  return HttpResponse::json_value(
      json{{"code", "CONFIRMATION_REQUIRED"},
           {"error", "Explicit confirmation is required before discarding offline recordings."},
           {"ok", false}},
      400);
}

std::optional<std::string> recording_session(const DesktopRuntime& runtime) {
  return runtime.state->with([](const RuntimeMutableState& s) -> std::optional<std::string> {
    if (s.active_meeting) return s.active_meeting->session_id;
    return std::nullopt;
  });
}

std::optional<std::string> uploading_session(const DesktopRuntime& runtime) {
  return runtime.state->with([](const RuntimeMutableState& s) { return s.uploading_session_id; });
}

void store_pending(const DesktopRuntime& runtime, std::vector<SpoolSessionMeta> pending) {
  runtime.state->with([&](RuntimeMutableState& s) { s.pending_spool = std::move(pending); });
}

}  // namespace

asio::awaitable<HttpResponse> handle_spool_discard_all(DesktopRuntime runtime, LocalRequest request) {
  if (!check_ui_auth(runtime.ui_token, request.headers, std::nullopt)) co_return forbidden();
  if (!confirmed(request.body)) co_return confirmation_required();
  if (uploading_session(runtime)) cancel_active_upload(runtime);
  const auto recording = recording_session(runtime);
  auto discard = [&runtime, &recording] {
    std::size_t count = 0;
    for (const auto& session : runtime.spool.recover_and_list_pending()) {
      if (session.session_id == recording) continue;
      ++count;
      (void)runtime.spool.discard_session(session.session_id);
    }
    store_pending(runtime, runtime.spool.recover_and_list_pending());
    return count;
  };
  const std::size_t count = co_await run_blocking(runtime.runtime->blocking_pool(), discard);
  runtime.sync_overlay_windows_and_broadcast();
  co_return HttpResponse::json_value(json{{"discarded", count}, {"ok", true}});
}

asio::awaitable<HttpResponse> handle_spool_retry(DesktopRuntime runtime, LocalRequest request) {
  if (!check_ui_auth(runtime.ui_token, request.headers, std::nullopt)) co_return forbidden();
  const std::string& id = *request.id;
  auto find = [&runtime, &id]() -> std::optional<SpoolSessionMeta> {
    for (auto& session : runtime.spool.recover_and_list_pending()) {
      if (session.session_id == id) return std::move(session);
    }
    return std::nullopt;
  };
  const auto session = co_await run_blocking(runtime.runtime->blocking_pool(), find);
  if (!session) co_return json_err(404, "Offline recording not found");
  runtime.state->with([](RuntimeMutableState& s) { s.upload_banner_dismissed = false; });
  upload_finalized_meeting(runtime, *session);
  co_return json_ok();
}

asio::awaitable<HttpResponse> handle_spool_delete(DesktopRuntime runtime, LocalRequest request) {
  if (!check_ui_auth(runtime.ui_token, request.headers, std::nullopt)) co_return forbidden();
  const std::string& id = *request.id;
  if (!is_path_safe_id(id)) co_return HttpResponse::empty(400);
  if (uploading_session(runtime) == id) cancel_active_upload(runtime);
  auto remove = [&runtime, &id]() -> std::optional<Error> {
    // An id of another form names no session: there is nothing to delete.
    if (is_spool_session_id(id)) {
      if (auto st = runtime.spool.discard_session(id); !st) return st.error();
    }
    store_pending(runtime, runtime.spool.recover_and_list_pending());
    return std::nullopt;
  };
  if (auto refused = co_await run_blocking(runtime.runtime->blocking_pool(), remove)) {
    co_return error_answer(400, *refused);
  }
  runtime.sync_overlay_windows_and_broadcast();
  co_return json_ok();
}

asio::awaitable<HttpResponse> handle_spool_audio(DesktopRuntime runtime, LocalRequest request) {
  if (!check_ui_auth(runtime.ui_token, request.headers, query_token(request))) co_return forbidden();
  const std::string& id = *request.id;
  if (!is_path_safe_id(id)) co_return HttpResponse::empty(400);
  if (!is_spool_session_id(id)) co_return HttpResponse::empty(404);
  co_return co_await serve_local_audio_file(runtime.runtime, runtime.spool.wav_path(id),
                                            visible_range_header(request.headers), std::nullopt);
}

}  // namespace orvit::localui
