#pragma once
// Creating the data directory at start-up. The directory itself is chosen by DesktopConfig::default_data_dir().

#include <filesystem>

#include "common/error.hpp"

namespace orvit {

// "orvit-desktop" in the temporary directory (`TMPDIR` when set and not empty, else "/tmp"): the data directory
// of last resort, used when neither `ORVIT_DESKTOP_HOME` nor a home directory is known.
std::filesystem::path fallback_data_dir();

// Creates the data directory `dir` with its missing parents and makes sure only the user can reach it
// (files::prepare_private_dir): it must be a real directory (a link is never followed) owned by the user, and one
// the user owns with group or other permission bits is made 0700 with one log line. Otherwise this fails with
// "Unsafe data directory {dir}" and the reason, and the start stops: files another user could have planted there
// (a settings file with their session, a recording to upload) would be trusted. Blocking (a few system calls).
Status prepare_data_dir(const std::filesystem::path& dir);

}  // namespace orvit
