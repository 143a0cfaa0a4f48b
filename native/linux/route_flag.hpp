#pragma once
// Raising the audio route flag from inside the Linux native layer (route_watch.cpp owns the flag).

namespace orvit::native_linux {

// Sets the flag that orvit_macos_take_audio_route_changed takes. Any thread, lock-free; safe on the sound
// server's mainloop thread.
void note_audio_route_changed() noexcept;

}  // namespace orvit::native_linux
