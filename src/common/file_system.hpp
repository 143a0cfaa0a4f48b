#pragma once
// The file operations of a durable replacement (files::replace_atomically), behind one seam. The real
// implementation is plain POSIX calls; tests substitute a file system that forgets everything not made durable,
// as a power cut would, or that fails at a chosen step. Every call blocks on the disk.
//
// Errors carry the operating system's reason (strerror text, ErrorKind::kIo) as their message; callers add the
// context sentence.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string_view>

#include "common/error.hpp"

namespace orvit::files {

namespace fs = std::filesystem;

// One file open for writing. Not thread-safe: one owner at a time. The destructor closes it (errors dropped).
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  // Appends up to bytes.size() bytes; returns how many landed, which may be fewer (write_all continues).
  virtual Result<std::size_t> write(std::string_view bytes) = 0;
  // Makes the data and every attribute durable (fsync).
  virtual Status sync() = 0;
  // Closes now and reports the close error, on some file systems the first sign of a failed write.
  virtual Status close() = 0;
};

// The directory-level operations. Implementations are safe to use from several threads at once.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Creates `path` owner-only (mode 0600) from its first byte; fails when the name exists, also as a link.
  virtual Result<std::unique_ptr<WritableFile>> create_exclusive(const fs::path& path) = 0;
  // Replaces `to` by `from` in one step (rename(2)); durable only after sync_dir of the directory.
  virtual Status rename(const fs::path& from, const fs::path& to) = 0;
  // Makes creations and renames inside `dir` durable.
  virtual Status sync_dir(const fs::path& dir) = 0;
  // Removes the file `path` (unlink(2); a link itself, never its target).
  virtual Status remove(const fs::path& path) = 0;
};

// The real file system. Stateless; lives for the whole process.
FileSystem& real_file_system();

// The operating system's reason for the errno value `err` as an error (strerror text, ErrorKind::kIo).
Error os_error(int err);

// One open POSIX descriptor and the calls that every real file makes on it, whatever seam it serves. Owns the
// descriptor: the destructor closes it (errors dropped). Not thread-safe: one owner at a time.
class PosixDescriptor {
 public:
  explicit PosixDescriptor(int fd) noexcept : fd_(fd) {}
  ~PosixDescriptor();
  PosixDescriptor(const PosixDescriptor&) = delete;
  PosixDescriptor& operator=(const PosixDescriptor&) = delete;

  // The descriptor, -1 once closed.
  int get() const { return fd_; }
  // Makes the data and every attribute durable (fsync).
  Status sync_all();
  // Makes the data and the length durable (fdatasync).
  Status sync_data();
  // Closes now and reports the close error; closing again does nothing.
  Status close();

 private:
  int fd_;
};

// Writes all of `bytes`, continuing after short writes. On failure some prefix may have landed.
Status write_all(WritableFile& file, std::string_view bytes);

}  // namespace orvit::files
