#include "common/files.hpp"

#include <fcntl.h>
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
  // Closes now and reports the close error, which on some file systems is the first sign of a failed write.
  int close_checked() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

Status write_all(int fd, std::string_view bytes, const fs::path& path) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_error("Failed writing " + path.string(), errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status write_sync_close(Fd& fd, std::string_view bytes, const fs::path& path) {
  if (auto st = write_all(fd.get(), bytes, path); !st) return st;
  if (::fsync(fd.get()) != 0) return std::unexpected(errno_error("Failed syncing " + path.string(), errno));
  if (fd.close_checked() != 0) return std::unexpected(errno_error("Failed closing " + path.string(), errno));
  return {};
}

}  // namespace

Result<std::string> read_all(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(errno_error("Failed reading " + path.string(), errno));
  std::string out;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_error("Failed reading " + path.string(), errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

Status create_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(Error(ec.message(), ErrorKind::kIo).context("Failed creating directory " + dir.string()));
  return {};
}

Status sync_dir(const fs::path& dir) {
  Fd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0 || ::fsync(fd.get()) != 0) {
    return std::unexpected(errno_error("Failed syncing directory " + dir.string(), errno));
  }
  return {};
}

Status replace_atomically(const fs::path& target, std::string_view bytes, std::string_view temp_stem) {
  const fs::path dir = target.parent_path();
  const fs::path temp = dir / (std::string(temp_stem) + "." + uuid::v4_hyphenated() + ".tmp");
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (fd.get() < 0) return std::unexpected(errno_error("Failed creating " + temp.string(), errno));
  if (auto st = write_sync_close(fd, bytes, temp); !st) return st;
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    return std::unexpected(errno_error("Failed renaming " + temp.string() + " to " + target.string(), errno));
  }
  return sync_dir(dir);
}

Status write_private(const fs::path& path, std::string_view bytes) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (fd.get() < 0) return std::unexpected(errno_error("Failed writing " + path.string(), errno));
  // open() keeps the mode of a file that already exists, so narrow it before the secret is written; a file that
  // cannot be made owner-only (another user's) gets nothing.
  if (::fchmod(fd.get(), 0600) != 0) return std::unexpected(errno_error("Failed writing " + path.string(), errno));
  return write_sync_close(fd, bytes, path);
}

}  // namespace orvit::files
