#include "app/instance_record.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "common/files.hpp"
#include "common/json.hpp"

namespace orvit {

std::optional<RunningInstanceLock> read_instance_record(const std::filesystem::path& path) {
  auto bytes = files::read_own_file(path);
  if (!bytes) return std::nullopt;
  auto parsed = parse_json_strict(*bytes);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto pid = json_field::u64(*parsed, "pid");
  auto port = json_field::u64(*parsed, "port");
  auto version = json_field::string(*parsed, "version");
  auto token = json_field::string(*parsed, "uiToken");
  auto instance_token = json_field::string(*parsed, "instanceToken");
  if (!instance_token) return std::nullopt;
  if (!pid || !*pid || !port || !*port || !version || !*version || !token || !*token) return std::nullopt;
  if (**pid > std::numeric_limits<std::uint32_t>::max() || **port > std::numeric_limits<std::uint16_t>::max()) {
    return std::nullopt;
  }
  return RunningInstanceLock{static_cast<std::uint32_t>(**pid), static_cast<std::uint16_t>(**port), **version, **token,
                             instance_token->value_or("")};
}

std::string instance_record_json(const RunningInstanceLock& record) {
  ordered_json out;
  out["pid"] = record.pid;
  out["port"] = record.port;
  out["version"] = record.version;
  out["uiToken"] = record.ui_token;
  out["instanceToken"] = record.instance_token;
  return dump_pretty(out);
}

Status write_instance_record(const std::filesystem::path& path, const RunningInstanceLock& record) {
  const std::string bytes = instance_record_json(record);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return fail(errno_error("Failed writing " + path.string(), errno));
  auto fail_with = [&](const char* what) {
    const int err = errno;
    ::close(fd);
    return fail(errno_error(std::string(what) + " " + path.string(), err));
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail_with("Failed reading the mode of");
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return fail_with("Not a regular file:");
  }
  if ((st.st_mode & 0077) != 0 && ::fchmod(fd, 0600) != 0) return fail_with("Failed narrowing the mode of");
  if (::ftruncate(fd, 0) != 0) return fail_with("Failed truncating");
  std::string_view rest = bytes;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail_with("Failed writing");
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd) != 0) return fail_with("Failed syncing");
  if (::close(fd) != 0) return fail(errno_error("Failed closing " + path.string(), errno));
  return {};
}

}  // namespace orvit
