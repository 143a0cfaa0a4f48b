#include "localui/import_staging.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "cloud/charset.hpp"
#include "common/file_system.hpp"
#include "common/text.hpp"
#include "common/uuid.hpp"

namespace orvit::localui {

namespace {

// "orvit-import-" + 32 hex digits + "-": 46 of the 255 bytes a file name may have.
constexpr std::size_t kMaxCleanedNameBytes = 255 - 46;

bool kept_in_name(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

}  // namespace

std::string clean_import_file_name(std::string_view file_name) {
  std::string out;
  for (const char c : file_name) {
    if (kept_in_name(c)) out += c;
  }
  if (out.empty()) return "audio.wav";
  if (out.size() > kMaxCleanedNameBytes) out.erase(0, out.size() - kMaxCleanedNameBytes);
  return out;
}

std::string decode_import_text_part(std::string_view bytes, std::string_view content_type) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return text::to_valid_utf8(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) return cloud::decode_reply_text(bytes.substr(2), "text/plain; charset=UTF-16LE");
  if (bytes.starts_with("\xFE\xFF")) return cloud::decode_reply_text(bytes.substr(2), "text/plain; charset=UTF-16BE");
  return cloud::decode_reply_text(bytes, content_type);
}

Result<StagedImportFile> StagedImportFile::create(const std::filesystem::path& temp_dir,
                                                  std::string_view cleaned_name) {
  std::filesystem::path path = temp_dir / ("orvit-import-" + uuid::v4_simple() + "-" + std::string(cleaned_name));
  auto fd = local_files::create_exclusive(path, 0600);
  if (!fd) return std::unexpected(std::move(fd.error()));
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) {
    const int error = errno;
    ::unlink(path.c_str());
    return std::unexpected(files::os_error(error));
  }
  const cloud::FileIdentity identity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return StagedImportFile(std::move(path), std::move(*fd), identity);
}

StagedImportFile::StagedImportFile(StagedImportFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::move(other.fd_)), identity_(other.identity_) {
  other.path_.clear();
}

StagedImportFile& StagedImportFile::operator=(StagedImportFile&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::move(other.path_);
    fd_ = std::move(other.fd_);
    identity_ = other.identity_;
    other.path_.clear();
  }
  return *this;
}

StagedImportFile::~StagedImportFile() { remove(); }

Status StagedImportFile::write(std::string_view bytes) { return local_files::write_all(fd_.get(), bytes); }

void StagedImportFile::close() { fd_ = local_files::OwnedFd(); }

void StagedImportFile::remove() {
  fd_ = local_files::OwnedFd();
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

ImportCleanupGuard::~ImportCleanupGuard() {
  file_.reset();
  runtime_.state->with([](RuntimeMutableState& s) { s.upload_progress = UploadProgressView{}; });
  runtime_.sync_overlay_windows_and_broadcast();
}

}  // namespace orvit::localui
