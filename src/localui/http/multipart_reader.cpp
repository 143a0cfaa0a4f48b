#include "localui/http/multipart_reader.hpp"

#include <algorithm>
#include <functional>

#include "common/form_query.hpp"
#include "common/text.hpp"

namespace orvit::localui {

namespace {

constexpr std::size_t kMaxBoundaryBytes = 200;
// Blanks allowed between a boundary and its line end ("transport padding").
constexpr std::size_t kMaxPaddingBytes = 256;

bool has_control(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F;
  });
}

// One "key=value" parameter list of a header value (after its first ";"): keys lower-cased, quoted values
// unquoted with backslash escapes resolved. Calls `take(key, value)` for each.
template <class Take>
void for_each_parameter(std::string_view value, Take take) {
  const auto semi = value.find(';');
  if (semi == std::string_view::npos) return;
  value.remove_prefix(semi + 1);
  while (!value.empty()) {
    const auto eq = value.find_first_of("=;");
    if (eq == std::string_view::npos || value[eq] == ';') {
      value.remove_prefix(eq == std::string_view::npos ? value.size() : eq + 1);
      continue;
    }
    const std::string key = text::ascii_lower(text::trim(value.substr(0, eq)));
    value.remove_prefix(eq + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    std::string parsed;
    if (!value.empty() && value.front() == '"') {
      std::size_t i = 1;
      for (; i < value.size() && value[i] != '"'; ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        parsed += value[i];
      }
      value.remove_prefix(std::min(value.size(), i + 1));
      const auto next = value.find(';');
      value.remove_prefix(next == std::string_view::npos ? value.size() : next + 1);
    } else {
      const auto end = value.find(';');
      parsed = std::string(text::trim(value.substr(0, end)));
      value.remove_prefix(end == std::string_view::npos ? value.size() : end + 1);
    }
    take(key, std::move(parsed));
  }
}

// "UTF-8''percent-encoded" (RFC 5987) to text; none for another charset or bad encoding.
std::optional<std::string> decode_extended_value(std::string_view value) {
  const auto first = value.find('\'');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = value.find('\'', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  if (!text::iequals_ascii(value.substr(0, first), "utf-8")) return std::nullopt;
  return form_query::decode_strict(value.substr(second + 1), false);
}

}  // namespace

std::optional<std::string> multipart_boundary(std::string_view content_type) {
  const std::string_view media = text::trim(content_type.substr(0, content_type.find(';')));
  if (!text::iequals_ascii(media, "multipart/form-data")) return std::nullopt;
  std::optional<std::string> boundary;
  for_each_parameter(content_type, [&](const std::string& key, std::string value) {
    if (key == "boundary" && !boundary) boundary = std::move(value);
  });
  if (!boundary || boundary->empty() || boundary->size() > kMaxBoundaryBytes || has_control(*boundary)) {
    return std::nullopt;
  }
  return boundary;
}

MultipartReader::MultipartReader(std::string boundary) : delimiter_("\r\n--" + boundary) {}

void MultipartReader::feed(std::string_view bytes) {
  data_ = {};
  buffer_.erase(0, consumed_);
  consumed_ = 0;
  buffer_.append(bytes);
}

void MultipartReader::end_of_input() { ended_ = true; }

void MultipartReader::consume(std::size_t n) { consumed_ += n; }

MultipartReader::Kind MultipartReader::fail(std::string message) {
  state_ = State::kError;
  error_ = std::move(message);
  return Kind::kError;
}

MultipartReader::Kind MultipartReader::next() {
  switch (state_) {
    case State::kPreamble:
      return read_preamble();
    case State::kAfterBoundary:
      return read_after_boundary();
    case State::kHead:
      return read_head();
    case State::kBody:
      return read_body();
    case State::kDone:
      return Kind::kDone;
    case State::kError:
      return Kind::kError;
  }
  return Kind::kError;
}

MultipartReader::Kind MultipartReader::read_preamble() {
  const std::string_view p = pending();
  if (at_start_) {
    // The first delimiter may open the body without the line end that precedes every other one.
    const std::string_view bare = std::string_view(delimiter_).substr(2);
    if (p.size() < bare.size() && bare.starts_with(p) && !ended_) return Kind::kNeedMore;
    at_start_ = false;
    if (p.starts_with(bare)) {
      consume(bare.size());
      state_ = State::kAfterBoundary;
      return next();
    }
  }
  const auto found =
      std::search(p.begin(), p.end(), std::boyer_moore_horspool_searcher(delimiter_.begin(), delimiter_.end()));
  if (found != p.end()) {
    consume(static_cast<std::size_t>(found - p.begin()) + delimiter_.size());
    state_ = State::kAfterBoundary;
    return next();
  }
  if (ended_) return fail("no multipart boundary in the body");
  // Keep only what could still be the start of a delimiter.
  if (p.size() >= delimiter_.size()) consume(p.size() - (delimiter_.size() - 1));
  return Kind::kNeedMore;
}

MultipartReader::Kind MultipartReader::read_after_boundary() {
  const std::string_view p = pending();
  if (p.size() < 2) return ended_ ? fail("the body ended after a boundary") : Kind::kNeedMore;
  if (p.starts_with("--")) {
    state_ = State::kDone;
    buffer_.clear();
    consumed_ = 0;
    return Kind::kDone;
  }
  std::size_t i = 0;
  while (i < p.size() && (p[i] == ' ' || p[i] == '\t')) ++i;
  if (i > kMaxPaddingBytes) return fail("a boundary line is too long");
  if (p.size() - i < 2) return ended_ ? fail("the body ended after a boundary") : Kind::kNeedMore;
  if (p.substr(i, 2) != "\r\n") return fail("a boundary line holds more than the boundary");
  consume(i + 2);
  state_ = State::kHead;
  head_ = {};
  return next();
}

MultipartReader::Kind MultipartReader::read_head() {
  const std::string_view p = pending();
  std::size_t end;
  std::size_t skip;
  if (p.starts_with("\r\n")) {
    end = 0;
    skip = 2;
  } else {
    end = p.find("\r\n\r\n");
    if (end == std::string_view::npos) {
      if (p.size() > kMaxPartHeadBytes) return fail("a part head is too large");
      return ended_ ? fail("the body ended inside a part head") : Kind::kNeedMore;
    }
    skip = 4;
  }
  if (end > kMaxPartHeadBytes) return fail("a part head is too large");
  std::string_view lines = p.substr(0, end);
  while (!lines.empty()) {
    const auto eol = lines.find("\r\n");
    const std::string_view line = lines.substr(0, eol);
    lines.remove_prefix(eol == std::string_view::npos ? lines.size() : eol + 2);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return fail("a part header line has no name");
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = text::trim(line.substr(colon + 1));
    if (text::iequals_ascii(name, "content-type")) {
      head_.content_type = std::string(value);
    } else if (text::iequals_ascii(name, "content-disposition")) {
      std::optional<std::string> extended;
      for_each_parameter(value, [&](const std::string& key, std::string v) {
        if (key == "name" && !head_.name) head_.name = std::move(v);
        if (key == "filename" && !head_.file_name) head_.file_name = std::move(v);
        if (key == "filename*" && !extended) extended = decode_extended_value(v);
      });
      if (extended) head_.file_name = std::move(extended);
    }
  }
  consume(end + skip);
  state_ = State::kBody;
  return Kind::kPartBegin;
}

MultipartReader::Kind MultipartReader::read_body() {
  const std::string_view p = pending();
  const auto found =
      std::search(p.begin(), p.end(), std::boyer_moore_horspool_searcher(delimiter_.begin(), delimiter_.end()));
  if (found != p.end() && found == p.begin()) {
    consume(delimiter_.size());
    state_ = State::kAfterBoundary;
    return Kind::kPartEnd;
  }
  std::size_t take = static_cast<std::size_t>(found - p.begin());
  if (found == p.end()) {
    // Hold back what could be the start of the delimiter, unless nothing more can come.
    const std::size_t keep = ended_ ? 0 : delimiter_.size() - 1;
    if (p.size() <= keep || p.empty()) {
      if (!ended_) return Kind::kNeedMore;
      error_in_part_ = true;
      return fail("the body ended inside a part");
    }
    take = p.size() - keep;
  }
  data_ = p.substr(0, take);
  consume(take);
  return Kind::kData;
}

}  // namespace orvit::localui
