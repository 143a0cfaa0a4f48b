#pragma once
// Building an EnvironmentSnapshot from the probes. Nothing here fails: a probe that answers nothing or garbage
// contributes an empty list, none or false.
//
// Threads: every function calls probes that may block; run them on the blocking pool (run_blocking), unless the
// probe answers at once (EnvironmentProbe::answers_at_once), when a runtime worker may run them.

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "detect/environment_probe.hpp"
#include "detect/environment_snapshot.hpp"

namespace orvit {

namespace platform {

// Whether a snapshot asks the process probes (companion processes, camera). Their answers serve only call
// detection and a recording's checks: while detection is off and nothing records they stay unasked.
enum class ProcessProbes { kAsk, kSkip };

// The whole snapshot. `capture_streams_warm` is the runtime's flag that the program itself holds the microphone
// open: then a running default microphone proves nothing. With ProcessProbes::kSkip the companion list stays
// empty and the camera reads as not in use.
EnvironmentSnapshot poll_environment_snapshot(EnvironmentProbe& probe, const std::atomic<bool>& capture_streams_warm,
                                              ProcessProbes process_probes = ProcessProbes::kAsk);

namespace macos_imp {

// Every audio client of the probe's JSON array; an empty list when the answer is missing or any entry is faulty
// (an object needs all five keys with their types, once each; an array form needs exactly the five values).
std::vector<AudioClientProcess> query_audio_processes(EnvironmentProbe& probe);

// The companion process names; an empty list when the answer is missing or not an array of texts.
std::vector<std::string> query_companion_processes(EnvironmentProbe& probe);

// Frontmost application, meeting title and up to 24 titled windows, from the probe's window list (front to back).
// Windows without an owner, with an owner over 511 bytes, or owned by this program or a system shell part are
// skipped; every kept window's title counts for the meeting title, also past the 24th.
WindowEnvironment query_window_environment(EnvironmentProbe& probe);

// The text with invalid UTF-8 replaced, or none when it is absent or longer than 511 bytes; trimmed; blank gives
// none.
std::optional<std::string> cfstring_trimmed(std::optional<std::string_view> text);

}  // namespace macos_imp
}  // namespace platform

}  // namespace orvit
