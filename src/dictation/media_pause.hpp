#pragma once
// Pausing the media that plays while the user dictates.

namespace orvit {
class AudioCaptureEngine;
}

namespace orvit::platform {

// When the default output device plays for some program, sends the media Play/Pause key and returns true; else
// false. The same key sent again at commit or cancel resumes playback. Blocking (a sound-server query and a
// display-server round trip): blocking pool only.
bool pause_system_media_if_playing(const AudioCaptureEngine& audio);

}  // namespace orvit::platform
