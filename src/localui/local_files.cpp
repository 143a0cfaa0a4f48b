#include "localui/local_files.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

#include "common/file_system.hpp"

namespace orvit::localui::local_files {

namespace {

std::unexpected<Error> os_error(int err) { return std::unexpected(files::os_error(err)); }

// Read-only, never through a link in the last component, and never waiting for a FIFO's writer or a terminal.
constexpr int kReadOnlyFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;

// `fd` (from an open that returned `fd.get()`) when it is a regular file.
Result<OwnedFd> regular_only(OwnedFd fd) {
  if (fd.get() < 0) return os_error(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_error(errno);
  if (!S_ISREG(st.st_mode)) return os_error(EINVAL);
  return fd;
}

// Reads up to `length` bytes at `offset` with preadv2 `flags`, continuing after short reads. With RWF_NOWAIT a read
// that would wait ends the loop: an error when nothing was read, else the bytes read so far.
Result<std::string> read_span(int fd, std::uint64_t offset, std::size_t length, int flags) {
  std::string out;
  int error = 0;
  // The bytes are read straight into the text, which is not zero-filled first.
  out.resize_and_overwrite(length, [&](char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
      iovec piece{data + done, size - done};
      const ssize_t n = ::preadv2(fd, &piece, 1, static_cast<off_t>(offset + done), flags);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN && done > 0) break;
        error = errno;
        return std::size_t{0};
      }
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    return done;
  });
  if (error != 0) return os_error(error);
  return out;
}

}  // namespace

OwnedFd& OwnedFd::operator=(OwnedFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

OwnedFd::~OwnedFd() {
  if (fd_ >= 0) ::close(fd_);
}

Result<OwnedFd> open_regular_for_reading(const fs::path& path) {
  return regular_only(OwnedFd(::open(path.c_str(), kReadOnlyFlags)));
}

Result<OwnedFd> open_cached_regular_for_reading(const fs::path& path) {
  open_how how{};
  how.flags = kReadOnlyFlags;
  how.resolve = RESOLVE_CACHED;
  return regular_only(OwnedFd(static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how))));
}

Result<std::uint64_t> file_length(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return os_error(errno);
  return static_cast<std::uint64_t>(st.st_size);
}

Result<std::string> read_at(int fd, std::uint64_t offset, std::size_t length) {
  return read_span(fd, offset, length, 0);
}

Result<std::string> read_cached_at(int fd, std::uint64_t offset, std::size_t length) {
  return read_span(fd, offset, length, RWF_NOWAIT);
}

Result<OwnedFd> create_exclusive(const fs::path& path, mode_t mode) {
  OwnedFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode));
  if (fd.get() < 0) return os_error(errno);
  return fd;
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::uint64_t> copy_all(int from, int to) {
  std::uint64_t copied = 0;
  off_t offset = 0;
  for (;;) {
    const ssize_t n = ::sendfile(to, from, &offset, 1 << 30);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (n == 0) return copied;
    copied += static_cast<std::uint64_t>(n);
  }
}

Status rename_no_replace(const fs::path& from, const fs::path& to, bool& exists) {
  exists = false;
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  int err = errno;
  if (err == EINVAL || err == ENOSYS) {
    // The file system does not offer the flag: a hard link fails just the same when the name is taken.
    if (::link(from.c_str(), to.c_str()) == 0) {
      ::unlink(from.c_str());
      return {};
    }
    err = errno;
  }
  exists = err == EEXIST;
  return os_error(err);
}

bool entry_exists(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace orvit::localui::local_files
