#include "cloud/charset.hpp"

#include <iconv.h>

#include <cerrno>
#include <optional>

#include "common/text.hpp"

namespace orvit::cloud {

namespace {

// The charset parameter of a media type, lower-cased and unquoted; empty when there is none.
std::string charset_of(std::string_view content_type) {
  const std::string lower = text::ascii_lower(content_type);
  std::size_t pos = 0;
  while ((pos = lower.find(';', pos)) != std::string::npos) {
    ++pos;
    std::string_view param = text::trim(std::string_view(lower).substr(pos));
    const auto end = param.find(';');
    param = text::trim(param.substr(0, end));
    if (!param.starts_with("charset")) continue;
    param.remove_prefix(7);
    param = text::trim(param);
    if (!param.starts_with('=')) continue;
    param.remove_prefix(1);
    param = text::trim(param);
    if (param.size() >= 2 && param.front() == '"' && param.back() == '"') param = param.substr(1, param.size() - 2);
    return std::string(param);
  }
  return {};
}

class Iconv {
 public:
  explicit Iconv(const std::string& from) : cd_(iconv_open("UTF-8", from.c_str())) {}
  ~Iconv() {
    if (valid()) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts all of `in`; a byte that cannot be converted becomes U+FFFD and is skipped.
  std::string convert(std::string_view in) {
    std::string out;
    char buffer[4096];
    char* src = const_cast<char*>(in.data());
    std::size_t src_left = in.size();
    while (src_left > 0) {
      char* dst = buffer;
      std::size_t dst_left = sizeof buffer;
      const std::size_t rc = iconv(cd_, &src, &src_left, &dst, &dst_left);
      out.append(buffer, static_cast<std::size_t>(dst - buffer));
      if (rc != static_cast<std::size_t>(-1)) break;
      if (errno == E2BIG) continue;
      out += "\xEF\xBF\xBD";  // EILSEQ or a cut sequence at the end (EINVAL)
      ++src;
      --src_left;
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    char* dst = buffer;
    std::size_t dst_left = sizeof buffer;
    iconv(cd_, nullptr, nullptr, &dst, &dst_left);
    out.append(buffer, static_cast<std::size_t>(dst - buffer));
    return out;
  }

 private:
  iconv_t cd_;
};

}  // namespace

std::string decode_reply_text(std::string_view body, std::string_view content_type) {
  const std::string charset = charset_of(content_type);
  if (charset.empty() || charset == "utf-8" || charset == "utf8") return text::to_valid_utf8(body);
  Iconv converter(charset);
  if (!converter.valid()) return text::to_valid_utf8(body);
  return text::to_valid_utf8(converter.convert(body));
}

}  // namespace orvit::cloud
