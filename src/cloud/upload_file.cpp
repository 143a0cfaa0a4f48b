#include "cloud/upload_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace orvit::cloud::detail {

Result<UploadFile> UploadFile::open(const std::filesystem::path& path, const std::optional<FileIdentity>& pinned) {
  // Non-blocking, so a FIFO in place of the file cannot hang the open; only regular files are read.
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (pinned ? O_NOFOLLOW : 0);
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0 && pinned && errno == ELOOP) return fail(Error("The file to upload was replaced", ErrorKind::kIo));
  if (fd < 0) return fail(errno_error("Failed opening " + path.string(), errno));
  UploadFile file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(errno_error("Failed inspecting " + path.string(), errno));
  if (!S_ISREG(st.st_mode)) return fail(Error("Not a regular file: " + path.string(), ErrorKind::kIo));
  if (pinned && *pinned != FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}) {
    return fail(Error("The file to upload was replaced", ErrorKind::kIo));
  }
  return file;
}

Result<std::uint64_t> UploadFile::size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return fail(errno_error("Failed inspecting the file", errno));
  return static_cast<std::uint64_t>(st.st_size);
}

int UploadFile::release() { return std::exchange(fd_, -1); }

UploadFile::UploadFile(UploadFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

UploadFile& UploadFile::operator=(UploadFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UploadFile::~UploadFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::string> UploadFile::read_at(std::uint64_t offset, std::size_t length) const {
  std::string bytes(length, '\0');
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n = ::pread(fd_, bytes.data() + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_error("Failed reading the file", errno));
    }
    if (n == 0) return fail(Error("The file ended before the expected length", ErrorKind::kIo));
    done += static_cast<std::size_t>(n);
  }
  return bytes;
}

Result<std::uint64_t> file_size(const std::filesystem::path& path, const std::optional<FileIdentity>& pinned) {
  struct stat st {};
  if (pinned) {
    auto file = UploadFile::open(path, pinned);
    if (!file) return fail(std::move(file.error()));
    return file->size();
  }
  if (::stat(path.c_str(), &st) != 0) return fail(errno_error("Failed inspecting " + path.string(), errno));
  if (!S_ISREG(st.st_mode)) return fail(Error("Not a regular file: " + path.string(), ErrorKind::kIo));
  return static_cast<std::uint64_t>(st.st_size);
}

Result<std::string> read_file_prefix(const std::filesystem::path& path, const std::optional<FileIdentity>& pinned,
                                     std::size_t length) {
  auto file = UploadFile::open(path, pinned);
  if (!file) return fail(std::move(file.error()));
  return file->read_at(0, length);
}

}  // namespace orvit::cloud::detail
