#pragma once
// The spool-writer thread "orvit-spool": the one owner of the recording's SpoolWriter and of every write and sync
// of its WAV. The capture paths (device callbacks, the capture pump, the stop) only queue chunks here, under a
// short lock that never waits on the disk; the thread appends them in queue order and sleeps on its queue while
// there is nothing to write.
//
// A failed append keeps its chunk at the head of the queue and is tried again every `retry_interval`: while the
// disk is full the queue is the backlog, bounded by `backlog_samples` (60 s of audio). A chunk that would pass
// the bound is kept only as its length, written as silence of that length once writes work again, so the
// recording's timeline holds; the silence is counted as the session's audio gap.
//
// A stop that finds appends failing does not wait for the disk: it closes the session (no audio is taken for it
// any more) and the thread keeps the backlog and the gap count, tries again every `retry_interval`, and writes
// the final record once everything reached the file. Only a give-up (the quit, a discard) counts what is left as
// gap.
//
// Metadata changes name their session and apply only to it. The record lives here under the queue lock; a change
// copies it there and writes the file outside it, one metadata write at a time, so the newest change is the one
// on disk; the stop writes the final record the same way.
//
// Threads: every member function may be called from any thread. push_* and health never wait on the disk;
// update_meta and finish block on file I/O (run them where blocking is allowed).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "audio/spool.hpp"
#include "audio/spool_writer.hpp"

namespace orvit {

struct SpoolWriterTiming {
  std::chrono::milliseconds retry_interval{500};  // between two attempts while appends fail
  std::size_t backlog_samples = 60 * 16'000 * 2;  // interleaved stereo samples kept while appends fail (60 s)
};

// How the recording's writes fare, for the status line.
struct SpoolWriteHealth {
  std::optional<std::string> failing;  // the error of the current streak of failed appends; none while they work
  std::uint64_t gap_ms = 0;            // audio of this session that could not be saved so far
};

// The session a stop took out: its writer (the record in it is the newest) and the audio it could not save.
struct FinishedSpoolSession {
  SpoolWriter writer;
  std::uint64_t gap_ms = 0;
};

// A closed session whose audio or final record could not be written yet: the thread goes on trying.
struct UnsavedSpoolSession {
  std::string session_id;
  std::string error;  // why the last attempt failed
};

// What closing a session came to: its final record (status "pending_upload"), or a session still unsaved.
using ClosedSpoolSession = std::variant<SpoolSessionMeta, UnsavedSpoolSession>;

class SpoolWriterThread {
 public:
  explicit SpoolWriterThread(SpoolWriterTiming timing = {});
  // Ends the thread. A session still held is closed as it is (it stays "recording" on disk until a listing
  // recovers it).
  ~SpoolWriterThread();
  SpoolWriterThread(const SpoolWriterThread&) = delete;
  SpoolWriterThread& operator=(const SpoolWriterThread&) = delete;

  // Makes `writer` the active session. Refused while another session is active: the writer is handed back.
  std::optional<SpoolWriter> begin(SpoolWriter writer);

  // Queues interleaved stereo samples for the active session (nothing happens without one, or for an empty
  // chunk). Never waits for the disk. Callers that must keep their chunks in order queue them under one lock of
  // their own (the capture buffers mutex).
  void push_audio(std::vector<std::int16_t> chunk);
  // Queues `frames` stereo frames of silence standing for audio that never arrived; counted as audio gap unless
  // `counted` is false (the time before the microphone's first block, when nothing could be recorded).
  void push_silence(std::uint64_t frames, bool counted = true);
  // Counts `frames` of silence the caller put inside an audio chunk as audio gap.
  void note_silence_inside_audio(std::uint64_t frames);

  // Applies `change` to the record of session `session_id` and rewrites its metadata file; false (nothing
  // changed) when that session is not the active one. A write failure is dropped: the record keeps the change,
  // which the final metadata carries.
  bool update_meta(std::string_view session_id, const std::function<void(SpoolSessionMeta&)>& change);

  // Ends the active session, or a closed one still unsaved, giving up on a failing disk (the quit, a discard):
  // waits until every chunk queued before has reached the file (with one more attempt for each while appends
  // fail; whatever still fails then is counted as gap), then hands the writer out. Holds
  // metadata writes back until `finalize` (run on the writer, on this thread) returns, so no change lands after
  // the final record. None when no session is active.
  template <class Finalize>
  auto finish(Finalize finalize) -> std::optional<decltype(finalize(std::declval<FinishedSpoolSession&>()))> {
    std::lock_guard meta_lock(meta_write_mutex_);
    std::optional<FinishedSpoolSession> session = take_session();
    if (!session) return std::nullopt;
    return finalize(*session);
  }

  // Ends the active session without giving anything up: `last_change` is applied to its record, no audio is
  // taken for it from now on, and the thread writes the final record (audio_gap_ms set, status
  // "pending_upload") once every queued chunk has reached the file. Waits until that is done, or until an
  // attempt after the close has failed: the session then stays unsaved, the thread retries every
  // `retry_interval`, and take_saved hands the record out once it is written. None when no session is active.
  std::optional<ClosedSpoolSession> close(const std::function<void(SpoolSessionMeta&)>& last_change);
  // A closed session's outcome: its final record once the thread wrote it (handed out once), the session still
  // unsaved, or none (nothing closed, or a give-up took it).
  std::optional<ClosedSpoolSession> take_saved();
  // Why the closed session is not saved yet; none when no session waits.
  std::optional<std::string> unsaved_error() const;

  SpoolWriteHealth health() const;
  // Waits until every chunk queued before has reached the file, or appends fail (for tests and benchmarks that
  // read the file right after feeding audio).
  void wait_until_written() const;
  // The active session's id, if any.
  std::optional<std::string> active_session_id() const;

 private:
  struct Item {
    std::vector<std::int16_t> audio;   // interleaved stereo samples
    std::uint64_t silence_frames = 0;  // or this many frames of silence
    bool counted = true;               // whether that silence counts as audio gap
  };

  void run();
  // Writes what is left of one item (what was written is taken off it), adding the frames written as silence to
  // `silence_written`. Thread only, while busy_.
  Status write_item(Item& item, std::uint64_t& silence_written);
  void note_write_result(const Status& status);
  // Writes the closed session's final record (thread only, lock held on entry and exit); true when saved.
  bool save_closed_session(std::unique_lock<std::mutex>& lock);
  std::optional<FinishedSpoolSession> take_session();

  const SpoolWriterTiming timing_;
  std::mutex meta_write_mutex_;  // one metadata write at a time; taken before mutex_
  mutable std::mutex mutex_;
  std::condition_variable wake_;          // the thread: work queued, a stop asked, or the end
  mutable std::condition_variable idle_;  // the stop: the thread finished an item
  // Guarded by mutex_.
  std::optional<SpoolWriter> writer_;       // touched by the thread only while busy_, by others only while not
  std::optional<SpoolSessionMeta> record_;  // the active session's newest record
  std::deque<Item> queue_;
  std::size_t queued_audio_samples_ = 0;
  bool busy_ = false;                      // the thread writes an item outside the lock
  bool finishing_ = false;                 // a give-up waits: no retry pause, one more attempt per item
  bool closing_ = false;                   // the session was closed: no audio taken, saved by the thread
  std::uint64_t failed_attempts_ = 0;      // failed appends and final-record writes so far
  std::optional<SpoolSessionMeta> saved_;  // a closed session's final record, until taken
  bool ending_ = false;
  std::optional<std::string> failing_;  // the current streak's error
  std::uint64_t gap_frames_ = 0;        // written as silence (or given up at the stop) in this session
  std::vector<std::int16_t> zeros_;     // the thread's silence buffer
  std::thread thread_;
};

}  // namespace orvit
