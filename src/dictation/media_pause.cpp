#include "dictation/media_pause.hpp"

#include <cstdint>

#include "audio/capture_engine.hpp"
#include "orvit_native.h"

namespace orvit::platform {

bool pause_system_media_if_playing(const AudioCaptureEngine& audio) {
  const std::int32_t players_paused = orvit_macos_pause_playing_media_players();
  if (players_paused >= 0) return players_paused > 0;
  if (!audio.is_system_audio_output_active()) return false;
  orvit_macos_send_media_play_pause();
  return true;
}

}  // namespace orvit::platform
