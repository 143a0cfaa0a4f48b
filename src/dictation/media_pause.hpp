#pragma once
// Pausing the media that plays while the user dictates.

namespace orvit {
class AudioCaptureEngine;
}

namespace orvit::platform {

// Pauses what plays and returns true when it paused something; platform::macos_imp::resume_paused_media resumes
// it at commit or cancel. The MPRIS players on the session bus are asked first: exactly those that play are paused
// (none playing pauses nothing). When no player answers, the media Play/Pause key is sent if the default output
// device plays for some program. Blocking (bus, sound-server and display-server round trips): blocking pool only.
bool pause_system_media_if_playing(const AudioCaptureEngine& audio);

}  // namespace orvit::platform
