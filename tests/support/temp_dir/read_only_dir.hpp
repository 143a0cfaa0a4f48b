#pragma once
// A directory made read-only for the test's lifetime, as a full or read-only data disk looks to the program:
// creating a file in it fails. Mode 0555 does this for an ordinary user; a test that runs as root (whom modes do
// not stop) also sets the immutable attribute, which stops root as well. Restored when this ends.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace orvit::testing_support {

class ReadOnlyDirectory {
 public:
  explicit ReadOnlyDirectory(std::filesystem::path dir) : dir_(std::move(dir)) {
    std::filesystem::permissions(dir_,
                                 std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                     std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::remove);
    if (!creates_fail()) set_immutable(true);
  }
  ~ReadOnlyDirectory() {
    set_immutable(false);
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  }
  ReadOnlyDirectory(const ReadOnlyDirectory&) = delete;
  ReadOnlyDirectory& operator=(const ReadOnlyDirectory&) = delete;

  // Whether creating a file in the directory fails now (check it in the test: a file system without the
  // attribute would leave the directory writable for root).
  bool creates_fail() const {
    const auto probe = dir_ / ".read-only-probe";
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return true;
    ::close(fd);
    ::unlink(probe.c_str());
    return false;
  }

 private:
  void set_immutable(bool on) const {
    const int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      (void)::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    ::close(fd);
  }

  std::filesystem::path dir_;
};

}  // namespace orvit::testing_support
