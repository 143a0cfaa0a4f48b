#include "common/file_system.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvit::files {

Error os_error(int err) { return Error(std::strerror(err), ErrorKind::kIo); }

PosixDescriptor::~PosixDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

Status PosixDescriptor::sync_all() {
  if (::fsync(fd_) != 0) return fail(os_error(errno));
  return {};
}

Status PosixDescriptor::sync_data() {
  if (::fdatasync(fd_) != 0) return fail(os_error(errno));
  return {};
}

Status PosixDescriptor::close() {
  if (fd_ < 0) return {};
  const int rc = ::close(fd_);
  fd_ = -1;
  if (rc != 0) return fail(os_error(errno));
  return {};
}

namespace {

class PosixWritableFile final : public WritableFile {
 public:
  explicit PosixWritableFile(int fd) : fd_(fd) {}

  Result<std::size_t> write(std::string_view bytes) override {
    for (;;) {
      const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return fail(os_error(errno));
    }
  }

  Status sync() override { return fd_.sync_all(); }
  Status close() override { return fd_.close(); }

 private:
  PosixDescriptor fd_;
};

class PosixFileSystem final : public FileSystem {
 public:
  Result<std::unique_ptr<WritableFile>> create_exclusive(const fs::path& path) override {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return fail(os_error(errno));
    return std::make_unique<PosixWritableFile>(fd);
  }

  Status rename(const fs::path& from, const fs::path& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return fail(os_error(errno));
    return {};
  }

  Status sync_dir(const fs::path& dir) override {
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(os_error(errno));
    const int rc = ::fsync(fd);
    const int err = errno;
    ::close(fd);
    if (rc != 0) return fail(os_error(err));
    return {};
  }

  Status remove(const fs::path& path) override {
    if (::unlink(path.c_str()) != 0) return fail(os_error(errno));
    return {};
  }
};

}  // namespace

FileSystem& real_file_system() {
  static PosixFileSystem instance;
  return instance;
}

Status write_all(WritableFile& file, std::string_view bytes) {
  while (!bytes.empty()) {
    auto n = file.write(bytes);
    if (!n) return fail(std::move(n.error()));
    if (*n == 0) return fail(os_error(EIO));
    bytes.remove_prefix(*n);
  }
  return {};
}

}  // namespace orvit::files
