#pragma once
// AudioCaptureEngine: the single owner of all audio capture. It holds the shared capture state the device
// callbacks fill, the meeting session being recorded into the spool, and the command channel of the audio
// worker thread, the only thread that opens and closes hardware streams. The rest of the program reaches audio
// only through the operations below and the flags.
//
// Threads: every operation may be called from any thread. ensure_streams_started_with_device, the two start
// operations and refresh_on_route_change block until the worker answers (opening streams asks the sound
// server; bounded by its time-outs), so they run on a blocking task, never on the runtime's worker threads. The
// other operations take only the short capture mutexes (and the spool's file I/O for stop and meta updates).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "audio/audio_device.hpp"
#include "audio/audio_worker.hpp"
#include "audio/capture_state.hpp"
#include "audio/spool.hpp"
#include "common/error.hpp"

namespace orvit {

struct LiveLevels {
  std::string active_mic_name;
  float mic_level = 0.0f;
  float system_level = 0.0f;                       // 0 once the last system-audio block is more than 350 ms old
  std::array<float, kLevelBarCount> level_bars{};  // in slot order
};

// A change to the metadata of the meeting being recorded. Every field that is set is applied.
struct ActiveMeetingMetaChange {
  std::optional<std::optional<std::string>> remote_transcript_id;
  std::optional<std::optional<std::string>> staged_upload_id;
  std::optional<std::uint64_t> staged_byte_cursor;
  std::optional<std::uint64_t> staged_chunk_index;
  std::optional<std::string> title;
  std::optional<std::string> live_notes;

  // The change of a transcript update request while recording: a title that is blank after trimming is left
  // out (the title stays as it was), otherwise stored trimmed; notes are stored as given, even empty.
  static ActiveMeetingMetaChange transcript_update(const std::optional<std::string>& title,
                                                   const std::optional<std::string>& meeting_notes);
};

// The status text of a stopped recording still waiting for the disk: "Recording is not saved yet: {error}".
std::string recording_not_saved_yet(std::string_view error);

class AudioCaptureEngine {
 public:
  // Starts the audio worker thread and the capture watch; opens no device. The initial microphone name is the
  // default input device's.
  //
  // The capture watch is a thread of its own, so that neither a busy monitor loop nor a sound server that hangs its
  // probes delays it: every `watch_interval` while a meeting records or a capture is lost (asleep otherwise), it
  // runs the microphone watchdog (a quiet microphone is marked lost) and asks the worker to reopen a lost capture,
  // one request at a time, so a sound-server restart costs little more than its outage.
  explicit AudioCaptureEngine(std::shared_ptr<audio::AudioDeviceBackend> backend, CaptureTiming timing = {});
  // Closes the command channel; the worker stops every stream and ends (joined here).
  ~AudioCaptureEngine();
  AudioCaptureEngine(const AudioCaptureEngine&) = delete;
  AudioCaptureEngine& operator=(const AudioCaptureEngine&) = delete;

  // Flags, read without locks.
  const CaptureFlags& flags() const { return shared_->flags; }
  // A pause ends the recording's time until the resume: a capture lost at the pause has its hole filled up to it,
  // and the resume restarts the timeline and the microphone's stall clock, so nothing during a pause is a gap.
  void set_meeting_paused(bool paused);
  // Flips the meeting-paused flag in one atomic step (two togglers never both see the same old value); returns
  // the value it held before.
  bool toggle_meeting_paused();

  // Asks the worker for streams and waits for its answer: whether system audio is captured, or an error. With a
  // user, the worker keeps the streams for it until that user's release.
  Result<bool> ensure_streams_started_with_device(bool want_system_audio, std::optional<std::string> preferred_device,
                                                  bool force_reopen, std::optional<StreamUser> user = std::nullopt);
  // Tells the worker that `user` (none: nobody in particular) no longer needs the streams; they close unless a
  // meeting or a dictation still needs them. Does not wait.
  void request_stream_release(std::optional<StreamUser> user = std::nullopt);

  // Recording operations. A meeting start is refused ("A meeting is already being recorded") while a session is
  // active, so a second start never replaces the recording in progress; the refused start leaves no files.
  Result<SpoolSessionMeta> start_meeting_recording(const CrashSafeAudioSpool& spool, std::string title,
                                                   std::string provider_name, bool want_system_audio,
                                                   std::optional<std::string> preferred_device);
  // Nothing when no session was recording; otherwise the finalized metadata or the error of finalizing. Waits
  // until every chunk drained before it has reached the file (while appends fail, one more attempt each); the
  // audio that could not be saved is in the record's audio_gap_ms.
  // The quit's stop: a closed session still unsaved (see below) is ended too, giving up what fails.
  std::optional<Result<SpoolSessionMeta>> stop_meeting_recording();
  // The stop of the user or of an automatic rule: ends the capture as stop_meeting_recording does, but gives
  // nothing up on a failing disk. `last_change` is applied to the record that the final metadata carries. While
  // appends fail, the session comes back unsaved: the spool writer keeps its backlog and gap count, retries, and
  // writes the final record once the disk takes writes; take_saved_recording hands it out. Nothing when no
  // session was recording. Blocks on file I/O.
  std::optional<ClosedSpoolSession> stop_meeting_recording_keeping_backlog(
      const std::function<void(SpoolSessionMeta&)>& last_change);
  // The stopped session's final record once written (handed out once), the session still unsaved with the
  // error that holds it back, or none. Never waits for the disk.
  std::optional<ClosedSpoolSession> take_saved_recording() { return shared_->spool_writer.take_saved(); }
  // Whether a stopped session still waits for the disk (a start is refused meanwhile).
  bool has_unsaved_recording() const { return shared_->spool_writer.unsaved_error().has_value(); }
  void cancel_and_discard_meeting(const CrashSafeAudioSpool& spool);
  Status start_dictation_capture(std::optional<std::string> preferred_device);
  // A 16 kHz mono WAV of the dictation (with its pre-roll), or none under 150 ms.
  std::optional<std::string> stop_dictation_and_encode_wav();
  void cancel_dictation();
  // Reopens the streams on the current devices while a meeting or a dictation needs them (the worker decides);
  // otherwise only refreshes the microphone name. Blocks until the worker has answered.
  void refresh_on_route_change(std::optional<std::string> preferred_device, bool want_system_audio);
  LiveLevels live_levels() const;
  // (silence warning, no-microphone warning)
  std::pair<bool, bool> mic_health_warnings() const;
  // Applies `change` to the metadata of recording session `session_id` and rewrites its file (blocking). A change
  // for a session that is no longer the one recording is dropped (false): a late update of one meeting never
  // lands on the next.
  bool update_active_meeting_meta(std::string_view session_id, const ActiveMeetingMetaChange& change);

  // How the recording's writes fare: the error of a streak of failed appends (the disk is full), and the audio
  // that could not be saved so far (written as silence). Never waits for the disk.
  SpoolWriteHealth spool_write_health() const { return shared_->spool_writer.health(); }
  // Why the capture of an unpaused recording is lost right now (a stream failed or went quiet and no reopen has
  // replaced it), for the status line; none while it works, while paused and while nothing records.
  std::optional<std::string> capture_interruption() const;

  // Whether the kept capture lost a stream (one failed or lost its device, or the recording microphone went quiet:
  // no block for kMicStallMs, checked here and by mic_health_warnings, so the watchdog needs no timer of its own)
  // and no reopen has replaced it since. The route check (the meeting monitor loop) reads this with the shell's
  // route flag on every tick and calls refresh_on_route_change while either is set, so a lost microphone is
  // reopened, falls back to another one or to system audio only, or is tried again on the next tick (a device or
  // sound server that comes back is picked up within a tick). A quiet microphone also counts as silent from the
  // start of its stall; a failed microphone stream sets `no_microphone` until a reopen finds one.
  bool capture_stream_lost() const;

  // Hands `on_change` to the device backend: called on the backend's thread after a microphone appeared, went
  // away or changed. It must only hand the news on.
  void on_input_devices_changed(std::function<void()> on_change) {
    shared_->backend->set_input_devices_changed_handler(std::move(on_change));
  }

  // Whether the default output device plays for some program (blocking device query).
  bool is_system_audio_output_active() const { return shared_->backend->default_output_running(); }

  // The device list offered by the settings and the default microphone's name (blocking device queries).
  std::vector<std::string> list_available_input_devices() const;
  std::optional<std::string> default_input_device_name() const;

  // For tests and the self-test: the shared capture state.
  const std::shared_ptr<CaptureShared>& shared_state() const { return shared_; }

 private:
  template <class Command>
  Result<bool> ask_worker(Command cmd);
  // Waits until the device streams handed over what they still held for an ending meeting; they go on playing (see
  // AudioWorkerCmd::SettleStreams).
  void settle_streams_for_stop();
  // The capture side of a stop: settles the streams, clears the flags, queues the final chunk (with a hole still
  // open up to now) and releases the meeting's streams.
  void end_capture_for_stop();
  // The microphone watchdog: marks a recording microphone that went quiet as lost (once per stall).
  void check_mic_stall() const;
  // Whether the capture watch, which last looked at `watched_ms` (0: it sleeps), is more than kWatchHeldUpMs late
  // at `now_ms` (see MicWatch::watched_ms).
  bool watch_held_up(std::uint64_t watched_ms, std::uint64_t now_ms) const;
  void run_watch();
  void watch_tick();
  // What a change of the paused flag from `was_paused` does to the timeline (see set_meeting_paused).
  void follow_pause_change(bool was_paused, bool paused);

  std::shared_ptr<CaptureShared> shared_;
  std::shared_ptr<AudioWorkerChannel> worker_tx_;  // the channel has its own mutex, held only while sending
  std::thread worker_;
  std::thread watch_;  // the capture watch; ends before the worker's channel closes
};

}  // namespace orvit
