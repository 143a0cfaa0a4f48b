#pragma once
// A spool file system that passes every call to another one and lets a test act just before chosen calls: plant
// a file where the spool is about to create one, or look at the spool at the moment it removes a file.

#include <functional>
#include <memory>

#include "audio/spool_fs.hpp"

namespace orvit::testing {

class HookedFileSystem final : public spool_io::SpoolFileSystem {
 public:
  using OpenHook = std::function<void(const spool_io::fs::path&, spool_io::OpenMode)>;
  using PathHook = std::function<void(const spool_io::fs::path&)>;

  explicit HookedFileSystem(std::shared_ptr<spool_io::SpoolFileSystem> inner) : inner_(std::move(inner)) {}

  // Set before the spool is used; each runs on the calling thread, just before the call is passed on.
  OpenHook before_open;
  PathHook before_remove;

  Result<std::unique_ptr<spool_io::SpoolFile>> open(const spool_io::fs::path& path, spool_io::OpenMode mode) override {
    if (before_open) before_open(path, mode);
    return inner_->open(path, mode);
  }
  Status rename(const spool_io::fs::path& from, const spool_io::fs::path& to) override {
    return inner_->rename(from, to);
  }
  Status remove(const spool_io::fs::path& path) override {
    if (before_remove) before_remove(path);
    return inner_->remove(path);
  }
  Status sync_dir(const spool_io::fs::path& dir) override { return inner_->sync_dir(dir); }
  Result<std::vector<std::string>> list_dir(const spool_io::fs::path& dir) override { return inner_->list_dir(dir); }
  Status create_dirs(const spool_io::fs::path& dir) override { return inner_->create_dirs(dir); }

 private:
  std::shared_ptr<spool_io::SpoolFileSystem> inner_;
};

}  // namespace orvit::testing
