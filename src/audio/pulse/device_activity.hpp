#pragma once
// Whether the default output or input device is in use by some program, asked of the sound server: the probes
// behind media pausing during dictation and the environment snapshot of call detection.
//
// Threads: any thread but the sound server's mainloop thread; each call blocks up to the connection time-out
// (two server round trips normally), so async callers run it on the blocking pool.

namespace orvit::platform::macos_imp {

enum class DefaultDevice { kOutput, kInput };

// True only when the default sink (or source) exists, reads without error and is running. No sound server, no
// default device, a failed query or, for the input, a sink monitor as the default source all give false. The input
// check, polled by call detection, connects through shared_connection_for_probe (it backs off after a failed connect).
bool default_device_running_somewhere(DefaultDevice which);
inline bool is_system_audio_output_active() { return default_device_running_somewhere(DefaultDevice::kOutput); }
inline bool is_default_mic_running_somewhere() { return default_device_running_somewhere(DefaultDevice::kInput); }

}  // namespace orvit::platform::macos_imp
