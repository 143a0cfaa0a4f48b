#pragma once
// The transcript-id helpers that the transcript, assistant, export, audio and spool endpoints share: a local
// meeting id to its cloud transcript id, the cached transcript list, the usable spool recording of a meeting and
// the workspace audio policy.
//
// Meeting ids: an id that starts with "mtg_" is a local spool session; any other id is a cloud transcript id.
// An id from a request path reaches a file path only when it is a spool session id (is_spool_session_id); ids
// holding "/", "\", "..", NUL or another control character never do.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "runtime/desktop_runtime.hpp"

namespace orvit::localui {

// False for an id holding "/", "\", "..", or a control character (U+0000 to U+001F, U+007F): such an id is
// refused before it could name a file.
bool is_path_safe_id(std::string_view id);

// Whether `id` names a local meeting ("mtg_" prefix).
inline bool is_local_meeting_id(std::string_view id) { return id.starts_with("mtg_"); }

// The cloud transcript id of `id`: none for an id that is not path-safe; the id itself when it is not a local
// meeting id; else the active meeting's remote id when it is that meeting, else the non-blank
// `remoteTranscriptId` of the session's metadata file (untrimmed). Takes the state mutex briefly. Blocking (reads
// the metadata file): call it on the blocking pool.
std::optional<std::string> resolve_effective_transcript_id(const DesktopRuntime& runtime, std::string_view id);

// A spool recording with audio beyond the bare WAV header, and the session it belongs to.
struct LocalSpoolWav {
  std::filesystem::path path;
  std::string session_id;
};

// The usable spool WAV of `id`: the session's own "{id}.wav" when it is longer than 44 bytes, else the first
// pending session (newest first) whose id or remote transcript id equals `id` and whose WAV is longer than 44
// bytes. None for an id that is not path-safe. The session being recorded is found only by its own id (the
// pending listing leaves it out). Blocking (file system and listing): call it on the blocking pool.
std::optional<LocalSpoolWav> find_local_spool_wav_for_id(const DesktopRuntime& runtime, std::string_view id);

// The cloud id of a meeting (resolve_effective_transcript_id, else the path id itself) and its spool recording
// (found for that id, else for the path id). Blocking: call it on the blocking pool.
struct MeetingAudioLookup {
  std::string effective_id;
  std::optional<LocalSpoolWav> local;
};
MeetingAudioLookup find_meeting_audio(const DesktopRuntime& runtime, std::string_view path_id);

// The workspace audio policy: true when the organization (`org_id` trimmed, when neither empty nor "personal" in
// any ASCII case; else, when `use_active_workspace`, the stored "activeOrgId" under the same rule) is cached with
// settings whose "zeroAudioPersist" (else "zero_audio_persist") is true, or whose "audioRetentionDays" (else
// "audio_retention_days") is the integer 0. Takes the configuration and then the state mutex, one at a time.
bool is_org_zero_audio_persist_desktop(const DesktopRuntime& runtime, const std::optional<std::string>& org_id,
                                       bool use_active_workspace);

}  // namespace orvit::localui
