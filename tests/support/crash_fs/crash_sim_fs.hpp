#pragma once
// An in-memory file system that models what survives a power loss, for durability tests of the spool and of the
// common atomic replacement (it serves both seams, spool_io::SpoolFileSystem and files::FileSystem, over one state):
// - file contents (and lengths) become durable only through sync_data/sync_all/sync of an open file;
// - creations, renames and removals become durable only through sync_dir of their directory;
// - crash() throws away everything that was not made durable, as a power cut would (a killed process keeps the
//   page cache, so only this model can show a missing sync).
// It also fails chosen steps: every operation that changes something or syncs gets the next step number, and a
// test can make step N fail (EIO), make every step from N on fail (a disk that went away), or make the write of
// step N land only its first K bytes (a short write).
//
// Thread-safe (one mutex). Directories are durable as soon as they are created.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "audio/spool_fs.hpp"
#include "common/file_system.hpp"

namespace orvit::testing {

class CrashSimFileSystem final : public spool_io::SpoolFileSystem, public files::FileSystem {
 public:
  struct Node {
    std::string data;     // what the running process sees
    std::string durable;  // what survives a crash
  };
  struct State;

  CrashSimFileSystem();

  Result<std::unique_ptr<spool_io::SpoolFile>> open(const spool_io::fs::path& path, spool_io::OpenMode mode) override;
  Result<std::unique_ptr<files::WritableFile>> create_exclusive(const spool_io::fs::path& path) override;
  // rename and sync_dir serve both seams.
  Status rename(const spool_io::fs::path& from, const spool_io::fs::path& to) override;
  Status remove(const spool_io::fs::path& path) override;
  Status sync_dir(const spool_io::fs::path& dir) override;
  Result<std::vector<std::string>> list_dir(const spool_io::fs::path& dir) override;
  Status create_dirs(const spool_io::fs::path& dir) override;

  // Drops everything not durable. Files opened before stay usable only for destruction.
  void crash();

  // Step control: steps are numbered from 1 in the order they happen.
  std::uint64_t steps_taken() const;
  void fail_step(std::uint64_t step);
  void fail_from_step(std::uint64_t step);
  void short_write_at_step(std::uint64_t step, std::size_t bytes);
  void clear_failures();

  // The current (not necessarily durable) content; std::nullopt when the file does not exist.
  std::optional<std::string> content(const spool_io::fs::path& path) const;
  // Sets a file's content and makes it durable at once (fixtures).
  void put_durable(const spool_io::fs::path& path, std::string data);

 private:
  std::shared_ptr<State> state_;
};

}  // namespace orvit::testing
