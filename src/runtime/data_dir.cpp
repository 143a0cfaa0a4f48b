#include "runtime/data_dir.hpp"

#include <cstdlib>
#include <optional>
#include <string>

#include "common/files.hpp"
#include "common/text.hpp"
#include "runtime/config.hpp"

namespace orvit {

namespace fs = std::filesystem;

namespace {

// The variable's value when it is set and valid UTF-8.
std::optional<std::string_view> utf8_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !text::is_valid_utf8(value)) return std::nullopt;
  return std::string_view(value);
}

}  // namespace

fs::path fallback_data_dir() {
  const char* tmp = std::getenv("TMPDIR");
  const fs::path base = (tmp != nullptr && *tmp != '\0') ? fs::path(tmp) : fs::path("/tmp");
  return base / "orvit-desktop";
}

fs::path DesktopConfig::default_data_dir() {
  if (const auto home = utf8_env("ORVIT_DESKTOP_HOME")) {
    const std::string_view trimmed = text::trim(*home);
    if (!trimmed.empty()) return fs::path(trimmed);
  }
  auto home = utf8_env("HOME");
  if (!home) home = utf8_env("USERPROFILE");
  if (home && !text::trim(*home).empty()) return fs::path(*home) / ".orvit-desktop";
  return fallback_data_dir();
}

Status prepare_data_dir(const fs::path& dir) {
  auto st = files::prepare_private_dir(dir, "data directory");
  if (!st && st.error().message().starts_with("Unsafe")) {
    return fail(Error(st.error().chain().back() + "; set ORVIT_DESKTOP_HOME to a private directory", ErrorKind::kIo)
                    .context(st.error().message()));
  }
  return st;
}

}  // namespace orvit
