#pragma once
// The file operations of the local endpoints (audio answers, export saves, import staging): plain POSIX calls
// with errors as values. Every call blocks on the disk: run them on the blocking pool, never on a runtime worker.
// Errors carry the operating system's reason (strerror text, ErrorKind::kIo) as their message, so a caller can put
// it into its own sentence ("Failed writing export file: {}").

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace orvit::localui::local_files {

namespace fs = std::filesystem;

// An open file descriptor, closed by the destructor. Move-only.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept : fd_(other.release()) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept;
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd();

  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// Opens an existing regular file read-only, never through a link in the last component and never waiting (a FIFO
// or device under the name fails with EINVAL-like reasons rather than blocking).
Result<OwnedFd> open_regular_for_reading(const fs::path& path);

// Like open_regular_for_reading, but never waits for the disk, so a runtime worker may call it: fails with EAGAIN
// when the path cannot be resolved from the kernel's lookup cache alone (openat2 with RESOLVE_CACHED), or with the
// system's reason where openat2 is not offered. A caller retries with open_regular_for_reading on the blocking pool.
Result<OwnedFd> open_cached_regular_for_reading(const fs::path& path);

// The current length of an open file.
Result<std::uint64_t> file_length(int fd);

// Reads up to `length` bytes at `offset` (continuing after short reads); fewer only at the end of the file.
Result<std::string> read_at(int fd, std::uint64_t offset, std::size_t length);

// Reads up to `length` bytes at `offset` from what the page cache holds, never waiting for the disk (preadv2 with
// RWF_NOWAIT), so a runtime worker may call it for a piece of at most 256 KiB. Fewer bytes when only the start of
// the span is cached or the file ends (none at the end); fails (EAGAIN, or EOPNOTSUPP where the file system offers
// no such read) when nothing could be read without waiting. A caller then uses read_at on the blocking pool.
Result<std::string> read_cached_at(int fd, std::uint64_t offset, std::size_t length);

// Creates `path` exclusively (O_CREAT | O_EXCL, never through a link) for writing with permission bits `mode`
// (the process umask applies). Fails with EEXIST when any entry has that name.
Result<OwnedFd> create_exclusive(const fs::path& path, mode_t mode);

// Writes all of `bytes`, continuing after short writes.
Status write_all(int fd, std::string_view bytes);

// Copies the whole content of `from` (read from its start) to the end of `to`; returns the bytes copied.
Result<std::uint64_t> copy_all(int from, int to);

// Renames `from` to `to` unless `to` exists (renameat2 with RENAME_NOREPLACE; where the file system refuses the
// flag, a hard link and an unlink). Never replaces an existing entry: fails with EEXIST (Error::message() is
// strerror(EEXIST)) so the caller can pick the next name; `exists` is set on that failure.
Status rename_no_replace(const fs::path& from, const fs::path& to, bool& exists);

// Whether a file system entry of that name exists (a dangling link counts).
bool entry_exists(const fs::path& path);

}  // namespace orvit::localui::local_files
