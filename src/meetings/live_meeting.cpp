#include "meetings/live_meeting.hpp"

#include <spdlog/spdlog.h>

#include "common/async_mutex.hpp"
#include "common/async_runtime.hpp"
#include "meetings/live_state.hpp"
#include "meetings/live_transcript_merge.hpp"
#include "meetings/live_ws_streamer.hpp"
#include "meetings/meeting_ops.hpp"
#include "meetings/meeting_records.hpp"
#include "meetings/periodic.hpp"
#include "meetings/spool_tasks.hpp"
#include "runtime/cached_workspace.hpp"

namespace orvit {

namespace asio = boost::asio;

namespace {

using namespace live_state;

asio::awaitable<void> apply_turn(const DesktopRuntime& rt, const std::string& session_id, const json& event) {
  const auto turn = parse_live_turn(event);
  if (!turn) co_return;
  const bool applied = rt.state->with([&](RuntimeMutableState& s) {
    if (!s.active_meeting_is(session_id) || !s.active_live_transcript) return false;
    append_live_turn(*s.active_live_transcript, *turn, &s.live_text_join);
    return true;
  });
  if (applied) request_live_view(rt, true);
}

asio::awaitable<void> apply_partial(const DesktopRuntime& rt, const std::string& session_id, const json& event) {
  const auto partial = partial_event_text(event);
  if (!partial) co_return;
  const bool applied = rt.state->with([&](RuntimeMutableState& s) {
    if (!s.active_meeting_is(session_id) || !s.active_live_transcript) return false;
    if (s.active_live_transcript->is_object()) (*s.active_live_transcript)["livePartialText"] = *partial;
    return true;
  });
  if (applied) request_live_view(rt, false);
}

}  // namespace

void drop_unused_live_meeting(const DesktopRuntime& runtime, const cloud::CloudSettings& settings,
                              std::string transcript_id) {
  runtime.runtime->spawn("remote_meeting_cleanup_task",
                         remote_meeting_cleanup_task(runtime.api, settings, std::move(transcript_id), std::nullopt));
}

asio::awaitable<void> live_meeting_start_task(DesktopRuntime runtime, DesktopConfig config, std::string title,
                                              std::string provider_name, std::string session_id) {
  if (!claim_live_start(runtime, session_id)) co_return;
  const cloud::CloudSettings settings = cloud::cloud_settings_from(config);
  auto answer = co_await runtime.api->start_live_meeting(settings, title, provider_name);
  release_live_start(runtime, session_id);
  if (!answer) {
    spdlog::warn("Could not initialize live cloud meeting; continuing crash-safe local spool error={}",
                 answer.error().message());
    co_return;
  }
  const auto transcript_id = answer_transcript_id(*answer);
  if (!transcript_id) co_return;
  json transcript = answer_transcript(*answer);
  if (!store_live_start(runtime, session_id, *transcript_id, transcript, true)) {
    drop_unused_live_meeting(runtime, settings, *transcript_id);
    co_return;
  }
  co_await set_remote_id_in_spool(runtime, session_id, *transcript_id);

  // A backup upload opened first is tied to the live transcript.
  const auto staged = runtime.state->with([&](const RuntimeMutableState& s) -> std::optional<std::string> {
    return s.active_meeting_is(session_id) ? s.active_meeting->staged_upload_id : std::nullopt;
  });
  if (staged) {
    const bool paused = runtime.audio->flags().meeting_paused.load();
    (void)co_await runtime.api->send_upload_heartbeat(settings, *staged, paused, title, *transcript_id);
  }
  auto text = runtime.state->with([&](const RuntimeMutableState& s) -> std::optional<std::string> {
    if (!s.active_meeting_is(session_id) || !s.active_live_transcript) return std::nullopt;
    return dump_compact(*s.active_live_transcript);
  });
  if (text) send_live_transcript(runtime, std::move(*text), true);
  spawn_live_ws_streamer(runtime, session_id, *transcript_id, std::move(config));
}

void spawn_live_ws_streamer(const DesktopRuntime& runtime, std::string session_id, std::string live_meeting_id,
                            DesktopConfig config) {
  meetings::LiveWsEventHandler on_event = [runtime, session_id, live_meeting_id, config](json event) {
    return apply_live_ws_event(runtime, session_id, live_meeting_id, config, std::move(event));
  };
  (void)meetings::spawn_live_ws_streamer_task(runtime, std::move(session_id), std::move(live_meeting_id),
                                              std::move(config), std::move(on_event));
}

asio::awaitable<void> apply_live_ws_event(DesktopRuntime runtime, std::string session_id, std::string live_meeting_id,
                                          DesktopConfig config, json event) {
  const std::string type = meetings::live_event_type(event);
  if (type == "partial") {
    co_await apply_partial(runtime, session_id, event);
  } else if (type == "turn") {
    co_await apply_turn(runtime, session_id, event);
  } else if (type == "retrospective_patch") {
    auto fetched = co_await runtime.api->get_transcript(cloud::cloud_settings_from(config), live_meeting_id);
    if (!fetched) co_return;
    if (auto text = replace_live_transcript(runtime, session_id, std::move(*fetched))) {
      send_live_transcript(runtime, std::move(*text), true);
    }
  }
}

}  // namespace orvit
