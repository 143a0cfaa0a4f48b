#pragma once
// The append handle of one recording in progress ("{id}.wav" of a spool session). It keeps the WAV header
// valid as the file grows: the size fields are patched and the data synced after every 131,072 appended bytes
// (2.048 s of stereo audio), so after a crash the header understates the data by less than that and the file
// length stays the truth.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

#include "audio/live_sessions.hpp"
#include "audio/spool_fs.hpp"
#include "audio/spool_meta.hpp"
#include "common/error.hpp"

namespace orvit {

// "{id}.wav" and "{id}.meta.json" in `spool_dir`. Only for ids that pass is_spool_session_id: any other text
// could name a file anywhere.
std::filesystem::path spool_wav_path(const std::filesystem::path& spool_dir, std::string_view id);
std::filesystem::path spool_meta_path(const std::filesystem::path& spool_dir, std::string_view id);

// Replaces "{sessionId}.meta.json" in `spool_dir` durably: the record goes to a fresh owner-only temporary
// "{sessionId}.{uuid}.tmp", which is fsync'ed, renamed over the metadata file, and then the directory is
// fsync'ed. A failed step removes the temporary it made. A record whose id is not a session id is refused
// with "Invalid spool session id". Blocking.
Status store_spool_meta(spool_io::SpoolFileSystem& fs, const std::filesystem::path& spool_dir,
                        const SpoolSessionMeta& meta);

// The error of every spool operation handed an id that is not a session id.
Error invalid_spool_session_id();

// Deletes "{id}.wav", then "{id}.meta.json", ignoring failures (such as a file that is not there), then syncs
// the directory so a power cut cannot bring the session back as pending. `id` must be a session id. Blocking.
void remove_spool_session_files(spool_io::SpoolFileSystem& fs, const std::filesystem::path& spool_dir,
                                std::string_view id);

// Made only by CrashSafeAudioSpool::begin_session. Move-only; not thread-safe: its owner (the capture engine's
// active-session slot) serializes every call under its own mutex. Every call blocks on file I/O; the periodic
// data sync may take milliseconds. While the writer exists the spool treats its session as live: it is never
// listed, repaired, marked uploaded or discarded.
class SpoolWriter {
 public:
  static constexpr std::uint64_t kPatchEveryBytes = 131'072;

  SpoolWriter(std::shared_ptr<spool_io::SpoolFileSystem> fs, std::filesystem::path spool_dir, SpoolSessionMeta meta,
              std::unique_ptr<spool_io::SpoolFile> wav, LiveSessionLease lease);
  SpoolWriter(SpoolWriter&&) noexcept = default;
  SpoolWriter& operator=(SpoolWriter&&) noexcept = default;

  // Appends interleaved samples as little-endian PCM at byte 44 + bytes appended so far (never at a position a
  // failed write left behind), then patches the header once 131,072 bytes have gathered since the last patch.
  // An empty list does nothing. A failed write leaves the counters unchanged and cuts the file back to the last
  // whole append, so the next append stays frame-aligned; a failed patch is returned and retried by the next
  // append.
  Status append_pcm16(std::span<const std::int16_t> samples);

  // Writes the RIFF and data size fields for the bytes appended so far, then syncs the file's data.
  Status patch_header();

  // Patches the header, sets status "pending_upload" and updatedAt now, and rewrites the metadata file; returns
  // the updated record. The WAV is closed and the session stops being live either way; on failure the metadata
  // file keeps its previous content.
  Result<SpoolSessionMeta> finalize() &&;

  // The final record without giving the writer up: cuts a failed write's tail, patches the header, and stores
  // `record` with status "pending_upload" and updatedAt now as the metadata file; returns the stored record,
  // which becomes meta(). A failed step leaves the writer as it was, so the save can be tried again; once saved,
  // the writer's owner drops it (which closes the WAV, whose data the patch synced).
  Result<SpoolSessionMeta> save_final(SpoolSessionMeta record);

  // Closes the WAV and deletes both files of the session while it is still live, then ends it: no listing made
  // meanwhile can take the session for an interrupted one, list it or write its metadata back. Removal failures
  // are ignored, as for CrashSafeAudioSpool::discard_session.
  void discard() &&;

  // The session's record; the owner may update fields (title, notes, staged upload) that finalize writes.
  const SpoolSessionMeta& meta() const { return meta_; }
  SpoolSessionMeta& meta() { return meta_; }
  // Rewrites the session's metadata file with `meta` (store_spool_meta in this writer's spool directory). Reads
  // only what never changes after construction, so it may run while another thread appends.
  Status store_meta(const SpoolSessionMeta& meta) const { return store_spool_meta(*fs_, spool_dir_, meta); }
  // PCM bytes appended so far (saturating).
  std::uint64_t bytes_appended() const { return bytes_appended_; }

 private:
  // Cuts the file back to 44 + bytes appended, dropping whatever a failed write left past it.
  Status cut_back_tail();

  LiveSessionLease lease_;  // first member, so it is released after the file is closed
  std::shared_ptr<spool_io::SpoolFileSystem> fs_;
  std::filesystem::path spool_dir_;
  SpoolSessionMeta meta_;
  std::uint64_t bytes_appended_ = 0;
  std::uint64_t bytes_since_patch_ = 0;
  std::unique_ptr<spool_io::SpoolFile> wav_;
  bool tail_needs_cut_ = false;  // a failed write may have left bytes past the last whole append
  std::string scratch_;          // the little-endian bytes of one append, reused to spare an allocation
};

}  // namespace orvit
