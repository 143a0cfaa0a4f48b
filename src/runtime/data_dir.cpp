#include "runtime/data_dir.hpp"

#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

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

Error unsafe(const fs::path& dir, std::string reason) {
  return Error(std::move(reason) + "; set ORVIT_DESKTOP_HOME to a private directory", ErrorKind::kIo)
      .context("Unsafe data directory " + dir.string());
}

// Compares paths as written, ignoring "." segments and a trailing "/".
fs::path comparable(const fs::path& path) {
  fs::path normal = path.lexically_normal();
  return normal.has_filename() ? normal : normal.parent_path();
}

Status prepare_private_dir(const fs::path& dir) {
  if (auto st = files::create_dirs(dir.parent_path()); !st) return st;
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(errno_error("Failed creating data directory " + dir.string(), errno));
  }
  // lstat, so that a link planted at the path is seen as a link and never followed.
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    return std::unexpected(errno_error("Failed checking data directory " + dir.string(), errno));
  }
  if (S_ISLNK(st.st_mode)) return fail(unsafe(dir, "it is a symbolic link"));
  if (!S_ISDIR(st.st_mode)) return fail(unsafe(dir, "it is not a directory"));
  if (st.st_uid != ::geteuid()) return fail(unsafe(dir, "it belongs to another user"));
  return {};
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
  if (comparable(dir) == comparable(fallback_data_dir())) return prepare_private_dir(dir);
  if (auto st = files::create_dirs(dir.parent_path()); !st) return st;
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(errno_error("Failed creating data directory " + dir.string(), errno));
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    return std::unexpected(errno_error("Failed checking data directory " + dir.string(), errno));
  }
  if (!S_ISDIR(st.st_mode))
    return fail(Error("it is not a directory", ErrorKind::kIo).context("Data directory " + dir.string()));
  if ((st.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    spdlog::warn("the data directory {} can be read by other users; its recordings and settings are private",
                 dir.string());
  }
  return {};
}

}  // namespace orvit
