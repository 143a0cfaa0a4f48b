#pragma once
// Reading the command line of orvit-desktop.

#include <optional>
#include <string>
#include <vector>

namespace orvit {

struct CommandLine {
  enum class Action { kRun, kVersion, kSelfTest };
  Action action = Action::kRun;
  // The first argument after the program path that starts with "orvit://" (exact byte prefix).
  std::optional<std::string> deep_link;
};

// `args` in order, the program path first. "--version" or "-V" anywhere wins over "--self-test" anywhere; the
// deep link is only looked for when neither is given.
CommandLine parse_command_line(const std::vector<std::string>& args);

// "orvit-desktop 1.4.10 (linux/{arch})".
std::string version_line();

}  // namespace orvit
