#pragma once
// The instance's start-up after the command line: single instance, runtime, local server, "instance.json",
// deep link, native event channel and the native shell, which keeps the main thread for the rest of the run.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "common/error.hpp"

namespace orvit {

class AsyncRuntime;

// Runs on the process main thread and returns only when the native shell's run call returns (or at once after a
// successful hand-off to the running instance). Errors: the runtime could not be built, or the bind failed.
Status run_desktop_app(const std::filesystem::path& data_dir, std::shared_ptr<AsyncRuntime> runtime,
                       const std::optional<std::string>& deep_link);

}  // namespace orvit
