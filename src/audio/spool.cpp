#include "audio/spool.hpp"

#include "audio/wav.hpp"
#include "common/time.hpp"
#include "common/uuid.hpp"

namespace orvit {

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
  if (auto text = spool_io::read_whole(*fs_, meta_path(id), kSpoolMetaMaxBytes)) {
    // A record naming another session is not this session's metadata: writing it would touch the other one.
    if (auto meta = parse_spool_meta(*text); meta && meta->session_id == id) {
      meta->status = SpoolStatus::kUploaded;
      meta->updated_at = timefmt::rfc3339_utc_now();
      meta->remote_transcript_id = std::string(remote_transcript_id);
      if (auto st = write_meta(*meta); !st) {
        // The service holds the recording: a rename, which needs no new space, keeps that known past a restart.
        if (fs_->rename(wav_path(id), uploaded_wav_path(id))) (void)fs_->sync_dir(dir_);
        return st;
      }
    }
  }
  (void)fs_->remove(wav_path(id));
  (void)fs_->remove(uploaded_wav_path(id));
  return {};
}

Status CrashSafeAudioSpool::discard_session(std::string_view id) const {
  if (auto st = refuse_if_invalid_or_live(id); !st) return st;
  remove_spool_session_files(*fs_, dir_, id);
  return {};
}

}  // namespace orvit
