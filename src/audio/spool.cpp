#include "audio/spool.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "audio/wav.hpp"
#include "common/error_text.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "common/uuid.hpp"

namespace orvit {

namespace {

constexpr std::string_view kMetaSuffix = ".meta.json";
// Far above any real metadata file (live notes included); a larger file is not the spool's.
constexpr std::uint64_t kMetaMaxBytes = 16 * 1024 * 1024;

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

}  // namespace

Result<CrashSafeAudioSpool> CrashSafeAudioSpool::create(const std::filesystem::path& data_dir,
                                                        std::shared_ptr<spool_io::SpoolFileSystem> fs) {
  auto dir = data_dir / "spool";
  if (auto st = fs->create_dirs(dir); !st) return fail(std::move(st.error()));
  return CrashSafeAudioSpool(std::move(dir), std::move(fs));
}

Status CrashSafeAudioSpool::write_meta(const SpoolSessionMeta& meta) const {
  return store_spool_meta(*fs_, dir_, meta);
}

Status CrashSafeAudioSpool::refuse_if_invalid_or_live(std::string_view id) const {
  if (!is_spool_session_id(id)) return fail(invalid_spool_session_id());
  if (live_->contains(id)) {
    return fail(Error("Spool session " + std::string(id) + " is still being recorded", ErrorKind::kOther));
  }
  return {};
}

Result<CrashSafeAudioSpool::BegunSession> CrashSafeAudioSpool::begin_session(std::string title,
                                                                             std::string provider_name,
                                                                             std::uint32_t sample_rate_hz,
                                                                             std::uint16_t channels) const {
  SpoolSessionMeta meta;
  meta.session_id = "mtg_" + uuid::v4_simple().substr(0, 12);
  meta.title = std::move(title);
  meta.provider_name = std::move(provider_name);
  meta.created_at = timefmt::rfc3339_utc_now();
  meta.updated_at = meta.created_at;
  meta.sample_rate_hz = sample_rate_hz;
  meta.channels = channels;
  meta.status = SpoolStatus::kRecording;

  // Live before any file exists, so no listing can ever see this session half made.
  LiveSessionLease lease(live_, meta.session_id);
  if (!lease.held()) {
    return fail(Error("Spool session " + meta.session_id + " is already being recorded", ErrorKind::kOther));
  }
  // Exclusive: a colliding id must fail here rather than empty another session's recording.
  auto wav = fs_->open(wav_path(meta.session_id), spool_io::OpenMode::kCreateExclusive);
  if (!wav) return fail(std::move(wav.error()));
  const std::string header = audio_engine::encode_pcm16_wav({}, sample_rate_hz, channels);
  if (auto st = spool_io::write_all_at(**wav, 0, header); !st) return fail(std::move(st.error()));
  if (auto st = (*wav)->sync_data(); !st) return fail(std::move(st.error()));
  if (auto st = write_meta(meta); !st) return fail(std::move(st.error()));
  SpoolWriter writer(fs_, dir_, meta, std::move(*wav), std::move(lease));
  return BegunSession{std::move(writer), std::move(meta)};
}

Status CrashSafeAudioSpool::mark_uploaded(std::string_view id, std::string_view remote_transcript_id) const {
  if (auto st = refuse_if_invalid_or_live(id); !st) return st;
  if (auto text = spool_io::read_whole(*fs_, meta_path(id), kMetaMaxBytes)) {
    // A record naming another session is not this session's metadata: writing it would touch the other one.
    if (auto meta = parse_spool_meta(*text); meta && meta->session_id == id) {
      meta->status = SpoolStatus::kUploaded;
      meta->updated_at = timefmt::rfc3339_utc_now();
      meta->remote_transcript_id = std::string(remote_transcript_id);
      if (auto st = write_meta(*meta); !st) return st;
    }
  }
  (void)fs_->remove(wav_path(id));
  return {};
}

Status CrashSafeAudioSpool::discard_session(std::string_view id) const {
  if (auto st = refuse_if_invalid_or_live(id); !st) return st;
  remove_spool_session_files(*fs_, dir_, id);
  return {};
}

void CrashSafeAudioSpool::report_untrusted(std::string_view file_name) const {
  const bool first = reported_->with([&](auto& names) { return names.emplace(file_name).second; });
  if (first) {
    spdlog::warn("Skipping spool metadata {}: its session id is malformed or does not match the file name",
                 printable(file_name));
  }
}

std::optional<SpoolSessionMeta> CrashSafeAudioSpool::recover_one(std::string_view file_name) const {
  const std::string_view stem = file_name.substr(0, file_name.size() - kMetaSuffix.size());
  // Only a record named after its own valid id is trusted: its id names the files that get repaired, rewritten,
  // listed for upload and later deleted.
  if (!is_spool_session_id(stem)) {
    report_untrusted(file_name);
    return std::nullopt;
  }
  if (live_->contains(stem)) return std::nullopt;
  auto text = spool_io::read_whole(*fs_, dir_ / std::string(file_name), kMetaMaxBytes);
  if (!text) return std::nullopt;
  auto meta = parse_spool_meta(*text);
  if (!meta) return std::nullopt;
  if (meta->session_id != stem) {
    report_untrusted(file_name);
    return std::nullopt;
  }
  if (meta->status == SpoolStatus::kUploaded) return std::nullopt;
  // Asked again now the record is read: a session that began meanwhile is live and left alone.
  if (live_->contains(stem)) return std::nullopt;
  if (meta->last_error) {
    std::string cleaned = sanitize_error_string(*meta->last_error);
    if (cleaned != *meta->last_error) {
      meta->last_error = std::move(cleaned);
      (void)write_meta(*meta);
    }
  }
  auto length = audio_engine::repair_wav_riff_header_in_place(*fs_, wav_path(meta->session_id));
  if (!length || *length <= audio_engine::kWavHeaderBytes) return std::nullopt;
  if (meta->status == SpoolStatus::kRecording) {
    meta->status = SpoolStatus::kPendingUpload;
    meta->updated_at = timefmt::rfc3339_utc_now();
    (void)write_meta(*meta);
  }
  return std::move(*meta);
}

std::vector<SpoolSessionMeta> CrashSafeAudioSpool::recover_and_list_pending() const {
  std::vector<SpoolSessionMeta> out;
  auto names = fs_->list_dir(dir_);
  if (!names) return out;
  for (const auto& name : *names) {
    if (!text::is_valid_utf8(name) || !name.ends_with(kMetaSuffix)) continue;
    if (auto meta = recover_one(name)) out.push_back(std::move(*meta));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const SpoolSessionMeta& a, const SpoolSessionMeta& b) { return a.created_at > b.created_at; });
  return out;
}

}  // namespace orvit
