#include "runtime/view_records.hpp"

namespace orvit {

namespace {

json nullable(const std::optional<std::string>& value) { return value ? json(*value) : json(nullptr); }

}  // namespace

json to_json(const ActiveMeetingView& m) {
  return json{{"sessionId", m.session_id},
              {"remoteTranscriptId", nullable(m.remote_transcript_id)},
              {"title", m.title},
              {"providerName", m.provider_name},
              {"appName", m.app_name},
              {"paused", m.paused},
              {"elapsedSeconds", m.elapsed_seconds},
              {"hasLoopback", m.has_loopback},
              {"liveNotes", m.live_notes}};
}

json to_json(const BannerViewState& b) {
  return json{{"mode", b.mode},
              {"title", b.title},
              {"subtitle", b.subtitle},
              {"providerName", b.provider_name},
              {"appName", b.app_name},
              {"paused", b.paused},
              {"compact", b.compact},
              {"elapsedSeconds", b.elapsed_seconds},
              {"transcriptId", nullable(b.transcript_id)}};
}

json to_json(const PillViewState& pill) {
  return json{{"visible", pill.visible}, {"capturing", pill.capturing}, {"latched", pill.latched},
              {"kind", pill.kind},       {"label", pill.label},         {"showEnablePaste", pill.show_enable_paste}};
}

json to_json(const UploadProgressView& progress) {
  return json{{"active", progress.active}, {"label", progress.label}, {"percent", progress.percent}};
}

json to_json(const StatusBannerMsg& status) { return json{{"message", status.message}, {"isError", status.is_error}}; }

}  // namespace orvit
