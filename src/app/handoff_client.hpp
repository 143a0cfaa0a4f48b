#pragma once
// The requests of a second launch to the running instance: the proof that the port is the instance's, then the
// hand-off.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace orvit {
class AsyncRuntime;

// POSTs {"deepLink": link or null} to http://127.0.0.1:{port}/local-api/focus-instance with the header
// `x-orvit-desktop-token`, on `runtime`, and blocks the caller until the answer's head arrives or `limit` passes
// for the whole exchange. True only for a status 200..299; the answer's body is not read. A token that is not
// visible ASCII is never put into a header (false). Call from a thread that is not a runtime worker.
bool send_focus_request(AsyncRuntime& runtime, std::uint16_t port, const std::string& ui_token,
                        const std::optional<std::string>& deep_link, std::chrono::milliseconds limit);

// Asks http://127.0.0.1:{port}/local-api/instance-proof to prove it is the instance that holds `instance_token`:
// POSTs a fresh random challenge and blocks until the answer arrives or `limit` passes for the whole exchange.
// True only for a 200 whose JSON "proof" is the HMAC of that challenge under `instance_token`. Sends no token. Call
// from a thread that is not a runtime worker.
bool instance_proves_itself(AsyncRuntime& runtime, std::uint16_t port, const std::string& instance_token,
                            std::chrono::milliseconds limit);

}  // namespace orvit
