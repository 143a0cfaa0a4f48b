#pragma once
// Watches the sound server's default source and sink, and tells of sources that come, go or change. A change of
// either default, or of the sample rate of either default device, calls the change handler; the first look after
// installation only records the state.
// A default appearing where there was none counts as a change too: a meeting that records without a microphone
// (or without system audio) then reopens and picks up the device that was just plugged in, and an idle program
// shows the new microphone's name.
// After the connection dies the watch subscribes again on the next connection and compares with what it last saw.
//
// Threads: the handler runs on the mainloop thread with the mainloop lock held; it must only set a flag or
// similar. install_default_device_watch may be called from any thread except the mainloop thread.

#include <cstdint>
#include <functional>

namespace orvit::audio::pulse {

// Installs the process-wide watch once; later calls do nothing. Connects if no connection exists yet; without a
// sound server it stays dormant until some part of the program connects.
void install_default_device_watch(std::function<void()> on_change);

// Sets the handler for a microphone (a source) that was added, removed or changed, replacing an earlier one; an
// empty function removes it. Shares the watch's subscription (installing it without a route handler if needed)
// and its thread rules: the handler runs on the mainloop thread with the lock held and must only signal.
void set_source_change_handler(std::function<void()> on_change);

// How many looks at the defaults the watch has completed (the first one only records the state). Lets a test
// wait until the watch knows the current route before it changes it.
std::uint64_t default_device_watch_syncs();

}  // namespace orvit::audio::pulse
