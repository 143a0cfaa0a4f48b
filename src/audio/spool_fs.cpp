#include "audio/spool_fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/file_system.hpp"
#include "common/files.hpp"

namespace orvit::spool_io {

namespace {

using files::os_error;

// The spool's random access on the common POSIX descriptor.
class PosixFile final : public SpoolFile {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}

  Result<std::size_t> write_at(std::uint64_t offset, std::string_view bytes) override {
    for (;;) {
      const ssize_t n = ::pwrite(fd_.get(), bytes.data(), bytes.size(), static_cast<off_t>(offset));
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return fail(os_error(errno));
    }
  }

  Result<std::size_t> read_at(std::uint64_t offset, char* out, std::size_t length) override {
    for (;;) {
      const ssize_t n = ::pread(fd_.get(), out, length, static_cast<off_t>(offset));
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return fail(os_error(errno));
    }
  }

  Result<std::uint64_t> size() override {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) return fail(os_error(errno));
    return static_cast<std::uint64_t>(st.st_size);
  }

  Status sync_data() override { return fd_.sync_data(); }
  Status sync_all() override { return fd_.sync_all(); }

  Status truncate(std::uint64_t length) override {
    for (;;) {
      if (::ftruncate(fd_.get(), static_cast<off_t>(length)) == 0) return {};
      if (errno != EINTR) return fail(os_error(errno));
    }
  }

  Status close() override { return fd_.close(); }

 private:
  files::PosixDescriptor fd_;
};

class PosixFileSystem final : public SpoolFileSystem {
 public:
  Result<std::unique_ptr<SpoolFile>> open(const fs::path& path, OpenMode mode) override {
    int flags = O_CLOEXEC;
    switch (mode) {
      case OpenMode::kRead:
        flags |= O_RDONLY;
        break;
      case OpenMode::kReadWrite:
        flags |= O_RDWR;
        break;
      case OpenMode::kCreateExclusive:
        flags |= O_WRONLY | O_CREAT | O_EXCL;
        break;
    }
    // Never through a link, never waiting (a FIFO would block the open), and only regular files: whatever else
    // carries a spool name is not the spool's.
    const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) return fail(os_error(errno));
    auto file = std::make_unique<PosixFile>(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(os_error(errno));
    if (!S_ISREG(st.st_mode)) return fail(Error("not a regular file", ErrorKind::kIo));
    // Only the user's own files: in a spool another user could once write, theirs may have been planted.
    if (st.st_uid != ::geteuid()) return fail(Error(std::string(kOwnedByAnotherUser), ErrorKind::kIo));
    return file;
  }

  Status rename(const fs::path& from, const fs::path& to) override {
    return files::real_file_system().rename(from, to);
  }

  Status remove(const fs::path& path) override {
    if (::unlink(path.c_str()) != 0) return fail(os_error(errno));
    return {};
  }

  Status sync_dir(const fs::path& dir) override { return files::real_file_system().sync_dir(dir); }

  Result<std::vector<std::string>> list_dir(const fs::path& dir) override {
    // The folder itself, never a link put in its place.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(os_error(errno));
    DIR* d = ::fdopendir(fd);
    if (d == nullptr) {
      const int err = errno;
      ::close(fd);
      return fail(os_error(err));
    }
    std::vector<std::string> names;
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(d);
      if (entry == nullptr) break;
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    const int err = errno;
    ::closedir(d);
    if (err != 0) return fail(os_error(err));
    return names;
  }

  Status create_dirs(const fs::path& dir) override { return files::prepare_private_dir(dir, "spool folder"); }
};

}  // namespace

std::shared_ptr<SpoolFileSystem> posix_file_system() {
  static const auto instance = std::make_shared<PosixFileSystem>();
  return instance;
}

Status write_all_at(SpoolFile& file, std::uint64_t offset, std::string_view bytes) {
  while (!bytes.empty()) {
    auto n = file.write_at(offset, bytes);
    if (!n) return fail(std::move(n.error()));
    if (*n == 0) return fail(os_error(EIO));
    bytes.remove_prefix(*n);
    offset += *n;
  }
  return {};
}

Result<std::string> read_exact_at(SpoolFile& file, std::uint64_t offset, std::size_t length) {
  std::string out(length, '\0');
  std::size_t done = 0;
  while (done < length) {
    auto n = file.read_at(offset + done, out.data() + done, length - done);
    if (!n) return fail(std::move(n.error()));
    if (*n == 0) return fail(Error("failed to fill whole buffer", ErrorKind::kIo));
    done += *n;
  }
  return out;
}

Result<std::string> read_whole(SpoolFileSystem& fs, const fs::path& path, std::uint64_t max_bytes) {
  auto file = fs.open(path, OpenMode::kRead);
  if (!file) return fail(std::move(file.error()));
  auto size = (*file)->size();
  if (!size) return fail(std::move(size.error()));
  if (*size > max_bytes) return fail(os_error(EFBIG));
  std::string out;
  char buf[16384];
  for (;;) {
    auto n = (*file)->read_at(out.size(), buf, sizeof buf);
    if (!n) return fail(std::move(n.error()));
    if (*n == 0) break;
    // The file may grow while it is read.
    if (out.size() + *n > max_bytes) return fail(os_error(EFBIG));
    out.append(buf, *n);
  }
  return out;
}

}  // namespace orvit::spool_io
