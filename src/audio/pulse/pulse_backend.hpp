#pragma once
// The audio device interface on the sound server (PulseAudio, or PipeWire through pipewire-pulse). Microphones
// are the server's sources without the sink monitors; every stream asks the server for 16 kHz mono 32-bit float
// with a fragment of about 20 ms, so the server's resampler does the rate change and blocks stay small.

#include <memory>

#include "audio/audio_device.hpp"

namespace orvit::audio::pulse {

std::shared_ptr<AudioDeviceBackend> make_pulse_backend();

}  // namespace orvit::audio::pulse
