// Reading multipart/form-data bodies as the service would.

#include <string_view>

#include "common/text.hpp"
#include "fake_cloud/fake_cloud_server.hpp"

namespace orvit::fake_cloud {

namespace {

// The value of `key="..."` in a Content-Disposition header.
std::optional<std::string> disposition_param(std::string_view header, std::string_view key) {
  const std::string needle = std::string(key) + "=\"";
  for (std::size_t at = header.find(needle); at != std::string_view::npos; at = header.find(needle, at + 1)) {
    if (at > 0 && header[at - 1] != ' ' && header[at - 1] != ';') continue;
    const std::size_t start = at + needle.size();
    const std::size_t end = header.find('"', start);
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(header.substr(start, end - start));
  }
  return std::nullopt;
}

std::optional<FormPart> parse_part(std::string_view raw) {
  const std::size_t head_end = raw.find("\r\n\r\n");
  if (head_end == std::string_view::npos) return std::nullopt;
  FormPart part;
  std::string_view head = raw.substr(0, head_end);
  part.data = std::string(raw.substr(head_end + 4));
  while (!head.empty()) {
    const std::size_t line_end = head.find("\r\n");
    const std::string_view line = head.substr(0, line_end);
    head = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string name = text::ascii_lower(line.substr(0, colon));
    const std::string_view value = text::trim(line.substr(colon + 1));
    if (name == "content-disposition") {
      part.name = disposition_param(value, "name").value_or("");
      part.filename = disposition_param(value, "filename");
    } else if (name == "content-type") {
      part.content_type = std::string(value);
    }
  }
  return part;
}

}  // namespace

std::vector<FormPart> parse_multipart(const RecordedRequest& request) {
  const std::string content_type = request.header("Content-Type").value_or("");
  const std::size_t at = content_type.find("boundary=");
  if (!text::starts_with(content_type, "multipart/form-data") || at == std::string::npos) return {};
  std::string boundary = content_type.substr(at + 9);
  if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"') {
    boundary = boundary.substr(1, boundary.size() - 2);
  }
  const std::string delimiter = "--" + boundary;
  const std::string_view body = request.body;
  std::vector<FormPart> parts;
  std::size_t pos = body.find(delimiter);
  while (pos != std::string_view::npos) {
    const std::size_t start = pos + delimiter.size();
    if (body.substr(start, 2) == "--") break;  // the closing delimiter
    const std::size_t next = body.find("\r\n" + delimiter, start);
    if (next == std::string_view::npos || body.substr(start, 2) != "\r\n") break;
    if (auto part = parse_part(body.substr(start + 2, next - start - 2))) parts.push_back(std::move(*part));
    pos = next + 2;
  }
  return parts;
}

}  // namespace orvit::fake_cloud
