#pragma once
// What a reader of a small data file ("config.json", "dictation_history.json", "instance.json") must refuse rather
// than follow, block on or load into memory, and a guard that turns a reader blocked on a FIFO into a failed check
// instead of a hung test.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/files.hpp"

namespace orvit::testing_support {

// A user id that is not the test's own.
inline constexpr uid_t kOtherUid = 12345;

struct HostileFileCase {
  const char* name;
  // Puts the entry at `path`. `valid` is a content the reader would accept: it is what following the link or
  // reading the oversized file would reach, so a reader that does either shows it.
  std::function<void(const std::filesystem::path& path, const std::string& valid)> place;
  // A regular file of the right size whose only fault is its owner: only readers of the user's own files refuse it.
  bool foreign_owner = false;
};

inline const std::vector<HostileFileCase>& hostile_file_cases() {
  namespace fs = std::filesystem;
  static const std::vector<HostileFileCase> cases = [] {
    std::vector<HostileFileCase> all = {
        {"link to a valid file",
         [](const fs::path& path, const std::string& valid) {
           const fs::path target = path.string() + ".target";
           std::ofstream(target, std::ios::binary) << valid;
           fs::create_symlink(target, path);
         }},
        {"link to /dev/zero", [](const fs::path& path, const std::string&) { fs::create_symlink("/dev/zero", path); }},
        {"FIFO", [](const fs::path& path, const std::string&) { ::mkfifo(path.c_str(), 0600); }},
        {"directory", [](const fs::path& path, const std::string&) { fs::create_directory(path); }},
        {"valid content padded past the cap",
         [](const fs::path& path, const std::string& valid) {
           std::ofstream(path, std::ios::binary) << valid << std::string(files::kMaxReadBytes + 1 - valid.size(), ' ');
         }},
    };
    // Planted by another user in a folder others could write (giving a file away needs root).
    if (::geteuid() == 0) {
      all.push_back({"valid file of another user",
                     [](const fs::path& path, const std::string& valid) {
                       std::ofstream(path, std::ios::binary) << valid;
                       EXPECT_EQ(::chown(path.c_str(), kOtherUid, kOtherUid), 0);
                     },
                     true});
    }
    return all;
  }();
  return cases;
}

// Calls `read` on another thread and returns its result. A read that has not returned within a generous bound (it
// measures nothing) is taken to be blocked on a FIFO at `path`: the FIFO's writing end is opened to release it, and
// the answer is std::nullopt.
template <class Read>
auto read_without_hanging(const std::filesystem::path& path, Read read) -> std::optional<decltype(read())> {
  auto pending = std::async(std::launch::async, std::move(read));
  if (pending.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return pending.get();
  while (pending.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
  pending.get();
  return std::nullopt;
}

// The check every reader of a small data file passes: `load(folder)` reads the file `file_name` in `folder` and
// gives `absent` when there is none. A plain file holding `valid` loads as something else (the control); each
// hostile entry in its place loads as `absent`, without blocking.
template <class Load, class T>
void expect_hostile_files_read_as_absent(const std::filesystem::path& root, const std::string& file_name,
                                         const std::string& valid, Load load, const T& absent) {
  const std::filesystem::path control = root / "control";
  std::filesystem::create_directories(control);
  std::ofstream(control / file_name, std::ios::binary) << valid;
  ASSERT_NE(load(control), absent) << "the valid content does not load";

  const auto& cases = hostile_file_cases();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::filesystem::path folder = root / ("case-" + std::to_string(i));
    std::filesystem::create_directories(folder);
    cases[i].place(folder / file_name, valid);
    const auto loaded = read_without_hanging(folder / file_name, [&load, folder] { return load(folder); });
    ASSERT_TRUE(loaded.has_value()) << "the load blocked";
    EXPECT_EQ(*loaded, absent);
  }
}

}  // namespace orvit::testing_support
