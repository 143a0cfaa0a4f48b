#include "localui/transcript_ids.hpp"

#include <sys/stat.h>

#include "audio/spool_fs.hpp"
#include "audio/spool_meta.hpp"
#include "audio/wav.hpp"
#include "common/text.hpp"
#include "localui/endpoint_support.hpp"

namespace orvit::localui {

namespace {

using audio_engine::kWavHeaderBytes;
// A metadata file is a few hundred bytes; anything near this is not one.
constexpr std::uint64_t kMetaMaxBytes = 1024 * 1024;

// A regular file (never through a link) longer than the bare WAV header.
bool has_audio(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         static_cast<std::uint64_t>(st.st_size) > kWavHeaderBytes;
}

const json* member(const json& object, std::string_view key, std::string_view alias) {
  auto it = object.find(key);
  if (it == object.end()) it = object.find(alias);
  return it == object.end() ? nullptr : &*it;
}

bool settings_forbid_audio(const json& settings) {
  const json* zero = member(settings, "zeroAudioPersist", "zero_audio_persist");
  if (zero != nullptr && zero->is_boolean() && zero->get<bool>()) return true;
  const json* days = member(settings, "audioRetentionDays", "audio_retention_days");
  return days != nullptr && days->is_number_integer() && *days == 0;
}

}  // namespace

bool is_path_safe_id(std::string_view id) {
  if (id.find('/') != std::string_view::npos || id.find('\\') != std::string_view::npos ||
      id.find("..") != std::string_view::npos) {
    return false;
  }
  for (const char c : id) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return false;
  }
  return true;
}

std::optional<std::string> resolve_effective_transcript_id(const DesktopRuntime& runtime, std::string_view id) {
  if (!is_path_safe_id(id)) return std::nullopt;
  if (!is_local_meeting_id(id)) return std::string(id);
  auto live = runtime.state->with([&](const RuntimeMutableState& s) -> std::optional<std::string> {
    if (s.active_meeting_is(id)) return s.active_meeting->remote_transcript_id;
    return std::nullopt;
  });
  if (live) return live;
  if (!is_spool_session_id(id)) return std::nullopt;
  auto text = spool_io::read_whole(*spool_io::posix_file_system(), runtime.spool.meta_path(id), kMetaMaxBytes);
  if (!text) return std::nullopt;
  auto meta = parse_spool_meta(*text);
  if (!meta || !meta->remote_transcript_id || text::trim(*meta->remote_transcript_id).empty()) return std::nullopt;
  return std::move(meta->remote_transcript_id);
}

std::optional<LocalSpoolWav> find_local_spool_wav_for_id(const DesktopRuntime& runtime, std::string_view id) {
  if (!is_path_safe_id(id)) return std::nullopt;
  if (is_spool_session_id(id)) {
    auto path = runtime.spool.wav_path(id);
    if (has_audio(path)) return LocalSpoolWav{std::move(path), std::string(id)};
  }
  for (const auto& session : runtime.spool.recover_and_list_pending()) {
    if (session.session_id != id && session.remote_transcript_id != id) continue;
    auto path = runtime.spool.wav_path(session.session_id);
    if (has_audio(path)) return LocalSpoolWav{std::move(path), session.session_id};
  }
  return std::nullopt;
}

MeetingAudioLookup find_meeting_audio(const DesktopRuntime& runtime, std::string_view path_id) {
  MeetingAudioLookup out;
  out.effective_id = resolve_effective_transcript_id(runtime, path_id).value_or(std::string(path_id));
  out.local = find_local_spool_wav_for_id(runtime, out.effective_id);
  if (!out.local) out.local = find_local_spool_wav_for_id(runtime, path_id);
  return out;
}

bool is_org_zero_audio_persist_desktop(const DesktopRuntime& runtime, const std::optional<std::string>& org_id,
                                       bool use_active_workspace) {
  std::optional<std::string> org;
  if (org_id && names_workspace_org(*org_id)) org = std::string(text::trim(*org_id));
  if (!org && use_active_workspace) {
    org = runtime.config->with([](const DesktopConfig& c) -> std::optional<std::string> {
      if (c.active_org_id && names_workspace_org(*c.active_org_id)) return c.active_org_id;
      return std::nullopt;
    });
  }
  if (!org) return false;
  return runtime.state->with([&](const RuntimeMutableState& s) {
    for (const auto& candidate : s.orgs) {
      if (!candidate.is_object()) continue;
      const auto id = candidate.find("id");
      if (id == candidate.end() || !id->is_string() || id->get_ref<const std::string&>() != *org) continue;
      const auto settings = candidate.find("settings");
      if (settings != candidate.end() && settings->is_object() && settings_forbid_audio(*settings)) return true;
    }
    return false;
  });
}

}  // namespace orvit::localui
