#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/command_line.hpp"
#include "app/desktop_app.hpp"
#include "app/self_test.hpp"
#include "common/async_runtime.hpp"
#include "common/logging.hpp"
#include "runtime/config.hpp"

namespace {

int report(const orvit::Error& error) {
  std::fprintf(stderr, "Error: %s\n", error.full_chain().c_str());
  return 1;
}

int run(int argc, char** argv) {
  if (!orvit::logging::init()) {
    std::fputs("Unable to install global subscriber\n", stderr);
    return 1;
  }
  const orvit::CommandLine command_line = orvit::parse_command_line(std::vector<std::string>(argv, argv + argc));
  switch (command_line.action) {
    case orvit::CommandLine::Action::kVersion:
      std::printf("%s\n", orvit::version_line().c_str());
      return 0;
    case orvit::CommandLine::Action::kSelfTest:
      if (auto status = orvit::run_self_test(); !status) return report(status.error());
      return 0;
    case orvit::CommandLine::Action::kRun:
      break;
  }
  auto runtime = orvit::AsyncRuntime::create(2);
  if (!runtime) return report(runtime.error());
  const auto status =
      orvit::run_desktop_app(orvit::DesktopConfig::default_data_dir(), *runtime, command_line.deep_link);
  // Tasks that still wait (the monitors' next ticks) hold the runtime, so its end is not left to its last owner: its
  // threads stop here, before the exit destroys what they use. Blocking work stuck on a hung sound server is not
  // waited for: the recording is on disk by now, and the process ends at once, destroying nothing that work uses.
  if (!(*runtime)->shutdown(std::chrono::milliseconds(1500))) {
    if (!status) std::fprintf(stderr, "Error: %s\n", status.error().full_chain().c_str());
    std::fflush(nullptr);
    std::_Exit(status ? 0 : 1);
  }
  if (!status) return report(status.error());
  return 0;
}

}  // namespace

// A library that throws where start-up cannot go on (no descriptor for the event loop, say) ends the program with
// the same "Error: " line and status as a failure we report ourselves, not with an abort.
int main(int argc, char** argv) {
  // The windowed shell's web process draws its pages into shared memory instead of DMA-BUF buffers: the pages are
  // plain documents drawn in software, and the DMA-BUF renderer's buffers and GPU process cost memory for nothing.
  // Set before any thread runs (setenv is not safe beside readers); a value the user set stays.
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Error: %s\n", e.what());
  } catch (...) {
    std::fputs("Error: unknown exception\n", stderr);
  }
  return 1;
}
