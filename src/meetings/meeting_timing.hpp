#pragma once
// The waits of the meeting flows, in one record so tests can shorten or stub them: the retry delays, the clear of
// the done banner, the quit's seal limit and the finalize's wait for a live stream to close.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>

namespace orvit {

struct MeetingTiming {
  // Waits `delay` on the calling task's executor; false when the wait was cancelled (the caller then ends). Used
  // for the upload retry delays and the done banner's clear.
  using Sleep = std::function<boost::asio::awaitable<bool>(std::chrono::milliseconds delay)>;
  Sleep sleep;
  std::chrono::milliseconds ready_notice_clear{8000};
  // How long the quit waits for the seal of a staged backup upload.
  std::chrono::milliseconds seal_limit{1500};
  // How long a finalize waits for the live stream of its own session to close before it takes the live cloud
  // lock anyway, and how often it looks.
  std::chrono::milliseconds streamer_end_limit{10'000};
  std::chrono::milliseconds streamer_end_poll{100};
  // How often a stopped recording that waits for the disk is looked at (the spool writer retries as often).
  std::chrono::milliseconds unsaved_recording_poll{500};
};
using MeetingTimingPtr = std::shared_ptr<const MeetingTiming>;

// The program's timing: a steady timer for `sleep` and the delays above.
MeetingTimingPtr default_meeting_timing();

// A steady-timer wait on the current executor; false when cancelled.
boost::asio::awaitable<bool> steady_sleep(std::chrono::milliseconds delay);

}  // namespace orvit
