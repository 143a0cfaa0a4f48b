#pragma once
// Reading files for uploads (internal to src/cloud). Every call blocks on the disk: run it on the client's
// file-reading threads.

#include <cstdint>
#include <filesystem>
#include <string>

#include "cloud/http_types.hpp"
#include "common/error.hpp"

namespace orvit::cloud::detail {

// A file opened read-only for positioned reads. Move-only; closed by the destructor. One reader at a time.
class UploadFile {
 public:
  // Fails (kIo) with the operating system's reason, or when the path is not a regular file. With `pinned`, the last
  // step of the path must not be a link and the file must be that one ("The file to upload was replaced").
  static Result<UploadFile> open(const std::filesystem::path& path, const std::optional<FileIdentity>& pinned = {});
  UploadFile() = default;  // no file
  UploadFile(UploadFile&& other) noexcept;
  UploadFile& operator=(UploadFile&& other) noexcept;
  ~UploadFile();

  // The file's size now.
  Result<std::uint64_t> size() const;

  // Hands the descriptor over to the caller, who closes it; the object is left without a file.
  int release();

  // Exactly `length` bytes at `offset` (pread, no file position moved). The file ending early fails (kIo).
  Result<std::string> read_at(std::uint64_t offset, std::size_t length) const;

 private:
  explicit UploadFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The size of a regular file (following links unless `pinned`, then as UploadFile::open), or the operating
// system's reason (kIo).
Result<std::uint64_t> file_size(const std::filesystem::path& path, const std::optional<FileIdentity>& pinned = {});

// The first `length` bytes of the file at `path` (opened as UploadFile::open); a shorter file fails (kIo).
Result<std::string> read_file_prefix(const std::filesystem::path& path, const std::optional<FileIdentity>& pinned,
                                     std::size_t length);

}  // namespace orvit::cloud::detail
