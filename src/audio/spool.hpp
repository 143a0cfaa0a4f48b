#pragma once
// The on-disk store of meeting recordings: "spool" in the data directory, holding per session "{id}.wav" (16 kHz
// stereo PCM, left microphone, right system audio) and "{id}.meta.json". There is no index: the directory
// listing is the list of sessions. A session left "recording" by a crash is repaired and listed as pending at
// the next listing.
//
// Threads: a handle is cheap to copy and every copy shares one file system and one registry of live sessions.
// All members may be called from any thread at once; each is synchronous file work that blocks on the disk
// (keep it off the runtime's worker threads, use the blocking pool). A session with a live SpoolWriter is never
// listed, repaired, marked uploaded or discarded, whichever copy asks. Open the spool once per process and pass
// copies around: a second create() on the same directory would have a registry of its own.
//
// Session ids have one form, "mtg_" + 12 lowercase hex digits (is_spool_session_id). Every operation that takes
// an id refuses any other text with "Invalid spool session id", so no id can name a file outside the spool;
// the listing skips records whose id has another form or differs from their file name. Spool files are opened
// only as regular files, never through a link, and never wait (a FIFO under a spool name is skipped).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "audio/live_sessions.hpp"
#include "audio/spool_fs.hpp"
#include "audio/spool_meta.hpp"
#include "audio/spool_writer.hpp"
#include "common/error.hpp"
#include "common/guarded.hpp"

namespace orvit {

class CrashSafeAudioSpool {
 public:
  struct BegunSession {
    SpoolWriter writer;
    SpoolSessionMeta meta;
  };
  struct ByteSlice {
    std::string bytes;
    std::uint64_t next_offset = 0;
  };
  struct WavSlice {
    std::string wav;  // a complete 16 kHz stereo WAV of the slice; empty when nothing was taken
    std::uint64_t next_offset = 0;
    double start_seconds = 0.0;
    bool has_speech = false;
  };
  struct SpeechAndDuration {
    bool has_speech = false;
    double duration_seconds = 0.0;
    // Whether the WAV's length could be read; when not, the other two say nothing about the recording.
    bool length_read = false;
  };

  // Opens the spool "spool" inside `data_dir`, creating it and its parents. The file system defaults to the
  // real one; tests pass their own.
  static Result<CrashSafeAudioSpool> create(
      const std::filesystem::path& data_dir,
      std::shared_ptr<spool_io::SpoolFileSystem> fs = spool_io::posix_file_system());

  const std::filesystem::path& dir() const { return dir_; }
  // The paths of a session's two files. Pure joins: only for ids that pass is_spool_session_id.
  std::filesystem::path wav_path(std::string_view id) const { return spool_wav_path(dir_, id); }
  std::filesystem::path meta_path(std::string_view id) const { return spool_meta_path(dir_, id); }
  // Where the WAV of an uploaded session whose mark failed waits for the mark ("{id}.uploaded.wav").
  std::filesystem::path uploaded_wav_path(std::string_view id) const {
    return dir_ / (std::string(id) + ".uploaded.wav");
  }

  // Durably replaces "{meta.session_id}.meta.json" with the record (temporary sibling, fsync, rename, directory
  // fsync). Allowed for live sessions: the upload code keeps their staged-upload fields current.
  Status write_meta(const SpoolSessionMeta& meta) const;

  // Starts a new session "mtg_" + 12 hex digits in "recording": creates "{id}.wav" with the bare header (synced),
  // then writes the metadata. The session is live until the writer is finalized, discarded or destroyed. The WAV
  // is created exclusively: should the new id collide with a session on disk or a live one, the start fails and
  // the other session's files are left alone. On a later failure the new WAV stays (44 bytes, never listed).
  Result<BegunSession> begin_session(std::string title, std::string provider_name, std::uint32_t sample_rate_hz,
                                     std::uint16_t channels) const;

  // Marks a session uploaded (metadata first, with the remote transcript id), then deletes its WAV. Without
  // readable metadata of this session (missing, damaged or naming another id) the WAV is deleted all the same.
  // When the metadata cannot be written (a full disk), the WAV is renamed "{id}.uploaded.wav" and the error is
  // returned: the listing then treats the session as uploaded, also after a restart, and completes the mark
  // when it can. Refused for a live session.
  Status mark_uploaded(std::string_view id, std::string_view remote_transcript_id) const;

  // Deletes the session's WAV and metadata; missing files are not an error. Refused for a live session.
  Status discard_session(std::string_view id) const;

  // Every session that is not uploaded, not live and has audio, newest first by createdAt. Repairs WAV headers
  // from the file length and turns sessions left "recording" into "pending_upload". Uploaded records stay on disk
  // (the transcript-id lookup reads them) and cost one read each, no parse and no WAV. A mark that had failed
  // ("{id}.uploaded.wav") is completed. Leftovers more than an hour old of sessions that are not live are removed:
  // a WAV without audio (with its metadata, if any), metadata whose WAV is gone, and "{id}.*.tmp" files. Never
  // fails: damaged sessions are skipped and left on disk.
  std::vector<SpoolSessionMeta> recover_and_list_pending() const;

  // Raw WAV bytes (header included) from file offset `offset`: min(length - offset, max(max_bytes, 1024)) rounded
  // down to whole frames. Works while the file grows.
  Result<ByteSlice> read_file_bytes_slice(std::string_view id, std::uint64_t offset, std::uint64_t max_bytes) const;
  // Raw stereo PCM from PCM offset `pcm_offset` (rounded down to a frame), at most max(max_bytes, 4) bytes.
  Result<ByteSlice> read_raw_stereo_pcm_slice(std::string_view id, std::uint64_t pcm_offset,
                                              std::uint64_t max_bytes) const;
  // A self-contained WAV of at most 16 MiB of PCM from `pcm_offset` on, with its start time and speech flag.
  Result<WavSlice> read_stereo_wav_slice(std::string_view id, std::uint64_t pcm_offset) const;

  // Duration from the file length and whether any 100 ms block holds speech (only the first 2 MiB are examined;
  // 15 s or more counts as speech unread; unreadable audio of known length counts as speech). Never fails: an
  // invalid id or a WAV that cannot be opened or measured answers (no speech, 0 s, length not read), so a caller
  // that deletes short silent recordings can tell a transient open failure from a short file.
  SpeechAndDuration inspect_session_duration_and_speech(std::string_view id) const;

  // Whether `id` has a live SpoolWriter.
  bool is_live(std::string_view id) const { return live_->contains(id); }

 private:
  using ReportedNames = Guarded<std::set<std::string, std::less<>>>;

  CrashSafeAudioSpool(std::filesystem::path dir, std::shared_ptr<spool_io::SpoolFileSystem> fs)
      : dir_(std::move(dir)),
        fs_(std::move(fs)),
        live_(std::make_shared<LiveSessionRegistry>()),
        reported_(std::make_shared<ReportedNames>(LockRank::kOther)) {}

  struct Listing;  // one directory listing's names by kind (spool_listing.cpp)

  // Refuses an id that is not a session id, then one that is live.
  Status refuse_if_invalid_or_live(std::string_view id) const;
  // Recovery steps for one metadata file name; std::nullopt when the session is skipped. Sets `removed` when a
  // file went.
  std::optional<SpoolSessionMeta> recover_one(std::string_view file_name, const Listing& listing, bool& removed) const;
  // Removes the WAVs without metadata or audio and the temporaries that are old leftovers; whether any went.
  bool sweep_leftovers(const Listing& listing) const;
  // Whether the file was last changed an hour ago or more.
  bool is_old_leftover(const std::filesystem::path& path) const;
  // Completes a failed mark: the record says "uploaded" (written when `mark_pending`), then "{id}.uploaded.wav"
  // goes. Whether it went.
  bool settle_uploaded(SpoolSessionMeta meta, bool mark_pending) const;
  // Logs a metadata file skipped for its id or its owner, once per file name and process.
  void report_untrusted(std::string_view file_name, std::string_view reason) const;

  std::filesystem::path dir_;
  std::shared_ptr<spool_io::SpoolFileSystem> fs_;
  std::shared_ptr<LiveSessionRegistry> live_;
  std::shared_ptr<ReportedNames> reported_;  // metadata file names already reported by report_untrusted
};

// The speech rule: true as soon as one 100 ms block (6,400 bytes of 16-bit stereo; a shorter last block counts,
// one under 4 bytes does not) has a left or right RMS of sample / 32,768 at or above 0.002.
bool stereo_pcm_has_speech(std::string_view pcm);

}  // namespace orvit
