#include "localui/export_formats.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "common/text.hpp"
#include "localui/export_files.hpp"

namespace orvit::localui {

namespace {

constexpr std::string_view kOctetStream = "application/octet-stream";

struct ExportFormat {
  std::string_view name;
  std::vector<std::string_view> extensions;  // the first is the default
  std::vector<std::string_view> types;       // "audio/*" stands for every audio type
};

const std::array<ExportFormat, 8>& formats() {
  static const std::array<ExportFormat, 8> table = {{
      {"md", {"md"}, {"text/markdown", "text/plain"}},
      {"docx", {"docx"}, {"application/vnd.openxmlformats-officedocument.wordprocessingml.document"}},
      {"srt", {"srt"}, {"application/x-subrip", "text/plain"}},
      {"vtt", {"vtt"}, {"text/vtt"}},
      {"txt", {"txt"}, {"text/plain"}},
      {"csv", {"csv"}, {"text/csv"}},
      {"json", {"json"}, {"application/json"}},
      {"audio", {"mp3", "m4a", "wav", "ogg", "webm"}, {"audio/*", "video/webm"}},
  }};
  return table;
}

const ExportFormat* find_format(std::string_view name) {
  const std::string wanted = text::ascii_lower(text::trim(name));
  for (const auto& f : formats()) {
    if (f.name == wanted) return &f;
  }
  return nullptr;
}

// RFC 9110 token characters.
bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_token_char); }

// The one "type/subtype" of a Content-Type, lower-cased, parameters dropped; none when the value is a list (a
// browser would take its last member) or the type is not two tokens around one "/".
std::optional<std::string> media_type_of(std::string_view content_type) {
  if (content_type.find(',') != std::string_view::npos) return std::nullopt;
  const std::string_view media = text::trim(content_type.substr(0, content_type.find(';')));
  const auto slash = media.find('/');
  if (slash == std::string_view::npos || !is_token(media.substr(0, slash)) || !is_token(media.substr(slash + 1))) {
    return std::nullopt;
  }
  return text::ascii_lower(media);
}

bool is_media_type_under(std::string_view media_type, std::string_view top) {
  return media_type.size() > top.size() + 1 && media_type.starts_with(top) && media_type[top.size()] == '/';
}

}  // namespace

std::string export_extension(std::string_view reply_file_name, std::string_view format) {
  const ExportFormat* f = find_format(format);
  if (f == nullptr) return "txt";
  if (const auto ext = file_name_extension(reply_file_name)) {
    const std::string wanted = text::ascii_lower(*ext);
    for (const auto allowed : f->extensions) {
      if (allowed == wanted) return wanted;
    }
  }
  return std::string(f->extensions.front());
}

std::string export_content_type(std::string_view reply_type, std::string_view format) {
  const ExportFormat* f = find_format(format);
  const auto media = media_type_of(reply_type);
  if (f != nullptr && media) {
    for (const auto allowed : f->types) {
      const bool matches = allowed == "audio/*" ? is_media_type_under(*media, "audio") : allowed == *media;
      if (matches) return *media;
    }
  }
  return std::string(kOctetStream);
}

std::string audio_content_type(std::string_view reply_type) {
  if (text::trim(reply_type).empty()) return "audio/mpeg";
  const auto media = media_type_of(reply_type);
  if (media && (is_media_type_under(*media, "audio") || is_media_type_under(*media, "video"))) return *media;
  return std::string(kOctetStream);
}

void confine_cloud_body(HttpResponse& res) {
  res.headers.emplace_back("X-Content-Type-Options", "nosniff");
  res.headers.emplace_back("Content-Security-Policy", "sandbox; default-src 'none'");
}

}  // namespace orvit::localui
