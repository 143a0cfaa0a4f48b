#pragma once
// File helpers for durable, owner-only files. All calls block: keep them off the runtime's worker threads for
// large files (the small settings files are fine anywhere).

#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace orvit::files {

namespace fs = std::filesystem;

// Reads a whole file.
Result<std::string> read_all(const fs::path& path);

// Creates `dir` and its missing parents.
Status create_dirs(const fs::path& dir);

// Replaces `target` atomically with `bytes`, owner-only from the first byte:
// 1. creates the temporary sibling "{temp_stem}.{uuid v4}.tmp" with O_CREAT|O_EXCL and mode 0600,
// 2. writes all bytes and fsyncs them, 3. renames it over `target`, 4. fsyncs the directory.
// A temporary left by a failed step stays where it is (it is owner-only). The error names the failed step.
Status replace_atomically(const fs::path& target, std::string_view bytes, std::string_view temp_stem);

// Writes `bytes` straight over `path` (created 0600 if missing; otherwise truncated and set to 0600 before the
// bytes are written), then fsyncs it.
Status write_private(const fs::path& path, std::string_view bytes);

// fsync of a directory, so a rename or creation inside it survives power loss.
Status sync_dir(const fs::path& dir);

}  // namespace orvit::files
