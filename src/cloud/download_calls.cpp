// Transcript export and audio downloads on the download client, with their own workspace scoping, and the file
// name of a Content-Disposition header.

#include <fmt/format.h>

#include <boost/asio/use_awaitable.hpp>
#include <boost/url/pct_string_view.hpp>

#include "cloud/api_client.hpp"
#include "cloud/call_helpers.hpp"
#include "cloud/url.hpp"
#include "common/text.hpp"

namespace orvit::cloud {

namespace {

// An error page is read for its message only; the rest is dropped.
constexpr std::size_t kErrorBodyLimit = 64 * 1024;

// skip_org wins; then an explicit org id ("personal" means none, blank means the setting); then the setting.
std::optional<std::string> download_workspace(const CloudSettings& settings, const std::optional<std::string>& org_id,
                                              bool skip_org) {
  if (skip_org) return std::nullopt;
  if (org_id) {
    const std::string_view trimmed = text::trim(*org_id);
    if (text::iequals_ascii(trimmed, "personal")) return std::nullopt;
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return detail::workspace_of(settings.active_org_id);
}

std::string workspace_query(const std::optional<std::string>& workspace) {
  return workspace ? "orgId=" + percent_encode(*workspace) : std::string("skipOrg=1");
}

Result<HttpRequest> download_request(const CloudSettings& settings, const std::string& path,
                                     const std::optional<std::string>& workspace, std::string_view sentence) {
  if (auto ok = check_path_segments(path); !ok) return fail(detail::with_call_context(std::move(ok.error()), sentence));
  HttpRequest request;
  request.url = cloud_url(settings.server_url, path);
  if (auto ok = detail::attach_auth(request, settings); !ok) {
    return fail(detail::with_call_context(std::move(ok.error()), sentence));
  }
  if (auto ok = detail::attach_workspace(request, workspace); !ok) {
    return fail(detail::with_call_context(std::move(ok.error()), sentence));
  }
  return request;
}

std::optional<std::uint64_t> content_length_of(const HttpHead& head) { return head.content_length; }

std::string header_or(const HttpHead& head, std::string_view name, std::string_view fallback) {
  const std::string* value = head.header(name);
  return value != nullptr ? *value : std::string(fallback);
}

std::optional<std::string> optional_header(const HttpHead& head, std::string_view name) {
  const std::string* value = head.header(name);
  if (value == nullptr) return std::nullopt;
  return *value;
}

Task<std::string> error_body_text(BodyStream& body) {
  auto text = co_await body.read_all(kErrorBodyLimit);
  co_return text ? text::to_valid_utf8(*text) : std::string();
}

std::string audio_extension(std::string_view content_type) {
  const std::string lower = text::ascii_lower(content_type);
  if (text::contains(lower, "wav")) return "wav";
  if (text::contains(lower, "mp4") || text::contains(lower, "m4a")) return "m4a";
  if (text::contains(lower, "ogg")) return "ogg";
  if (text::contains(lower, "webm")) return "webm";
  return "mp3";
}

// Removes NUL, "/", "\" and every other control character: the name becomes a file name and later a header value.
std::string strip_unsafe(std::string_view name) {
  std::string out;
  for (const char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || b < 0x20 || b == 0x7F) continue;
    out += c;
  }
  return out;
}

std::string_view strip_quotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

std::optional<std::string> percent_decode_utf8(std::string_view s) {
  auto encoded = boost::urls::make_pct_string_view(s);
  if (!encoded) return std::nullopt;
  std::string decoded = encoded->decode();
  if (!text::is_valid_utf8(decoded)) return std::nullopt;
  return decoded;
}

std::vector<std::string_view> disposition_parts(std::string_view value) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto end = value.find(';');
    parts.push_back(text::trim(value.substr(0, end)));
    if (end == std::string_view::npos) return parts;
    value.remove_prefix(end + 1);
  }
}

}  // namespace

std::optional<std::string> parse_disposition_filename(std::string_view header_value) {
  const auto parts = disposition_parts(header_value);
  for (std::string_view part : parts) {
    if (!part.starts_with("filename*=") && !part.starts_with("FILENAME*=")) continue;
    std::string_view rest = strip_quotes(text::trim(part.substr(10)));
    if (rest.starts_with("UTF-8''") || rest.starts_with("utf-8''")) rest.remove_prefix(7);
    auto decoded = percent_decode_utf8(rest);
    if (!decoded) continue;
    std::string name = strip_unsafe(*decoded);
    if (!text::trim(name).empty()) return name;
  }
  for (std::string_view part : parts) {
    if (!part.starts_with("filename=") && !part.starts_with("FILENAME=")) continue;
    std::string name = strip_unsafe(strip_quotes(text::trim(part.substr(9))));
    if (!text::trim(name).empty()) return name;
  }
  return std::nullopt;
}

Task<Result<ExportDownload>> OrvitDesktopApiClient::download_transcript_export(CloudSettings settings, std::string id,
                                                                               std::string format,
                                                                               std::optional<std::string> org_id,
                                                                               bool skip_org) const {
  static constexpr std::string_view kSentence = "Export download failed";
  const auto workspace = download_workspace(settings, org_id, skip_org);
  const std::string path = fmt::format("/api/transcripts/{}/export?format={}&{}", encode_id(id), percent_encode(format),
                                       workspace_query(workspace));
  auto request = download_request(settings, path, workspace, kSentence);
  if (!request) co_return fail(std::move(request.error()));
  auto reply = co_await download_http.open(std::move(*request));
  if (!reply) co_return fail(detail::with_call_context(std::move(reply.error()), kSentence));
  if (!reply->head.is_success()) {
    const std::string body = co_await error_body_text(reply->body);
    co_return fail(detail::refusal(reply->head.status, body));
  }
  ExportDownload out;
  out.status = reply->head.status;
  out.content_type = header_or(reply->head, "Content-Type", "text/plain; charset=utf-8");
  out.content_length = content_length_of(reply->head);
  auto name = parse_disposition_filename(header_or(reply->head, "Content-Disposition", ""));
  if (!name) {
    // The id and format come from the caller's request; the same rule as for a sent name keeps the result a plain
    // file name that is safe in a response header.
    const std::string extension = text::iequals_ascii(format, "audio") ? audio_extension(out.content_type) : format;
    name = strip_unsafe(fmt::format("transcript-{}.{}", id, extension));
  }
  out.filename = std::move(*name);
  out.body = std::move(reply->body);
  co_return out;
}

Task<Result<AudioFetch>> OrvitDesktopApiClient::fetch_transcript_audio(CloudSettings settings, std::string id,
                                                                       std::optional<std::string> org_id, bool skip_org,
                                                                       std::optional<std::string> range) const {
  static constexpr std::string_view kSentence = "Audio fetch failed";
  const auto workspace = download_workspace(settings, org_id, skip_org);
  const std::string path =
      fmt::format("/api/transcripts/{}/audio?compat=mp3&{}", encode_id(id), workspace_query(workspace));
  auto request = download_request(settings, path, workspace, kSentence);
  if (!request) co_return fail(std::move(request.error()));
  if (range && !range->empty()) {
    if (has_control_chars(*range)) {
      co_return fail(
          Error("The byte range holds control characters", ErrorKind::kTransport).context(std::string(kSentence)));
    }
    request->header("Range", *range);
  }
  auto reply = co_await download_http.open(std::move(*request));
  if (!reply) co_return fail(detail::with_call_context(std::move(reply.error()), kSentence));
  const int status = reply->head.status;
  // 416 (a range past the end) is an answer for the audio element, which learns the length from it.
  if (status >= 400 && status != 416) {
    const std::string body = co_await error_body_text(reply->body);
    const Error refused = detail::refusal(status, body);
    co_return fail(Error(fmt::format("Audio unavailable (HTTP {}): {}", status, refused.message()),
                         ErrorKind::kHttpStatus, status));
  }
  AudioFetch out;
  out.status = status;
  out.content_type = header_or(reply->head, "Content-Type", "audio/mpeg");
  out.content_length = content_length_of(reply->head);
  out.content_range = optional_header(reply->head, "Content-Range");
  out.accept_ranges = optional_header(reply->head, "Accept-Ranges");
  out.body = std::move(reply->body);
  co_return out;
}

}  // namespace orvit::cloud
