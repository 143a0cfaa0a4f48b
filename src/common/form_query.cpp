#include "common/form_query.hpp"

#include <boost/url/decode_view.hpp>
#include <boost/url/encoding_opts.hpp>
#include <boost/url/pct_string_view.hpp>

#include "common/text.hpp"

namespace orvit::form_query {

namespace {

// Calls `on_pair(key, value)` with the still-encoded halves of each non-empty '&'-separated piece.
template <class OnPair>
bool for_each_encoded_pair(std::string_view query, OnPair&& on_pair) {
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    if (!on_pair(pair.substr(0, eq), eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1))) {
      return false;
    }
  }
  return true;
}

std::string decoded(const boost::urls::pct_string_view& pct, bool plus_is_space) {
  boost::urls::encoding_opts opts;
  opts.space_as_plus = plus_is_space;
  std::string out;
  out.reserve(pct.decoded_size());
  for (const char c : pct.decode(opts)) out.push_back(c);
  return out;
}

}  // namespace

std::optional<std::string> decode_strict(std::string_view encoded, bool plus_is_space) {
  auto pct = boost::urls::make_pct_string_view(encoded);
  if (!pct) return std::nullopt;
  std::string out = decoded(*pct, plus_is_space);
  if (!text::is_valid_utf8(out)) return std::nullopt;
  return out;
}

std::string decode_lenient(std::string_view encoded) {
  auto pct = boost::urls::make_pct_string_view(encoded);
  if (!pct) return text::to_valid_utf8(encoded);
  return text::to_valid_utf8(decoded(*pct, true));
}

std::optional<std::vector<Pair>> parse_strict(std::string_view query) {
  std::vector<Pair> out;
  const bool ok = for_each_encoded_pair(query, [&](std::string_view key, std::string_view value) {
    auto k = decode_strict(key, true);
    auto v = decode_strict(value, true);
    if (!k || !v) return false;
    out.push_back({std::move(*k), std::move(*v)});
    return true;
  });
  if (!ok) return std::nullopt;
  return out;
}

std::vector<Pair> parse_lenient(std::string_view query) {
  std::vector<Pair> out;
  for_each_encoded_pair(query, [&](std::string_view key, std::string_view value) {
    out.push_back({decode_lenient(key), decode_lenient(value)});
    return true;
  });
  return out;
}

}  // namespace orvit::form_query
