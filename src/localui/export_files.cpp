#include "localui/export_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/file_system.hpp"
#include "common/text.hpp"
#include "common/uuid.hpp"

namespace orvit::localui {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxStemChars = 80;
constexpr std::size_t kMaxExtensionChars = 32;

bool is_replaced(char32_t cp) {
  if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) return true;
  switch (cp) {
    case U'"':
    case U'*':
    case U'/':
    case U':':
    case U'<':
    case U'>':
    case U'?':
    case U'\\':
    case U'|':
      return true;
    default:
      return false;
  }
}

std::string replace_unsafe_characters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t cp = text::decode_utf8(text, pos);
    if (is_replaced(cp)) {
      out += '-';
    } else {
      out.append(text.substr(start, pos - start));
    }
  }
  return out;
}

std::string_view trim_dots(std::string_view s) {
  while (!s.empty() && s.front() == '.') s.remove_prefix(1);
  while (!s.empty() && s.back() == '.') s.remove_suffix(1);
  return s;
}

// The longest prefix of `s` of at most `max_bytes` bytes that ends on a character boundary.
std::string_view cut_at_char_boundary(std::string_view s, std::size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  std::size_t pos = 0;
  std::size_t last = 0;
  while (pos < s.size()) {
    text::decode_utf8(s, pos);
    if (pos > max_bytes) break;
    last = pos;
  }
  return s.substr(0, last);
}

}  // namespace

std::string sanitize_desktop_export_stem(std::string_view title, std::string_view fallback) {
  const std::string replaced = replace_unsafe_characters(title);
  // Trimmed until nothing changes: one pass leaves "." of " . . .. ", a name the file manager hides.
  std::string_view trimmed = replaced;
  for (std::string_view before; before.size() != trimmed.size();) {
    before = trimmed;
    trimmed = text::trim(trim_dots(text::trim(trimmed)));
  }
  const std::string_view kept = text::take_chars(trimmed, kMaxStemChars);
  if (kept.empty()) return std::string(fallback);
  return std::string(kept);
}

std::string export_fallback_stem(std::string_view path_id) {
  return replace_unsafe_characters("transcript-" + std::string(text::take_chars(path_id, 16)));
}

std::string normalize_export_extension(std::string_view extension) {
  std::string_view s = text::trim(extension);
  while (!s.empty() && s.front() == '.') s.remove_prefix(1);
  std::string out;
  for (const char c : s) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum && out.size() < kMaxExtensionChars) out += c;
  }
  out = text::ascii_lower(out);
  return out.empty() ? std::string("txt") : out;
}

std::optional<std::string> file_name_extension(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || file_name == "..") return std::nullopt;
  return std::string(file_name.substr(dot + 1));
}

std::string download_candidate_name(std::string_view stem, std::string_view ext, unsigned n) {
  std::string suffix;
  if (n > kLastNumberedCandidate) {
    suffix = "-" + uuid::v4_simple();
  } else if (n > 0) {
    suffix = " (" + std::to_string(n) + ")";
  }
  suffix += ".";
  suffix += ext;
  const std::size_t budget = kMaxFileNameBytes > suffix.size() ? kMaxFileNameBytes - suffix.size() : 0;
  return std::string(cut_at_char_boundary(stem, budget)) + suffix;
}

fs::path allocate_collision_safe_download_path(const fs::path& folder, std::string_view stem,
                                               std::string_view extension) {
  const std::string ext = normalize_export_extension(extension);
  for (unsigned n = 0; n <= kLastNumberedCandidate; ++n) {
    fs::path candidate = folder / download_candidate_name(stem, ext, n);
    if (!local_files::entry_exists(candidate)) return candidate;
  }
  return folder / download_candidate_name(stem, ext, kLastNumberedCandidate + 1);
}

Result<ExportTempFile> ExportTempFile::create(const fs::path& folder) {
  fs::path path = folder / (".orvit-export-" + uuid::v4_simple() + ".tmp");
  auto fd = local_files::create_exclusive(path, 0666);
  if (!fd) return std::unexpected(std::move(fd.error()));
  return ExportTempFile(folder, std::move(path), std::move(*fd));
}

ExportTempFile::ExportTempFile(ExportTempFile&& other) noexcept
    : folder_(std::move(other.folder_)), path_(std::move(other.path_)), fd_(std::move(other.fd_)), done_(other.done_) {
  other.done_ = true;
}

ExportTempFile::~ExportTempFile() { discard(); }

Status ExportTempFile::write(std::string_view bytes) { return local_files::write_all(fd_.get(), bytes); }

void ExportTempFile::discard() {
  if (done_) return;
  done_ = true;
  fd_ = local_files::OwnedFd();
  ::unlink(path_.c_str());
}

Result<fs::path> ExportTempFile::publish(std::string_view stem, std::string_view extension) {
  (void)::fsync(fd_.get());
  fd_ = local_files::OwnedFd();
  const std::string ext = normalize_export_extension(extension);
  for (unsigned n = 0; n <= kLastNumberedCandidate + 1; ++n) {
    fs::path candidate = folder_ / download_candidate_name(stem, ext, n);
    if (n <= kLastNumberedCandidate && local_files::entry_exists(candidate)) continue;
    bool exists = false;
    auto renamed = local_files::rename_no_replace(path_, candidate, exists);
    if (renamed) {
      done_ = true;
      return candidate;
    }
    if (!exists) {
      discard();
      return std::unexpected(std::move(renamed.error()));
    }
  }
  discard();
  return std::unexpected(files::os_error(EEXIST));
}

}  // namespace orvit::localui
