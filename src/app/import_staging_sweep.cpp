#include "app/import_staging_sweep.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <system_error>

namespace orvit {
namespace {

constexpr std::string_view kPrefix = "orvit-import-";
constexpr std::size_t kIdDigits = 32;

bool is_staging_name(std::string_view name) {
  if (!name.starts_with(kPrefix) || name.size() <= kPrefix.size() + kIdDigits) return false;
  const std::string_view id = name.substr(kPrefix.size(), kIdDigits);
  for (const char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return name[kPrefix.size() + kIdDigits] == '-';
}

}  // namespace

std::size_t sweep_stale_import_staging(const std::filesystem::path& temp_dir,
                                       std::chrono::system_clock::time_point now) {
  const auto stale_before = std::chrono::system_clock::to_time_t(now - kStaleImportStagingAge);
  std::size_t removed = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(temp_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::filesystem::path& path = it->path();
    if (!is_staging_name(path.filename().string())) continue;
    struct stat st {};
    // lstat: a link named like a staging file is never followed, whatever it points at.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) continue;
    if (st.st_mtime >= stale_before) continue;
    std::error_code remove_error;
    if (std::filesystem::remove(path, remove_error)) ++removed;
  }
  return removed;
}

}  // namespace orvit
