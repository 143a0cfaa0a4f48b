// The spool listing: recovery of interrupted sessions, the cheap skip of uploaded records, the completion of marks
// that failed, and the sweep of leftovers that no session owns any more.

#include <spdlog/spdlog.h>

#include <algorithm>
#include <set>

#include "audio/spool.hpp"
#include "audio/wav.hpp"
#include "common/error_text.hpp"
#include "common/text.hpp"
#include "common/time.hpp"

namespace orvit {

namespace {

constexpr std::string_view kMetaSuffix = ".meta.json";
constexpr std::string_view kWavSuffix = ".wav";
constexpr std::string_view kUploadedWavSuffix = ".uploaded.wav";
constexpr std::string_view kTempSuffix = ".tmp";
constexpr std::string_view kMismatchedId = "its session id is malformed or does not match the file name";
// Leftovers younger than this may belong to a step still under way (a start, a metadata write); they stay.
constexpr auto kLeftoverAge = std::chrono::hours(1);

// A file name fit for a log line: control characters written as \xNN.
std::string printable(std::string_view name) {
  std::string out;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      out += fmt::format("\\x{:02x}", byte);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The session id in front of `suffix`, when the name is "{id}{suffix}" with a valid id.
std::optional<std::string_view> stem_before(std::string_view name, std::string_view suffix) {
  if (!name.ends_with(suffix)) return std::nullopt;
  const std::string_view stem = name.substr(0, name.size() - suffix.size());
  if (!is_spool_session_id(stem)) return std::nullopt;
  return stem;
}

}  // namespace

// The names of one directory listing, sorted by kind. A metadata name is kept whole (its stem is checked later,
// where an untrusted name is reported); the others only when they carry a valid session id.
struct CrashSafeAudioSpool::Listing {
  std::vector<std::string> meta_names;
  std::set<std::string, std::less<>> wavs;           // ids with "{id}.wav"
  std::set<std::string, std::less<>> uploaded_wavs;  // ids with "{id}.uploaded.wav"
  std::vector<std::string> temps;                    // "{id}.{anything}.tmp"

  explicit Listing(const std::vector<std::string>& names) {
    for (const auto& name : names) {
      if (!text::is_valid_utf8(name)) continue;
      if (name.ends_with(kMetaSuffix)) {
        meta_names.push_back(name);
      } else if (auto id = stem_before(name, kUploadedWavSuffix)) {
        uploaded_wavs.emplace(*id);
      } else if (auto wav = stem_before(name, kWavSuffix)) {
        wavs.emplace(*wav);
      } else if (name.ends_with(kTempSuffix) && name.size() > 17 && is_spool_session_id(name.substr(0, 16)) &&
                 name[16] == '.') {
        temps.push_back(name);
      }
    }
  }
};

bool CrashSafeAudioSpool::is_old_leftover(const std::filesystem::path& path) const {
  const auto modified = fs_->modified_at(path);
  return modified && *modified + kLeftoverAge <= std::chrono::system_clock::now();
}

void CrashSafeAudioSpool::report_untrusted(std::string_view file_name, std::string_view reason) const {
  const bool first = reported_->with([&](auto& names) { return names.emplace(file_name).second; });
  if (first) spdlog::warn("Skipping spool metadata {}: {}", printable(file_name), reason);
}

bool CrashSafeAudioSpool::settle_uploaded(SpoolSessionMeta meta, bool mark_pending) const {
  if (mark_pending) {
    meta.status = SpoolStatus::kUploaded;
    meta.updated_at = timefmt::rfc3339_utc_now();
    if (!write_meta(meta)) return false;
  }
  return fs_->remove(uploaded_wav_path(meta.session_id)).has_value();
}

std::optional<SpoolSessionMeta> CrashSafeAudioSpool::recover_one(std::string_view file_name, const Listing& listing,
                                                                 bool& removed) const {
  const std::string_view stem = file_name.substr(0, file_name.size() - kMetaSuffix.size());
  // Only a record named after its own valid id is trusted: its id names the files that get repaired, rewritten,
  // listed for upload and later deleted.
  if (!is_spool_session_id(stem)) {
    report_untrusted(file_name, kMismatchedId);
    return std::nullopt;
  }
  if (live_->contains(stem)) return std::nullopt;
  const bool renamed_upload = listing.uploaded_wavs.contains(stem);
  const auto meta_file = dir_ / std::string(file_name);
  auto text = spool_io::read_whole(*fs_, meta_file, kSpoolMetaMaxBytes);
  if (!text) {
    if (text.error().message() == spool_io::kOwnedByAnotherUser) report_untrusted(file_name, text.error().message());
    return std::nullopt;
  }
  // Uploaded records stay for the transcript-id lookup; most of the spool is these, so they cost a read, no parse.
  if (spool_meta_text_says_uploaded(*text) && !renamed_upload) return std::nullopt;
  auto meta = parse_spool_meta(*text);
  if (!meta) return std::nullopt;
  if (meta->session_id != stem) {
    report_untrusted(file_name, kMismatchedId);
    return std::nullopt;
  }
  // Asked again now the record is read: a session that began meanwhile is live and left alone.
  if (live_->contains(stem)) return std::nullopt;
  if (renamed_upload) {
    // Uploaded, its mark had failed: complete it now (the transcript id stays as the record has it).
    removed |= settle_uploaded(*meta, meta->status != SpoolStatus::kUploaded);
    return std::nullopt;
  }
  if (meta->status == SpoolStatus::kUploaded) return std::nullopt;
  if (!listing.wavs.contains(stem)) {
    // Metadata whose recording is gone: nothing to upload, ever.
    if (is_old_leftover(meta_file)) removed |= fs_->remove(meta_file).has_value();
    return std::nullopt;
  }
  if (meta->last_error) {
    std::string cleaned = sanitize_error_string(*meta->last_error);
    if (cleaned != *meta->last_error) {
      meta->last_error = std::move(cleaned);
      (void)write_meta(*meta);
    }
  }
  auto length = audio_engine::repair_wav_riff_header_in_place(*fs_, wav_path(meta->session_id));
  if (!length) return std::nullopt;
  if (*length <= audio_engine::kWavHeaderBytes) {
    // A start that never recorded (a 44-byte or empty WAV): nothing to keep.
    if (is_old_leftover(wav_path(stem))) remove_spool_session_files(*fs_, dir_, stem);
    return std::nullopt;
  }
  if (meta->status == SpoolStatus::kRecording) {
    meta->status = SpoolStatus::kPendingUpload;
    meta->updated_at = timefmt::rfc3339_utc_now();
    (void)write_meta(*meta);
  }
  return std::move(*meta);
}

bool CrashSafeAudioSpool::sweep_leftovers(const Listing& listing) const {
  bool removed = false;
  std::set<std::string_view> with_meta;
  for (const auto& name : listing.meta_names) with_meta.insert(std::string_view(name).substr(0, 16));
  for (const auto& id : listing.wavs) {
    // A WAV without metadata and without audio: a start that failed before its metadata was written.
    if (with_meta.contains(id) || live_->contains(id)) continue;
    const auto path = wav_path(id);
    auto wav = fs_->open(path, spool_io::OpenMode::kRead);
    if (!wav) continue;
    const auto length = (*wav)->size();
    wav.value().reset();
    if (length && *length <= audio_engine::kWavHeaderBytes && is_old_leftover(path) && !live_->contains(id)) {
      removed |= fs_->remove(path).has_value();
    }
  }
  for (const auto& name : listing.temps) {
    const auto path = dir_ / name;
    if (is_old_leftover(path)) removed |= fs_->remove(path).has_value();
  }
  return removed;
}

std::vector<SpoolSessionMeta> CrashSafeAudioSpool::recover_and_list_pending() const {
  std::vector<SpoolSessionMeta> out;
  auto names = fs_->list_dir(dir_);
  if (!names) return out;
  const Listing listing(*names);
  bool removed = false;
  for (const auto& name : listing.meta_names) {
    if (auto meta = recover_one(name, listing, removed)) out.push_back(std::move(*meta));
  }
  removed |= sweep_leftovers(listing);
  if (removed) (void)fs_->sync_dir(dir_);
  std::stable_sort(out.begin(), out.end(),
                   [](const SpoolSessionMeta& a, const SpoolSessionMeta& b) { return a.created_at > b.created_at; });
  return out;
}

}  // namespace orvit
