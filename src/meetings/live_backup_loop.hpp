#pragma once
// The live WAV backup: every 4 s while a signed-in meeting records, the newly written part of its spool WAV (as it
// lies on disk, header included from offset 0) goes into a streaming upload session of the cloud, opened with
// auto-finalize on orphan, so the service can finish the recording even if the program dies. The staged upload's
// id, byte cursor and chunk index are kept in the state's copy of the meeting and in the engine's (which becomes the
// final metadata) and written to the spool metadata at every change. While nothing records, every 6th tick
// retries one pending spool session.
//
// Threads: ticks run on the runtime's workers; spool reads, engine calls and metadata writes go to the blocking
// pool; the configuration and state mutexes are taken one at a time, never across a cloud call or a file read.
// Every cloud failure is silent: the next tick tries again, and the recording is never affected.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <stop_token>

#include "meetings/meeting_timing.hpp"
#include "runtime/desktop_runtime.hpp"

namespace orvit {

// A chunk carries at most 2 MiB ...
inline constexpr std::uint64_t kBackupChunkMaxBytes = 2'097'152;
// ... and is sent only once at least 128 KiB are waiting.
inline constexpr std::uint64_t kBackupChunkMinBytes = 131'072;
// The idle retry runs on ticks whose count this divides.
inline constexpr std::uint64_t kBackupIdleRetryEvery = 6;

struct LiveBackupOptions {
  std::chrono::nanoseconds period = std::chrono::seconds(4);
  MeetingTimingPtr upload_timing = default_meeting_timing();  // handed to the idle retry's upload
};

class LiveWavBackup {
 public:
  LiveWavBackup(DesktopRuntime runtime, MeetingTimingPtr upload_timing);

  // One tick after its wait: counts it, then the backup step while recording, else the idle retry on every 6th.
  boost::asio::awaitable<void> tick();
  std::uint64_t tick_count() const { return ticks_; }

 private:
  boost::asio::awaitable<void> backup_step();
  boost::asio::awaitable<void> idle_retry();

  DesktopRuntime rt_;
  MeetingTimingPtr upload_timing_;
  std::uint64_t ticks_ = 0;
};

// Ticks every `options.period` (the first at once) for the life of the process, or until `stop` is requested.
boost::asio::awaitable<void> live_wav_backup_loop(DesktopRuntime runtime, LiveBackupOptions options = {},
                                                  std::stop_token stop = {});

}  // namespace orvit
