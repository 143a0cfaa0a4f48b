#include <cstdio>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "common/logging.hpp"
#include "runtime/version.hpp"

int main(int argc, char** argv) {
  if (!orvit::logging::init()) {
    std::fputs("Unable to install global subscriber\n", stderr);
    return 1;
  }
  const std::vector<std::string_view> args(argv, argv + argc);
  for (const auto arg : args) {
    if (arg == "--version" || arg == "-V") {
      fmt::print("{} {} ({}/{})\n", orvit::kProgramName, orvit::kProgramVersion, orvit::kPlatformName,
                 orvit::kArchName);
      return 0;
    }
  }
  std::fputs("Error: start-up of the desktop app is not built yet\n", stderr);
  return 1;
}
