#include "localui/local_audio.hpp"

#include <charconv>

#include "audio/wav.hpp"
#include "common/async_runtime.hpp"
#include "common/text.hpp"
#include "localui/file_span_source.hpp"
#include "localui/local_files.hpp"

namespace orvit::localui {

namespace {

using audio_engine::kWavHeaderBytes;

std::optional<std::uint64_t> parse_decimal(std::string_view digits) {
  digits = text::trim(digits);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

bool is_visible_ascii(std::string_view value) {
  for (const unsigned char c : value) {
    if (!(c == '\t' || (c >= 0x20 && c < 0x7f))) return false;
  }
  return true;
}

// What the blocking step found: the answer's status and span, the open file and its first piece.
struct OpenedAudio {
  int status = 404;
  std::uint64_t length = 0;
  std::uint64_t offset = 0;
  std::uint64_t span = 0;
  std::shared_ptr<local_files::OwnedFd> file;
  std::string first_piece;
};

// Where the answer's file steps run: on the blocking pool, where they may wait for the disk, or first on the
// runtime worker, where they must not.
enum class DiskWait { kAllowed, kNever };

// The blocking steps of an answer. With DiskWait::kNever none when a step would have to wait or fails: the blocking
// pool then does them all again, so the answer is the same whatever the caches held.
std::optional<OpenedAudio> open_audio(const std::filesystem::path& path, const std::optional<std::string>& range,
                                      DiskWait wait) {
  const bool may_wait = wait == DiskWait::kAllowed;
  const auto unless_cached = [may_wait](OpenedAudio out) {
    return may_wait ? std::optional<OpenedAudio>(std::move(out)) : std::nullopt;
  };
  const auto read_first = [may_wait](int fd, std::uint64_t offset, std::uint64_t count) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count, kMaxBodyPiece));
    return may_wait ? local_files::read_at(fd, offset, n) : local_files::read_cached_at(fd, offset, n);
  };
  OpenedAudio out;
  auto fd = may_wait ? local_files::open_regular_for_reading(path) : local_files::open_cached_regular_for_reading(path);
  if (!fd) return unless_cached(std::move(out));
  auto length = local_files::file_length(fd->get());
  if (!length) return unless_cached(std::move(out));
  if (*length <= kWavHeaderBytes) return out;
  out.length = *length;
  out.file = std::make_shared<local_files::OwnedFd>(std::move(*fd));
  if (range) {
    const auto span = parse_local_byte_range(*range, out.length);
    if (!span) {
      out.status = 416;
      return out;
    }
    const std::uint64_t count = span->second - span->first + 1;
    auto first = read_first(out.file->get(), span->first, count);
    if (first && !first->empty()) {
      out.status = 206;
      out.offset = span->first;
      out.span = count;
      out.first_piece = std::move(*first);
      return out;
    }
    if (!may_wait) return std::nullopt;
  }
  auto first = read_first(out.file->get(), 0, out.length);
  if (!first || first->empty()) return unless_cached(OpenedAudio{});
  out.status = 200;
  out.span = out.length;
  out.first_piece = std::move(*first);
  return out;
}

}  // namespace

std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_local_byte_range(std::string_view value,
                                                                              std::uint64_t length) {
  if (length == 0) return std::nullopt;
  value = text::trim(value);
  if (!value.starts_with("bytes=")) return std::nullopt;
  value.remove_prefix(6);
  value = text::trim(value.substr(0, value.find(',')));
  const auto dash = value.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view before = text::trim(value.substr(0, dash));
  const std::string_view after = text::trim(value.substr(dash + 1));
  if (!before.empty()) {
    const auto start = parse_decimal(before);
    if (!start || *start >= length) return std::nullopt;
    std::uint64_t end = length - 1;
    if (!after.empty()) {
      const auto asked = parse_decimal(after);
      if (!asked) return std::nullopt;
      end = std::min(*asked, length - 1);
    }
    if (end < *start) return std::nullopt;
    return std::pair{*start, end};
  }
  const auto count = parse_decimal(after);
  if (!count || *count == 0) return std::nullopt;
  return std::pair{*count > length ? 0 : length - *count, length - 1};
}

std::optional<std::string> visible_range_header(const HeaderList& headers) {
  const auto value = headers.first("range");
  if (!value || !is_visible_ascii(*value)) return std::nullopt;
  return std::string(*value);
}

std::string attachment_disposition(std::string_view file_name) {
  return "attachment; filename=\"" + std::string(file_name) + "\"";
}

asio::awaitable<HttpResponse> serve_local_audio_file(std::shared_ptr<AsyncRuntime> runtime, std::filesystem::path path,
                                                     std::optional<std::string> range,
                                                     std::optional<std::string> download_name) {
  // A file in the page cache is answered without the hop to the blocking pool, which costs more than the read.
  std::optional<OpenedAudio> cached = open_audio(path, range, DiskWait::kNever);
  if (!cached) {
    cached = co_await run_blocking(runtime->blocking_pool(),
                                   [&path, &range] { return open_audio(path, range, DiskWait::kAllowed); });
  }
  OpenedAudio& opened = *cached;
  if (opened.status == 404) co_return HttpResponse::empty(404);
  if (opened.status == 416) {
    HttpResponse res = HttpResponse::empty(416);
    res.headers.emplace_back("Content-Range", "bytes */" + std::to_string(opened.length));
    co_return res;
  }
  HttpResponse res;
  res.status = opened.status;
  res.content_type = "audio/wav";
  res.headers.emplace_back("Accept-Ranges", "bytes");
  if (opened.status == 206) {
    res.headers.emplace_back("Content-Range", "bytes " + std::to_string(opened.offset) + "-" +
                                                  std::to_string(opened.offset + opened.span - 1) + "/" +
                                                  std::to_string(opened.length));
  }
  if (download_name) res.headers.emplace_back("Content-Disposition", attachment_disposition(*download_name));
  res.body_length = opened.span;
  res.body_source = file_span_source(std::move(runtime), std::move(opened.file), opened.offset, opened.span,
                                     std::move(opened.first_piece));
  co_return res;
}

}  // namespace orvit::localui
