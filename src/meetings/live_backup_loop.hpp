#pragma once
// The live WAV backup: every 4 s while a signed-in meeting records, the newly written part of its spool WAV (as it
// lies on disk, header included from offset 0) goes into a streaming upload session of the cloud, opened with
// auto-finalize on orphan, so the service can finish the recording even if the program dies. The staged upload's
// id, byte cursor and chunk index are kept in the state's copy of the meeting and in the engine's (which becomes the
// final metadata) and written to the spool metadata at every change. While nothing records, the loop sleeps until a
// meeting starts, waking every 24 s to retry one pending spool session.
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
struct LiveBackupOptions {
  std::chrono::nanoseconds period = std::chrono::seconds(4);
  std::chrono::nanoseconds idle_retry_period = std::chrono::seconds(24);  // while nothing records
  MeetingTimingPtr upload_timing = default_meeting_timing();              // handed to the idle retry's upload
};

class LiveWavBackup {
 public:
  LiveWavBackup(DesktopRuntime runtime, MeetingTimingPtr upload_timing);

  // One tick while a meeting records: sends what is new (or, paused, a heartbeat). Does nothing otherwise.
  boost::asio::awaitable<void> tick();
  // The idle retry: signed in and no upload running, uploads the first retryable pending spool session.
  boost::asio::awaitable<void> idle_retry();

 private:
  DesktopRuntime rt_;
  MeetingTimingPtr upload_timing_;
};

// For the life of the process, or until `stop` is requested: ticks every `options.period` while a meeting records
// (the first one period after the start wakes it); otherwise sleeps on the runtime's activity wake, running the
// idle retry every `options.idle_retry_period`.
boost::asio::awaitable<void> live_wav_backup_loop(DesktopRuntime runtime, LiveBackupOptions options = {},
                                                  std::stop_token stop = {});

}  // namespace orvit
