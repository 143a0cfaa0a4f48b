#include "common/files.hpp"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/uuid.hpp"

namespace orvit::files {

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

Error read_error(const fs::path& path, int err) { return errno_error("Failed reading " + path.string(), err); }

Error refused(const fs::path& path, std::string reason) {
  return Error(std::move(reason), ErrorKind::kIo).context("Failed reading " + path.string());
}

}  // namespace

namespace {

Result<std::string> read_regular(const fs::path& path, std::size_t max_bytes, bool own_only) {
  // O_NONBLOCK keeps open() from waiting for a FIFO's writer; on a regular file it changes nothing.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return fail(read_error(path, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(read_error(path, errno));
  if (!S_ISREG(st.st_mode)) return fail(refused(path, "not a regular file"));
  if (own_only && st.st_uid != ::geteuid()) {
    spdlog::warn("Ignoring {}: it belongs to another user", path.string());
    return fail(refused(path, "it belongs to another user"));
  }
  const std::string too_long = "longer than " + std::to_string(max_bytes) + " bytes";
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return fail(refused(path, too_long));
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));  // at most max_bytes, checked above
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(read_error(path, errno));
    }
    if (n == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > max_bytes) return fail(refused(path, too_long));
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

Error unsafe_dir(std::string_view what, const fs::path& dir, std::string_view reason) {
  return Error(std::string(reason), ErrorKind::kIo).context("Unsafe " + std::string(what) + " " + dir.string());
}

}  // namespace

Result<std::string> read_all(const fs::path& path, std::size_t max_bytes) {
  return read_regular(path, max_bytes, false);
}

Result<std::string> read_own_file(const fs::path& path, std::size_t max_bytes) {
  return read_regular(path, max_bytes, true);
}

Status prepare_private_dir(const fs::path& dir, std::string_view what) {
  const std::string failed = "Failed preparing " + std::string(what) + " " + dir.string();
  if (dir.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(dir.parent_path(), ec);
    if (ec) return fail(Error(ec.message(), ErrorKind::kIo).context(failed));
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(errno_error(failed, errno));
  // Opened without following a link, so the checks and the mode change apply to the directory itself.
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    const int err = errno;
    struct stat st {};
    if (::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      return fail(unsafe_dir(what, dir, "it is a symbolic link"));
    if (err == ENOTDIR) return fail(unsafe_dir(what, dir, "it is not a directory"));
    return fail(errno_error(failed, err));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(errno_error(failed, errno));
  if (!S_ISDIR(st.st_mode)) return fail(unsafe_dir(what, dir, "it is not a directory"));
  if (st.st_uid != ::geteuid()) return fail(unsafe_dir(what, dir, "it belongs to another user"));
  if ((st.st_mode & 077) != 0) {
    if (::fchmod(fd.get(), 0700) != 0) return fail(errno_error(failed, errno));
    spdlog::info("the {} {} could be reached by other users (mode {:o}); it is now private (0700)", what, dir.string(),
                 st.st_mode & 07777);
  }
  return {};
}

Status create_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(Error(ec.message(), ErrorKind::kIo).context("Failed creating directory " + dir.string()));
  return {};
}

Status replace_atomically(const fs::path& target, std::string_view bytes, std::string_view temp_stem) {
  return replace_atomically(real_file_system(), target, bytes, temp_stem);
}

Status replace_atomically(FileSystem& file_system, const fs::path& target, std::string_view bytes,
                          std::string_view temp_stem) {
  const fs::path dir = target.parent_path();
  const fs::path temp = dir / (std::string(temp_stem) + "." + uuid::v4_hyphenated() + ".tmp");
  auto file = file_system.create_exclusive(temp);
  if (!file) return fail(std::move(file.error()).context("Failed creating " + temp.string()));
  // Until the rename a failed step removes the temporary: nothing else ever would.
  const auto abandon = [&](Error error, const std::string& step) {
    file->reset();
    (void)file_system.remove(temp);
    return fail(std::move(error).context(step));
  };
  if (auto st = write_all(**file, bytes); !st) return abandon(std::move(st.error()), "Failed writing " + temp.string());
  if (auto st = (*file)->sync(); !st) return abandon(std::move(st.error()), "Failed syncing " + temp.string());
  if (auto st = (*file)->close(); !st) return abandon(std::move(st.error()), "Failed closing " + temp.string());
  if (auto st = file_system.rename(temp, target); !st) {
    return abandon(std::move(st.error()), "Failed renaming " + temp.string() + " to " + target.string());
  }
  if (auto st = file_system.sync_dir(dir); !st) {
    return fail(std::move(st.error()).context("Failed syncing directory " + dir.string()));
  }
  return {};
}

}  // namespace orvit::files
