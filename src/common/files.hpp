#pragma once
// File helpers for owner-only files. All calls block: keep them off the runtime's worker threads for large files
// (the small settings files are fine anywhere).

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/file_system.hpp"

namespace orvit::files {

namespace fs = std::filesystem;

// The default cap of read_all: far above any settings file, dictation history or instance record, far below what
// could strain memory.
inline constexpr std::size_t kMaxReadBytes = 16 * 1024 * 1024;

// Reads a whole regular file of at most `max_bytes` bytes. The file is opened without following a link in its
// last path component and without waiting (a FIFO or a device never stalls the caller); a link, anything that is
// not a regular file, and a file longer than `max_bytes` (also one that grows past it while it is read) are refused
// with an error (ErrorKind::kIo) before their content is read. A caller that reads a failed read as "no file" thus
// reads a refused one as absent.
Result<std::string> read_all(const fs::path& path, std::size_t max_bytes = kMaxReadBytes);

// As read_all, and only a file the effective user owns: one of another user (planted in a folder others could
// write) is refused before its content is read, with one warning naming it.
Result<std::string> read_own_file(const fs::path& path, std::size_t max_bytes = kMaxReadBytes);

// Creates `dir` and its missing parents.
Status create_dirs(const fs::path& dir);

// Creates `dir` (missing parents with the default mode, `dir` itself 0700) and makes sure it is the user's own
// private folder: a real directory (a link is never followed), owned by the effective user. One the user owns with
// any group or other permission bit is made 0700, with one log line. Fails with "Unsafe {what} {dir}" and the reason
// when it is a link, not a directory or owned by another user; "Failed preparing {what} {dir}" when a call fails.
// Blocking (a few system calls).
Status prepare_private_dir(const fs::path& dir, std::string_view what);

// Replaces `target` atomically with `bytes`, owner-only from the first byte:
// 1. creates the temporary sibling "{temp_stem}.{uuid v4}.tmp" with O_CREAT|O_EXCL and mode 0600,
// 2. writes all bytes and fsyncs them, 3. renames it over `target`, 4. fsyncs the directory.
// After a power cut at any point the target holds its old bytes or all the new ones, never a mix or nothing; after
// success it holds the new ones. A step that fails before the rename removes the temporary (a power cut may still
// leave one; it is owner-only). The error names the failed step. The first form works on the real file system.
Status replace_atomically(const fs::path& target, std::string_view bytes, std::string_view temp_stem);
Status replace_atomically(FileSystem& file_system, const fs::path& target, std::string_view bytes,
                          std::string_view temp_stem);

}  // namespace orvit::files
