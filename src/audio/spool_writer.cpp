#include "audio/spool_writer.hpp"

#include <limits>

#include "audio/wav.hpp"
#include "common/time.hpp"
#include "common/uuid.hpp"

namespace orvit {

namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::string u32_le(std::uint32_t v) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xff);
  return out;
}

}  // namespace

std::filesystem::path spool_wav_path(const std::filesystem::path& spool_dir, std::string_view id) {
  return spool_dir / (std::string(id) + ".wav");
}

std::filesystem::path spool_meta_path(const std::filesystem::path& spool_dir, std::string_view id) {
  return spool_dir / (std::string(id) + ".meta.json");
}

Error invalid_spool_session_id() { return Error("Invalid spool session id", ErrorKind::kOther); }

Status store_spool_meta(spool_io::SpoolFileSystem& fs, const std::filesystem::path& spool_dir,
                        const SpoolSessionMeta& meta) {
  if (!is_spool_session_id(meta.session_id)) return fail(invalid_spool_session_id());
  const std::string text = spool_meta_file_text(meta);
  const auto temp = spool_dir / (meta.session_id + "." + uuid::v4_hyphenated() + ".tmp");
  bool created = false;
  auto written = [&]() -> Status {
    auto file = fs.open(temp, spool_io::OpenMode::kCreateExclusive);
    if (!file) return fail(std::move(file.error()));
    created = true;
    if (auto st = spool_io::write_all_at(**file, 0, text); !st) return st;
    // Without this sync a power loss after the rename can leave an empty metadata file, which no listing reads.
    if (auto st = (*file)->sync_all(); !st) return st;
    return (*file)->close();
  }();
  if (written) written = fs.rename(temp, spool_meta_path(spool_dir, meta.session_id));
  if (!written) {
    // A full disk leaves an empty temporary behind otherwise (the rename consumed it when it worked).
    if (created) (void)fs.remove(temp);
    return written;
  }
  return fs.sync_dir(spool_dir);
}

void remove_spool_session_files(spool_io::SpoolFileSystem& fs, const std::filesystem::path& spool_dir,
                                std::string_view id) {
  (void)fs.remove(spool_wav_path(spool_dir, id));
  (void)fs.remove(spool_meta_path(spool_dir, id));
  (void)fs.sync_dir(spool_dir);
}

SpoolWriter::SpoolWriter(std::shared_ptr<spool_io::SpoolFileSystem> fs, std::filesystem::path spool_dir,
                         SpoolSessionMeta meta, std::unique_ptr<spool_io::SpoolFile> wav, LiveSessionLease lease)
    : lease_(std::move(lease)),
      fs_(std::move(fs)),
      spool_dir_(std::move(spool_dir)),
      meta_(std::move(meta)),
      wav_(std::move(wav)) {}

Status SpoolWriter::cut_back_tail() {
  if (auto st = wav_->truncate(saturating_add(audio_engine::kWavHeaderBytes, bytes_appended_)); !st) {
    tail_needs_cut_ = true;
    return st;
  }
  tail_needs_cut_ = false;
  return {};
}

Status SpoolWriter::append_pcm16(std::span<const std::int16_t> samples) {
  if (samples.empty()) return {};
  if (!wav_) return fail(Error("spool writer is closed", ErrorKind::kIo));
  if (tail_needs_cut_) {
    if (auto st = cut_back_tail(); !st) return st;
  }
  std::string& bytes = scratch_;
  bytes.clear();
  audio_engine::append_pcm16_le(bytes, samples);
  const std::uint64_t offset = saturating_add(audio_engine::kWavHeaderBytes, bytes_appended_);
  if (auto st = spool_io::write_all_at(*wav_, offset, bytes); !st) {
    // Part of the buffer may have landed; cut it off so later appends and the file length stay frame-aligned.
    (void)cut_back_tail();
    return st;
  }
  bytes_appended_ = saturating_add(bytes_appended_, bytes.size());
  bytes_since_patch_ = saturating_add(bytes_since_patch_, bytes.size());
  if (bytes_since_patch_ >= kPatchEveryBytes) return patch_header();
  return {};
}

Status SpoolWriter::patch_header() {
  if (!wav_) return fail(Error("spool writer is closed", ErrorKind::kIo));
  if (auto st = spool_io::write_all_at(*wav_, 4, u32_le(audio_engine::wav_riff_size_field(bytes_appended_))); !st) {
    return st;
  }
  if (auto st = spool_io::write_all_at(*wav_, 40, u32_le(audio_engine::wav_data_size_field(bytes_appended_))); !st) {
    return st;
  }
  if (auto st = wav_->sync_data(); !st) return st;
  bytes_since_patch_ = 0;
  return {};
}

void SpoolWriter::discard() && {
  SpoolWriter self = std::move(*this);
  if (self.wav_) (void)self.wav_->close();
  remove_spool_session_files(*self.fs_, self.spool_dir_, self.meta_.session_id);
}  // `self` dies here: the lease, its first member, ends last

Result<SpoolSessionMeta> SpoolWriter::save_final(SpoolSessionMeta record) {
  if (tail_needs_cut_) {
    if (auto st = cut_back_tail(); !st) return fail(std::move(st.error()));
  }
  if (auto st = patch_header(); !st) return fail(std::move(st.error()));
  record.status = SpoolStatus::kPendingUpload;
  record.updated_at = timefmt::rfc3339_utc_now();
  if (auto st = store_spool_meta(*fs_, spool_dir_, record); !st) return fail(std::move(st.error()));
  meta_ = record;
  return record;
}

Result<SpoolSessionMeta> SpoolWriter::finalize() && {
  // Whatever happens below, the file is closed and the session stops being live when this writer dies.
  SpoolWriter self = std::move(*this);
  if (self.tail_needs_cut_) {
    if (auto st = self.cut_back_tail(); !st) return fail(std::move(st.error()));
  }
  if (auto st = self.patch_header(); !st) return fail(std::move(st.error()));
  if (auto st = self.wav_->close(); !st) return fail(std::move(st.error()));
  SpoolSessionMeta updated = self.meta_;
  updated.status = SpoolStatus::kPendingUpload;
  updated.updated_at = timefmt::rfc3339_utc_now();
  if (auto st = store_spool_meta(*self.fs_, self.spool_dir_, updated); !st) return fail(std::move(st.error()));
  self.meta_ = updated;
  return updated;
}

}  // namespace orvit
