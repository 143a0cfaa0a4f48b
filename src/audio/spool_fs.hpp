#pragma once
// The few file operations the spool performs, behind one seam. The real implementation is plain POSIX calls on the
// common layer of common/file_system.hpp (descriptor, syncs, rename, directory sync); tests substitute a file
// system that forgets everything not made durable (crash simulation) or fails at a chosen step. Every call blocks
// on the disk: keep callers off the runtime's worker threads.
//
// Errors carry the operating system's reason (strerror text, ErrorKind::kIo) as their message; callers add
// context only where a caller-facing sentence is fixed.

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace orvit::spool_io {

namespace fs = std::filesystem;

// Every mode opens only a regular file of the user's own and never follows a link in the last path component: a
// link, a FIFO, a device, a directory or another user's file under a spool name fails to open (at once: opening
// never waits); another user's file fails with kOwnedByAnotherUser as its message.
enum class OpenMode {
  kRead,             // read-only; fails when missing
  kReadWrite,        // read and write an existing file; never creates or truncates
  kCreateExclusive,  // write; created owner-only, fails when the name exists
};

// The message of a failed open of a file that the user does not own.
inline constexpr std::string_view kOwnedByAnotherUser = "it belongs to another user";

// One open file. Not thread-safe: one owner at a time. Closed by the destructor (errors dropped) or by close().
class SpoolFile {
 public:
  virtual ~SpoolFile() = default;
  // Writes up to bytes.size() bytes at `offset` without moving any file position; returns how many bytes were
  // written, which may be fewer than asked (callers use write_all_at).
  virtual Result<std::size_t> write_at(std::uint64_t offset, std::string_view bytes) = 0;
  // Reads up to `length` bytes at `offset` into `out`; returns how many, 0 at the end of the file.
  virtual Result<std::size_t> read_at(std::uint64_t offset, char* out, std::size_t length) = 0;
  // The current length in bytes.
  virtual Result<std::uint64_t> size() = 0;
  // Makes the data and the length durable (fdatasync).
  virtual Status sync_data() = 0;
  // Makes data and every attribute durable (fsync).
  virtual Status sync_all() = 0;
  virtual Status truncate(std::uint64_t length) = 0;
  // Closes now and reports the close error.
  virtual Status close() = 0;
};

// The directory-level operations. Implementations are safe to use from several threads at once.
class SpoolFileSystem {
 public:
  virtual ~SpoolFileSystem() = default;
  virtual Result<std::unique_ptr<SpoolFile>> open(const fs::path& path, OpenMode mode) = 0;
  // Replaces `to` by `from` in one step (rename(2)); durable only after sync_dir of the directory.
  virtual Status rename(const fs::path& from, const fs::path& to) = 0;
  virtual Status remove(const fs::path& path) = 0;
  // Makes creations, renames and removals inside `dir` durable.
  virtual Status sync_dir(const fs::path& dir) = 0;
  // The names of the entries of `dir` in the directory's own order ("." and ".." left out); the real file system
  // opens `dir` itself with O_DIRECTORY|O_NOFOLLOW, so a link in its place fails.
  virtual Result<std::vector<std::string>> list_dir(const fs::path& dir) = 0;
  // Creates `dir` and its missing parents; `dir` itself, when created, is owner-only (0700), the parents get the
  // default mode. The real file system also accepts only a real directory of the user's own (files::
  // prepare_private_dir: a link or another user's folder fails, one open to others is made 0700).
  virtual Status create_dirs(const fs::path& dir) = 0;
  // When `path` was last modified (a link's own time, not its target's). Test file systems that keep real files
  // use this default.
  virtual Result<std::chrono::system_clock::time_point> modified_at(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return fail(errno_error("Failed reading the time of " + path.string(), errno));
    const auto since_epoch = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
  }
};

// The real file system. Shared, stateless; lives for the whole process.
std::shared_ptr<SpoolFileSystem> posix_file_system();

// Writes all of `bytes` at `offset`, continuing after short writes. On failure some prefix may have landed.
Status write_all_at(SpoolFile& file, std::uint64_t offset, std::string_view bytes);
// Reads exactly `length` bytes at `offset`; an early end of file is an error.
Result<std::string> read_exact_at(SpoolFile& file, std::uint64_t offset, std::size_t length);
// Reads a whole file; one longer than `max_bytes` fails (EFBIG) without being read.
Result<std::string> read_whole(SpoolFileSystem& fs, const fs::path& path, std::uint64_t max_bytes);

}  // namespace orvit::spool_io
