#pragma once
// The file of one import on its way to the cloud: staged in the temporary directory as
// "orvit-import-{32 hex}-{cleaned name}", owner-only and created exclusively, and removed on every way out of
// the request. The title part's text decoding lives here too.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/api_client.hpp"
#include "common/error.hpp"
#include "localui/local_files.hpp"
#include "runtime/desktop_runtime.hpp"

namespace orvit::localui {

// The longest text part read as text; a longer one counts as unreadable.
inline constexpr std::size_t kMaxImportTextPartBytes = 2 * 1024 * 1024;

// A picked file's name as staged: only ASCII letters, digits, "-", "." and "_" kept, its last 209 bytes (so the
// staged name fits 255 bytes and keeps the extension that tells the upload its type), "audio.wav" when nothing
// is left.
std::string clean_import_file_name(std::string_view file_name);

// A text part's bytes as UTF-8: a byte-order mark decides first (UTF-8, UTF-16 LE or BE), else the charset of
// the part's Content-Type, else UTF-8; bytes that do not decode become U+FFFD.
std::string decode_import_text_part(std::string_view bytes, std::string_view content_type);

// A staged import file, removed when dropped. Blocking calls (file I/O): run them on the blocking pool.
class StagedImportFile {
 public:
  // Creates "orvit-import-{32 hex}-{cleaned}" in `temp_dir` with O_CREAT | O_EXCL | O_NOFOLLOW, mode 0600.
  static Result<StagedImportFile> create(const std::filesystem::path& temp_dir, std::string_view cleaned_name);
  StagedImportFile(StagedImportFile&& other) noexcept;
  StagedImportFile& operator=(StagedImportFile&& other) noexcept;
  StagedImportFile(const StagedImportFile&) = delete;
  StagedImportFile& operator=(const StagedImportFile&) = delete;
  ~StagedImportFile();

  const std::filesystem::path& path() const { return path_; }
  // The file for the upload: its path, pinned to the file created here, so a name swapped meanwhile in a shared
  // temporary directory (a link to another file, another file renamed over it) fails the upload.
  cloud::UploadSource upload_source() const { return cloud::UploadSource(path_, identity_); }
  Status write(std::string_view bytes);
  // Closes the file (the upload opens it again); it stays on disk until the object is dropped.
  void close();

 private:
  StagedImportFile(std::filesystem::path path, local_files::OwnedFd fd, cloud::FileIdentity identity)
      : path_(std::move(path)), fd_(std::move(fd)), identity_(identity) {}
  void remove();

  std::filesystem::path path_;
  local_files::OwnedFd fd_;
  cloud::FileIdentity identity_;
};

// Owned by an import from the moment its upload starts until the request ends, however it ends (a client that
// goes away included). Dropping it removes the staged file, empties the upload progress view and syncs the
// overlays.
class ImportCleanupGuard {
 public:
  ImportCleanupGuard(DesktopRuntime runtime, StagedImportFile file)
      : runtime_(std::move(runtime)), file_(std::move(file)) {}
  ImportCleanupGuard(const ImportCleanupGuard&) = delete;
  ImportCleanupGuard& operator=(const ImportCleanupGuard&) = delete;
  ~ImportCleanupGuard();

  cloud::UploadSource upload_source() const { return file_->upload_source(); }

 private:
  DesktopRuntime runtime_;
  std::optional<StagedImportFile> file_;
};

}  // namespace orvit::localui
