#pragma once
// Import staging files that an earlier run left behind. An import stages the picked file in the temporary directory
// as "orvit-import-" + 32 hexadecimal digits + "-" + its cleaned name and removes it however the request ends; a
// program that was ended meanwhile (its display went away, it was killed or aborted) leaves the file there.

#include <chrono>
#include <cstddef>
#include <filesystem>

namespace orvit {

// How old a staged file must be before the sweep takes it: an import that is still running keeps its file busy far
// less long than this.
inline constexpr std::chrono::hours kStaleImportStagingAge{1};

// Removes from `temp_dir` the staging files of this user last changed more than kStaleImportStagingAge before
// `now`: regular files only, never a link or a file of another user. Returns how many were removed. Blocking (file
// I/O); run once at start-up, after any other instance of the program has been ended.
std::size_t sweep_stale_import_staging(const std::filesystem::path& temp_dir,
                                       std::chrono::system_clock::time_point now);

}  // namespace orvit
