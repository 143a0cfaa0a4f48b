#pragma once
// Creating the data directory at start-up. The directory itself is chosen by DesktopConfig::default_data_dir().

#include <filesystem>

#include "common/error.hpp"

namespace orvit {

// "orvit-desktop" in the temporary directory (`TMPDIR` when set and not empty, else "/tmp"): the data directory
// of last resort, used when neither `ORVIT_DESKTOP_HOME` nor a home directory is known.
std::filesystem::path fallback_data_dir();

// Creates the data directory `dir` with its missing parents. The fallback directory lives at a predictable path
// in a directory every user can write, so another user could have put a link or a directory of theirs there
// first: it is created with mode 0700 and accepted only when it is a real directory (not a symbolic link) owned
// by the current user; otherwise this fails with "Unsafe data directory {dir}" and the reason. Another directory is
// the user's own choice: created owner-only (0700) when missing (its parents with the default mode), left as it is
// when it exists, with a warning logged when others can read it. Blocking (a few system calls).
Status prepare_data_dir(const std::filesystem::path& dir);

}  // namespace orvit
