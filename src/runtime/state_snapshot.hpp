#pragma once
// The parts of the state snapshot that are built from the state record alone, with the state mutex held
// (DesktopRuntime::build_state_json puts them together with the configuration and the device reads).

#include "common/json.hpp"
#include "runtime/mutable_state.hpp"

namespace orvit {

// The recording meeting as the pages see it; none without one. `has_loopback` is the engine's system-audio flag.
std::optional<ActiveMeetingView> build_active_meeting_view(const RuntimeMutableState& state, bool has_loopback);

// Adds the 15 snapshot keys whose values come from the state record, copying every value out of it. Call with the
// state mutex held; `show_floating` is the setting "showFloatingRecordingBar".
void add_state_keys(json& snapshot, const RuntimeMutableState& state, bool show_floating, bool has_loopback);

}  // namespace orvit
