#pragma once
// Export files in the downloads folder: the file stem from a meeting title, collision-free final names, and the
// save itself, written under ".orvit-export-{32 hex}.tmp" and moved to its final name only when complete, never
// over an existing file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "localui/local_files.hpp"

namespace orvit::localui {

// The longest final file name the file systems we write to accept, in bytes.
inline constexpr std::size_t kMaxFileNameBytes = 255;

// A file stem from a title: every control character (U+0000 to U+001F, U+007F to U+009F) and each of
// `"*/:<>?\|` becomes "-"; white space, then dots, then white space are trimmed from both ends, again until
// nothing changes (so a title of dots and blanks leaves nothing); the first 80 characters are kept; `fallback`
// when nothing is left.
std::string sanitize_desktop_export_stem(std::string_view title, std::string_view fallback);

// The stem used when a title gives none: "transcript-" and the first 16 characters of the path id, with the
// title's character replacement, so an id never puts a separator into a file name.
std::string export_fallback_stem(std::string_view path_id);

// An extension as saved: white space trimmed, leading dots dropped, only ASCII letters and digits kept (so
// "tar.gz" gives "targz"), lower-cased, at most 32 characters; "txt" when nothing is left.
std::string normalize_export_extension(std::string_view extension);

// The extension of a file name as a path library sees it: the text after the last ".", none when there is no dot
// or the only dot starts the name (".bashrc"); "" for a name ending in ".".
std::optional<std::string> file_name_extension(std::string_view file_name);

// Candidate `n` of a final name, all cut at a character boundary of the stem so the name fits 255 bytes: n = 0 is
// "{stem}.{ext}", n = 1..9999 "{stem} ({n}).{ext}", any larger n "{stem}-{32 hex of a new UUID v4}.{ext}". `ext`
// must already be normalized.
std::string download_candidate_name(std::string_view stem, std::string_view ext, unsigned n);
inline constexpr unsigned kLastNumberedCandidate = 9999;

// The first candidate name in `folder` for which no file system entry exists (the UUID form is not tested).
// Blocking (lstat calls).
std::filesystem::path allocate_collision_safe_download_path(const std::filesystem::path& folder, std::string_view stem,
                                                            std::string_view extension);

// A file being written in the downloads folder under ".orvit-export-{32 hex}.tmp" (created exclusively, never
// through a link). Every way out but publish() removes it. Blocking calls: run them on the blocking pool; the
// destructor's removal is one unlink, the safety net for an abandoned request.
class ExportTempFile {
 public:
  static Result<ExportTempFile> create(const std::filesystem::path& folder);
  ExportTempFile(ExportTempFile&& other) noexcept;
  ExportTempFile& operator=(ExportTempFile&&) = delete;
  ~ExportTempFile();

  int fd() const { return fd_.get(); }
  const std::filesystem::path& path() const { return path_; }
  Status write(std::string_view bytes);

  // Syncs the contents (a failure is ignored), closes the file and renames it to the first free candidate name of
  // `stem` and `extension` (normalized here), never replacing an entry: a name taken between the check and the
  // rename moves on to the next candidate. Returns the final path. On failure the temporary file is removed.
  Result<std::filesystem::path> publish(std::string_view stem, std::string_view extension);
  // Removes the temporary file now.
  void discard();

 private:
  ExportTempFile(std::filesystem::path folder, std::filesystem::path path, local_files::OwnedFd fd)
      : folder_(std::move(folder)), path_(std::move(path)), fd_(std::move(fd)) {}

  std::filesystem::path folder_;
  std::filesystem::path path_;
  local_files::OwnedFd fd_;
  bool done_ = false;
};

}  // namespace orvit::localui
