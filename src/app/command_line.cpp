#include "app/command_line.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "common/version.hpp"

namespace orvit {

CommandLine parse_command_line(const std::vector<std::string>& args) {
  CommandLine out;
  auto has = [&](std::string_view flag) { return std::find(args.begin(), args.end(), flag) != args.end(); };
  if (has("--version") || has("-V")) {
    out.action = CommandLine::Action::kVersion;
    return out;
  }
  if (has("--self-test")) {
    out.action = CommandLine::Action::kSelfTest;
    return out;
  }
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i].starts_with("orvit://")) {
      out.deep_link = args[i];
      break;
    }
  }
  return out;
}

std::string version_line() {
  return fmt::format("{} {} ({}/{})", kProgramName, kProgramVersion, kPlatformName, kArchName);
}

}  // namespace orvit
