#pragma once
// Process-wide leveled logging to standard output. The filter comes from SPDLOG_LEVEL (e.g. "debug" or
// "info,cloud=debug"); unset or unparsable means "info". Never log tokens, keys or request targets.

namespace orvit::logging {

// Installs the default logger. Returns false when a default logger of ours is already installed.
bool init();

}  // namespace orvit::logging
