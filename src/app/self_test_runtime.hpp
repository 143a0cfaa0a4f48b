#pragma once
// The self-test's last check: the runtime with its loopback server and state snapshot, and its clean end.

#include <filesystem>

#include "common/error.hpp"

namespace orvit {

// Builds an asynchronous runtime with 2 workers and a DesktopRuntime on `dir` with the PulseAudio backend (no device
// is opened; without a sound server the device list is empty), binds the local UI server and builds the state
// snapshot: the port must not be 0 and the snapshot must carry "permissions". Starts no loop, bootstrap, launcher or
// shell and sends nothing to the cloud. Before it returns, on every path, the server is stopped (its handlers
// release their runtime copies), the runtime handle is destroyed (the audio engine joins its worker) and the
// asynchronous runtime is joined. Errors: "Self-test failed: loopback UI server or state snapshot invalid", or the
// runtime's or the bind's own. Main thread only.
Status check_runtime_and_loopback_server(const std::filesystem::path& dir);

}  // namespace orvit
