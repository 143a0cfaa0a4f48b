#include "localui/export_formats.hpp"

#include <array>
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

// "type/subtype" of a Content-Type, lower-cased, parameters dropped.
std::string media_type_of(std::string_view content_type) {
  return text::ascii_lower(text::trim(content_type.substr(0, content_type.find(';'))));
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
  const std::string media = media_type_of(reply_type);
  if (f != nullptr) {
    for (const auto allowed : f->types) {
      const bool matches = allowed == "audio/*" ? is_media_type_under(media, "audio") : allowed == media;
      if (matches) return std::string(reply_type);
    }
  }
  return std::string(kOctetStream);
}

std::string audio_content_type(std::string_view reply_type) {
  if (text::trim(reply_type).empty()) return "audio/mpeg";
  const std::string media = media_type_of(reply_type);
  if (is_media_type_under(media, "audio") || is_media_type_under(media, "video")) return std::string(reply_type);
  return std::string(kOctetStream);
}

void confine_cloud_body(HttpResponse& res) {
  res.headers.emplace_back("X-Content-Type-Options", "nosniff");
  res.headers.emplace_back("Content-Security-Policy", "sandbox");
}

}  // namespace orvit::localui
