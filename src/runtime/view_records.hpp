#pragma once
// Small view records that the mutable state holds and the state snapshot shows. Their JSON forms are generic
// values, so keys come out in sorted order.

#include <cstdint>
#include <optional>
#include <string>

#include "common/json.hpp"

namespace orvit {

// What the pill panel shows. Kinds and labels are written by dictation.
struct PillViewState {
  bool visible = false;
  bool capturing = false;
  bool latched = false;
  std::string kind = "listening";
  std::string label;
  bool show_enable_paste = false;  // "showEnablePaste"

  bool operator==(const PillViewState&) const = default;
};

// The running upload or import.
struct UploadProgressView {
  bool active = false;
  std::string label;
  std::uint8_t percent = 0;  // 0..100

  bool operator==(const UploadProgressView&) const = default;
};

// The status line with its error flag.
struct StatusBannerMsg {
  std::string message;
  bool is_error = false;  // "isError"

  bool operator==(const StatusBannerMsg&) const = default;
};

// The recording meeting as the pages see it.
struct ActiveMeetingView {
  std::string session_id;                           // "sessionId"
  std::optional<std::string> remote_transcript_id;  // "remoteTranscriptId"
  std::string title;
  std::string provider_name;  // "providerName"
  std::string app_name;       // "appName"
  bool paused = false;
  std::uint64_t elapsed_seconds = 0;  // "elapsedSeconds"
  bool has_loopback = false;          // "hasLoopback": system audio is being captured
  std::string live_notes;             // "liveNotes"

  bool operator==(const ActiveMeetingView&) const = default;
};

// What the banner panel shows. The default value is the hidden view: every text empty, flags false, 0 seconds and
// no transcript.
struct BannerViewState {
  std::string mode = "hidden";  // "hidden", "recording", "uploading", "ask" or "done"
  std::string title;
  std::string subtitle;
  std::string provider_name;  // "providerName"
  std::string app_name;       // "appName"
  bool paused = false;
  bool compact = false;
  std::uint64_t elapsed_seconds = 0;         // "elapsedSeconds"
  std::optional<std::string> transcript_id;  // "transcriptId"

  bool operator==(const BannerViewState&) const = default;
};

json to_json(const ActiveMeetingView& meeting);
json to_json(const BannerViewState& banner);
json to_json(const PillViewState& pill);
json to_json(const UploadProgressView& progress);
json to_json(const StatusBannerMsg& status);

}  // namespace orvit
